#include "libzvcli/client.h"

#include <string.h>
#include <strings.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "libconf/conf.h"
#include "libpal/comm/err_info.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_conf_trust.h"
#include "libpal/os/os_env.h"
#include "libpal/string/path.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/url.h"

#define LOG_TAG "zvcli"
#define LOG_SRC "src/lib/libzvcli/client"

char g_zv_client_ini[ZV_CONF_PATH_SIZE];
char g_zv_proxy_ini[ZV_CONF_PATH_SIZE];

const conf_timeout_default conf_timeout_defaults[3] = {
    {6, "connect_timeout"},
    {15, "read_timeout"},
    {8, "write_timeout"},
};

static const char *const SECTION_CONF = "conf";
static const char *const MISSING = "error_val!!!";

// What the directory search tried, for the message of a session that is
// not found: each client file looked for and what became of it.
static char g_search[2048];

static void session_section(char *out, size_t size, const char *name)
{
    str_sprintf_s2(out, size, "session/%s", name);
}

static void search_note(const char *fmt, const char *a, const char *b)
{
    if (g_search[0])
        str_safecat_trunc(g_search, sizeof g_search, ", ");
    strcat_printf2(g_search, sizeof g_search, fmt, a, b);
}

// ---- the configuration directory ----

int conf_client_try_dir(const char *dir)
{
    if (!dir || !dir[0])
        return -1;
    path_build2(g_zv_client_ini, sizeof g_zv_client_ini, dir, ZV_CLIENT_INI);
    // A file someone else could have written is skipped with a warning, and
    // the search goes on.
    char why[256];
    const int found = os_conf_check_why(g_zv_client_ini, why, sizeof why);
    search_note(found == 1 ? "%s (read)" : found == 0 ? "%s (absent)" : "%s (skipped: %s)", g_zv_client_ini, why);
    if (found != 1) {
        g_zv_client_ini[0] = '\0';
        return -1;
    }
    path_build2(g_zv_proxy_ini, sizeof g_zv_proxy_ini, dir, ZV_PROXY_INI);
    os_setenv("ZV_PROXY_FILE", g_zv_proxy_ini, 1);
    char cache[ZV_CONF_PATH_SIZE];
    conf_client_get_str("cache_dir", cache, sizeof cache);
    if (cache[0])
        os_setenv("ZV_CACHE", cache, 1);
    return 0;
}

int conf_client_init(void)
{
    if (g_zv_client_ini[0])
        return 0;
    g_search[0] = '\0';
    const char *env = os_getenv("ZV_ENV_CONF_DIR");
    if (!env || !env[0])
        search_note("%sZV_ENV_CONF_DIR (not set)", "", "");
    if (env && env[0] && conf_client_try_dir(env) == 0)
        return 0;
    char dir[ZV_CONF_PATH_SIZE];
    if (getcwd(dir, sizeof dir) && conf_client_try_dir(dir) == 0)
        return 0;
    if (os_exe_get_dir(dir, sizeof dir) == 0 && conf_client_try_dir(dir) == 0)
        return 0;
    g_zv_client_ini[0] = '\0';
    return -1;
}

int zv_conf_set_path(const char *dir)
{
    char base[ZV_CONF_PATH_SIZE];
    const char *env = os_getenv("ZV_ENV_CONF_DIR");
    if (env && env[0]) {
        LOGI("use env_conf_dir=[%s]\n", env);
        dir = env;
    }
    str_safecopy(base, sizeof base, dir ? dir : "");
    str_sprintf_s(g_zv_client_ini, sizeof g_zv_client_ini, "%s\\%s", base, "zvdk-gui-user.ini");
    path_fix(g_zv_client_ini);
    if (os_conf_check(g_zv_client_ini) != 1) {
        str_sprintf_s(g_zv_client_ini, sizeof g_zv_client_ini, "%s\\%s", base, ZV_CLIENT_INI);
        path_fix(g_zv_client_ini);
        // Absent, it is made by the first save; not trusted, it is neither
        // read nor written.
        if (os_conf_check(g_zv_client_ini) < 0)
            g_zv_client_ini[0] = '\0';
    }
    str_sprintf_s(g_zv_proxy_ini, sizeof g_zv_proxy_ini, "%s\\%s", base, ZV_PROXY_INI);
    path_fix(g_zv_proxy_ini);
    os_setenv("ZV_PROXY_FILE", g_zv_proxy_ini, 1);
    char cache[ZV_CONF_PATH_SIZE];
    conf_client_get_str("cache_dir", cache, sizeof cache);
    os_setenv("ZV_CACHE", cache, 1);
    LOGI("path=[%s] epath=[%s]\n", base, env ? env : "");
    LOGI("conf_client=[%s] conf_proxy=[%s]\n", g_zv_client_ini, g_zv_proxy_ini);
    return 0;
}

