// The remote-volume driver's attribute cache: the stat records that listings
// brought and the answers of lstat, and the attribute names the server
// answered "no data" for, so that a tree walk (ls -l, du, find, file
// managers) asks the server once per directory instead of once per
// question per entry.
//
// Contract:
// - An answer is fresh for less than ZVSD_ACACHE_FRESH_MS after it arrived
//   (the time before its request was sent); a stale one is never given.
//   A change made on the server by someone else is therefore seen within
//   that time.
// - Keys are volume paths in the form the file system names them: "/" or
//   "/a/b" (a leading '/', no empty, "." or ".." part, no trailing '/').
//   Any other path is never cached, and a change through one drops
//   everything (the cache cannot tell which keys it names).
// - A change drops the entry of each name it touches and of its directory
//   (zvsd_acache_drop); one that moves or removes a directory drops
//   everything below it as well (zvsd_acache_drop_tree).
// - Memory is bounded: at most ZVSD_ACACHE_MAX entries, in chunks allocated
//   as entries come and given back once every entry in them is stale; the
//   oldest entries go first.
// - Not thread-safe: the driver calls it under the volume's mutex. Never
//   allocates on a lookup; never makes a system call beyond the clock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/os/os_stat.h"

#define ZVSD_ACACHE_FRESH_MS 1000
#define ZVSD_ACACHE_MAX 16384
// Attribute names whose "no data" answers are remembered, the four that
// callers probe every file for among them (security.selinux,
// system.posix_acl_access, system.posix_acl_default, security.capability).
#define ZVSD_ACACHE_NAMES 16

typedef struct zvsd_acache zvsd_acache;

// NULL when there is no memory (the driver then asks the server every time).
zvsd_acache *zvsd_acache_new(void);
void zvsd_acache_free(zvsd_acache *c);
// Drops everything (a recovery, a new session, a lost volume).
void zvsd_acache_clear(zvsd_acache *c);

// The clock of the cache (monotonic ms); NULL: os_mono_ms. A seam for tests.
typedef uint64_t (*zvsd_acache_clock_fn)(void);
void zvsd_acache_set_clock(zvsd_acache_clock_fn fn);
uint64_t zvsd_acache_now(void);

// True for a key the cache may hold (see above).
bool zvsd_acache_key_ok(const char *path);

// The fresh stat record of path into out: true; false (out untouched) when
// none is held.
bool zvsd_acache_get(zvsd_acache *c, const char *path, pl_stat_rec *out);
// Keeps the stat record of path that arrived at `at`.
void zvsd_acache_put(zvsd_acache *c, const char *path, const pl_stat_rec *st, uint64_t at);
// The same for the entry `name` of the listing of directory `dir`; "." and
// "..", and a name holding '/', are not kept.
void zvsd_acache_put_entry(zvsd_acache *c, const char *dir, const char *name, const pl_stat_rec *st,
                           uint64_t at);

// True when the attribute `name` of path was answered "no data" and that
// answer is fresh.
bool zvsd_acache_no_data(zvsd_acache *c, const char *path, const char *name);
// True when the attribute `name` of path was among the names of a fresh
// listxattr answer (zvsd_acache_put_names).
bool zvsd_acache_has_name(zvsd_acache *c, const char *path, const char *name);
// Keeps the "no data" answer for the attribute `name` of path that arrived
// at `at`. Only a few distinct names are remembered (the ones callers ask
// for every day); others are not kept.
void zvsd_acache_put_no_data(zvsd_acache *c, const char *path, const char *name, uint64_t at);
// The attribute names path has (a listxattr answer: names each ended by a
// NUL, len bytes) that arrived at `at`: every remembered name not among
// them, and `name` when it is not, is kept as answered "no data"; those
// among them as present. True when `name` is not among them.
bool zvsd_acache_put_names(zvsd_acache *c, const char *path, const char *name, const char *list, size_t len,
                           uint64_t at);

// path changed: its entry and its directory's go.
void zvsd_acache_drop(zvsd_acache *c, const char *path);
// path (a directory, or maybe one) was moved or removed: its entry, its
// directory's and every entry below it go.
void zvsd_acache_drop_tree(zvsd_acache *c, const char *path);

// Entries held (fresh or not), for tests.
uint32_t zvsd_acache_count(const zvsd_acache *c);
