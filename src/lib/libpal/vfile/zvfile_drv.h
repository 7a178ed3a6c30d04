// The stream drivers' tables and the hooks of the os_file driver.
#pragma once

#include "libpal/vfile/zvfile.h"

extern const zvfile_drv zvfile_drv_str;    // 1: text in memory
extern const zvfile_drv zvfile_drv_tmp;    // 2: temporary file
extern const zvfile_drv zvfile_drv_popen;  // 3: command output
extern const zvfile_drv zvfile_drv_fd;     // 4: open descriptor

// Descriptor driver handles: the descriptor plus 1, so that descriptor 0 is
// a valid non-NULL handle.
void *zvfile_fd_handle(int fd);

// The default operations of driver 0 (os_file).
const zvfile_drv *zvfile_file_drv_default(void);
// The descriptor under an os_file handle of a stream on driver 0; -1 when
// the stream is on another driver.
int zvfile_file_drv_fileno(ZVFILE *f);
// The handle and driver type of standard stream idx (0, 1, 2) at layer start.
void *zvfile_std_handle(int idx, int *type);
// Closes the layer's own standard handles (at layer stop).
void zvfile_std_release(void);
