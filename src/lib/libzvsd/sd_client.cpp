// The remote-volume session: connect (URL, time-outs, transport, login,
// codec agreement, server information, version flags, round-trip probe),
// the end of a session, handles and the last-error interface.
#include "libzvsd/sd_client.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/url.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_client"

// ---- records and errors ----

zvsd_cli_ctx *cli_ctx_new(err_info *err)
{
    zvsd_cli_ctx *ctx = (zvsd_cli_ctx *)os_zalloc(sizeof *ctx);
    if (!ctx)
        return nullptr;
    ctx->type = ZVSD_HANDLE_SESSION;
    ctx->err = err;
    ctx->conn.type = NET_SOCK_TYPE;
    ctx->files.lock = 1;
    ctx->dirs.lock = 1;
    if (mem_ptrvec_init(&ctx->files) != 0 || mem_ptrvec_init(&ctx->dirs) != 0) {
        mem_ptrvec_exit(&ctx->files);
        mem_ptrvec_exit(&ctx->dirs);
        os_free(ctx);
        return nullptr;
    }
    snprintf(ctx->comp.name, sizeof ctx->comp.name, "lz4");
    return ctx;
}

void cli_ctx_free(zvsd_cli_ctx *ctx)
{
    if (!ctx)
        return;
    net_close(&ctx->conn);
    mem_ptrvec_exit(&ctx->files);
    mem_ptrvec_exit(&ctx->dirs);
    sdcomp_free(&ctx->comp);
    blob_buf_free(&ctx->req);
    os_free(ctx->resp);
    os_free(ctx->user);
    os_free(ctx->pwd);
    os_free(ctx->host);
    os_free(ctx);
}

