// Control calls: file control (command 20) on a file, directory or session
// handle, with the codes the client answers itself, and session control
// (command 8) with an answer; the named calls of both code tables.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_file.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"
#include "libpwd/libpwd.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_ioctl"

// ---- file control ----

int cli_file_ioctl(zvsd_cli_ctx *ctx, uint64_t fd, int code, const void *data, size_t len)
{
    if (len > INT32_MAX)
        return ZVSD_ERR_MEM;
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", fd) != 0 ||
        blobmsg_add_u32(&ctx->req, "cmd", (uint32_t)code) != 0 || blobmsg_add_u32(&ctx->req, "len", (uint32_t)len) != 0 ||
        blobmsg_add_field(&ctx->req, BLOBMSG_TYPE_BINARY, "data", data, data ? (unsigned)len : 0) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[2];
    int ret = cli_request(ctx, ZVSD_CMD_IOCTL, sd_policy_errno, tb);
    if (ret != ZVSD_OK || code != ZVSD_IOCTL_PACK)
        return ret;
    // The server now packs with the agreed codec: so must this side.
    char name[ZCOMP_NAME_SIZE];
    const size_t n = data ? strnlen((const char *)data, len) : 0;
    if (n >= sizeof name) {
        ret = ZVSD_ERR_UNPACK;
    } else {
        memcpy(name, data, n);
        name[n] = '\0';
        if (strcmp(name, ctx->comp.name) != 0)
            memcpy(ctx->comp.name, name, n + 1);
        sdcomp_free(&ctx->comp);
        if (sdcomp_init(&ctx->comp) != 0)
            ret = ZVSD_ERR_UNPACK;
    }
    if (ret != ZVSD_OK)
        LOGD("cli_ioctl_imp ret=%d\n", ret);
    return ret;
}

int zvsd_cli_ioctl(void *handle, int code, void *arg, size_t size)
{
    uint64_t fd = 0;
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, &fd);
    if (!ctx)
        return -1;
    int ret;
    switch (code) {
    case ZVSD_IOCTL_SECTOR:
        PL_CHECK(arg != NULL, -1);
        ret = cli_sector_info(ctx, fd, (zvsd_sector_rec *)arg);
        break;
    case ZVSD_IOCTL_ERRNO_CLASS:
        PL_CHECK(arg != NULL, -1);
        *(uint32_t *)arg = (uint32_t)os_file_errno_map(ctx->os_type, ctx->srv_errno);
        return 0;
    case ZVSD_IOCTL_FSTAT:
        PL_CHECK(arg != NULL, -1);
        ret = cli_fstat(ctx, fd, *(const int32_t *)handle == ZVSD_HANDLE_FILE ? ((cli_file_ctx *)handle)->path : nullptr,
                        (pl_stat_rec *)arg);
        break;
    case ZVSD_IOCTL_FUTIME:
        PL_CHECK(arg != NULL, -1);
        ret = cli_set_times(ctx, fd, (const os_file_times *)arg);
        break;
    case ZVSD_IOCTL_FLOCK:
        PL_CHECK(arg != NULL, -1);
        ret = cli_lock(ctx, fd, (const zvsd_lock_rec *)arg);
        break;
    default:
        if (size == SIZE_MAX)
            size = arg ? strlen((const char *)arg) + 1 : 0;
        ret = cli_file_ioctl(ctx, fd, code, arg, size);
        break;
    }
    return cli_done(ctx, ret);
}

// ---- session control ----

