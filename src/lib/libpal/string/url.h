// URL records and query items: the one URL grammar of the system.
//
// The grammar is loose: a text without "://" is a local path (protocol
// "file"), "///name/path" names a session of the client configuration
// (protocol "name"), and url_parser never refuses a text. Mount parameters and
// per-volume options travel as key=value items of the query; the query
// readers take a default, the editors add, replace or delete items by mode.
//
// Every text operation works in caller buffers of the sizes named below
// (URL buffers of URL_BUF_SIZE bytes, part buffers of URL_PART_SIZE bytes).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/string/str_kv.h"
#include "libpal/string/str_map.h"

#define URL_STORE_SIZE 8192  // the store behind one str_url record
#define URL_BUF_SIZE 8192    // a URL text that query editing may grow
#define URL_PART_SIZE 4096   // one field copied out of a URL

// A parsed URL. The texts point into the caller's store (or at one shared
// empty text); the record needs no freeing and lives as long as its store.
struct str_url {
    char *protocol;
    char *user;
    char *passwd;
    char *host;      // without the brackets of an IPv6 literal
    uint16_t port;   // 0 when none was given
    char *path;      // "/" when a network URL gives none
    char *query;     // without the '?'
    char *hash;      // without the '#'
    char *store;     // URL_STORE_SIZE bytes
};

// url_get_type codes (protocol compared without regard to case).
enum {
    URL_TYPE_NONE = 0,
    URL_TYPE_FILE = 1,
    URL_TYPE_HTTP = 3,   // http, https
    URL_TYPE_ZVP = 4,    // zvp, zvps
    URL_TYPE_FTP = 5,    // ftp, ftps
    URL_TYPE_DEV = 8,
    URL_TYPE_NET = 9,
    URL_TYPE_NAME = 16,  // "///name/path"
};

// Modes of url_set_query (the modes of str_kv_list_set; url_query_mode_str
// of str_kv.h names them).
enum {
    URL_QUERY_SET_ALWAYS = KV_SET_ALWAYS,        // replace every item of the key, or append it
    URL_QUERY_SET_NOT_EXIST = KV_SET_NOT_EXIST,  // append only when the key is absent
    URL_QUERY_SET_EXIST = KV_SET_EXIST,          // replace only when the key is present
    URL_QUERY_DEL_EXIST = KV_DEL_EXIST,          // remove every item of the key
};

// The characters a query key must not hold, in this order; the first ten
// are the set of str_no_url_chr.
#define URL_KEY_BAD_CHARS ";/\\\"'?:@# &="
#define URL_BAD_CHARS ";/\\\"'?:@# "

// ---- Parsing and classification ---------------------------------------------

// Zeroes the record and the store, sets the store and parses. Always 0: odd
// texts give odd but well-formed records. A text of URL_BUF_SIZE characters
// or more is logged and parsed as the empty text; a field that no longer fits
// the store is logged and left empty.
int url_parser(str_url *url, char *store, const char *text);
// The parse alone; the record's store must be set.
int url_parser_imp(str_url *url, const char *text);
// In place: unquote (str_unquote_all), then every '\\' becomes '/'.
char *url_text_fix(char *text);
char *url_fix(char *text);

// The port of a network URL (the digits behind the host's ':', up to the
// path, query or hash): 0 when there is none, an empty one, or a number
// from 1 to 65535; otherwise -1 with the reason in msg (the parser keeps
// only 16 bits of a port and takes what follows its digits for the path).
int url_port_check(const char *text, char *msg, size_t size);
// Overwrites the password of a network URL in place with 'x' (as it stands
// in the text, percent-encoded or not), so that the text no longer shows
// it, in the argument vector for one, and so the password of every proxy
// URL of its query (url_query_passwd_wipe), each found in the text as
// given; the sum of their lengths.
size_t url_passwd_wipe(char *text);
// The same for query items alone ("a=1&proxy_url=..."): the password of the
// URL in every "proxy_url" item, as it stands in the value (percent-encoded
// as a value, and the URL's own encoding inside), is overwritten with 'x'.
size_t url_query_passwd_wipe(char *items);

int url_get_protocol(const char *text, char *out);           // 0
char *url_get_protocol_fmt(const char *text, char *out);     // "zvp://..."
int url_get_type(const char *text);
// A text that begins as a URL of a protocol url_get_type knows, mistyped:
// the protocol (any case) and ':' without the "//" behind it
// ("zvp:/host:6688/", "FTP:host/dir"), which the parser would take for a
// local path (the text seen as the parser sees it, after url_text_fix). 1 with the
// protocol as written into scheme (size bytes; may be NULL), else 0. A path
// that merely holds such a part ("./zvp:/x", "/srv/zvp:/x") is no such text.
int url_scheme_mistyped(const char *text, char *scheme, size_t size);
int url_get_host(const char *text, char *out);               // 0, -1 when empty
int url_get_path(const char *text, char *out);               // 0, -1 when empty
char *url_get_basename(const char *text, char *out);         // empty without a path
// The port, else 80 for http and 443 for https, else 0.
int url_get_port(const str_url *url);
int url_is_net(const str_url *url);  // tcp tcps http https zvp zvps
int url_is_tls(const str_url *url);  // tcps https zvps
// A new map (key and value copies, flags 0x101) of the query's items with
// percent-decoded values; NULL for an empty query or when memory fails. An
// item without '=' ends the filling (logged); the map made so far is returned.
str_map *url_get_query_map(const char *text);
// "///name/path": name "name", path "/path" (keep_slash 1) or "path"
// (keep_slash 0); "///name": path "" or "/". Any other text: empty name and
// the fixed text as path. name and path hold URL_BUF_SIZE bytes. 0.
int url_split_name_path(const char *text, char *name, char *path, int keep_slash);
int str_is_digit_colon(const char *text);
int url_is_absolute(const char *text);
int url_is_plain_path(const char *text);
// "mem://%p_%zu" into out (URL_BUF_SIZE bytes); returns out.
char *url_mem_fmt(char *out, const void *ptr, size_t size);
// 0 when both values read, else -1.
int url_mem_parse(const char *text, void **ptr, size_t *size);

