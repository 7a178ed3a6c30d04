// A read-only reader of ISO 9660 images (ECMA-119) with the Joliet and Rock
// Ridge name extensions. It loads the whole directory tree at once, checking
// every record it uses, and then answers lookups and maps a file's bytes to
// where they lie in the image. It knows nothing of where the image comes
// from: every byte is fetched through the caller's read function.
//
// Names are those a Linux iso9660 mount shows: Rock Ridge names when the
// image has them, else Joliet names (UTF-8), else the plain names in lower
// case without their version. Symbolic links, devices, FIFOs, sockets and
// associated files are left out; so are Rock Ridge's relocated directories,
// which appear where their child links place them.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Reads len bytes of the image at off: 0 when all were read, -1 otherwise.
typedef int (*iso_read_fn)(void *ctx, uint64_t off, void *buf, size_t len);

enum {
    ISO_OK = 0,
    ISO_ERR_NOT_ISO = -1,   // no ISO 9660 volume descriptor at sector 16
    ISO_ERR_CORRUPT = -2,   // a record or descriptor breaks the format
    ISO_ERR_NO_MEMORY = -3,
    ISO_ERR_IO = -4,        // the image could not be read
    ISO_ERR_TOO_BIG = -5,   // more entries or directory bytes than the limits
};

enum {
    ISO_NAMES_PLAIN = 0,
    ISO_NAMES_JOLIET = 1,
    ISO_NAMES_ROCK_RIDGE = 2,
};

// A run of file bytes in the image.
typedef struct iso_extent {
    uint64_t off;   // byte offset in the image
    uint64_t len;
} iso_extent;

typedef struct iso_node {
    uint32_t parent;   // the root is its own parent
    uint32_t name;     // offset of the NUL-terminated name in the name pool
    uint32_t kids;     // directories: first child; a directory's children are
    uint32_t nkids;    //   contiguous and sorted by name (bytes, strcmp order)
    uint32_t ext;      // first extent (a directory has one: its records)
    uint32_t next;     // number of extents
    uint64_t size;     // files: the sum of the extents' lengths
    int64_t mtime;     // seconds since 1970, UTC
    uint8_t dir;
    uint8_t interleaved;  // recorded in interleaved mode: not readable here
} iso_node;

typedef struct iso_tree {
    iso_node *nodes;   // nodes[0] is the root
    uint32_t count, cap;
    char *names;
    uint32_t names_len, names_cap;
    iso_extent *exts;
    uint32_t ext_count, ext_cap;
    int names_kind;    // ISO_NAMES_*
    const char *why;   // after ISO_ERR_CORRUPT: the check the image failed
} iso_tree;

// Limits against hostile images: entries of the whole tree, and the bytes of
// directory records read (beyond the image size) before the image counts as
// too big.
#define ISO_MAX_NODES (1u << 22)
#define ISO_MAX_DIR_BYTES (64u << 20)

// Fills a zeroed tree from the image; ISO_OK or an ISO_ERR_* code, with
// nothing held on failure.
int iso_tree_load(iso_tree *t, iso_read_fn read, void *ctx, uint64_t image_size);
void iso_tree_free(iso_tree *t);
// The node of a path relative to the root ("" is the root; parts separated by
// single '/'), or -1 when there is none.
int64_t iso_tree_find(const iso_tree *t, const char *path);
const char *iso_node_name(const iso_tree *t, const iso_node *n);
// Where byte off of file n lies: its image offset and how many bytes run on
// from there in one piece. 0, or -1 at or past the end of the file.
int iso_file_locate(const iso_tree *t, const iso_node *n, uint64_t off, uint64_t *img_off,
                    uint64_t *run);
const char *iso_strerror(int code);
