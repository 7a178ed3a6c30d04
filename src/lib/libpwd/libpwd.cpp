#include "libpwd/libpwd.h"

#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/hash/hash.h"
#include "libpal/hash/pl_random.h"
#include "libpal/hash/rc4.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpwd/ipchk.h"

#define LOG_TAG "pwd"
#define LOG_SRC "src/lib/libpwd/libpwd"

static constexpr char SHA_PREFIX[] = "{SHA}";
static constexpr char KEY_SALT[] = "VEMKO";
static constexpr char WRONG_LOGIN[] = "Wrong user or password";
static constexpr char BAD_CHARS[] = ";/\\\"'?:@# ";
// Stand-in for a secret in log lines.
static constexpr char MASK[] = "***";
static constexpr size_t CERT_BYTES = 128;
static constexpr size_t TEXT_SIZE = 4096;

static char s_user[TEXT_SIZE];
static char s_pwd[TEXT_SIZE];
static char s_sha[TEXT_SIZE];
static bool s_inited;

static const char *nz(const char *s)
{
    return s ? s : "";
}

static const char *masked(const char *secret)
{
    return secret && secret[0] ? MASK : "";
}

static void set_err(char *err, const char *text)
{
    if (err)
        str_safecopy(err, LIBPWD_ERR_SIZE, text);
}

char *libpwd_sha_pwd(const char *pwd, char *out, size_t size)
{
    if (!out || size == 0)
        return out;
    out[0] = '\0';
    if (!pwd || !pwd[0])
        return out;
    if (size < LIBPWD_SHA_SIZE) {
        LOGE("output size=%u < %u\n", (unsigned)size, (unsigned)LIBPWD_SHA_SIZE);
        return out;
    }
    uint8_t digest[SHA1_DIGEST_LEN];
    hash_sha1(pwd, strlen(pwd), digest);
    memcpy(out, SHA_PREFIX, sizeof SHA_PREFIX - 1);
    if (str_base64_encode(digest, sizeof digest, out + sizeof SHA_PREFIX - 1,
                          size - (sizeof SHA_PREFIX - 1)) < 0)
        out[0] = '\0';
    return out;
}

char *libpwd_sha_pwd_dup(const char *pwd)
{
    char buf[256];
    return os_strdup(libpwd_sha_pwd(pwd, buf, sizeof buf));
}

int libpwd_build_key(const char *user, const char *pwd, int ver, const char *cert, char *out, size_t size)
{
    user = nz(user);
    pwd = nz(pwd);
    cert = nz(cert);
    // The password itself never reaches the log.
    LOGV("user=[%s] pwd=[%s] cert=[%s]\n", user, masked(pwd), cert);
    sha1_ctx ctx;
    hash_sha1_init(&ctx);
    hash_sha1_update(&ctx, KEY_SALT, sizeof KEY_SALT - 1);
    hash_sha1_update(&ctx, user, strlen(user));
    hash_sha1_update(&ctx, pwd, strlen(pwd));
    hash_sha1_update(&ctx, cert, strlen(cert));
    uint8_t digest[SHA1_DIGEST_LEN];
    hash_sha1_final(&ctx, digest);
    const int ret = out ? str_bin2hex_buf(digest, sizeof digest, out, size) : 0;
    PL_CHECK_FATAL_TXT(ret != 0, "ret != FALSE");
    LOGV("lkey=[%s]\n", out);
    return 0;
}

// Empties the output and checks what both directions need: an output and a
// non-empty key. The key's length, or 0 when the call cannot go on.
static size_t cipher_start(const char *key, char *out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    return strlen(nz(key));
}

static void rc4_run(const char *key, size_t klen, const void *in, void *out, size_t len)
{
    rc4_ctx rc4;
    rc4_setup(&rc4, key, klen);
    rc4_crypt(&rc4, in, out, len);
}

