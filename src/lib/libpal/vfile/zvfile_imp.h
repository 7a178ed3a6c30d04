// Internals shared by the stream layer's sources.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/vfile/zvfile.h"

// A new stream over the driver (copied), not yet holding a handle; on the
// write list unless it has ZVF_NO_WRITE. NULL when memory runs out.
ZVFILE *zvfile_new(const zvfile_drv *drv, uint32_t sflags, int32_t lbf);
size_t zvfile_comm_write(ZVFILE *f, const void *data, size_t len, bool *failed);
size_t zvfile_comm_read(ZVFILE *f, void *dst, size_t n);
int zvfile_flush_locked(ZVFILE *f);

// The write list, under its own lock. Adding a stream already listed does
// nothing; removing one that is not listed does nothing.
int zvfile_list_add(ZVFILE *f);
void zvfile_list_del(ZVFILE *f);
// Flushes every listed stream in list order, each under its own lock; 0, or
// -1 when any flush failed.
int zvfile_list_flush_all(void);
// Clears a standard-stream pointer that refers to f.
void zvfile_std_forget(ZVFILE *f);

int zvfile_drv_fileno(ZVFILE *f);

// Name helpers: the path part of a stream name (0, or -1 when it is empty
// or too long); carrying a "type" query item into the path (1 when one was
// carried; path must hold 8192 bytes); reading a query item of the name
// (empty when absent).
int zvfile_name_path(const char *name, char *out, size_t size);
int zvfile_name_carry_type(const char *name, char *path, size_t size);
void zvfile_name_query(const char *name, const char *key, char *out, size_t size);
