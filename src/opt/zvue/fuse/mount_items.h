// What a mount text may hold: the query items that the mount and the volume
// drivers read, and the words of the item "options" that FUSE's mount
// takes. Checked before anything is connected or mounted.
#pragma once

#include <stddef.h>

// The words of "options" (a ","-list of kernel mount options, as libfuse
// 2.9's mount takes them: "rw", "allow_other", "nonempty", "max_read=N",
// ...). 0, or -1 with the first word the mount does not know named in err.
int mount_options_check(const char *options, char *err, size_t err_size);
// One warning for each query key that nothing reads (named once however
// often it stands), and one for each item whose value must be a number and
// is not; such an item is set to the value used instead (named in the
// warning), so that every reader sees that value. url: URL_BUF_SIZE bytes.
void mount_query_check(char *url);
