// Inside the virtual file system: the per-mount state that the public record
// does not show, and the guard that every driver call goes through.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

#include "libpal/comm/err_info.h"
#include "libvfs/libvfs.h"

struct vfs_mnt_state {
    // Driver calls of one mount are serialized: the FUSE thread and the
    // heartbeat thread share the driver context and the error record.
    std::recursive_mutex call_lock;
    // Open file handles holding gathered writes, and with a read-ahead window;
    // while both are 0 no handle needs to look at the others.
    std::atomic<int> dirty{0};
    std::atomic<int> readers{0};
};

// The failure of the calling thread's last failed driver call on a mount, so
// that a failure is read back by the thread that met it, whatever another
// thread of the same mount did in between.
void vfs_note_failure(vfs_ctx *m);
// Records status -37 for a call whose driver slot is empty.
void vfs_not_supported(vfs_ctx *m, const char *what);

inline bool vfs_failed(int r) { return r < 0; }
inline bool vfs_failed(long r) { return r < 0; }
inline bool vfs_failed(long long r) { return r < 0; }
template <class T> inline bool vfs_failed(T *p) { return p == nullptr; }

// Runs one driver call under the mount's call lock and keeps its failure for
// this thread. `slot` is the driver slot the call uses; an empty one answers
// `fail` with status -37.
template <class S, class R, class F>
inline R vfs_drv_call(vfs_ctx *m, S slot, R fail, const char *what, F &&f)
{
    std::lock_guard<std::recursive_mutex> g(m->state->call_lock);
    if (!slot) {
        vfs_not_supported(m, what);
        return fail;
    }
    R r = f();
    if (vfs_failed(r))
        vfs_note_failure(m);
    return r;
}

bool vfs_mount_ok(const vfs_ctx *m);
bool vfs_handle_ok(const vfs_handle *h, uint32_t kind);

// Cache bookkeeping of vfs_ops: gathered writes of the handles of one name
// are written out before that name is read or looked at.
int vfs_settle_name(vfs_ctx *m, const char *path, const vfs_handle *except);
void vfs_handle_renamed(vfs_ctx *m, const char *from, const char *to);
