// Password forms and login keys of the remote-volume login, and the matching
// checks of the accepting side.
//
// Client side: the "{SHA}" form of a password (plain login), the login key of
// the challenge login, and credentials scrambled under that key. Accepting
// side: one stored user and password, checked against a login, with the
// address lock-out of ipchk.h. Error texts go to caller buffers of
// LIBPWD_ERR_SIZE bytes (NULL: not wanted).
#pragma once

#include <stddef.h>

// "{SHA}" + 28 base64 characters + NUL.
#define LIBPWD_SHA_SIZE 34
// 40 lower-case hex digits + NUL.
#define LIBPWD_KEY_SIZE 41
// 256 lower-case hex digits + NUL.
#define LIBPWD_CERT_SIZE 257
#define LIBPWD_ERR_SIZE 256

// Accepting-side configuration (libpwd_init, ipcheck_init).
struct libpwd_conf_t {
    const char *user;
    const char *pwd;
    const char *log_path;  // text log of logins; NULL or "": none
    int log_size;          // its size limit in bytes
    int fail_limit;        // failed logins that lock an address; 0: no lock-out
    int lock_minutes;      // 0: 60
    int table_size;        // addresses kept; 0: 10000
};

// The "{SHA}" form into out (at least LIBPWD_SHA_SIZE bytes), or the empty
// text for an empty or absent password (or a short output). Returns out.
char *libpwd_sha_pwd(const char *pwd, char *out, size_t size);
// Heap copy of the form; NULL when memory fails.
char *libpwd_sha_pwd_dup(const char *pwd);
// The login key: the lower-case hex SHA-1 of "VEMKO", user, password and
// certificate. An output below LIBPWD_KEY_SIZE stops the process. The
// version is not part of the key. Returns 0.
int libpwd_build_key(const char *user, const char *pwd, int ver, const char *cert, char *out, size_t size);
// Base64 of the text's bytes run through RC4 under the key text; 0, or -1
// (out empty) for an empty key, a short output or no memory.
int libpwd_encrypt(const char *text, const char *key, char *out, size_t size);
// The reverse; -1 (out empty) when nothing came out, the output filled up
// completely or the text is not base64.
int libpwd_decrypt(const char *text, const char *key, char *out, size_t size);

// Accepting side.
int libpwd_init(const libpwd_conf_t *conf);
int libpwd_exit(void);
// 0, or -1 with the reason in err for a user or password holding any of
// ; / \ " ' ? : @ # or a space.
int libpwd_set_user_pwd(const char *user, const char *pwd, char *err);
// 0 accepted (the plain password or its "{SHA}" form), 1 refused, 2 locked out.
int libpwd_check_user_pwd(const char *addr, const char *user, const char *pwd, char *err);
// The answer to a challenge request: *ver, a fresh certificate and the key
// the client must send back. 0, 1 for a wrong user, 2 for a locked-out
// address. A certificate buffer below LIBPWD_CERT_SIZE stops the process.
int libpwd_user_get_cert(const char *addr, int cli_ver, int *ver, const char *user, char *cert,
                         size_t cert_size, char *key, size_t key_size, char *err);
// 0 when key equals the expected key, else 1 (an empty expected key, i.e. no
// challenge issued, accepts nothing).
int libpwd_check_key(const char *addr, const char *key, const char *expected, char *err);