int cli_ioctl2_imp(zvsd_cli_ctx *ctx, uint64_t fd, int code, const void *data, size_t len, void *ans, size_t size,
                   size_t *copied, const void **ptr, int copy)
{
    if (len == SIZE_MAX)
        len = data ? strlen((const char *)data) + 1 : 0;
    if (!data)
        len = 0;
    if (len > INT32_MAX || size > INT32_MAX)
        return ZVSD_ERR_MEM;
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", fd) != 0 ||
        blobmsg_add_u32(&ctx->req, "cmd", (uint32_t)code) != 0 ||
        blobmsg_add_field(&ctx->req, BLOBMSG_TYPE_BINARY, "data", data, (unsigned)len) != 0 ||
        blobmsg_add_u32(&ctx->req, "olen", (uint32_t)size) != 0)
        return ZVSD_ERR_MEM;
    if (code == ZVSD_IOCTL2_ATTACH_CTX_REPLY) // answered by another command's reply
        return zvsd_send_request(ctx, ZVSD_CMD_IOCTL2, ctx->req.head, (int)blob_pad_len(ctx->req.head));
    // The recovery's own calls never start a recovery of their own.
    const int32_t saved = ctx->auto_reconnect;
    if (code >= 100 && code <= 110)
        ctx->auto_reconnect = 0;
    blob_attr *tb[3];
    const int ret = cli_request(ctx, ZVSD_CMD_IOCTL2, sd_policy_ioctl2, tb);
    ctx->auto_reconnect = saved;
    if (ret != ZVSD_OK)
        return ret;
    const void *d = blobmsg_data(tb[2]);
    const size_t n = blobmsg_data_len(tb[2]);
    const size_t c = n < size ? n : size;
    if (copy && c)
        memcpy(ans, d, c);
    if (ptr)
        *ptr = d;
    if (copied)
        *copied = copy ? c : n;
    return ZVSD_OK;
}

int cli_ioctl2_text(zvsd_cli_ctx *ctx, uint64_t fd, int code, const char *text, char *ans, size_t size)
{
    size_t n = 0;
    const int ret = cli_ioctl2_imp(ctx, fd, code, text, SIZE_MAX, ans, size - 1, &n, nullptr, 1);
    ans[ret == ZVSD_OK ? n : 0] = '\0';
    return ret;
}

int zvsd_cli_ioctl2(void *handle, int code, const void *data, size_t len, void *ans, size_t size, size_t *ans_len)
{
    uint64_t fd = 0;
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, &fd);
    if (!ctx)
        return -1;
    PL_CHECK(ans != NULL || size == 0, -1);
    size_t n = 0;
    const int ret = cli_ioctl2_imp(ctx, fd, code, data, len, ans, size, &n, nullptr, 1);
    if (ret == ZVSD_OK && n < size)
        ((char *)ans)[n] = '\0'; // a text answer reads as a text
    if (ans_len)
        *ans_len = ret == ZVSD_OK ? n : 0;
    return cli_done(ctx, ret);
}

int zvsd_cli_ioctl2_ptr(void *handle, int code, const void *data, size_t len, size_t size, const void **ans,
                        size_t *ans_len)
{
    uint64_t fd = 0;
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, &fd);
    if (!ctx)
        return -1;
    size_t n = 0;
    const int ret = cli_ioctl2_imp(ctx, fd, code, data, len, nullptr, size, &n, ans, 0);
    if (ans_len)
        *ans_len = ret == ZVSD_OK ? n : 0;
    return cli_done(ctx, ret);
}

// ---- named file controls ----

// A file control with a formatted text argument.
static int fctl_text(void *handle, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static int fctl_text(void *handle, int code, const char *fmt, ...)
{
    char text[ZVSD_TEXT_SIZE];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0 || (size_t)n >= sizeof text) {
        zvsd_cli_ctx *ctx = cli_get_ctx(handle, nullptr);
        if (ctx)
            cli_set_error(ctx, VERR_FILENAME_TOO_LONG, "control %d argument too long", code);
        return -1;
    }
    return zvsd_cli_ioctl(handle, code, text, (size_t)n + 1);
}

int zvsd_cli_ioctl_10101(void *handle, const char *text, uint32_t value)
{
    PL_CHECK(text != NULL, -1);
    if (zvsd_cli_check_names(handle, text, nullptr) != 0)
        return -1;
    return fctl_text(handle, ZVSD_IOCTL_10101, "%s\t%u", text, value);
}

int zvsd_cli_ioctl_10102(void *handle, uint32_t value)
{
    return fctl_text(handle, ZVSD_IOCTL_10102, "%u", value);
}

