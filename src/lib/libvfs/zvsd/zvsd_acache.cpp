#include "libvfs/zvsd/zvsd_acache.h"

#include <string.h>
#include <sys/stat.h>

#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"

// Entries live in chunks of a ring, oldest first; each chunk keeps the keys
// of its entries in an arena of its own, so that neither a key nor an entry
// is allocated alone. A chunk goes as a whole: when every answer in it is
// stale (its memory is given back), or when the ring is full (its memory
// takes the newest entries). An entry is found through a table of hash
// chains of entry numbers (chunk slot * entries per chunk + index).
//
// A key that is put again is updated where it is; a dropped key keeps its
// place and holds nothing until it is put again.

namespace {

constexpr uint32_t kChunkEntries = 256;
constexpr uint32_t kChunkBytes = 16384;  // key bytes per chunk
constexpr uint32_t kChunks = ZVSD_ACACHE_MAX / kChunkEntries;
constexpr uint32_t kBuckets = ZVSD_ACACHE_MAX;  // a power of two
constexpr uint32_t kNone = UINT32_MAX;
constexpr int kNames = ZVSD_ACACHE_NAMES;
// Asked of every file by ls -l, file managers, and the kernel before a
// write: remembered from the start.
constexpr const char *kProbed[] = {"security.selinux", "system.posix_acl_access", "system.posix_acl_default",
                                   "security.capability"};
constexpr size_t kNameSize = 256;

static_assert((kBuckets & (kBuckets - 1)) == 0, "bucket count is a power of two");
static_assert(kChunkBytes <= 65536, "key offsets are 16-bit");
static_assert(kNames <= 16, "names are bits of a 16-bit mask");

struct ac_entry {
    pl_stat_rec st;
    uint64_t stat_at;    // arrival of st
    uint64_t nodata_at;  // the earliest arrival among the "no data" answers held
    uint32_t next;       // hash chain
    uint32_t hash;
    uint16_t off;        // key in the chunk's arena
    uint16_t len;
    uint16_t nodata;     // bit i: attribute name i answered "no data"
    uint16_t has;        // bit i: attribute name i among the names a listxattr answered
    uint8_t has_stat;
    uint8_t live;        // in its hash chain
};

struct ac_chunk {
    uint32_t used;       // entries written
    uint32_t bytes;      // arena bytes written
    uint64_t newest;     // latest arrival of an answer held here
    ac_entry e[kChunkEntries];
    char arena[kChunkBytes];
};

zvsd_acache_clock_fn g_clock = nullptr;

// FNV-1a, continued from h.
uint32_t hash_of(uint32_t h, const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        h = (h ^ static_cast<uint8_t>(s[i])) * 16777619u;
    return h;
}

bool fresh(uint64_t at, uint64_t now)
{
    return now - at < ZVSD_ACACHE_FRESH_MS;  // a time ahead of now wraps: stale
}

// A file with several names would be changed through another name without
// its entry here being dropped: its record is not kept.
bool keepable(const pl_stat_rec *st)
{
    return S_ISDIR(st->mode) || st->nlink <= 1;
}

// A key in pieces: a whole key (head alone), or a directory's key and a
// name joined by '/' (the root's key "/" then counts as empty).
struct key_src {
    const char *head;
    size_t hlen;
    const char *name = nullptr;
    size_t nlen = 0;
    size_t len() const { return hlen + (name ? 1 + nlen : 0); }
    uint32_t hash() const
    {
        uint32_t h = hash_of(2166136261u, head, hlen);
        if (name) {
            h = hash_of(h, "/", 1);
            h = hash_of(h, name, nlen);
        }
        return h;
    }
    bool is(const char *key) const
    {
        return memcmp(key, head, hlen) == 0 && (!name || (key[hlen] == '/' && memcmp(key + hlen + 1, name, nlen) == 0));
    }
};

} // namespace

struct zvsd_acache {
    uint32_t *buckets;         // kBuckets chain heads; allocated with the first entry
    ac_chunk *chunk[kChunks];  // the ring's memory, by slot
    uint32_t first;            // slot of the oldest chunk in use
    uint32_t count;            // chunks in use
    uint32_t live;             // entries in the chains
    int nnames;
    char names[kNames][kNameSize];
};

