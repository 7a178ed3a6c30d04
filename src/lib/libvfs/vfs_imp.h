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
    // heartbeat thread share the driver context and the error record. The
    // handle lists and the rings of same-name handles change only under it
    // (and the lists also under the mount's mutex, for readers elsewhere).
    std::recursive_mutex call_lock;
    // Open file handles holding gathered writes, and with a read-ahead window;
    // while both are 0 no path operation needs to look at the handles.
    std::atomic<int> dirty{0};
    std::atomic<int> readers{0};
    // The POSIX errno of the failure being recorded (vfs_set_errno), 0 when
    // the driver gave only a status code; and that of the mount's last failure.
    int call_eno = 0;
    int last_eno = 0;
    // The driver lost the volume for good (vfs_set_conn_lost): no read or
    // write is answered from the caches any more.
    std::atomic<bool> lost{false};
};

// The failure of the calling thread's last failed driver call on a mount, so
// that a failure is read back by the thread that met it, whatever another
// thread of the same mount did in between.
void vfs_note_failure(vfs_ctx *m);
// Records status -37 for a call whose driver slot is empty.
void vfs_not_supported(vfs_ctx *m, const char *what);
// Records a failure of the virtual file system itself (not of the driver).
void vfs_fail(vfs_ctx *m, int code, int eno, const char *what);

inline bool vfs_failed(int r) { return r < 0; }
inline bool vfs_failed(long r) { return r < 0; }
inline bool vfs_failed(long long r) { return r < 0; }
template <class T> inline bool vfs_failed(T *p) { return p == nullptr; }

// One stretch of driver work under the call lock. The status code and errno
// are cleared for it, so that a failure tells whether the driver recorded a
// reason; one without a reason is recorded as an I/O error (-250, EIO). A
// stretch that does not fail leaves the mount's last failure as it was.
class vfs_drv_scope {
public:
    vfs_drv_scope(vfs_ctx *m, const char *what)
        : m_(m), what_(what), code_(m->err.code), eno_(m->state->call_eno)
    {
        m->err.code = 0;
        m->state->call_eno = 0;
    }
    // The stretch failed: keep its reason for this thread.
    void failed();
    // The stretch ended without a failure of its own.
    void ok()
    {
        if (m_->err.code == 0) {
            m_->err.code = code_;
            m_->state->call_eno = eno_;
        }
    }

private:
    vfs_ctx *m_;
    const char *what_;
    int code_;
    int eno_;
};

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
    vfs_drv_scope s(m, what);
    R r = f();
    if (vfs_failed(r))
        s.failed();
    else
        s.ok();
    return r;
}

bool vfs_mount_ok(const vfs_ctx *m);
// A handle record with the path as its name in the same allocation.
vfs_handle *vfs_handle_new_named(vfs_ctx *m, uint32_t kind, const char *path);
// Gives the handle a heap name (a rename), freeing the old one.
void vfs_handle_set_name(vfs_handle *h, char *name);
bool vfs_handle_ok(const vfs_handle *h, uint32_t kind);

// Cache bookkeeping of vfs_ops (under the call lock): gathered writes of the
// handles of one name are written out before that name is read or looked at,
// and a change drops the read windows of the name's other handles.
int vfs_settle_name(vfs_ctx *m, const char *path, const vfs_handle *except);
void vfs_handle_renamed(vfs_ctx *m, const char *from, const char *to);
// The ring of open file handles of one name: a new handle joins the ring of
// its name, a freed one leaves it.
void vfs_ring_join(vfs_ctx *m, vfs_handle *h);
void vfs_ring_leave(vfs_handle *h);