// ---- Building texts (out holds URL_BUF_SIZE bytes; each returns out) ---------

// "file": "file://path"; otherwise protocol://[user[:pwd]@]host[:port]path
// [?query][#hash]. A host holding ':' (an IPv6 literal) is written in
// brackets so that the text parses back to the same record.
char *url_build(const str_url *url, char *out);
// One "name=value" line per non-empty field on standard output.
void url_dump(const str_url *url);
// A form for log lines: the password is masked, never written, and so is
// the password of every proxy URL of the query ("proxy_url" items, shown in
// the same form). A NULL text gives an empty out; a NULL out is fatal.
char *url_safe_hide_fmt(const char *text, char *out);
// A command line for log lines: each word (cut at blanks outside quotes)
// that holds a URL ("://") or a proxy URL item ("proxy_url") in the form of
// url_safe_hide_fmt, the rest as it stands. What does not fit out (a URL
// buffer), or finds no memory, is cut off. Returns out.
char *url_words_hide_fmt(const char *line, char *out);
// Rebuilt without the password (a proxy URL of the query without its own
// too); the values of the query keys "alg" and "key" become "_".
char *url_hide_secret_fmt(const char *text, char *out);

// ---- Query reading (a URL without '?' is searched as a whole) -----------------

// The percent-decoded value of the key, or the default (which must not be
// NULL when the key can be absent), copied strictly into out. Returns the
// copy's result (0, or ERANGE with out empty).
int url_query_val_imp(const char *text, const char *key, const char *def, char *out, size_t size);
char *url_query_val(const char *text, const char *key, const char *def, char *out, size_t size);
// A new text (os_free), or NULL when memory fails.
char *url_query_val_dup(const char *text, const char *key, const char *def);
// The default when the value is absent or empty.
int url_query_int(const char *text, const char *key, int def);
int64_t url_query_int64(const char *text, const char *key, int64_t def);
uint64_t url_query_size(const char *text, const char *key, uint64_t def);
int url_query_has(const char *text, const char *key);
int url_query_has2(const char *text, const char *key);

// ---- Query editing (url is a buffer of URL_BUF_SIZE bytes; 0 or -1) -----------

// Each refusal is logged with one err line and answered with -1; the URL is
// then unchanged.
int url_set_query(char *url, const char *key, const char *val, int escape, int mode);
int url_set_query_escape(char *url, const char *key, const char *val, int mode);
int url_set_query_always(char *url, const char *key, const char *val);
int url_set_query_str(char *url, const char *key, const char *val);
int url_set_query_raw(char *url, const char *key, const char *val);
int url_set_query_int(char *url, const char *key, int val, int mode);
int url_set_query_int_always(char *url, const char *key, int val);
int url_set_query_int64(char *url, const char *key, long long val, int mode);
int url_set_query_int64_always(char *url, const char *key, long long val);
// Base64 of the text's bytes including its NUL (standard / URL-safe).
int url_set_query_base64(char *url, const char *key, const char *text);
int url_set_query_base64url(char *url, const char *key, const char *text);
// "key=value", split at the first '=' (the value keeps any further '=').
int url_set_query_item(char *url, const char *item);
int url_set_query_item_raw(char *url, const char *item);
int url_del_query(char *url, const char *key);
// Appends "&item" when the URL has a '?', else "?item".
int url_append_query(char *url, const char *item);
// Appends the path in front of the query ('/' added unless the path begins
// with a separator when there is a query).
int url_append_path(char *url, const char *path);
int url_key_is_valid(const char *key);
int url_val_is_valid(const char *val);

// ---- Character checks --------------------------------------------------------

// 1 when the text holds none of URL_BAD_CHARS; a NULL text is clean.
int str_no_url_chr(const char *text);
enum {
    STR_CHK_NOT_EMPTY = 1,
    STR_CHK_URL_CHARS = 2,  // URL_BAD_CHARS
    STR_CHK_AMP_EQ = 4,     // "&="
    STR_CHK_AMP = 8,        // "&"
    STR_CHK_BRACKETS = 16,  // "[]"
};
// 1 when the text passes every selected check, else 0 with the reason in msg
// (4096 bytes): "Can't be empty" or "Can't Contain [%s]".
int str_check_chars(const char *text, int flags, char *msg);