namespace {

ac_chunk *chunk_of(zvsd_acache *c, uint32_t id) { return c->chunk[id / kChunkEntries]; }
ac_entry *entry_of(zvsd_acache *c, uint32_t id) { return &chunk_of(c, id)->e[id % kChunkEntries]; }
const char *key_of(zvsd_acache *c, uint32_t id)
{
    return chunk_of(c, id)->arena + entry_of(c, id)->off;
}

uint32_t find(zvsd_acache *c, const key_src &k, uint32_t h)
{
    if (!c->buckets)
        return kNone;
    const size_t len = k.len();
    for (uint32_t id = c->buckets[h & (kBuckets - 1)]; id != kNone; id = entry_of(c, id)->next) {
        const ac_entry *e = entry_of(c, id);
        if (e->hash == h && e->len == len && k.is(key_of(c, id)))
            return id;
    }
    return kNone;
}

ac_entry *lookup(zvsd_acache *c, const char *key, size_t len)
{
    const key_src k{key, len};
    const uint32_t id = find(c, k, k.hash());
    return id == kNone ? nullptr : entry_of(c, id);
}

void unlink_entry(zvsd_acache *c, uint32_t id)
{
    ac_entry *e = entry_of(c, id);
    uint32_t *link = &c->buckets[e->hash & (kBuckets - 1)];
    while (*link != kNone && *link != id)
        link = &entry_of(c, *link)->next;
    if (*link == id)
        *link = e->next;
    e->live = 0;
    c->live--;
}

// Takes the chunk in `slot` out of the chains; with `give_back` its memory
// goes too.
void evict(zvsd_acache *c, uint32_t slot, bool give_back)
{
    ac_chunk *k = c->chunk[slot];
    for (uint32_t i = 0; i < k->used; i++)
        if (k->e[i].live)
            unlink_entry(c, slot * kChunkEntries + i);
    k->used = 0;
    k->bytes = 0;
    k->newest = 0;
    if (give_back) {
        os_free(k);
        c->chunk[slot] = nullptr;
    }
}

void evict_oldest(zvsd_acache *c, bool give_back)
{
    evict(c, c->first, give_back);
    c->first = (c->first + 1) % kChunks;
    c->count--;
}

// A new entry for the key (written into the newest chunk's arena) at the
// head of its chain; kNone when there is no room or no memory.
uint32_t append(zvsd_acache *c, const key_src &src, uint32_t h, uint64_t now)
{
    const size_t len = src.len();
    if (len == 0 || len > kChunkBytes || len > UINT16_MAX)
        return kNone;
    if (!c->buckets) {
        c->buckets = static_cast<uint32_t *>(os_malloc(kBuckets * sizeof(uint32_t)));
        if (!c->buckets)
            return kNone;
        memset(c->buckets, 0xff, kBuckets * sizeof(uint32_t));
    }
    // Chunks whose answers are all stale give their memory back.
    while (c->count && !fresh(c->chunk[c->first]->newest, now))
        evict_oldest(c, true);
    uint32_t slot = (c->first + c->count + kChunks - 1) % kChunks;
    ac_chunk *k = c->count ? c->chunk[slot] : nullptr;
    if (!k || k->used == kChunkEntries || k->bytes + len > kChunkBytes) {
        if (c->count == kChunks)
            evict_oldest(c, false);
        slot = (c->first + c->count) % kChunks;
        if (!c->chunk[slot]) {
            c->chunk[slot] = static_cast<ac_chunk *>(os_malloc(sizeof(ac_chunk)));
            if (!c->chunk[slot])
                return kNone;
            c->chunk[slot]->used = c->chunk[slot]->bytes = 0;
            c->chunk[slot]->newest = 0;
        }
        c->count++;
        k = c->chunk[slot];
    }
    const uint32_t id = slot * kChunkEntries + k->used;
    ac_entry *e = &k->e[k->used++];
    memset(e, 0, sizeof *e);
    e->off = static_cast<uint16_t>(k->bytes);
    e->len = static_cast<uint16_t>(len);
    e->hash = h;
    char *key = k->arena + k->bytes;
    memcpy(key, src.head, src.hlen);
    if (src.name) {
        key[src.hlen] = '/';
        memcpy(key + src.hlen + 1, src.name, src.nlen);
    }
    k->bytes += static_cast<uint32_t>(len);
    uint32_t *head = &c->buckets[h & (kBuckets - 1)];
    e->next = *head;
    *head = id;
    e->live = 1;
    c->live++;
    return id;
}

// The entry of the key: the one held (it stays where it is), or a new one;
// kNone when it cannot be made.
uint32_t entry_for(zvsd_acache *c, const key_src &src, uint64_t now)
{
    const uint32_t h = src.hash();
    const uint32_t id = find(c, src, h);
    return id != kNone ? id : append(c, src, h, now);
}

void note_arrival(zvsd_acache *c, uint32_t id, uint64_t at)
{
    ac_chunk *k = chunk_of(c, id);
    if (at > k->newest)
        k->newest = at;
}

// An answer older than the one held does not replace it; one that may not
// be kept takes the held one away.
void put_stat(zvsd_acache *c, const key_src &src, const pl_stat_rec *st, uint64_t at)
{
    if (!keepable(st)) {
        const uint32_t id = find(c, src, src.hash());
        if (id != kNone)
            entry_of(c, id)->has_stat = 0;
        return;
    }
    const uint32_t id = entry_for(c, src, zvsd_acache_now());
    if (id == kNone)
        return;
    ac_entry *e = entry_of(c, id);
    if (e->has_stat && e->stat_at > at)
        return;
    e->st = *st;
    e->stat_at = at;
    e->has_stat = 1;
    note_arrival(c, id, at);
}

int name_index(zvsd_acache *c, const char *name, bool add)
{
    for (int i = 0; i < c->nnames; i++)
        if (strcmp(c->names[i], name) == 0)
            return i;
    if (!add || c->nnames == kNames || strlen(name) >= kNameSize)
        return -1;
    strcpy(c->names[c->nnames], name);
    return c->nnames++;
}

// The part of a key before its last '/': "/" for "/a", "/a" for "/a/b".
size_t parent_len(const char *path, size_t len)
{
    const char *slash = static_cast<const char *>(memrchr(path, '/', len));
    return slash == path ? 1 : static_cast<size_t>(slash - path);
}

void drop_key(zvsd_acache *c, const char *key, size_t len)
{
    if (ac_entry *e = lookup(c, key, len)) {
        e->has_stat = 0;
        e->nodata = e->has = 0;
    }
}

// Keeps "no data" answers for the names of `bits` on path, and the names of
// `has` as present, arrived at `at`.
void put_no_data(zvsd_acache *c, const char *path, uint16_t bits, uint16_t has, uint64_t at)
{
    const uint64_t now = zvsd_acache_now();
    const uint32_t id = entry_for(c, {path, strlen(path)}, now);
    if (id == kNone)
        return;
    ac_entry *e = entry_of(c, id);
    // The answers held together count from the earliest of them.
    if ((e->nodata || e->has) && fresh(e->nodata_at, now)) {
        if (at < e->nodata_at)
            e->nodata_at = at;
    } else {
        e->nodata = e->has = 0;
        e->nodata_at = at;
    }
    e->nodata = static_cast<uint16_t>((e->nodata & ~has) | bits);
    e->has = static_cast<uint16_t>((e->has & ~bits) | has);
    note_arrival(c, id, at);
}

// The entry of path whose attribute answers are fresh, with the bit of the
// remembered name in *bit; nullptr when there is none.
const ac_entry *attr_entry(zvsd_acache *c, const char *path, const char *name, uint16_t *bit)
{
    if (!c || !c->live || !name || !zvsd_acache_key_ok(path))
        return nullptr;
    const int i = name_index(c, name, false);
    if (i < 0)
        return nullptr;
    const ac_entry *e = lookup(c, path, strlen(path));
    if (!e || !fresh(e->nodata_at, zvsd_acache_now()))
        return nullptr;
    *bit = static_cast<uint16_t>(1u << i);
    return e;
}

} // namespace

