// The mount glue: FUSE support checks before the kernel mount, the calls into
// the FUSE library, the serving loop and how a stop signal ends it.
#pragma once

#include <stddef.h>
#include <sys/types.h>

struct fuse_operations;

struct fuse_mount_args {
    const char *prog;       // program name of the mount
    const char *mnt_dir;
    const char *options;    // the kernel mount options
    int timeouts;           // 1: attribute and entry time-outs of 15 s, else attribute time-out 0
    int debug;              // 1: the FUSE library's own debug output
    // Run on the serving thread once the loop has ended, before the kernel
    // unmount (the adapter closes what is still open there and releases the
    // volume).
    void (*after_loop)(void);
    // Run once the file system is mounted, before the loop starts (NULL: none).
    void (*mounted)(void);
    // 1: the kernel keeps a file's pages from one open to the next while its
    // size and time stay the same; 0: every open drops them (a volume whose
    // times cannot tell a rewritten file).
    int keep_cache;
    // When the kernel mount fails: why, as FUSE said it (its lines, which it
    // writes to standard error only), into why_size bytes; empty when it
    // said nothing. NULL: not asked for.
    char *why;
    size_t why_size;
    // Run on the serving thread around every request the loop serves (NULL:
    // none): begin before the library takes the request, end once it has
    // answered it, whatever the callbacks did in between.
    void (*request_begin)(void);
    void (*request_end)(void);
};

// Mounts, runs the FUSE loop on the calling thread until the file system is
// unmounted, then unmounts and destroys it: 0; -1 when the mount failed.
int try_fuse_mount(const struct fuse_operations *ops, const fuse_mount_args *args);
// The user, group and process (a thread id; 0 when the kernel gives none)
// of the request being served on the calling thread: 0, or -1 outside a
// serving loop. pid may be NULL.
int fuse_caller(uid_t *uid, gid_t *gid, pid_t *pid);
// 3 "fuseblk" listed in /proc/filesystems, 2 only "fuse", 0 neither, 1 the
// file cannot be read.
int fuse_fstype_probe(void);
int fuse_fstype_probe_file(const char *path);
// Ends a serving loop for a stop signal: asks the loop to end (again every
// 50 ms until it has), then waits until the serving thread has closed the
// open files, unmounted and destroyed the file system. The serving thread
// then stays parked so that the caller can end the process. 0 when no mount
// is being served, 1 when it ended, -1 when it did not end in time. A loop
// whose thread does not come back within stuck_ms (it waits for something
// that never answers, its own mount for one) has its FUSE connection
// aborted, which fails every request waiting on it.
int fuse_loop_stop(int timeout_ms, int stuck_ms);
