// Stream driver 0: files through the os_file handle layer.
#include "libpal/vfile/zvfile_drv.h"
#include "libpal/vfile/zvfile_imp.h"

const zvfile_drv *zvfile_file_drv_default(void)
{
    static const zvfile_drv drv = {};
    return &drv;
}

int zvfile_file_drv_fileno(ZVFILE *f)
{
    return -1;
}

void *zvfile_std_handle(int idx, const zvfile_drv **drv)
{
    *drv = &zvfile_drv_fd;
    return zvfile_fd_handle(idx);
}
