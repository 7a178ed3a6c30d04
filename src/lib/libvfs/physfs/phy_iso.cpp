// ISO 9660 images as archives of the archive library. The archive keeps the
// tree loaded at mount; each open file reads through a duplicate of the
// archive's stream, so open files never share a position.
#include "libvfs/physfs/phy_iso.h"

#include <physfs.h>
#include <string.h>

#include "liblog/liblog.h"
#include "libpal/env/os_mem.h"
#include "libvfs/physfs/iso9660.h"

#define LOG_TAG "vfs"
#define LOG_SRC "src/lib/libvfs/physfs/phy_iso"

namespace {

const char *g_refusal = "";

struct iso_arc {
    PHYSFS_Io *io;
    iso_tree tree;
};

struct iso_file {
    PHYSFS_Io *io;          // this file's own duplicate of the archive's stream
    const iso_tree *tree;   // the archive's, which outlives its open files
    uint32_t node;
    uint64_t pos;
};

int read_io(void *ctx, uint64_t off, void *buf, size_t len)
{
    auto *io = static_cast<PHYSFS_Io *>(ctx);
    if (!io->seek(io, off))
        return -1;
    auto *p = static_cast<uint8_t *>(buf);
    while (len) {
        const PHYSFS_sint64 n = io->read(io, p, len);
        if (n <= 0)
            return -1;
        p += n;
        len -= size_t(n);
    }
    return 0;
}

PHYSFS_ErrorCode code_of(int iso_err)
{
    switch (iso_err) {
    case ISO_ERR_NO_MEMORY: return PHYSFS_ERR_OUT_OF_MEMORY;
    case ISO_ERR_IO: return PHYSFS_ERR_IO;
    case ISO_ERR_NOT_ISO: return PHYSFS_ERR_UNSUPPORTED;
    }
    return PHYSFS_ERR_CORRUPT;
}

template <class R> R fail(PHYSFS_ErrorCode code, R r)
{
    PHYSFS_setErrorCode(code);
    return r;
}

// ---- the stream of one open file ----

const iso_node &node_of(const iso_file *f) { return f->tree->nodes[f->node]; }

PHYSFS_sint64 file_read(PHYSFS_Io *io, void *buf, PHYSFS_uint64 len)
{
    auto *f = static_cast<iso_file *>(io->opaque);
    const iso_node &n = node_of(f);
    auto *out = static_cast<uint8_t *>(buf);
    PHYSFS_uint64 done = 0;
    while (done < len && f->pos < n.size) {
        uint64_t at = 0, run = 0;
        if (iso_file_locate(f->tree, &n, f->pos, &at, &run) != 0)
            break;
        const uint64_t want = len - done < run ? len - done : run;
        if (read_io(f->io, at, out + done, size_t(want)) != 0)
            return done ? PHYSFS_sint64(done) : fail(PHYSFS_ERR_CORRUPT, PHYSFS_sint64(-1));
        done += want;
        f->pos += want;
    }
    return PHYSFS_sint64(done);
}

PHYSFS_sint64 file_write(PHYSFS_Io *, const void *, PHYSFS_uint64)
{
    return fail(PHYSFS_ERR_READ_ONLY, PHYSFS_sint64(-1));
}

int file_seek(PHYSFS_Io *io, PHYSFS_uint64 off)
{
    auto *f = static_cast<iso_file *>(io->opaque);
    if (off > node_of(f).size)
        return fail(PHYSFS_ERR_PAST_EOF, 0);
    f->pos = off;
    return 1;
}

PHYSFS_sint64 file_tell(PHYSFS_Io *io) { return PHYSFS_sint64(static_cast<iso_file *>(io->opaque)->pos); }
PHYSFS_sint64 file_length(PHYSFS_Io *io) { return PHYSFS_sint64(node_of(static_cast<iso_file *>(io->opaque)).size); }
int file_flush(PHYSFS_Io *) { return 1; }

void file_destroy(PHYSFS_Io *io)
{
    auto *f = static_cast<iso_file *>(io->opaque);
    f->io->destroy(f->io);
    os_free(f);
    os_free(io);
}

PHYSFS_Io *file_io(PHYSFS_Io *arc_io, const iso_tree *tree, uint32_t node);

PHYSFS_Io *file_duplicate(PHYSFS_Io *io)
{
    auto *f = static_cast<iso_file *>(io->opaque);
    return file_io(f->io, f->tree, f->node);
}

PHYSFS_Io *file_io(PHYSFS_Io *src, const iso_tree *tree, uint32_t node)
{
    auto *io = static_cast<PHYSFS_Io *>(os_zalloc(sizeof(PHYSFS_Io)));
    auto *f = static_cast<iso_file *>(os_zalloc(sizeof(iso_file)));
    PHYSFS_Io *dup = io && f ? src->duplicate(src) : nullptr;
    if (!dup) {
        os_free(io);
        os_free(f);
        return io && f ? nullptr : fail(PHYSFS_ERR_OUT_OF_MEMORY, static_cast<PHYSFS_Io *>(nullptr));
    }
    f->io = dup;
    f->tree = tree;
    f->node = node;
    io->opaque = f;
    io->read = file_read;
    io->write = file_write;
    io->seek = file_seek;
    io->tell = file_tell;
    io->length = file_length;
    io->duplicate = file_duplicate;
    io->flush = file_flush;
    io->destroy = file_destroy;
    return io;
}

// ---- the archive ----

void *iso_open(PHYSFS_Io *io, const char *, int for_write, int *claimed)
{
    if (for_write)
        return fail(PHYSFS_ERR_READ_ONLY, static_cast<void *>(nullptr));
    const PHYSFS_sint64 size = io->length(io);
    if (size < 0)
        return nullptr;
    auto *a = static_cast<iso_arc *>(os_zalloc(sizeof(iso_arc)));
    if (!a)
        return fail(PHYSFS_ERR_OUT_OF_MEMORY, static_cast<void *>(nullptr));
    const int r = iso_tree_load(&a->tree, read_io, io, uint64_t(size));
    if (r != ISO_OK) {
        // An image that has the ISO 9660 mark is this archiver's even when
        // it is broken, so that its own error is the one reported.
        *claimed = r != ISO_ERR_NOT_ISO;
        if (r != ISO_ERR_NOT_ISO) {
            // The reason goes into the mount's failure (phy_iso_refusal).
            g_refusal = r == ISO_ERR_CORRUPT && a->tree.why ? a->tree.why : iso_strerror(r);
            LOGD("ISO 9660 image refused: %s\n", g_refusal);
        }
        os_free(a);
        return fail(code_of(r), static_cast<void *>(nullptr));
    }
    *claimed = 1;
    a->io = io;
    return a;
}

int64_t find(iso_arc *a, const char *path)
{
    return iso_tree_find(&a->tree, path);
}

PHYSFS_EnumerateCallbackResult iso_enumerate(void *opaque, const char *dir, PHYSFS_EnumerateCallback cb,
                                             const char *origdir, void *data)
{
    auto *a = static_cast<iso_arc *>(opaque);
    const int64_t i = find(a, dir);
    if (i < 0 || !a->tree.nodes[i].dir)
        return fail(PHYSFS_ERR_NOT_FOUND, PHYSFS_ENUM_ERROR);
    const iso_node d = a->tree.nodes[i];
    for (uint32_t k = d.kids; k < d.kids + d.nkids; k++) {
        const PHYSFS_EnumerateCallbackResult r = cb(data, origdir, iso_node_name(&a->tree, &a->tree.nodes[k]));
        if (r == PHYSFS_ENUM_ERROR)
            return fail(PHYSFS_ERR_APP_CALLBACK, PHYSFS_ENUM_ERROR);
        if (r == PHYSFS_ENUM_STOP)
            return PHYSFS_ENUM_STOP;
    }
    return PHYSFS_ENUM_OK;
}

PHYSFS_Io *iso_open_read(void *opaque, const char *name)
{
    auto *a = static_cast<iso_arc *>(opaque);
    const int64_t i = find(a, name);
    if (i < 0)
        return fail(PHYSFS_ERR_NOT_FOUND, static_cast<PHYSFS_Io *>(nullptr));
    const iso_node &n = a->tree.nodes[i];
    if (n.dir)
        return fail(PHYSFS_ERR_NOT_A_FILE, static_cast<PHYSFS_Io *>(nullptr));
    if (n.interleaved)
        return fail(PHYSFS_ERR_UNSUPPORTED, static_cast<PHYSFS_Io *>(nullptr));
    return file_io(a->io, &a->tree, uint32_t(i));
}

PHYSFS_Io *iso_open_write(void *, const char *)
{
    return fail(PHYSFS_ERR_READ_ONLY, static_cast<PHYSFS_Io *>(nullptr));
}

int iso_change(void *, const char *)
{
    return fail(PHYSFS_ERR_READ_ONLY, 0);
}

int iso_stat(void *opaque, const char *name, PHYSFS_Stat *st)
{
    auto *a = static_cast<iso_arc *>(opaque);
    const int64_t i = find(a, name);
    if (i < 0)
        return fail(PHYSFS_ERR_NOT_FOUND, 0);
    const iso_node &n = a->tree.nodes[i];
    st->filesize = n.dir ? 0 : PHYSFS_sint64(n.size);
    st->modtime = st->createtime = st->accesstime = n.mtime;
    st->filetype = n.dir ? PHYSFS_FILETYPE_DIRECTORY : PHYSFS_FILETYPE_REGULAR;
    st->readonly = 1;
    return 1;
}

void iso_close(void *opaque)
{
    auto *a = static_cast<iso_arc *>(opaque);
    iso_tree_free(&a->tree);
    a->io->destroy(a->io);
    os_free(a);
}

const PHYSFS_Archiver kIsoArchiver = {
    0,
    {"ISO", "ISO 9660 image (ECMA-119, Joliet, Rock Ridge)", "zvue", "", 0},
    iso_open,
    iso_enumerate,
    iso_open_read,
    iso_open_write,
    iso_open_write,
    iso_change,
    iso_change,
    iso_stat,
    iso_close,
};

} // namespace

const char *phy_iso_refusal(void)
{
    return g_refusal;
}

void phy_iso_refusal_reset(void)
{
    g_refusal = "";
}

int phy_iso_register(void)
{
    // PhysicsFS 3.0.2 leaks on its own: the 7z reader keeps the block it
    // decompressed after the archive is closed, and a memory archive's
    // stream is never freed. This program's own records never come from the
    // library's frames, so their leaks are still reported.
    os_mem_leak_set_aside("leak:libphysfs.so");
    // The library's own reader answers to the same extension; without it the
    // registration below would be refused as a duplicate.
    PHYSFS_deregisterArchiver("ISO");
    return PHYSFS_registerArchiver(&kIsoArchiver);
}
