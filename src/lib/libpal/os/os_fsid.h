// The file-system identity of the calling thread. A daemon that runs as root
// and serves other users acts, for the calls it makes on a user's behalf, as
// that user: file-system user and group (setfsuid, setfsgid) and the
// supplementary groups, as the kernel's NFS server and mergerfs do. The
// kernel then checks every call against the object it really reaches, and
// what a call creates belongs to the user from birth. With a file-system
// user other than 0 the thread has none of the file-system capabilities
// (CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_CHOWN, ...): it can do what the user
// could, nothing more.
//
// Only the calling thread changes: setfsuid and setfsgid are the thread's,
// and the groups are set with the raw system call (the C library's
// setgroups changes every thread of the process).
#pragma once

#include <stdint.h>
#include <sys/types.h>

// The most supplementary groups taken for a caller; any beyond are left
// out (the caller then reaches less, never more).
#define OS_FSID_GROUPS_MAX 1024

// The supplementary groups of the process (or thread) `pid` while its
// file-system user and group are uid and gid, from /proc/PID/status;
// otherwise (no such process any more, another one under the number, pid
// 0) those the user database gives the user uid with the group gid
// (getgrouplist), or none for a user it does not know. The count, at most
// max, written to out.
int os_fsid_groups(int pid, uint32_t uid, uint32_t gid, gid_t *out, int max);

// The calling thread acts as the caller: user uid, group gid and the
// supplementary groups of os_fsid_groups, which are kept for a second per
// (pid, uid, gid) in a small table. 0; or -1 with errno (EPERM where the
// kernel does not let the thread change), the thread then unchanged. An
// enter is ended by os_fsid_leave; enters do not nest.
int os_fsid_enter(int pid, uint32_t uid, uint32_t gid);
// The calling thread is itself again. A thread that cannot become itself
// again must not go on: that ends the process (PL_CHECK_FATAL).
void os_fsid_leave(void);
// 1 while the calling thread acts as another (between enter and leave).
int os_fsid_acting(void);

// A stretch that the thread does for itself while it may act as another
// (the logger's outputs, which write and reopen files by name; the start
// of a thread, which takes its creator's identity): the thread's own
// identity for the stretch, the other again after it. Does nothing for a
// thread that acts as itself.
class os_fsid_self {
public:
    os_fsid_self();
    ~os_fsid_self();
    os_fsid_self(const os_fsid_self &) = delete;
    os_fsid_self &operator=(const os_fsid_self &) = delete;

private:
    bool resumed_ = false;
};

// Tests: forgets the table of callers' groups.
void os_fsid_forget(void);