zvsd_acache *zvsd_acache_new(void)
{
    auto *c = static_cast<zvsd_acache *>(os_zalloc(sizeof(zvsd_acache)));
    if (c)
        for (const char *name : kProbed)
            name_index(c, name, true);
    return c;
}

void zvsd_acache_clear(zvsd_acache *c)
{
    if (!c)
        return;
    for (uint32_t i = 0; i < kChunks; i++) {
        os_free(c->chunk[i]);
        c->chunk[i] = nullptr;
    }
    os_free(c->buckets);
    c->buckets = nullptr;
    c->first = c->count = c->live = 0;
}

void zvsd_acache_free(zvsd_acache *c)
{
    zvsd_acache_clear(c);
    os_free(c);
}

void zvsd_acache_set_clock(zvsd_acache_clock_fn fn)
{
    g_clock = fn;
}

uint64_t zvsd_acache_now(void)
{
    return g_clock ? g_clock() : os_mono_ms();
}

bool zvsd_acache_key_ok(const char *path)
{
    if (!path || path[0] != '/')
        return false;
    if (path[1] == '\0')
        return true;
    // Every part after a '/' is a name: not empty, not "." or "..".
    for (const char *p = path; *p;) {
        const char *part = p + 1;
        const char *end = strchrnul(part, '/');
        const size_t n = static_cast<size_t>(end - part);
        if (n == 0 || (part[0] == '.' && (n == 1 || (n == 2 && part[1] == '.'))))
            return false;
        p = end;
    }
    return true;
}

