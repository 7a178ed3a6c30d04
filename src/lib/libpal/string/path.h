// Path texts and variable expansion.
//
// Paths are NUL-terminated texts in caller buffers of PL_MAX_PATH bytes unless
// a size is passed. Both '/' and '\\' count as separators when reading;
// normalising functions write '/'. Nothing here touches the file system
// except path_realpath (and the current directory read by path_absolute).
//
// Variable expansion turns ${name}, $name or %name% into the text a getter
// gives for the name; every expander returns a new heap text (an empty result
// is a new empty text) that the caller frees with os_free.
#pragma once

#include <stddef.h>
#include <wchar.h>

#include "libpal/string/str_buf.h"

#define PL_MAX_PATH 4096

// ---- normalising and classifying (in place; the path is returned) ----

// '\\' -> '/', a path of only '/' becomes "/", a leading "file://" is
// removed, runs of '/' collapse to one.
char *path_fix(char *path);
// Strict copy of src into dst, then path_fix. dst stays empty when src does
// not fit.
char *path_fix_buf(const char *src, char *dst, size_t size);
// The other separator becomes `sep` ('/' converts '\\'; anything else
// converts '/' into it), then runs of `sep` collapse.
char *path_set_sep(char *path, char sep);
char *path_fix_sep(char *path);
// On a wide text: '/' becomes '\\' and runs of '\\' collapse.
wchar_t *path_wfix_sep_win(wchar_t *path);
// '\\' -> '/', runs collapse, trailing '/' cut (except "/"); "/C:..." gets
// "/C_..." and "C:..." becomes "/C_..." (the path buffer is PL_MAX_PATH).
char *path_portable(char *path);
char *path_portable_buf(const char *src, char *dst, size_t size);
// "C:dir" -> "/C_dir" in place; the buffer holds `size` bytes.
char *path_drive_to_dir(char *path, size_t size);
// 1 for "\\\\.\\", "\\\\?\\", "\\\\\\", "\\\\" or "\\" (with '/' read as '\\').
int path_is_special_root(const char *path);
// 1 for a leading separator, a drive prefix, or a text holding "://" or ":\\".
int path_is_absolute(const char *path);
int path_is_name(const char *path);
int path_has_sep_head(const char *path);
int path_has_sep_tail(const char *path);
int path_sep_count(const char *path);
// Equal after path_fix of copies.
int path_equal(const char *a, const char *b);
// Directory parts (path_dirname_sep) equal after path_fix.
int path_same_dir(const char *a, const char *b);

// ---- cutting ----

// The text behind the last separator (the whole path when there is none).
char *path_basename(const char *path);
// Cut at the last separator; no separator: unchanged; "/a" becomes "".
char *path_dirname(char *path);
// Cut behind the last separator; no separator: empty.
char *path_dirname_sep(char *path);
// path_dirname_sep of a copy in one static buffer (not re-entrant).
char *path_dirname_static(const char *path);
// Cut at the last '.' of the last component.
char *path_del_ext(char *path);
// Remove one trailing separator unless the path is one character or empty.
char *path_del_sep_tail(char *path);
// "" -> "/"; else '/' appended unless already ending in a separator. A path
// with no room left (length + 2 > size) stops the process.
char *path_add_sep_not_exist_tail(char *path, size_t size);

// ---- joining (strict: an overflow leaves the output empty) ----

// Strict copy of dir into out, then path_join2. NULL arguments stop the
// process.
char *path_build2(char *out, size_t size, const char *dir, const char *name);
char *path_build(char *out, const char *dir, const char *name);
// "/" unless dir ends in a separator, then name without one leading
// separator.
char *path_join2(char *dir, size_t size, const char *name);
char *path_join(char *dir, const char *name);
// dir, '/' unless present, then the name decoded from C escapes (out is
// PL_MAX_PATH bytes; too long: logged, out emptied).
char *path_build_unescape_name(char *out, const char *dir, const char *ename);
// Absolute, normalised form of path against base (NULL: the current
// directory), resolving "." and ".." textually. out is PL_MAX_PATH bytes.
char *path_absolute(const char *path, const char *base, char *out);
// The C library's realpath into out (PL_MAX_PATH bytes); NULL on failure.
char *path_realpath(const char *path, char *out);
// A new GUID text in out (PL_MAX_PATH bytes); path is not used.
char *path_tmp_name(const char *path, char *out);
// Wrapped in double quotes when holding a blank, a tab or ';' (PL_MAX_PATH).
char *path_dquote_if(char *path);
char *path_dquote_buf(const char *path, char *out);

// ---- variable expansion ----

// A getter returns a new heap text for the name, or NULL when the variable
// does not exist.
typedef char *(*str_var_get_fn)(const char *name, void *arg);

// A copy of the environment variable's value.
char *str_var_get_env(const char *name, void *arg);
// A copy of "?*" for any name.
char *str_var_get_wildcard(const char *name, void *arg);

// One lookup: the getter's text is appended to out and freed; a missing
// variable logs "[text] var=[name] get_failed" and appends "${name}".
// Returns 0 (a missing variable included), or -1 when memory fails.
int str_var_get(str_buf *out, const char *text, const char *name, str_var_get_fn get, void *arg);

// ${name} and $name; '\\', '-', '/', ':' and '=' end a bare name.
char *str_expand_vars_imp(const char *text, str_var_get_fn get, void *arg);
char *str_expand_env(const char *text);
// Strict copy of the expansion into out; out empty on failure. Returns out.
char *str_expand_env_buf(const char *text, char *out, size_t size);
char *str_vars_to_wildcard(const char *text);
char *str_vars_to_wildcard_buf(const char *text, char *out, size_t size);
// %name%; a missing variable stays as %name%, "%%" yields nothing.
char *str_expand_pct_vars(const char *text, str_var_get_fn get, void *arg);
char *str_expand_env_pct(const char *text);
char *str_expand_env_pct_buf(const char *text, char *out, size_t size);
