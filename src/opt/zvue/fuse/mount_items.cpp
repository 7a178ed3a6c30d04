#include "opt/zvue/fuse/mount_items.h"

#include <string.h>

#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"
#include "liblog/liblog.h"
#include "libzvcli/client.h"

#define LOG_TAG "zvue"
#define LOG_SRC "src/opt/zvue/fuse/myfuse"

namespace {

// The options libfuse 2.9's mount takes (its mount option table): flags,
// and the words that carry a value ("name=").
const char *const k_option_words[] = {
    "rw", "ro", "allow_other", "allow_root", "default_permissions", "nonempty", "auto_unmount", "blkdev",
    "large_read", "suid", "nosuid", "dev", "nodev", "exec", "noexec", "async", "sync", "dirsync", "atime",
    "noatime", "fsname=", "subtype=", "max_read=", "blksize=", "user=", "context=", "fscontext=", "defcontext=",
    "rootcontext=",
};

bool option_known(const char *word, size_t len)
{
    for (const char *w : k_option_words) {
        const size_t n = strlen(w);
        if (w[n - 1] == '=' ? len >= n && strncmp(word, w, n) == 0 : len == n && strncmp(word, w, n) == 0)
            return true;
    }
    return false;
}

enum item_kind { ITEM_TEXT, ITEM_NUMBER, ITEM_TIMEOUT };

// Every query key that the mount, the virtual file system, the connection
// layer or a volume driver reads from the mount text.
const struct {
    const char *key;
    item_kind kind;
} k_items[] = {
    {"fuse_mount_point", ITEM_TEXT},  // -m
    {"run_daemon", ITEM_NUMBER},      // -d
    {"debug", ITEM_NUMBER},
    {"options", ITEM_TEXT},
    {"vol_name", ITEM_TEXT},
    {"connect_timeout", ITEM_TIMEOUT},
    {"read_timeout", ITEM_TIMEOUT},
    {"write_timeout", ITEM_TIMEOUT},
    {"rcache_size", ITEM_TEXT},       // size texts, refused by the mount when bad
    {"wcache_size", ITEM_TEXT},
    {"proxy", ITEM_TEXT},
    {"proxy_url", ITEM_TEXT},
    {"pack", ITEM_TEXT},              // remote volumes
    {"flags", ITEM_TEXT},
    {"mount_fs", ITEM_TEXT},          // archives
    {"unpack_max_mb", ITEM_TEXT},     // a number the archive driver checks itself
};

int item_at(const char *key, size_t len)
{
    for (size_t i = 0; i < sizeof k_items / sizeof k_items[0]; i++)
        if (strlen(k_items[i].key) == len && strncmp(k_items[i].key, key, len) == 0)
            return static_cast<int>(i);
    return -1;
}

// The key of an item ("key=value" or a bare "key") of a '&'-list: its length.
size_t key_len(const char *item)
{
    return strcspn(item, "=&");
}

// A key that stood before in the list (from `query` up to `at`).
bool key_seen_before(const char *query, const char *at, const char *key, size_t len)
{
    for (const char *p = query; p < at;) {
        const size_t n = key_len(p);
        if (n == len && strncmp(p, key, len) == 0)
            return true;
        p += strcspn(p, "&");
        if (*p == '&')
            p++;
    }
    return false;
}

void check_number(char *url, const char *key, item_kind kind)
{
    char value[URL_PART_SIZE];
    url_query_val(url, key, "", value, sizeof value);
    uint64_t n = 0;
    if (!value[0] || str_dec_u64(value, &n))
        return;
    const int used = kind == ITEM_TIMEOUT ? zv_conf_get_timeout(key) : 0;
    LOGW("query item %s=[%.64s] is not a number: %d is used\n", key, value, used);
    url_set_query_int_always(url, key, used);
}

} // namespace

int mount_options_check(const char *options, char *err, size_t err_size)
{
    for (const char *p = options ? options : ""; *p;) {
        const size_t len = strcspn(p, ",");
        if (len && !option_known(p, len)) {
            char known[1024] = "";
            for (const char *w : k_option_words)
                strcat_printf2(known, sizeof known, "%s%s%s", known[0] ? ", " : "", w,
                               w[strlen(w) - 1] == '=' ? "..." : "");
            str_sprintf_s2(err, err_size, "unknown mount option [%.*s] (options= takes %s)",
                           static_cast<int>(len > 64 ? 64 : len), p, known);
            return -1;
        }
        p += len;
        if (*p == ',')
            p++;
    }
    return 0;
}

void mount_query_check(char *url)
{
    const char *q = strchr(url, '?');
    if (!q)
        return;
    char query[URL_BUF_SIZE];
    str_safecopy_trunc(query, sizeof query, q + 1);
    for (const char *p = query; *p;) {
        const size_t len = key_len(p);
        if (len && !key_seen_before(query, p, p, len)) {
            const int at = item_at(p, len);
            if (at < 0)
                LOGW("query item [%.*s] is not known: it is not used\n", static_cast<int>(len > 64 ? 64 : len), p);
            else if (k_items[at].kind != ITEM_TEXT)
                check_number(url, k_items[at].key, k_items[at].kind);
        }
        p += strcspn(p, "&");
        if (*p == '&')
            p++;
    }
}
