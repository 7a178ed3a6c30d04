// Encoders and decoders between the text syntaxes the system meets:
// percent-encoding of URL values, C escapes, JSON, CSV and tab-separated
// records, shell-style quoting and command lines split into argument vectors.
#pragma once

#include <stddef.h>

// ---- Percent-encoding ------------------------------------------------------
// Mode numbers select the set of bytes written as '%' and two upper-case hex
// digits; mode 1 is the one for URL arguments.
enum {
    URI_ESC_BASIC = 0,
    URI_ESC_ARGS = 1,
    URI_ESC_ALL_PUNCT = 2,
    URI_ESC_QUOTES = 3,
    URI_ESC_SPACE_QUOTES = 4,
    URI_ESC_SPACE_CTRL = 5,
    URI_ESC_SPACE_CTRL2 = 6,
    URI_ESC_MODES = 7,
};

// With out NULL: the size the encoding needs (NUL included). Otherwise writes
// the encoding and its NUL into out (which must hold the needed size) and
// returns the number of characters written, NUL excluded.
size_t str_escape_uri_imp(char *out, const void *bytes, size_t len, int mode);
// 0, or -1 with out empty when size is below the needed size.
int str_escape_url_args(const char *text, char *out, size_t size);
char *str_escape_url_args_new(const char *text);

// Decoding modes of str_unescape_uri_imp.
enum {
    URI_UNESC_URI = 1,  // an unescaped or decoded '?' ends the text (kept)
    URI_UNESC_ARGS = 2,
};
// 0, or -1 with out empty when strlen(text) + 1 exceeds size.
int str_unescape_uri_imp(const char *text, char *out, size_t size, int mode);
// The same, noting where each decoded character came from: from (size
// entries) gets for out[i] the offset in text of the character or escape it
// was decoded from, and for the NUL behind the result the offset where
// decoding stopped.
int str_unescape_uri_map(const char *text, char *out, size_t size, int mode, size_t *from);
int str_unescape_url_args(const char *text, char *out, size_t size);
int str_unescape_uri(const char *text, char *out, size_t size);

// ---- C escapes -------------------------------------------------------------
// The next character or escape value (0..255) at *pp, advancing *pp; -1 at
// the end of the text.
int str_unescape_get_chr(const char **pp);
// Decodes into out; *len_out (when given) receives the decoded count + 1.
// -1 with out empty and *len_out 1 when the result does not fit.
int str_unescape_cstr_buf(const char *text, char *out, size_t size, size_t *len_out);
// A new text (os_free), or NULL for an empty result.
char *str_unescape_cstr_new(const char *text, size_t *len_out);
// Decodes in place; returns text.
char *str_unescape_cstr(char *text, size_t *len_out);
// str_unescape_cstr_new, then one pair of enclosing double quotes removed.
char *str_unescape_cstr_unquote(const char *text);
// The shell echo form of a backslash escape, *pp just behind the backslash.
int str_unescape_oct(const char **pp);

// ---- Control characters of texts from peers ----------------------------------
// A text a peer sent (a server's error text, a proxy's or an FTP server's
// reply) goes into log lines and messages with its control characters
// escaped, so that none of them reaches a terminal or a file raw: C0
// controls and DEL as "\t", "\n", "\r" or "\xNN", the C1 controls as
// UTF-8 (0xC2 0x80..0x9F) as "\u00NN". Other bytes stay as they are.
enum {
    STR_CTL_ALL = 0,          // every control character
    STR_CTL_KEEP_LF_TAB = 1,  // LF and TAB stay (the line structure of a log text)
};
// True when text[0..len) holds a byte the escaping would change.
bool str_ctl_find(const char *text, size_t len, int flags);
// text[0..len) escaped into out (size > 0), always terminated, never with an
// escape cut in two; 0, or 1 when out was too small for all of it.
int str_escape_ctl(const char *text, size_t len, char *out, size_t size, int flags);

// ---- Record escaping -------------------------------------------------------
// The *_imp forms: with out NULL they return the needed size (NUL included).
// With a size they return that size, or -1 with out empty when the result
// does not fit; with size 0 the caller vouches for a block of the needed size.
int str_escape_json_imp(const char *text, size_t len, char *out, size_t size);
int str_escape_json(const char *text, char *out, size_t size);
char *str_escape_json_new(const char *text);
// JSON escaping, wrapped in double quotes when it holds a comma and does not
// already begin with one; out must hold the counted JSON size + 2.
int str_escape_csv_imp(const char *text, size_t len, char *out, size_t nsize);
int str_escape_csv(const char *text, char *out, size_t size);
char *str_escape_csv_new(const char *text);
int str_escape_tab_imp(const char *text, size_t len, char *out, size_t size);
int str_escape_tab_buf(const char *text, char *out, size_t size);
char *str_escape_tab_new(const char *text);
// A zz list escaped as one record, its two final NULs included ("\\0\\0").
// maxlen 0 means 65536.
int str_escape_tab_zz_buf(const char *zz, size_t maxlen, char *out, size_t size);

// ---- Quoting ---------------------------------------------------------------
// out = quote + text + quote when the text holds a character of `set` and
// does not begin with `quote`, the text itself otherwise, two quotes for an
// empty or NULL text. 0, or -1 (out empty) when it does not fit.
int str_quote_if(const char *text, const char *set, char quote, char *out, size_t size);
int str_dquote_if(const char *text, char *out, size_t size);
int str_squote_if(const char *text, char *out, size_t size);
int str_squote_if_shell(const char *text, char *out, size_t size);
int str_dquote_if_shell(const char *text, char *out, size_t size);
int str_dquote_if_conf(const char *text, char *out, size_t size);
// The quoted form written back into `text`, a buffer of 8192 bytes.
#define STR_QUOTE_INPLACE_SIZE 8192
char *str_dquote_if_inplace(char *text);
char *str_squote_if_inplace(char *text);
// In place: trim, take off enclosing double then single quotes until the
// length no longer changes.
char *str_unquote_all(char *text);
// In place: `from` becomes `to` wherever it stands inside quotes.
char *str_replace_chr_in_quotes(char *text, char quote, char from, char to);
// The POSIX shell form of the text; NULL when out is too small.
char *str_shell_quote(const char *text, char *out, size_t size);

// ---- Command lines ---------------------------------------------------------
char *str_cmd_first_token(char *line);
int str_cmd_name(const char *line, char *out, size_t size);
int str_cmd_replace_name(const char *line, const char *name, char *out, size_t size);
int str_argv_join(int argc, char **argv, char *out, size_t size);
// Two passes: first with argv and chars NULL to learn the argument count
// (NULL entry included) and the character count, then with an argv of that
// many entries and a character buffer of that many bytes.
int str_argv_split(const char *line, char **argv, char *chars, int *argc_out, size_t *nchars_out);
