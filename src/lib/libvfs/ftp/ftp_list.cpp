// Listings of the FTP volume driver: MLSD read whole by the open (the
// facts of every entry, then the final reply that tells a whole listing
// from a cut one), handed out entry by entry.
#include <errno.h>
#include <string.h>

#include "liblog/liblog.h"
#include "libpal/env/os_mem.h"
#include "libpal/string/str_safe.h"
#include "libvfs/ftp/ftp_imp.h"
#include "libvfs/ftp/ftp_proto.h"

#define LOG_TAG "vfs"
#define LOG_SRC "src/lib/libvfs/ftp/ftp_list"

namespace {

// Bytes of one listing at most: a server that lists without end is refused.
constexpr size_t kListingMax = size_t(128) << 20;
constexpr size_t kPath = FTP_PATH_SIZE;

// One entry of a listing read by the open.
struct dir_rec {
    uint64_t size;
    int64_t mtime;
    uint32_t mtime_ns;
    uint32_t kind;  // PL_KIND_*; 0: to be found out (kLater), or left out
    size_t name;    // offset in the names
    size_t link;    // offset of a link's target in the names, else kNone
};

constexpr size_t kNone = ~size_t(0);
// A record whose kind the listing does not tell (a link, a device).
constexpr uint32_t kLater = 0;

// The entries whose kind the listing left open (links, devices) as their
// status shows them: a link inside the volume, or what the server follows
// it to. One that leads nowhere is left out; any other failure fails the
// listing, as does the listing's bound of time.
int resolve(ftp_dir *d, int64_t deadline)
{
    ftp_vol *v = d->vol;
    const size_t count = d->recs.len / sizeof(dir_rec);
    char full[kPath], link[kPath];
    for (size_t i = 0; i < count; i++) {
        auto *rec = reinterpret_cast<dir_rec *>(d->recs.data + i * sizeof(dir_rec));
        if (rec->kind != kLater)
            continue;
        if (ftp_now_ms() >= deadline) {
            FTP_FAIL(v, EIO, "MLSD %s: not whole within %d ms", d->path, FTP_LISTING_MS);
            return -1;
        }
        const char *name = reinterpret_cast<const char *>(d->names.data) + rec->name;
        pl_stat_rec st;
        // The listing took only names that join.
        if (ftp_join(d->path, name, full, sizeof full) < 0)
            continue;
        if (ftp_stat_spath(v, full, &st, link, sizeof link) < 0) {
            if (v->err && v->err->code != os_verr_get(ENOENT))
                return -1;
            LOGD("MLSD %s: [%s] leads nowhere, left out\n", d->path, name);
            ftp_forget_failure(v);
            continue;
        }
        rec->kind = st.kind;
        rec->size = st.size;
        rec->mtime = st.mtime.sec;
        rec->mtime_ns = st.mtime.nsec;
        if (st.kind & PL_KIND_LINK) {
            rec->link = d->names.len;
            if (mem_buf_append(&d->names, link, strlen(link) + 1) != 0) {
                FTP_FAIL(v, ENOMEM, "%s", verr2str(VERR_NO_MEMORY));
                return -1;
            }
        }
    }
    return 0;
}

} // namespace