int libpwd_encrypt(const char *text, const char *key, char *out, size_t size)
{
    const size_t klen = cipher_start(key, out, size);
    text = nz(text);
    const size_t len = strlen(text);
    if (klen == 0 || size < PL_BASE64_ENCODE_LEN(len))
        return -1;
    if (len == 0)
        return 0;
    uint8_t *tmp = (uint8_t *)os_malloc(len);
    if (!tmp)
        return -1;
    rc4_run(key, klen, text, tmp, len);
    const int n = str_base64_encode(tmp, len, out, size);
    memset(tmp, 0, len);
    os_free(tmp);
    if (n < 0) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int libpwd_decrypt(const char *text, const char *key, char *out, size_t size)
{
    const size_t klen = cipher_start(key, out, size);
    if (klen == 0)
        return -1;
    const int n = str_base64_decode(nz(text), out, size);
    if (n <= 0 || (size_t)n >= size) {
        out[0] = '\0';
        return -1;
    }
    out[n] = '\0';
    rc4_run(key, klen, out, out, (size_t)n);
    return 0;
}

// ---- accepting side ----

static void store_user_pwd(const char *user, const char *pwd)
{
    str_wipe(s_user);
    str_wipe(s_pwd);
    str_wipe(s_sha);
    str_safecopy(s_user, sizeof s_user, nz(user));
    str_safecopy(s_pwd, sizeof s_pwd, nz(pwd));
    libpwd_sha_pwd(s_pwd, s_sha, sizeof s_sha);
}

int libpwd_init(const libpwd_conf_t *conf)
{
    if (s_inited)
        return 0;
    s_inited = true;
    s_user[0] = s_pwd[0] = s_sha[0] = '\0';
    if (conf)
        store_user_pwd(conf->user, conf->pwd);
    libpwd_conf_t none = {};
    ipcheck_init(conf ? conf : &none);
    return 0;
}

int libpwd_exit(void)
{
    if (!s_inited)
        return 0;
    s_inited = false;
    str_wipe(s_user);
    str_wipe(s_pwd);
    str_wipe(s_sha);
    ipcheck_exit();
    return 0;
}

int libpwd_set_user_pwd(const char *user, const char *pwd, char *err)
{
    char msg[LIBPWD_ERR_SIZE];
    if (strpbrk(nz(user), BAD_CHARS)) {
        str_sprintf_s(msg, sizeof msg, "user is invalid, Cannot use [%s]", BAD_CHARS);
        set_err(err, msg);
        return -1;
    }
    if (strpbrk(nz(pwd), BAD_CHARS)) {
        str_sprintf_s(msg, sizeof msg, "passwd is invalid, Cannot use [%s]", BAD_CHARS);
        set_err(err, msg);
        return -1;
    }
    store_user_pwd(user, pwd);
    return 0;
}

// A login naming another user than the stored one: refused, and counted
// against the address unless it is the client's probe ":".
static int refuse_user(const char *addr, const char *user, char *err)
{
    set_err(err, WRONG_LOGIN);
    if (strcmp(user, ":") == 0)
        return 1;
    LOGW("ip=[%s] wrong user [%s]\n", nz(addr), user);
    ipcheck_login_fail(addr, user);
    return 1;
}

// 0, or 2 with the reason when the address is locked out.
static int locked_out(const char *addr, char *err)
{
    char why[LIBPWD_ERR_SIZE] = "";
    const int locked = ipcheck_check(addr, why);
    if (locked) {
        LOGW("ip=[%s] error: %s\n", nz(addr), why);
        set_err(err, why);
    }
    return locked;
}

int libpwd_check_user_pwd(const char *addr, const char *user, const char *pwd, char *err)
{
    if (const int locked = locked_out(addr, err))
        return locked;
    user = nz(user);
    pwd = nz(pwd);
    if (strcmp(user, s_user) != 0)
        return refuse_user(addr, user, err);
    if (strcmp(pwd, s_pwd) != 0 && strcmp(pwd, s_sha) != 0) {
        // A refused password may be a near miss of the real one: not logged.
        LOGW("ip=[%s] wrong pwd [%s]\n", nz(addr), masked(pwd));
        set_err(err, WRONG_LOGIN);
        ipcheck_login_fail(addr, user);
        return 1;
    }
    ipcheck_login_ok(addr, user);
    LOGD("ip=[%s] [%s] login_ok\n", nz(addr), user);
    return 0;
}

int libpwd_user_get_cert(const char *addr, int cli_ver, int *ver, const char *user, char *cert,
                         size_t cert_size, char *key, size_t key_size, char *err)
{
    const int v = cli_ver < 1 ? cli_ver : 1;
    if (ver)
        *ver = v;
    // The challenge login obeys the lock-out like the plain one.
    if (const int locked = locked_out(addr, err))
        return locked;
    user = nz(user);
    if (strcmp(user, s_user) != 0)
        return refuse_user(addr, user, err);
    uint8_t raw[CERT_BYTES];
    memory_random_rand(raw, sizeof raw);
    const int ret = cert ? str_bin2hex_buf(raw, sizeof raw, cert, cert_size) : 0;
    PL_CHECK_FATAL_TXT(ret != 0, "ret != FALSE");
    libpwd_build_key(user, s_pwd, v, cert, key, key_size);
    return 0;
}

int libpwd_check_key(const char *addr, const char *key, const char *expected, char *err)
{
    key = nz(key);
    expected = nz(expected);
    if (!expected[0] || strcmp(key, expected) != 0) {
        LOGW("ip=[%s] wrong key [%s]\n", nz(addr), key);
        set_err(err, WRONG_LOGIN);
        ipcheck_login_fail(addr, s_user);
        return 1;
    }
    ipcheck_login_ok(addr, s_user);
    LOGD("ip=[%s] key=[%s] login_ok\n", nz(addr), key);
    return 0;
}
