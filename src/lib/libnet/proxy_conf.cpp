#include "libnet/proxy_conf.h"

#include <string.h>

#include "libconf/conf.h"
#include "libpal/comm/err_info.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_env.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_vector.h"
#include "libpal/string/url.h"
#include "libzvcli/client.h"

#define LOG_TAG "net"
#define LOG_SRC "src/lib/libnet/proxy_conf"

// Passwords the proxy file can hold: 127 characters as 254 hex digits.
static const size_t PWD_MAX_SAVE = 127;

int conf_proxy_2_id(const char *proto, err_info *err)
{
    static const struct {
        const char *name;
        int id;
    } names[] = {{"http", PROXY_TYPE_HTTP}, {"socks4", PROXY_TYPE_SOCKS4}, {"socks5", PROXY_TYPE_SOCKS5}};
    if (proto)
        for (const auto &n : names)
            if (!strcmp(proto, n.name))
                return n.id;
    ERR_SET(err, VERR_INVALID_PARAMETER, "proxy protocol [%s] Unsupported\n", proto ? proto : "");
    return -1;
}

static const char *proto_name(int type)
{
    switch (type) {
    case PROXY_TYPE_HTTP:
        return "http";
    case PROXY_TYPE_SOCKS4:
        return "socks4";
    case PROXY_TYPE_SOCKS5:
        return "socks5";
    default:
        return "unkown";
    }
}

// Fills the record from a parsed proxy URL; 0 or -1.
static int fill_from_url(const str_url &u, proxy_conf *pc, err_info *err)
{
    int type = conf_proxy_2_id(u.protocol, err);
    if (type < 0)
        return -1;
    if (!u.host[0]) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "proxy ip is empty");
        return -1;
    }
    if (u.port == 0) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "proxy port is empty");
        return -1;
    }
    // User and password percent-decoded, as in every URL (RFC 3986).
    if (str_safecopy(pc->proto, sizeof pc->proto, u.protocol) != 0 ||
        str_safecopy(pc->ip, sizeof pc->ip, u.host) != 0 || strlen(u.user) >= sizeof pc->user ||
        strlen(u.passwd) >= sizeof pc->pwd || str_unescape_url_args(u.user, pc->user, sizeof pc->user) != 0 ||
        str_unescape_url_args(u.passwd, pc->pwd, sizeof pc->pwd) != 0) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "proxy field too long");
        return -1;
    }
    pc->type = type;
    pc->port = u.port;
    pc->from_env = 0;
    return 0;
}

// A proxy URL whose port the parser would cut or misread is refused.
static int port_ok(const char *url, err_info *err)
{
    char why[128];
    if (url_port_check(url, why, sizeof why) == 0)
        return 0;
    ERR_SET(err, VERR_INVALID_PARAMETER, "proxy %s", why);
    return -1;
}

// The checks a proxy taken from the proxy file must pass too.
static int check_record(const proxy_conf *pc, err_info *err)
{
    if (!pc->ip[0]) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "proxy ip is empty");
        return -1;
    }
    if (pc->port == 0) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "proxy port is empty");
        return -1;
    }
    return 0;
}

int conf_proxy_get(const char *proxy_url, const char *proxy_name, proxy_conf *pc, err_info *err)
{
    PL_CHECK(pc != NULL, -1);
    char store[URL_STORE_SIZE];
    char masked[URL_BUF_SIZE];
    str_url u;
    if (proxy_url && proxy_url[0]) {
        if (url_parser(&u, store, proxy_url) != 0) {
            ERR_SET(err, VERR_INVALID_PARAMETER, "proxy url [%s] invalid", url_safe_hide_fmt(proxy_url, masked));
            return -1;
        }
        return port_ok(proxy_url, err) != 0 ? -1 : fill_from_url(u, pc, err);
    }
    if (proxy_name && proxy_name[0]) {
        const char *file = os_getenv("ZV_PROXY_FILE");
        if (!file || !file[0]) {
            ERR_SET(err, VERR_INVALID_PARAMETER,
                    "%%ZV_ENV_PROXY_FILE%% Is NULL: proxy [%s] is looked up in the zv_proxy.ini beside the "
                    "zv_client.ini in use, and no zv_client.ini was found",
                    proxy_name);
            return -1;
        }
        char url[URL_BUF_SIZE];
        proxy_conf loaded;
        memset(&loaded, 0, sizeof loaded);
        if (conf_proxy_load(file, proxy_name, &loaded, url, err) != 0)
            return -1;
        LOGD("use proxy=%s [%s]\n", proxy_name, url_safe_hide_fmt(url, masked));
        if (check_record(&loaded, err) != 0)
            return -1;
        *pc = loaded;
        return 0;
    }
    // An empty value names no proxy (as "export http_proxy=" means to
    // every other program), rather than a URL that fails every connect.
    // The variable is read at every connect (a session connects again
    // through it) and stays as it is: unlike the command line, a process's
    // environment is its owner's alone to read.
    const char *env = os_getenv("http_proxy");
    if (!env || !env[0])
        return 1;
    if (url_parser(&u, store, env) != 0) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "env url [%s] invalid", url_safe_hide_fmt(env, masked));
        return -1;
    }
    // A proxy taken from the environment is worth a line a user sees: it
    // applies to every remote volume, whatever the volume's protocol.
    LOGI("use http_proxy=%s\n", url_safe_hide_fmt(env, masked));
    if (port_ok(env, err) != 0 || fill_from_url(u, pc, err) != 0)
        return -1;
    pc->from_env = 1;
    return 0;
}