void *ftp_opendir(void *ctx, const char *path, const char *)
{
    auto *v = static_cast<ftp_vol *>(ctx);
    char spath[kPath];
    if (!FTP_SPATH(v, path, spath))
        return nullptr;
    ftp_ctl *c = ftp_ctl_get(v, nullptr);
    if (!c)
        return nullptr;
    int code = ftp_cmd(c, nullptr, "CWD %s", spath);
    if (code != 250) {
        LOGD("CWD return error=%d\n", code);
        FTP_FAIL_REPLY(v, c->last, code, ENOENT, "CWD");
        ftp_ctl_put(v, c);
        return nullptr;
    }
    auto *d = static_cast<ftp_dir *>(os_zalloc(sizeof(ftp_dir)));
    auto *lr = static_cast<ftp_lines *>(os_malloc(sizeof(ftp_lines)));
    if (!d || !lr || !(d->path = os_strdup(spath)) || mem_buf_init(&d->recs, 4096) != 0 ||
        mem_buf_init(&d->names, 4096) != 0) {
        FTP_FAIL(v, ENOMEM, "%s", verr2str(VERR_NO_MEMORY));
        ftp_ctl_put(v, c);
        if (d)
            ftp_closedir(d);
        os_free(lr);
        return nullptr;
    }
    d->vol = v;
    d->data.read_timeout = v->read_timeout;
    lr->pos = lr->len = 0;
    lr->drop = 0;
    const int64_t deadline = ftp_now_ms() + FTP_LISTING_MS;
    lr->deadline = deadline;
    int r = -1;
    const os_socket s = ftp_pasv_mode(c);
    if (!s) {
        FTP_FAIL(v, EIO, "PASV: no data connection (%s)", c->broken ? "the control connection failed" : c->last);
    } else {
        d->data.type = NET_SOCK_TYPE;
        d->data.handle = s;
        code = ftp_cmd(c, nullptr, "MLSD");
        if (code != 125 && code != 150) {
            LOGD("MSLD return error=%d\n", code);
            FTP_FAIL_REPLY(v, c->last, code, EIO, "MLSD");
        } else {
            // The listing to its end, then its final reply: a listing is
            // whole only when the server says so.
            char line[FTP_LINE_SIZE];
            char full[kPath];
            for (;;) {
                const int n = ftp_lines_get(&d->data, lr, line, sizeof line);
                if (n == FTP_LINE_END) {
                    r = 0;
                    break;
                }
                if (n == FTP_LINE_TIMEOUT || n == FTP_LINE_ERROR) {
                    if (n == FTP_LINE_ERROR)
                        LOGE("net_gets return error\n");
                    FTP_FAIL(v, EIO, "MLSD %s: %s", spath,
                             n == FTP_LINE_ERROR ? "the data connection failed"
                                                 : "no data within the time-out, or not the whole in time");
                    c->broken = 1;
                    break;
                }
                if (n == FTP_LINE_LONG) {
                    LOGW("MLSD %s: a line too long skipped\n", spath);
                    continue;
                }
                ftp_facts fa;
                if (n == 0 || ftp_facts_parse(line, &fa) < 0 || fa.type == FTP_FACT_NONE ||
                    (fa.type == FTP_FACT_FILE && !fa.has_size)) {
                    if (n > 0)
                        LOGD("return [%s] error\n", line);
                    continue;
                }
                // The directory itself and its parent are not entries; a
                // name the kernel cannot take is left out.
                const size_t nlen = strlen(fa.name);
                if (fa.type == FTP_FACT_CDIR || fa.type == FTP_FACT_PDIR || nlen >= PL_DIR_NAME_SIZE ||
                    strchr(fa.name, '/') || !strcmp(fa.name, ".") || !strcmp(fa.name, ".."))
                    continue;
                if (d->names.len + d->recs.len > kListingMax) {
                    FTP_FAIL(v, EIO, "MLSD %s: a listing of more than %zu bytes", spath, kListingMax);
                    c->broken = 1;
                    break;
                }
                if (ftp_join(spath, fa.name, full, sizeof full) < 0)
                    continue;
                dir_rec rec;
                rec.size = fa.type == FTP_FACT_FILE ? fa.size : 0;
                rec.mtime = fa.has_modify ? fa.mtime : v->mnt_time;
                rec.mtime_ns = fa.has_modify ? fa.mtime_ns : 0;
                rec.kind = kLater;
                if (fa.type == FTP_FACT_FILE)
                    rec.kind = PL_KIND_FILE;
                else if (fa.type == FTP_FACT_DIR)
                    rec.kind = PL_KIND_DIR;
                rec.name = d->names.len;
                rec.link = kNone;
                if (mem_buf_append(&d->recs, &rec, sizeof rec) != 0 ||
                    mem_buf_append(&d->names, fa.name, nlen + 1) != 0) {
                    FTP_FAIL(v, ENOMEM, "%s", verr2str(VERR_NO_MEMORY));
                    c->broken = 1;
                    break;
                }
            }
        }
        net_close(&d->data);
        if (r == 0) {
            code = ftp_reply(c, nullptr);
            if (code != 226 && code != 250) {
                FTP_FAIL_REPLY(v, c->last, code, EIO, "MLSD");
                r = -1;
            }
        }
    }
    os_free(lr);
    ftp_ctl_put(v, c);
    if (r == 0)
        r = resolve(d, deadline);
    if (r < 0) {
        ftp_closedir(d);
        return nullptr;
    }
    d->next = 0;
    return d;
}

// "." and "..", then the entries of the listing (a server's own "cdir" and
// "pdir" lines, whose names may be whole paths, are not taken, nor entries
// that lead nowhere).
pl_dir_entry *ftp_readdir(void *h)
{
    auto *d = static_cast<ftp_dir *>(h);
    const size_t count = d->recs.len / sizeof(dir_rec) + 2;
    dir_rec rec = {0, d->vol->mnt_time, 0, PL_KIND_DIR, 0, kNone};
    const char *name = nullptr;
    while (!name) {
        if (d->next >= count)
            return nullptr;
        const size_t i = d->next++;
        if (i < 2) {
            name = i == 0 ? "." : "..";
            break;
        }
        memcpy(&rec, d->recs.data + (i - 2) * sizeof(dir_rec), sizeof rec);
        if (rec.kind != kLater)
            name = reinterpret_cast<const char *>(d->names.data) + rec.name;
    }
    pl_dir_entry *e = &d->entry;
    // Inode numbers as the status gives them: of the server path.
    char full[kPath];
    if (ftp_join(d->path, name, full, sizeof full) < 0)
        str_safecopy_trunc(full, sizeof full, name);
    ftp_fill_stat(d->vol, full, rec.kind, rec.size, true, rec.mtime, rec.mtime_ns, &e->st);
    e->xattr = nullptr;
    e->link[0] = '\0';
    if (rec.link != kNone)
        str_safecopy_trunc(e->link, sizeof e->link, reinterpret_cast<const char *>(d->names.data) + rec.link);
    str_safecopy_trunc(e->name, sizeof e->name, name);
    return e;
}

int ftp_closedir(void *h)
{
    auto *d = static_cast<ftp_dir *>(h);
    net_close(&d->data);
    os_free(d->path);
    mem_buf_free(&d->recs);
    mem_buf_free(&d->names);
    os_free(d);
    return 0;
}