// ---- section "conf" ----

int zv_conf_get_timeout(const char *key)
{
    const conf_timeout_default *row = nullptr;
    for (const auto &r : conf_timeout_defaults)
        if (key && strcmp(r.key, key) == 0)
            row = &r;
    if (!row)
        return 0;
    conf_t *c = conf_load(g_zv_client_ini);
    if (!c)
        return row->def;
    int v = conf_get_int(c, SECTION_CONF, key, row->def);
    conf_close(c);
    return v;
}

int zv_conf_timeouts_to_url(char *url)
{
    conf_t *c = conf_load(g_zv_client_ini);
    for (const auto &r : conf_timeout_defaults) {
        int v = c ? conf_get_int(c, SECTION_CONF, r.key, r.def) : r.def;
        url_set_query_int(url, r.key, v, URL_QUERY_SET_NOT_EXIST);
    }
    conf_close(c);
    return 0;
}

int conf_client_get_str(const char *key, char *out, size_t size)
{
    const char *env = os_getenv("ZV_CACHE");
    if (strcmp(key, "cache_dir") == 0 && env) {
        str_safecopy(out, size, env);
    } else {
        conf_t *c = conf_load(g_zv_client_ini);
        str_safecopy(out, size, c ? conf_get(c, SECTION_CONF, key, "") : "");
        conf_close(c);
    }
    path_fix(out);
    return 0;
}

static int set_conf_value(const char *key, const char *value)
{
    conf_t *c = conf_create_load(g_zv_client_ini);
    if (!c) {
        LOGE("conf_create_load [%s] fail\n", g_zv_client_ini);
        return -1;
    }
    int rc = conf_set(c, SECTION_CONF, key, value) < 0 || conf_save(c) < 0 ? -1 : 0;
    conf_close(c);
    return rc;
}

int zv_conf_set_int(const char *key, int value)
{
    char buf[32];
    str_sprintf_s(buf, sizeof buf, "%d", value);
    return set_conf_value(key, buf);
}

int zv_conf_set_str(const char *key, const char *value)
{
    if (strcmp(key, "cache_dir") == 0)
        os_setenv("ZV_CACHE", value, 1);
    return set_conf_value(key, value);
}

// ---- sessions ----

const char *conf_client_search(void)
{
    return g_search;
}

// A session that is missing: where it was looked for, and what a section
// that nearly is one lacks.
static void session_missing(conf_t *c, const char *name, const char *sec, err_info *err)
{
    ERR_SET(err, -1, "'%s' does not exist", name);
    if (conf_section_exist(c, sec) > 0)
        err_add(err, ": section [%s] of %s has no prot (prot=zvp, with ip, port, user, pwd)", sec, g_zv_client_ini);
    else if (conf_section_exist(c, name) > 0)
        err_add(err, ": %s has a section [%s], but a session's section is named [%s]", g_zv_client_ini, name, sec);
    else
        err_add(err, ": %s has no section [%s] (searched %s)", g_zv_client_ini, sec,
                g_search[0] ? g_search : g_zv_client_ini);
}

