// The central directory of a zip archive, checked before the archive library
// sees it (APPNOTE.TXT 4.3: end records, zip64 end records, central
// directory headers, the zip64 extra field).
//
// The index reads no member data. It gives the archive driver what the
// library keeps to itself: each member's CRC, declared sizes, method and
// the room its data has before the next record, so that a read never serves
// bytes beyond a member's own data and a member read in order has its CRC
// checked. It also writes a new central directory (the "tail") for the
// library to read in place of the archive's own: names normalised as archive
// tools extract them, with the members that cannot be shown left out.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Reads len bytes at off of the archive: 0 when all were read, -1 otherwise.
typedef int (*zip_read_fn)(void *ctx, uint64_t off, void *buf, size_t len);

// Told of every member left out, with its raw name (escaped) and why.
typedef void (*zip_warn_fn)(void *ctx, const char *name, const char *why);

enum {
    ZIP_OK = 0,
    ZIP_ERR_NOT_ZIP = -1,   // no end of central directory record
    ZIP_ERR_CORRUPT = -2,   // the end records or the directory break the format
    ZIP_ERR_NO_MEMORY = -3,
    ZIP_ERR_IO = -4,
    ZIP_ERR_TOO_BIG = -5,   // a directory larger than the limits
    ZIP_ERR_CONFLICT = -6,  // a name is both a file and a directory
};

typedef struct zip_member {
    char *name;          // normalised: no leading '/', "." or ".." parts, no trailing '/'
    uint16_t made_by, needed, flags, method, time, date;
    uint32_t crc;
    uint32_t ext_attr;
    uint64_t csize, usize;
    uint64_t lho;        // the local header's offset in the archive
    uint64_t next;       // the offset of the next record after the local header
    bool dir;
} zip_member;

typedef struct zip_index {
    zip_member *m;       // in the archive's order
    size_t count;
    size_t *by_name;     // indexes of m sorted by name
    uint8_t *tail;       // the new central directory and end records
    size_t tail_len;
    uint64_t base;       // where the tail starts: the archive's size
} zip_index;

// Limits against hostile archives.
enum : uint64_t {
    ZIP_MAX_DIR_BYTES = 256ull << 20,
    ZIP_MAX_NAME = 255,  // bytes of one name component
};

// Builds the index of an archive of size bytes. why (may be NULL) gets the
// reason of a refusal; warn (may be NULL) hears of each member left out.
int zip_index_build(zip_read_fn rd, void *ctx, uint64_t size, zip_index *out, char *why, size_t why_size,
                    zip_warn_fn warn, void *warn_ctx);
void zip_index_free(zip_index *z);

// The member of a normalised name, or NULL.
const zip_member *zip_index_find(const zip_index *z, const char *name);

// Normalises a raw member name in place as archive tools extract it: leading
// '/' and "./" parts and empty parts go, a trailing '/' marks a directory.
// NULL when the name cannot be shown (a NUL, a "." or ".." part, a part
// longer than ZIP_MAX_NAME, nothing left), with the reason in *why.
char *zip_name_normalise(char *name, size_t len, bool *dir, const char **why);

// The text of a ZIP_ERR_* code.
const char *zip_strerror(int code);
