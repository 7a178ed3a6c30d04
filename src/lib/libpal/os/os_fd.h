// The platform's own small descriptor numbers over os_file handles: one slot
// table, every access under its mutex; slot n holds the handle of
// descriptor n. Descriptors 0, 1 and 2 start as the standard handles.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "libpal/os/os_file.h"

int pl_fd_init(void);
int pl_fd_exit(void);
// The three standard handles get their start-up private values and default
// procedures again.
void os_file_std_fd_proc_reset(void);
// os_file_open3 (path, flags, permission 0) in the first free slot; the
// descriptor, or -1.
int pl_open(const char *path, int flags);
// 0, or -1 when the backend's exit fails. A start-up standard handle stays
// open.
int pl_close(int fd);
ssize_t pl_read(int fd, void *buf, size_t size);
ssize_t pl_write(int fd, const void *buf, size_t size);
ssize_t pl_pread(int fd, void *buf, size_t size, int64_t off);
ssize_t pl_pwrite(int fd, const void *buf, size_t size, int64_t off);
int64_t pl_lseek(int fd, int64_t off, int whence);
// Moves the handle of fd into nfd (both must hold handles) and closes the
// one that was there; nfd, or -1. pl_dup2(n, n) keeps n as it is.
int pl_dup2(int fd, int nfd);
int pl_access(const char *path, int mode);
int pl_mkdir(const char *path, mode_t mode);
int pl_unlink(const char *path);
int pl_remove(const char *path);
int pl_rmdir(const char *path);
int pl_rename(const char *from, const char *to);
int pl_link(const char *existing, const char *path);
int pl_symlink(const char *target, const char *path);
// Not provided on this platform: log "no imp!" and give -1.
int pl_stat(const char *path, pl_stat_rec *st);
int pl_lstat(const char *path, pl_stat_rec *st);
// 1 when f is the start-up standard handle of index 0, 1 or 2.
int pl_fd_is_std(int idx, const os_file *f);
