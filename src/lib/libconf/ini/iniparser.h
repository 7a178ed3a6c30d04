// Ini parser and queries over a dictionary. Keys are "section\tkey"; names
// keep their case and are compared exactly. Comments and blank lines are
// kept with the entry that follows them; the text behind the last entry is
// the dictionary's tail.
#pragma once

#include <stdio.h>

#include "libconf/ini/dictionary.h"
#include "libpal/vfile/zvfile.h"

typedef int (*iniparser_error_fn)(const char *fmt, ...);

int iniparser_error_default(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// NULL restores the default (standard error).
void iniparser_set_error_callback(iniparser_error_fn fn);

dictionary *iniparser_load(const char *name);
// Reads the open file (the descriptor is closed in every outcome); name is
// the file's name for the messages and the encoded-file check.
dictionary *iniparser_load_fd(int fd, const char *name);
dictionary *iniparser_load_str(const char *text);
dictionary *iniparser_load_all(ZVFILE *in);
void iniparser_freedict(dictionary *d);

int iniparser_getnsec(const dictionary *d);
const char *iniparser_getsecname(const dictionary *d, int n);
int iniparser_getsecnkeys(const dictionary *d, const char *s);
const char **iniparser_getseckeys(const dictionary *d, const char *s, const char **keys);
const char *iniparser_getstring(const dictionary *d, const char *key, const char *def);
long iniparser_getlongint(const dictionary *d, const char *key, long notfound);
int iniparser_getint(const dictionary *d, const char *key, int notfound);
double iniparser_getdouble(const dictionary *d, const char *key, double notfound);
int iniparser_getboolean(const dictionary *d, const char *key, int notfound);
int iniparser_find_entry(const dictionary *d, const char *entry);

int iniparser_set(dictionary *d, const char *entry, const char *val);
void iniparser_unset(dictionary *d, const char *entry);
int iniparser_del_section(dictionary *d, const char *s);
int iniparser_rename_section(dictionary *d, const char *old_name, const char *new_name);

// Writers return 0, or -1 when the stream reported a write error.
int iniparser_dump_ini(const dictionary *d, FILE *f);
int iniparser_dumpsection_ini(const dictionary *d, const char *s, int index, FILE *f);
void iniparser_dump(const dictionary *d, FILE *f);