int conf_client_get_info(const char *name, conf_client_info *info, err_info *err)
{
    if (!g_zv_client_ini[0]) {
        // No client file was found: no session exists.
        ERR_SET(err, -1, "'%s' does not exist: no zv_client.ini was found (searched %s)", name, g_search);
        return -1;
    }
    conf_t *c = conf_load(g_zv_client_ini);
    if (!c) {
        ERR_SET(err, -1, "conf_load [%s] failed", g_zv_client_ini);
        return -1;
    }
    memset(info, 0, sizeof *info);
    str_safecopy(info->name, sizeof info->name, name);
    char sec[1024];
    session_section(sec, sizeof sec, name);
    int rc = 0;
    const char *prot = conf_get(c, sec, "prot", MISSING);
    if (!prot || strcmp(prot, MISSING) == 0) {
        session_missing(c, name, sec, err);
        rc = -1;
    } else if (strcmp(prot, "zvp") == 0) {
        info->prot = CONF_PROT_ZVP;
        const char *ip = conf_get(c, sec, "ip", MISSING);
        if (!ip || strcmp(ip, MISSING) == 0) {
            ERR_SET(err, -1, "Failed to get ip: section [%s] of %s has no ip", sec, g_zv_client_ini);
            rc = -1;
        } else {
            str_safecopy(info->ip, sizeof info->ip, ip);
            info->use_ssl = (uint8_t)conf_get_int(c, sec, "use_ssl", 0);
            str_safecopy(info->port, sizeof info->port, conf_get(c, sec, "port", ""));
            str_safecopy(info->user, sizeof info->user, conf_get(c, sec, "user", ""));
            str_safecopy(info->pwd, sizeof info->pwd, conf_get(c, sec, "pwd", ""));
            str_safecopy(info->bs, sizeof info->bs, conf_get(c, sec, "bs", "2M"));
            str_safecopy(info->fmod, sizeof info->fmod, conf_get(c, sec, "fmod", "644"));
            str_safecopy(info->dmod, sizeof info->dmod, conf_get(c, sec, "dmod", "755"));
            str_safecopy(info->proxy, sizeof info->proxy, conf_get(c, sec, "proxy", ""));
        }
    } else if (strcmp(prot, "net") == 0) {
        info->prot = CONF_PROT_NET;
    } else if (strcmp(prot, "loc") == 0) {
        info->prot = CONF_PROT_LOC;
    } else {
        ERR_SET(err, -1, "Unsupported protocol [%s]", prot);
        rc = -1;
    }
    conf_close(c);
    return rc;
}

int conf_client_set_info(void *ignored, const conf_client_info *info)
{
    conf_t *c = conf_create_load(g_zv_client_ini);
    if (!c) {
        LOGE("conf_load %s failed\n", g_zv_client_ini);
        return -1;
    }
    char sec[1024];
    session_section(sec, sizeof sec, info->name);
    int rc = 0;
    if (info->prot == CONF_PROT_ZVP) {
        const struct {
            const char *key, *value;
        } rows[] = {
            {"prot", "zvp"}, {"ip", info->ip}, {"port", info->port}, {"user", info->user}, {"pwd", info->pwd},
            {"bs", info->bs}, {"fmod", info->fmod}, {"dmod", info->dmod}, {"proxy", info->proxy},
        };
        if (conf_set(c, sec, rows[0].key, rows[0].value) < 0 || conf_set_int(c, sec, "use_ssl", info->use_ssl) < 0)
            rc = -1;
        for (size_t i = 1; i < sizeof rows / sizeof rows[0]; i++)
            if (conf_set(c, sec, rows[i].key, rows[i].value) < 0)
                rc = -1;
    } else if (info->prot == CONF_PROT_NET) {
        if (conf_set(c, sec, "prot", "net") < 0)
            rc = -1;
    } else {
        LOGE("cc->prot=%d error\n", info->prot);
    }
    if (conf_save(c) < 0)
        rc = -1;
    conf_close(c);
    return rc;
}

int conf_client_is_exist(const char *name)
{
    conf_t *c = conf_create_load(g_zv_client_ini);
    if (!c) {
        LOGE("conf_load [%s] failed\n", g_zv_client_ini);
        return -1;
    }
    char sec[1024];
    session_section(sec, sizeof sec, name);
    int r = conf_section_exist(c, sec);
    conf_close(c);
    return r;
}