// ---- the proxy file ---------------------------------------------------------------------

int conf_proxy_load(const char *file, const char *name, proxy_conf *pc, char *url_out, err_info *err)
{
    PL_CHECK(file != NULL && name != NULL && pc != NULL, -1);
    conf_t *c = conf_load(file);
    if (!c) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "conf_load [%s] failed", file);
        return -1;
    }
    int result = -1;
    char hex[PROXY_PWD_HEX_SIZE];
    if (!conf_section_exist(c, name)) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "proxy name [%s] does not exist: %s has no section [%s]", name, file,
                name);
        goto out;
    }
    memset(pc, 0, sizeof *pc);
    str_safecopy_trunc(pc->proto, sizeof pc->proto, conf_get(c, name, "proto", ""));
    pc->type = conf_proxy_2_id(pc->proto, err);
    if (pc->type < 0)
        goto out;
    str_safecopy_trunc(pc->ip, sizeof pc->ip, conf_get(c, name, "ip", ""));
    pc->port = conf_get_int(c, name, "port", 0);
    str_safecopy_trunc(pc->user, sizeof pc->user, conf_get(c, name, "user", ""));
    str_safecopy_trunc(hex, sizeof hex, conf_get(c, name, "pwd", ""));
    if (hex[0] && str_hex2bin(hex, 1, pc->pwd, sizeof pc->pwd) < 0) {
        // The hex text is the password: it stays out of the message.
        ERR_SET(err, VERR_INVALID_PARAMETER, "proxy pwd [%s] invalid", "***");
        goto out;
    }
    if (url_out) {
        if (pc->user[0] && pc->pwd[0])
            str_sprintf_s2(url_out, URL_BUF_SIZE, "%s://%s:%s@%s:%d", pc->proto, pc->user, pc->pwd, pc->ip, pc->port);
        else
            str_sprintf_s2(url_out, URL_BUF_SIZE, "%s://%s:%d", pc->proto, pc->ip, pc->port);
    }
    result = 0;
out:
    conf_close(c);
    return result;
}

int conf_proxy_load_default(const char *name, char *url_out)
{
    proxy_conf scratch;
    return conf_proxy_load(g_zv_proxy_ini, name, &scratch, url_out, nullptr);
}

str_vector *conf_proxy_list(void)
{
    conf_t *c = conf_load(g_zv_proxy_ini);
    if (!c)
        return nullptr;
    str_vector *names = conf_get_sections(c);
    conf_close(c);
    return names;
}

void conf_proxy_name_at(int n, char *name)
{
    PL_CHECK(name != NULL, );
    name[0] = '\0';
    if (n <= 0)
        return;
    str_vector *names = conf_proxy_list();
    if (names && n <= names->count)
        str_safecopy_trunc(name, PROXY_NAME_SIZE, names->items[n - 1]);
    str_vector_free(names);
}

int conf_proxy_load_at(int n, char *name, proxy_conf *pc)
{
    conf_proxy_name_at(n, name);
    if (!name[0])
        return 0;
    if (!pc)
        return 0;
    return conf_proxy_load(g_zv_proxy_ini, name, pc, nullptr, nullptr);
}

int conf_proxy_save(const char *file, const char *name, const proxy_conf *pc)
{
    PL_CHECK(file != NULL && name != NULL && pc != NULL, -1);
    conf_t *c = conf_create_load(file);
    if (!c) {
        LOGE("conf_create_load %s failed\n", file);
        return -1;
    }
    char hex[PROXY_PWD_HEX_SIZE];
    if (strlen(pc->pwd) > PWD_MAX_SAVE || str_bin2hex(pc->pwd, strlen(pc->pwd), hex, sizeof hex) < 0) {
        LOGE("encode data failed\n");
        conf_close(c);
        return -1;
    }
    conf_set(c, name, "proto", proto_name(pc->type));
    conf_set(c, name, "ip", pc->ip);
    conf_set_int(c, name, "port", pc->port);
    conf_set(c, name, "user", pc->user);
    conf_set(c, name, "pwd", hex);
    int r = conf_save(c);
    conf_close(c);
    return r;
}

int conf_proxy_set(const char *old_name, const char *new_name, const proxy_conf *pc)
{
    PL_CHECK(new_name != NULL && pc != NULL, -1);
    if (old_name && old_name[0] && strcmp(old_name, new_name) != 0) {
        conf_t *c = conf_load(g_zv_proxy_ini);
        if (c) {
            conf_rename_section(c, old_name, new_name);
            conf_save(c);
            conf_close(c);
        }
    }
    return conf_proxy_save(g_zv_proxy_ini, new_name, pc);
}