void cli_set_error(zvsd_cli_ctx *ctx, int code, const char *fmt, ...)
{
    char msg[ERR_INFO_MSG_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    ERR_SET(ctx->err, code, "%s", msg);
}

int cli_done(zvsd_cli_ctx *ctx, int ret)
{
    if (ret == ZVSD_ERR_RECORDED)
        return -1;
    zvsd_cli_set_last_error(ctx, ret);
    return ret == ZVSD_OK ? 0 : -1;
}

bool cli_ver_ge(const zvsd_cli_ctx *ctx, const char *ver)
{
    // Without a "ver" every comparison fails: no gate opens.
    return ctx->ver[0] && str_version_cmp(ctx->ver, ver) >= 0;
}

bool cli_ver_gate(zvsd_cli_ctx *ctx, const char *ver)
{
    if (cli_ver_ge(ctx, ver))
        return true;
    cli_set_error(ctx, VERR_NOT_IMPLEMENTED, "%s", ZVSD_UPGRADE_TEXT);
    return false;
}

zvsd_cli_ctx *cli_get_ctx(void *handle, uint64_t *fd)
{
    if (handle) {
        switch (*(const int32_t *)handle) {
        case ZVSD_HANDLE_SESSION:
            return (zvsd_cli_ctx *)handle;
        case ZVSD_HANDLE_FILE: {
            cli_file_ctx *f = (cli_file_ctx *)handle;
            if (fd)
                *fd = f->fd;
            return f->ctx;
        }
        case ZVSD_HANDLE_DIR: {
            cli_dir_ctx *d = (cli_dir_ctx *)handle;
            if (fd)
                *fd = d->fd;
            return d->ctx;
        }
        default:
            break;
        }
    }
    LOGE("invalid handle\n");
    return nullptr;
}

// ---- connect ----

static int ping_fn(void *arg)
{
    return zvsd_cli_ping((zvsd_cli_ctx *)arg);
}

int zvsd_cli_ping(zvsd_cli_ctx *ctx)
{
    if (zvsd_cli_ioctl(ctx, ZVSD_IOCTL_PING, nullptr, 0) == 0)
        return 0;
    // A server without the probe answers that it does not know it.
    if (strstr(err_msg(ctx->err), "unsupported")) {
        zvsd_cli_set_last_error(ctx, ZVSD_OK);
        return 0;
    }
    return -1;
}

static int timeout_s(const char *url, const char *key, const char *name, int def)
{
    return var_int_check(url_query_int(url, key, def), name, 1, NET_TIMEOUT_MAX, def);
}

// The server information: version texts and flags of the session.
static void take_info(zvsd_cli_ctx *ctx, const char *info)
{
    char plat[64] = "", arch[64] = "", bit[8] = "", order[16] = "", is_root[4] = "";
    if (str_kv_get_bracket(info, "ver", ctx->ver, sizeof ctx->ver) != 0)
        ctx->ver[0] = '\0';
    if (str_kv_get_bracket(info, "plat", plat, sizeof plat) != 0)
        plat[0] = '\0';
    if (str_kv_get_bracket(info, "arch", arch, sizeof arch) != 0)
        arch[0] = '\0';
    if (str_kv_get_bracket(info, "bit", bit, sizeof bit) != 0)
        bit[0] = '\0';
    if (str_kv_get_bracket(info, "order", order, sizeof order) != 0)
        order[0] = '\0';
    if (str_kv_get_bracket(info, "is_root", is_root, sizeof is_root) != 0)
        is_root[0] = '\0';
    if (str_kv_get_bracket(info, "log_file", ctx->log_file, sizeof ctx->log_file) != 0)
        ctx->log_file[0] = '\0';
    ctx->ext = cli_ver_ge(ctx, "1.5.3");
    ctx->v164 = cli_ver_ge(ctx, "1.6.4");
    ctx->v182 = cli_ver_ge(ctx, "1.8.2");
    ctx->windows = strcmp(plat, "windows") == 0;
    LOGV("ver=[%s] plat=[%s] arch=[%s] bit=[%s] order=[%s] is_root=[%s]\n", ctx->ver, plat, arch, bit, order,
         is_root);
}

// The user or password of a URL, percent-decoded (RFC 3986: "%40" for '@',
// "%3A" for ':'), as a new text; NULL when memory fails.
static char *userinfo_dup(const char *text)
{
    const size_t size = strlen(text) + 1;
    char *out = (char *)os_malloc(size);
    if (out)
        str_unescape_url_args(text, out, size);
    return out;
}

// The bytes as text: printable ASCII as it is, any other byte as \xNN.
static void shown_bytes(const uint8_t *b, size_t n, char *out, size_t size)
{
    out[0] = '\0';
    for (size_t i = 0; i < n; i++) {
        if (b[i] >= 0x20 && b[i] < 0x7F && b[i] != '\\')
            strcat_printf2(out, size, "%c", b[i]);
        else
            strcat_printf2(out, size, "\\x%02x", b[i]);
    }
}

// The session's first request got no reply of a zvsd server: adds what
// answered on the server's address instead, and what to try. A server
// that speaks TLS answers a plain request with an alert, a close or a
// reset; tls: the session is already TLS.
static void explain_first_reply(zvsd_cli_ctx *ctx, int ret, bool tls)
{
    char hp[300];
    net_host_port(ctx->host ? ctx->host : "", ctx->port, hp, sizeof hp);
    const uint8_t *b = ctx->odd_head;
    const size_t n = ctx->odd_len;
    if (ret == ZVSD_ERR_SRV || ret == ZVSD_ERR_MEM || ret == ZVSD_ERR_RECORDED || ret == ZVSD_OK)
        return;
    if (!tls && n >= 3 && (b[0] == 0x15 || b[0] == 0x16) && b[1] == 3 && b[2] <= 4) {
        err_add(ctx->err, ": %s answered in TLS: the server speaks TLS, use zvps://", hp);
    } else if (n > 0) {
        char text[8 * 4 + 1];
        shown_bytes(b, n, text, sizeof text);
        err_add(ctx->err, ": %s is not a zvsd server (it answered \"%s\")", hp, text);
    } else if (ret == ZVSD_ERR_TIMEOUT && ctx->odd_closed) {
        err_add(ctx->err, ": %s closed the connection without answering: is it a zvsd server%s?", hp,
                tls ? "" : " (one that speaks TLS closes so: use zvps://)");
    } else if (ret == ZVSD_ERR_TIMEOUT) {
        err_add(ctx->err, ": no answer from %s within %d s (read_timeout): is it a zvsd server?", hp,
                ctx->read_timeout / 1000);
    } else if (ctx->err->code == VERR_NET_CONNECTION_RESET_BY_PEER) {
        err_add(ctx->err, ": %s reset the connection at the first request: is it a zvsd server%s?", hp,
                tls ? "" : " (one that speaks TLS does so: use zvps://)");
    } else {
        err_add(ctx->err, " (%s)", hp);
    }
}

zvsd_cli_ctx *zvsd_cli_connect3_imp(const char *url, net_abort_hook *hook, int login, char *store, err_info *err)
{
    str_url u;
    char why[128];
    if (url_port_check(url, why, sizeof why) != 0) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "%s", why);
        return nullptr;
    }
    if (url_parser(&u, store, url) != 0) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "%s", verr2str(VERR_INVALID_PARAMETER));
        return nullptr;
    }
    if (!u.host[0]) {
        // Told from the URL as given: the one rebuilt for the connection
        // holds neither its credentials nor its missing port.
        net_url_no_host(url, err);
        return nullptr;
    }
    if (u.port == 0)
        u.port = strcasecmp(u.protocol, "zvps") == 0 ? ZVSD_TLS_PORT : ZVSD_PORT;
    const int conn_s = timeout_s(url, "connect_timeout", "conn_timeout", NET_CONNECT_TIMEOUT_DEF);
    const int read_s = timeout_s(url, "read_timeout", "read_timeout", NET_READ_TIMEOUT_DEF);
    const int write_s = timeout_s(url, "write_timeout", "write_timeout", NET_WRITE_TIMEOUT_DEF);

    zvsd_cli_ctx *ctx = cli_ctx_new(err);
    if (!ctx) {
        ERR_SET(err, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    ctx->read_timeout = read_s * 1000;
    ctx->write_timeout = write_s * 1000;
    ctx->conn.read_timeout = ctx->read_timeout;
    ctx->conn.write_timeout = ctx->write_timeout;
    ctx->conn.abort_hook = hook;
    // The credentials stay in the session's own fields: the connection's URL
    // carries none, so it never has to parse them back.
    char *user = u.user, *passwd = u.passwd;
    u.user = u.passwd = (char *)"";
    url_build(&u, ctx->url);

    net_conn_opts opts = {};
    opts.connect_timeout = conn_s * 1000;
    opts.buf_size = ZVSD_SOCK_BUF_SIZE;
    opts.abort_hook = hook;
    if (net_open3(&ctx->conn, ctx->url, &opts, err) != 0) {
        LOGV("connect ip=%s port=%d failed\n", u.host, (int)u.port);
        cli_ctx_free(ctx);
        return nullptr;
    }
    url_query_val(url, "pack", "lz4", ctx->comp.name, sizeof ctx->comp.name);
    ctx->host = os_strdup(u.host);
    ctx->user = userinfo_dup(user);
    ctx->pwd = userinfo_dup(passwd);
    ctx->port = u.port;
    if (!ctx->host || !ctx->user || !ctx->pwd) {
        ERR_SET(err, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        cli_ctx_free(ctx);
        return nullptr;
    }

    if (login) {
        const int ret = cli_init(ctx, ctx->user, ctx->pwd);
        if (ret != ZVSD_OK) {
            LOGV("cli_init ret=%d\n", ret);
            cli_done(ctx, ret);
            explain_first_reply(ctx, ret, strcasecmp(u.protocol, "zvps") == 0);
            cli_ctx_free(ctx);
            return nullptr;
        }
    }
    char pack[ZCOMP_NAME_SIZE];
    snprintf(pack, sizeof pack, "%s", ctx->comp.name);
    if (zvsd_cli_ioctl(ctx, ZVSD_IOCTL_PACK, pack, strlen(pack) + 1) != 0) {
        cli_ctx_free(ctx);
        return nullptr;
    }
    char *info = (char *)os_malloc(ZVSD_TEXT_SIZE);
    if (!info) {
        ERR_SET(err, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        cli_ctx_free(ctx);
        return nullptr;
    }
    if (zvsd_cli_get_info(ctx, info, ZVSD_TEXT_SIZE) != 0) {
        os_free(info);
        cli_ctx_free(ctx);
        return nullptr;
    }
    take_info(ctx, info);
    os_free(info);

    double rtt = 0;
    const int bs = net_measure_rtt(ping_fn, ctx, &rtt);
    if (bs < 0) {
        cli_ctx_free(ctx);
        return nullptr;
    }
    ctx->block_size = bs;
    LOGD("net_measure_rtt_bs=%d rtt_ms=%0.2f\n", bs, rtt);
    LOGV("ip=%s port=%d read_timeout=%d write_timeout=%d block_size=%d  pack=[%s]\n", ctx->host, ctx->port,
         ctx->read_timeout, ctx->write_timeout, ctx->block_size, ctx->comp.name);
    zvsd_cli_set_last_error(ctx, ZVSD_OK);
    return ctx;
}

zvsd_cli_ctx *zvsd_cli_connect3(const char *url, net_abort_hook *hook, int login, err_info *err)
{
    PL_CHECK_FATAL_TXT(err != NULL, "errp!=NULL");
    PL_CHECK(url != NULL, nullptr);
    char *store = (char *)os_malloc(URL_STORE_SIZE);
    if (!store) {
        ERR_SET(err, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    zvsd_cli_ctx *ctx = zvsd_cli_connect3_imp(url, hook, login, store, err);
    os_free(store);
    return ctx;
}

zvsd_cli_ctx *zvsd_cli_connect(const char *url, err_info *err)
{
    return zvsd_cli_connect3(url, nullptr, 1, err);
}

zvsd_cli_ctx *zvsd_cli_connect2(const char *url, net_abort_hook *hook, err_info *err)
{
    return zvsd_cli_connect3(url, hook, 1, err);
}

zvsd_cli_ctx *zvsd_cli_connect_nologin(const char *url, err_info *err)
{
    return zvsd_cli_connect3(url, nullptr, 0, err);
}

void zvsd_cli_clear_abort_hook(zvsd_cli_ctx *ctx)
{
    PL_CHECK(ctx != NULL, );
    ctx->conn.abort_hook = nullptr;
}

// ---- reconnection and automatic recovery ----

int zvsd_cli_reconnect(zvsd_cli_ctx *ctx)
{
    PL_CHECK(ctx != NULL, -1);
    ctx->reconnects++;
    net_close(&ctx->conn);
    net_reset(&ctx->conn);
    if (net_open3(&ctx->conn, ctx->url, nullptr, ctx->err) != 0)
        return -1;
    const int ret = cli_init(ctx, ctx->user, ctx->pwd);
    if (ret != ZVSD_OK) {
        cli_done(ctx, ret);
        return -1;
    }
    // The new connection gets the creation mask its owner set on the first
    // one (a server may keep it per connection rather than per context);
    // modes would otherwise pass through the server's own mask again.
    if (ctx->umask_set && zvsd_cli_umask(ctx, ctx->umask, nullptr) != 0)
        LOGW("umask %o on the new connection: %s\n", ctx->umask, err_msg(ctx->err));
    return 0;
}

int zvsd_cli_set_auto_reconnect(zvsd_cli_ctx *ctx)
{
    PL_CHECK(ctx != NULL, -1);
    int ret = cli_ioctl2_imp(ctx, 0, ZVSD_IOCTL2_START_RECOVERY, "0", SIZE_MAX, nullptr, 0, nullptr, nullptr, 0);
    if (ret != ZVSD_OK)
        return cli_done(ctx, ret);
    char ans[64];
    ret = cli_ioctl2_text(ctx, 0, ZVSD_IOCTL2_CTX_ADDR, nullptr, ans, sizeof ans);
    if (ret != ZVSD_OK)
        return cli_done(ctx, ret);
    uint64_t addr = 0;
    if (!cli_dec_answer(ans, &addr)) {
        cli_set_error(ctx, VERR_NET_PROTOCOL_ERROR, "session address [%s] is not a decimal number", ans);
        return -1;
    }
    ctx->ctx_addr = addr;
    ctx->auto_reconnect = 1;
    return cli_done(ctx, ZVSD_OK);
}

void zvsd_cli_stop_auto_reconnect(zvsd_cli_ctx *ctx)
{
    PL_CHECK(ctx != NULL, );
    ctx->auto_reconnect = 0;
}

void zvsd_cli_abort(zvsd_cli_ctx *ctx)
{
    PL_CHECK(ctx != NULL, );
    __atomic_store_n(&ctx->conn.abort, 1, __ATOMIC_RELAXED);
}

int zvsd_cli_conn_lost(void *handle)
{
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, nullptr);
    return !ctx || ctx->fix_failed || !cli_conn_open(ctx) ? 1 : 0;
}

// ---- end of a session ----

int zvsd_cli_exit_imp(zvsd_cli_ctx *ctx, int notify)
{
    PL_CHECK(ctx != NULL, -1);
    LOGV("==>\n");
    // Every record is closed where it stands; the vectors are dropped whole.
    for (uint32_t i = 0; i < ctx->files.count; i++)
        zvsd_cli_close_imp((cli_file_ctx *)ctx->files.items[i], 0, notify);
    for (uint32_t i = 0; i < ctx->dirs.count; i++)
        zvsd_cli_closedir_imp((cli_dir_ctx *)ctx->dirs.items[i], 0, notify);
    mem_ptrvec_clear(&ctx->files);
    mem_ptrvec_clear(&ctx->dirs);
    int ret = 0;
    if (notify && cli_conn_open(ctx))
        ret = cli_bye(ctx);
    cli_ctx_free(ctx);
    LOGV("<==\n");
    return ret;
}

int zvsd_cli_exit(zvsd_cli_ctx *ctx)
{
    return zvsd_cli_exit_imp(ctx, 1);
}

int zvsd_cli_exit_quiet(zvsd_cli_ctx *ctx)
{
    return zvsd_cli_exit_imp(ctx, 0);
}

// ---- information and last error ----

int zvsd_cli_get_info(zvsd_cli_ctx *ctx, char *buf, size_t size)
{
    PL_CHECK(ctx != NULL && buf != NULL && size > 0, -1);
    return cli_done(ctx, cli_info(ctx, buf, size));
}

int zvsd_cli_lsblk(zvsd_cli_ctx *ctx, char *buf, size_t size)
{
    PL_CHECK(ctx != NULL && buf != NULL && size > 0, -1);
    return cli_done(ctx, cli_lsblk(ctx, buf, size));
}

int zvsd_cli_get_os_type(zvsd_cli_ctx *ctx, int *out)
{
    PL_CHECK(ctx != NULL && out != NULL, -1);
    *out = ctx->os_type;
    return 0;
}

const char *zvsd_cli_log_path(zvsd_cli_ctx *ctx)
{
    PL_CHECK(ctx != NULL, nullptr);
    if (!ctx->v182) {
        cli_set_error(ctx, VERR_NOT_IMPLEMENTED, "%s", ZVSD_UPGRADE_TEXT);
        return nullptr;
    }
    return ctx->log_file;
}

int zvsd_cli_has_v182(void *handle)
{
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, nullptr);
    return ctx ? ctx->v182 : 0;
}

int zvsd_cli_get_pack_id(void *handle)
{
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, nullptr);
    if (!ctx)
        return -1;
    return ctx->comp.comp ? zcomp_get_id(ctx->comp.comp) : ctx->comp.id;
}

int zvsd_cli_get_last_errno(void *handle)
{
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, nullptr);
    return ctx && ctx->err ? ctx->err->code : -1;
}

const char *zvsd_cli_get_last_error(void *handle)
{
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, nullptr);
    return ctx && ctx->err ? err_msg(ctx->err) : "invalid handle";
}

void zvsd_cli_set_last_errno(void *handle, int code)
{
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, nullptr);
    if (ctx)
        ERR_SET(ctx->err, code, "%s", verr2str(code));
}

void zvsd_cli_copy_last_error(void *handle, err_info *err)
{
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, nullptr);
    if (ctx && ctx->err && err)
        err_copy(err, ctx->err);
}
