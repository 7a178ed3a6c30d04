// The symbolic links of a 7z archive (7zFormat.txt: the signature header,
// the header, its LZMA or LZMA2 packed form, the files' names and
// attributes). The archive library serves a link stored with "7z -snl" as
// a file holding the link's target; the driver leaves those names out.
//
// Only the header is read: names and attributes, nothing of the members'
// data.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Reads len bytes at off of the archive: 0 when all were read, -1 otherwise.
typedef int (*sz_read_fn)(void *ctx, uint64_t off, void *buf, size_t len);

typedef struct sz_links {
    char **names;   // the links' paths as the library names them, sorted
    size_t count;
} sz_links;

// Bytes of a header, packed or unpacked, read at most.
#define SZ_MAX_HEADER (64u << 20)

// Lists the links of a 7z archive of size bytes: 0, or -1 when the header
// cannot be read (damaged, too large, or packed by a method other than
// LZMA or LZMA2), with the reason in why.
int sz_links_read(sz_read_fn rd, void *ctx, uint64_t size, sz_links *out, char *why, size_t why_size);
void sz_links_free(sz_links *l);
// Whether path (as the library names it) is one of the links.
bool sz_links_has(const sz_links *l, const char *path);