int zvsd_cli_ioctl_10103(void *handle, uint32_t v1, uint32_t v2)
{
    return fctl_text(handle, ZVSD_IOCTL_10103, "%u\t%u", v1, v2);
}

int zvsd_cli_ioctl_10104(void *handle, uint32_t value)
{
    return fctl_text(handle, ZVSD_IOCTL_10104, "%u", value);
}

int zvsd_cli_ioctl_10200(void *handle)
{
    return zvsd_cli_ioctl(handle, ZVSD_IOCTL_10200, nullptr, 0);
}

// ---- named session controls ----

// A session control with a formatted text argument (texts up to 32768
// bytes) and a text answer into buf.
static int sctl_text(void *handle, int code, char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
static int sctl_text(void *handle, int code, char *buf, size_t size, const char *fmt, ...)
{
    uint64_t fd = 0;
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, &fd);
    if (!ctx)
        return -1;
    PL_CHECK(buf != NULL && size > 0, -1);
    char *text = (char *)os_malloc(32768);
    if (!text)
        return cli_done(ctx, ZVSD_ERR_MEM);
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(text, 32768, fmt, ap);
    va_end(ap);
    int ret;
    if (n < 0 || n >= 32768) {
        cli_set_error(ctx, VERR_FILENAME_TOO_LONG, "control %d argument too long", code);
        ret = ZVSD_ERR_RECORDED;
    } else {
        ret = cli_ioctl2_text(ctx, fd, code, text, buf, size);
    }
    os_free(text);
    return cli_done(ctx, ret);
}

int zvsd_cli_get_info_text(void *handle, char *buf, size_t size)
{
    uint64_t fd = 0;
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, &fd);
    if (!ctx)
        return -1;
    PL_CHECK(buf != NULL && size > 0, -1);
    return cli_done(ctx, cli_ioctl2_text(ctx, fd, ZVSD_IOCTL2_INFO_TEXT, nullptr, buf, size));
}

int zvsd_cli_allow_set_readonly(void *handle, int *answer)
{
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, nullptr);
    if (!ctx)
        return -1;
    PL_CHECK(answer != NULL, -1);
    *answer = 0;
    if (!cli_ver_ge(ctx, "1.6.1"))
        return 0;
    char *text = (char *)os_malloc(ZVSD_TEXT_SIZE);
    if (!text)
        return cli_done(ctx, ZVSD_ERR_MEM);
    const int ret = zvsd_cli_get_info_text(handle, text, ZVSD_TEXT_SIZE);
    char val[32];
    if (ret == 0 && str_kv_get_lines(text, "allow_set_readonly", val, sizeof val) == 0)
        *answer = strcmp(val, "0") == 0;
    os_free(text);
    return ret;
}

// The text with the values of "user" and "passwd" replaced: lines split at
// "\r\n", every other line kept as it was. false when out is too small.
static bool replace_credentials(const char *text, const char *user, const char *pwd, char *out, size_t size)
{
    size_t o = 0;
    for (const char *p = text; *p;) {
        const char *end = strstr(p, "\r\n");
        const size_t n = end ? (size_t)(end - p) : strlen(p);
        char line[ZVSD_TEXT_SIZE];
        if (n >= sizeof line)
            return false;
        memcpy(line, p, n);
        line[n] = '\0';
        const char *val = strncmp(line, "user=", 5) == 0 ? user : strncmp(line, "passwd=", 7) == 0 ? pwd : nullptr;
        const int w = val ? snprintf(out + o, size - o, "%s=%s%s", line[0] == 'u' ? "user" : "passwd", val,
                                     end ? "\r\n" : "")
                          : snprintf(out + o, size - o, "%s%s", line, end ? "\r\n" : "");
        if (w < 0 || (size_t)w >= size - o)
            return false;
        o += (size_t)w;
        p = end ? end + 2 : p + n;
    }
    if (o == 0 && size)
        out[0] = '\0';
    return true;
}