bool zvsd_acache_get(zvsd_acache *c, const char *path, pl_stat_rec *out)
{
    if (!c || !c->live || !zvsd_acache_key_ok(path))
        return false;
    const ac_entry *e = lookup(c, path, strlen(path));
    if (!e || !e->has_stat || !fresh(e->stat_at, zvsd_acache_now()))
        return false;
    *out = e->st;
    return true;
}

void zvsd_acache_put(zvsd_acache *c, const char *path, const pl_stat_rec *st, uint64_t at)
{
    if (c && st && zvsd_acache_key_ok(path))
        put_stat(c, {path, strlen(path)}, st, at);
}

void zvsd_acache_put_entry(zvsd_acache *c, const char *dir, const char *name, const pl_stat_rec *st,
                           uint64_t at)
{
    if (!c || !st || !name || !zvsd_acache_key_ok(dir) || !name[0] || strchr(name, '/') ||
        strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return;
    // "/" + "name" is "/name", "/d" + "name" is "/d/name".
    const size_t dlen = dir[1] ? strlen(dir) : 0;
    put_stat(c, {dir, dlen, name, strlen(name)}, st, at);
}

bool zvsd_acache_no_data(zvsd_acache *c, const char *path, const char *name)
{
    uint16_t bit = 0;
    const ac_entry *e = attr_entry(c, path, name, &bit);
    return e && (e->nodata & bit);
}

bool zvsd_acache_has_name(zvsd_acache *c, const char *path, const char *name)
{
    uint16_t bit = 0;
    const ac_entry *e = attr_entry(c, path, name, &bit);
    return e && (e->has & bit);
}

void zvsd_acache_put_no_data(zvsd_acache *c, const char *path, const char *name, uint64_t at)
{
    if (!c || !name || !zvsd_acache_key_ok(path))
        return;
    const int i = name_index(c, name, true);
    if (i >= 0)
        put_no_data(c, path, static_cast<uint16_t>(1u << i), 0, at);
}

bool zvsd_acache_put_names(zvsd_acache *c, const char *path, const char *name, const char *list, size_t len,
                           uint64_t at)
{
    if (!c || !name || (!list && len))
        return false;
    const bool key = zvsd_acache_key_ok(path);
    if (key)
        name_index(c, name, true);
    uint32_t present = 0;
    bool found = false;
    for (size_t i = 0; i < len;) {
        const char *n = list + i;
        const size_t nlen = strnlen(n, len - i);
        if (nlen == strlen(name) && memcmp(n, name, nlen) == 0)
            found = true;
        // A name without its NUL at the end of the answer is compared as
        // it came.
        for (int j = 0; j < c->nnames; j++)
            if (strlen(c->names[j]) == nlen && memcmp(c->names[j], n, nlen) == 0)
                present |= 1u << j;
        i += nlen + 1;
    }
    const uint32_t absent = ((1u << c->nnames) - 1) & ~present;
    if (key)
        put_no_data(c, path, static_cast<uint16_t>(absent), static_cast<uint16_t>(present), at);
    return !found;
}

void zvsd_acache_drop(zvsd_acache *c, const char *path)
{
    if (!c || !c->live)
        return;
    if (!zvsd_acache_key_ok(path)) {
        zvsd_acache_clear(c);
        return;
    }
    const size_t len = strlen(path);
    drop_key(c, path, len);
    if (len > 1)
        drop_key(c, path, parent_len(path, len));
}

void zvsd_acache_drop_tree(zvsd_acache *c, const char *path)
{
    if (!c || !c->live)
        return;
    if (!zvsd_acache_key_ok(path) || path[1] == '\0') {
        zvsd_acache_clear(c);
        return;
    }
    zvsd_acache_drop(c, path);
    const size_t len = strlen(path);
    for (uint32_t n = 0; n < c->count; n++) {
        const uint32_t slot = (c->first + n) % kChunks;
        ac_chunk *k = c->chunk[slot];
        for (uint32_t i = 0; i < k->used; i++) {
            ac_entry *e = &k->e[i];
            const char *key = k->arena + e->off;
            if (e->live && e->len > len && key[len] == '/' && memcmp(key, path, len) == 0) {
                e->has_stat = 0;
                e->nodata = e->has = 0;
            }
        }
    }
}

uint32_t zvsd_acache_count(const zvsd_acache *c)
{
    return c ? c->live : 0;
}
