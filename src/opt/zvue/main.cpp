// zvue: mounts one volume, named by a URL, as a FUSE file system.
// The mount front end is not built yet: this start-up only brings the
// platform layer up and down and says so.
#include <stdio.h>

#include "libpal/libpal.h"

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    pl_init();
    printf("zvue 1.7.6.2 (2025-7-22) - zvp/zvps fuse\n"
           "The mount front end is not built yet; nothing is mounted.\n");
    pl_exit();
    return 0;
}
