// Configuration files of a program that runs as root. A file is trusted
// when nobody but root and the user the program runs as (the effective
// user) could have written it or put it there: a regular file owned by one
// of them, writable by neither its group nor others, in directories that
// only they control (os_trust_walk.h: every directory on the way owned by
// one of them and writable by neither group nor others unless sticky). A
// symbolic link on the way, the name's own included, is followed only when
// the link itself is owned by one of them, and the file it reaches is
// opened below the directory checked and judged on the open descriptor,
// not on a name checked before. A file that is not trusted is skipped as if
// it were absent, with one warning naming it and the reason; a name that is
// not there is absent, whatever its directories.
#pragma once

#include <stddef.h>
#include <sys/stat.h>

// 0 when an open file's status may be trusted, else -1 with the reason.
int os_conf_stat_check(const struct stat *st, char *why, size_t size);
// The file opened for reading (O_CLOEXEC) when it is trusted: its
// descriptor. Else -1: why empty when there is no such file (errno ENOENT
// or ENOTDIR), otherwise the reason it is not read.
int os_conf_open(const char *path, char *why, size_t size);
// The file opened for writing when it may be rewritten: an existing one must
// be trusted, have one link and be no symbolic link; a new one is created
// with mode 0600. Nothing is truncated. The descriptor, or -1 with the reason.
int os_conf_open_write(const char *path, char *why, size_t size);
// A new file, opened for reading and writing (never one that is there
// already), created with mode 0600 below trusted directories as above. The
// descriptor, or -1 with the reason.
int os_conf_create(const char *path, char *why, size_t size);
// 1 the file is trusted, 0 there is none, -1 it is not trusted (warned).
int os_conf_check(const char *path);
// The same, with the reason it is not trusted in why (empty otherwise).
int os_conf_check_why(const char *path, char *why, size_t size);
// Records that the file was refused: true the first time, false when it was
// said already, by this name or another (so that a file loaded again is not
// warned about again).
bool os_conf_first_refusal(const char *path);
// Logs "configuration file [path] not used: why" the first time the file is
// refused.
void os_conf_warn(const char *path, const char *why);