int zvsd_cli_set_user_pwd(void *handle, const char *text)
{
    uint64_t fd = 0;
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, &fd);
    if (!ctx)
        return -1;
    PL_CHECK(text != NULL, -1);
    char user[256], pwd[256];
    if (str_kv_get_lines(text, "user", user, sizeof user) != 0 || str_kv_get_lines(text, "passwd", pwd, sizeof pwd) != 0)
        return cli_done(ctx, cli_ioctl2_imp(ctx, fd, ZVSD_IOCTL2_SET_USER_PWD, text, SIZE_MAX, nullptr, 0, nullptr,
                                            nullptr, 0));
    // Both credentials travel scrambled under the session's login key.
    char *out = (char *)os_malloc(ZVSD_TEXT_SIZE);
    char *enc_user = (char *)os_malloc(1024);
    char *enc_pwd = (char *)os_malloc(1024);
    int ret = out && enc_user && enc_pwd ? ZVSD_OK : ZVSD_ERR_MEM;
    if (ret == ZVSD_OK) {
        libpwd_encrypt(user, ctx->login_key, enc_user, 1024);
        libpwd_encrypt(pwd, ctx->login_key, enc_pwd, 1024);
        if (!replace_credentials(text, enc_user, enc_pwd, out, ZVSD_TEXT_SIZE)) {
            cli_set_error(ctx, VERR_BUFFER_OVERFLOW, "user and password text too long");
            ret = ZVSD_ERR_RECORDED;
        }
    }
    if (ret == ZVSD_OK)
        ret = cli_ioctl2_imp(ctx, fd, ZVSD_IOCTL2_SET_USER_PWD, out, SIZE_MAX, nullptr, 0, nullptr, nullptr, 0);
    os_free(out);
    os_free(enc_user);
    os_free(enc_pwd);
    return cli_done(ctx, ret);
}

int zvsd_cli_disk_scan(void *handle, char *buf, size_t size)
{
    return sctl_text(handle, ZVSD_IOCTL2_DISK, buf, size, "%s", "--scan");
}

int zvsd_cli_disk_smart(void *handle, const char *dev, char *buf, size_t size)
{
    PL_CHECK(dev != NULL, -1);
    return sctl_text(handle, ZVSD_IOCTL2_DISK, buf, size, "--smart=on -j -a %s", dev);
}

int zvsd_cli_disk_force_type(void *handle, const char *type, const char *dev, char *buf, size_t size)
{
    PL_CHECK(type != NULL && dev != NULL, -1);
    return sctl_text(handle, ZVSD_IOCTL2_DISK, buf, size, "-t force -t %s %s", type, dev);
}

int zvsd_cli_disk_x(void *handle, const char *dev, char *buf, size_t size)
{
    PL_CHECK(dev != NULL, -1);
    return sctl_text(handle, ZVSD_IOCTL2_DISK, buf, size, "-X %s", dev);
}

int zvsd_cli_ioctl2_10101(void *handle, const char *text, char *buf, size_t size)
{
    PL_CHECK(text != NULL, -1);
    return sctl_text(handle, ZVSD_IOCTL2_10101, buf, size, "%s", text);
}

int zvsd_cli_hash_init(cli_file_ctx *f, uint32_t v1, uint32_t v2, uint32_t type, const char *text, char *buf,
                       size_t size)
{
    PL_CHECK(f != NULL && text != NULL, -1);
    if (!cli_ver_gate(f->ctx, "1.5.9"))
        return -1;
    if (type > 1023 && !cli_ver_gate(f->ctx, "1.6.3"))
        return -1;
    return sctl_text(f, ZVSD_IOCTL2_HASH_INIT, buf, size, "%llx\t%u\t%u\t%u\t%s", (unsigned long long)f->fd, v1, v2,
                     type, text);
}

int zvsd_cli_ioctl2_10104(cli_file_ctx *f, int64_t offset, uint32_t len, char *buf, size_t size)
{
    return sctl_text(f, ZVSD_IOCTL2_10104, buf, size, "%lld\t%u", (long long)offset, len);
}