int conf_client_del(const char *name)
{
    conf_t *c = conf_load(g_zv_client_ini);
    if (!c)
        return -1;
    char sec[1024];
    session_section(sec, sizeof sec, name);
    conf_del_section(c, sec);
    conf_save(c);
    conf_close(c);
    return 0;
}

int conf_client_copy_move(const char *old_name, const char *new_name)
{
    conf_t *c = conf_create_load(g_zv_client_ini);
    if (!c) {
        LOGE("conf_load %s failed\n", g_zv_client_ini);
        return -1;
    }
    char os[1024], ns[1024];
    session_section(os, sizeof os, old_name);
    session_section(ns, sizeof ns, new_name);
    int rc = conf_rename_section(c, os, ns) == 0 && conf_save(c) == 0 ? 0 : -1;
    conf_close(c);
    return rc;
}

int conf_walk_item(conf_walk_fn fn, void *arg)
{
    conf_t *c = conf_create_load(g_zv_client_ini);
    if (!c) {
        LOGE("conf_load %s failed\n", g_zv_client_ini);
        return -1;
    }
    conf_set(c, "session/localhost", "prot", "loc");
    conf_set(c, "session/network", "prot", "net");
    conf_save(c);
    str_vector *secs = conf_get_sections_match(c, "session/*");
    conf_close(c);
    if (!secs)
        return 0;
    for (int i = 0; i < secs->count; i++) {
        const char *name = secs->items[i] + strlen("session/");
        if (strcmp(name, "network") == 0 || strcmp(name, "_Quick_Connection") == 0)
            continue;
        conf_client_info info;
        err_info err;
        if (conf_client_get_info(name, &info, &err) == 0 && fn)
            fn(arg, name, info.prot);
    }
    str_vector_free(secs);
    return 0;
}

// ---- URLs ----

// Appends the text percent-encoded (every byte but letters, digits and
// "-._~"), so it cannot end the user information of a URL.
static void append_userinfo(char *url, size_t size, const char *text)
{
    size_t len = strlen(text);
    size_t need = str_escape_uri_imp(nullptr, text, len, URI_ESC_ALL_PUNCT);
    char local[1024];
    if (need > sizeof local)
        return;
    str_escape_uri_imp(local, text, len, URI_ESC_ALL_PUNCT);
    str_safecat(url, size, local);
}

// A host name as RFC 1123 writes it: labels of letters, digits and '-' (not
// at either end), 1 to 63 bytes each, joined by dots, 253 bytes at most; one
// dot may end it. An IPv4 address is such a name too.
static bool host_name_ok(const char *h)
{
    size_t len = strlen(h);
    if (len > 0 && h[len - 1] == '.')
        len--;
    if (len == 0 || len > 253)
        return false;
    size_t label = 0;
    for (size_t i = 0; i <= len; i++) {
        const char c = i < len ? h[i] : '.';
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == '.') {
            if (label == 0 || h[i - 1] == '-')
                return false;
            label = 0;
        } else if (!alnum && (c != '-' || label == 0)) {
            return false;
        } else if (++label > 63) {
            return false;
        }
    }
    return true;
}

// The host of the session's URL from its "ip" value: a host name, an IPv4
// address, or an IPv6 address ('_' standing for ':', brackets allowed),
// which goes into the URL in brackets. false for anything else.
static bool session_host(const char *ip, char *out, size_t size)
{
    char text[sizeof conf_client_info::ip];
    if (str_safecopy(text, sizeof text, ip) != 0)
        return false;
    str_replace_chr(text, '_', ':');
    size_t len = strlen(text);
    const bool bracketed = len >= 2 && text[0] == '[' && text[len - 1] == ']';
    if (bracketed) {
        text[len - 1] = '\0';
        memmove(text, text + 1, len - 1);
        len -= 2;
    }
    if (!bracketed && !strchr(text, ':'))
        return host_name_ok(text) && str_safecopy(out, size, text) == 0;
    in6_addr a6;
    if (inet_pton(AF_INET6, text, &a6) != 1)
        return false;
    str_sprintf_s(out, size, "[%s]", text);
    return true;
}

