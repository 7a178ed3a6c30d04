// The archive volume driver: serves the contents of an archive file (zip,
// 7z, ISO 9660 and the other types the archive library reads), or of an
// archive held in memory by this program, as a read-only volume.
//
// Each mount adds the archive to the library's search path under "/" and a
// mount number of its own. Every change (create, write, mkdir, rename,
// chmod, ...) answers EROFS; status, listings and access checks come from
// the library's records; a failure of the library is recorded with its text
// and a status code that turns into the matching errno.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/comm/err_info.h"
#include "libvfs/libvfs.h"

struct PHYSFS_File;
struct zip_index;
struct zip_member;
struct sz_links;

typedef struct vfs_phy_vol {
    err_info *err;      // the mount's error record
    vfs_ctx *mnt;       // the mount, which also keeps the errno of a failure
    int n;              // mount number: the archive sits at "/n"
    char *name;         // the name the library knows the archive by
    uint64_t size;      // the archive's bytes
    int64_t mtime;      // the archive file's modification time (seconds)
    uint32_t uid, gid;  // the archive file's owner
    uint32_t mode;      // its permission bits (a memory archive: 0444)
    struct zip_index *zip;  // a zip's checked directory, or NULL
    void *src;          // the archive's bytes as the driver reads them
    bool seven_zip;     // a 7z archive: its members are unpacked whole at open
    struct sz_links *links;  // a 7z's symbolic links, left out; or NULL
    uint64_t unpack_max;  // bytes the library may hold for open members at once
    uint64_t held;      // bytes it holds for them now
} vfs_phy_vol;

typedef struct vfs_phy_file {
    vfs_phy_vol *vol;
    struct PHYSFS_File *file;
    int64_t pos;        // the library's position in the file
    int64_t size;
    char *path;         // the file's name in the library's tree
    const struct zip_member *zm;  // the zip member, or NULL
    uint64_t reach;     // bytes the library can serve of a zip member
    uint64_t crc_pos;   // bytes read in order from the start...
    uint32_t crc;       // ...and their CRC-32
    bool crc_bad;       // the member read whole did not match its CRC
} vfs_phy_file;

// What one member's unpacking, and all open members together, may hold by
// default (the URL item "unpack_max_mb" sets it per mount).
#define VFS_PHY_UNPACK_MAX_MB 1024

const vfs_drv *vfs_phy_drv(void);
int vfs_phy_init(void);
int vfs_phy_exit(void);

// Names an archive held in memory for vfs_mount ("mem://%p_%zu", with
// "?ftype=" and the type when ftype is not NULL) and lets the driver mount
// it: a "mem" URL is mounted only for an area registered here, so that no
// text from outside the program becomes a pointer. The area must stay valid
// until it is forgotten and no volume uses it. out holds URL_BUF_SIZE bytes;
// NULL when memory fails.
char *vfs_phy_mem_url(char *out, const void *ptr, size_t size, const char *ftype);
void vfs_phy_mem_forget(const void *ptr, size_t size);

// The bytes the archive library holds now (what it allocated and has not
// given back), for the tests.
uint64_t vfs_phy_lib_bytes(void);