int zvsd_cli_ioctl2_10105(cli_file_ctx *f, uint32_t value, char *buf, size_t size)
{
    return sctl_text(f, ZVSD_IOCTL2_10105, buf, size, "%u", value);
}

int zvsd_cli_bcount_init(cli_file_ctx *f, int v1, uint32_t v2, int v3, const char *text, char *buf, size_t size)
{
    PL_CHECK(f != NULL && text != NULL, -1);
    if (!cli_ver_gate(f->ctx, "1.6.2"))
        return -1;
    return sctl_text(f, ZVSD_IOCTL2_BCOUNT_INIT, buf, size, "%llx\t%d\t%u\t%d\t%s", (unsigned long long)f->fd, v1, v2,
                     v3, text);
}

int zvsd_cli_ioctl2_10107(cli_file_ctx *f, int64_t offset, uint32_t len, char *buf, size_t size)
{
    return sctl_text(f, ZVSD_IOCTL2_10107, buf, size, "%lld\t%u", (long long)offset, len);
}

int zvsd_cli_ioctl2_10109(cli_file_ctx *f, uint32_t v1, uint32_t v2)
{
    PL_CHECK(f != NULL, -1);
    if (!cli_ver_ge(f->ctx, "1.6.2"))
        return 0;
    char ans[64];
    return sctl_text(f, ZVSD_IOCTL2_10109, ans, sizeof ans, "%llx\t%u\t%u", (unsigned long long)f->fd, v1, v2);
}

int zvsd_cli_ioctl2_10110(cli_file_ctx *f, uint64_t *out)
{
    PL_CHECK(f != NULL && out != NULL, -1);
    if (!cli_ver_ge(f->ctx, "1.6.3")) {
        *out = 1023;
        return 0;
    }
    char ans[64];
    if (sctl_text(f, ZVSD_IOCTL2_10110, ans, sizeof ans, "%s", "") != 0)
        return -1;
    if (!ans[0] || strspn(ans, "0123456789abcdefABCDEF") != strlen(ans) || strlen(ans) > 16) {
        cli_set_error(f->ctx, VERR_NET_PROTOCOL_ERROR, "answer [%s] is not a hexadecimal number", ans);
        return -1;
    }
    *out = str_ato64x(ans);
    return 0;
}

int zvsd_cli_vss_mount(zvsd_cli_ctx *ctx, const char *text, char *ans)
{
    PL_CHECK(ctx != NULL && text != NULL && ans != NULL, -1);
    if (!cli_ver_gate(ctx, "1.6.7"))
        return -1;
    return sctl_text(ctx, ZVSD_IOCTL2_VSS_MOUNT, ans, ZVSD_TEXT_SIZE, "%s", text);
}

int zvsd_cli_vss_umount(zvsd_cli_ctx *ctx)
{
    PL_CHECK(ctx != NULL, -1);
    char ans[64];
    return sctl_text(ctx, ZVSD_IOCTL2_VSS_UMOUNT, ans, sizeof ans, "%s", "");
}

int zvsd_cli_hash_get2(cli_file_ctx *f, char *buf, size_t size)
{
    PL_CHECK(f != NULL, -1);
    if (!cli_ver_gate(f->ctx, "1.6.8"))
        return -1;
    if (!buf)
        return 0;
    return cli_done(f->ctx, cli_ioctl2_text(f->ctx, f->fd, ZVSD_IOCTL2_HASH_GET2, nullptr, buf, size));
}

static size_t sctl_data(void *handle, int code, const void *data, size_t len, void *ans, size_t size)
{
    size_t n = 0;
    return zvsd_cli_ioctl2(handle, code, data, len, ans, size, &n) == 0 ? n : SIZE_MAX;
}

size_t zvsd_cli_ioctl2_10114(void *handle, const void *data, size_t len, void *ans, size_t size)
{
    return sctl_data(handle, ZVSD_IOCTL2_10114, data, len, ans, size);
}

size_t zvsd_cli_ioctl2_10115(void *handle, const void *data, size_t len, void *ans, size_t size)
{
    return sctl_data(handle, ZVSD_IOCTL2_10115, data, len, ans, size);
}
