// The shell's own variables: a copy of the process environment that
// assignments (NAME=VALUE lines), "unset" and "cd" change. Entries are heap
// texts "name=value" in an array ended by NULL. Variables are never expanded
// in command lines.
#pragma once

#define ENVV_PART_MAX 255  // bytes of a name or a value set by assignment

// Copies env into the variables (a failed copy ends the copying, logged);
// the number of entries.
int init_envv(char **env);
// The index of the first entry beginning with name and "=", or the number of
// entries when there is none.
int envv_find(const char *name);
// The text behind the first "=" of that entry, or NULL.
const char *envv_get(const char *name);
// Replaces the entry or appends one ("name=" for a NULL value); 0 or -1.
int envv_set(const char *name, const char *value);
// A new array of n + 1 slots holding the first n entries (the rest NULL); the
// old array is freed. NULL when memory fails (the old array stays).
char **envv_grow(int n);
// 0 when text is NAME=VALUE and the variable was set, -1 when it is no
// assignment, -2 when it is one but memory failed.
int envv_assign(const char *text);
// 0 when the variable was removed (the others keep their order), -1 when it
// does not exist.
int envv_unset(const char *name);
int envv_count(void);
// The entries (NULL-terminated), or NULL before init_envv.
char **envv_list(void);
void envv_free(void);