// The session's URL, once its values have been checked: they come from a
// file, and none of them may add to the URL what it does not name (a path,
// a query with mount options, another host).
static int session_url(const conf_client_info *info, char *out, size_t size, err_info *err)
{
    char url[URL_BUF_SIZE];
    switch (info->prot) {
    case CONF_PROT_ZVP: {
        char host[sizeof info->ip + 2];
        if (!session_host(info->ip, host, sizeof host)) {
            ERR_SET(err, -1, "session '%s': ip [%s] is neither a host name nor an address", info->name, info->ip);
            return -1;
        }
        uint64_t port = 0;
        if (info->port[0] && (!str_dec_u64(info->port, &port) || port < 1 || port > 65535)) {
            ERR_SET(err, -1, "session '%s': port [%s] is not a number from 1 to 65535", info->name, info->port);
            return -1;
        }
        str_safecopy(url, sizeof url, info->use_ssl ? "zvps://" : "zvp://");
        if (info->user[0]) {
            append_userinfo(url, sizeof url, info->user);
            if (info->pwd[0]) {
                str_safecat(url, sizeof url, ":");
                append_userinfo(url, sizeof url, info->pwd);
            }
            str_safecat(url, sizeof url, "@");
        }
        str_safecat(url, sizeof url, host);
        if (port)
            strcat_printf(url, sizeof url, ":%u", (unsigned)port);
        if (info->proxy[0])
            url_set_query(url, "proxy", info->proxy, 1, URL_QUERY_SET_ALWAYS);
        break;
    }
    case CONF_PROT_NET:
        str_sprintf_s(url, sizeof url, "net://%s", info->name);
        break;
    case CONF_PROT_LOC:
        str_safecopy(url, sizeof url, "loc://");
        break;
    default:
        ERR_SET(err, -1, "session '%s': unsupported protocol %d", info->name, (int)info->prot);
        return -1;
    }
    str_safecopy(out, size, url);
    return 0;
}

char *conf_client_info_to_url(const conf_client_info *info, char *out, size_t size)
{
    err_info err;
    memset(&err, 0, sizeof err);
    if (session_url(info, out, size, &err) != 0) {
        LOGW("%s\n", err_msg(&err));
        out[0] = '\0';
    }
    return out;
}

int conf_client_get_url(const char *name, char *out, err_info *err)
{
    conf_client_info info;
    if (conf_client_get_info(name, &info, err) < 0)
        return -1;
    return session_url(&info, out, URL_BUF_SIZE, err);
}

int conf_client_get_url_opt(const char *name, char *out, err_info *err)
{
    if (!name || !name[0]) {
        out[0] = '\0';
        return 0;
    }
    return conf_client_get_url(name, out, err);
}

int url_conf_2_real(const char *in, char *out, err_info *err)
{
    char text[URL_BUF_SIZE];
    str_safecopy(text, sizeof text, in ? in : "");
    url_text_fix(text);
    out[0] = '\0';
    if (strncmp(text, "///", 3) != 0) {
        str_safecopy(out, URL_BUF_SIZE, text);
        url_text_fix(out);
        return 0;
    }
    char name[URL_BUF_SIZE], path[URL_BUF_SIZE], url[URL_BUF_SIZE];
    url_split_name_path(text, name, path, 1);
    url[0] = '\0';
    if (conf_client_get_url_opt(name, url, err) < 0)
        return -1;
    if (str_has_prefix_icase(url, "loc://"))
        url[0] = '\0';
    char *q = strchr(path, '?');
    if (q) {
        *q = '\0';
        if (q[1])
            url_append_query(url, q + 1);
    }
    if (path[0])
        url_append_path(url, path);
    str_safecopy(out, URL_BUF_SIZE, url);
    url_text_fix(out);
    return 0;
}

int url_conf_2_real_inplace(char *text, err_info *err)
{
    char out[URL_BUF_SIZE];
    if (url_conf_2_real(text, out, err) < 0)
        return -1;
    str_safecopy(text, URL_BUF_SIZE, out);
    return 0;
}

int conf_client_noimpl(void)
{
    return -1;
}
