// Names opened below a directory descriptor: every part of the name is
// looked up inside the directory (a mount point below it is crossed), and
// none may be a symbolic link, so that a link swapped in while a name is
// used can never lead outside the directory. The kernel's openat2 does it
// in one call (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS); where it has none,
// the name is walked part by part with openat(O_PATH | O_NOFOLLOW).
#pragma once

#include <stddef.h>
#include <sys/types.h>

// The descriptor of the first `len` bytes of `rel` (a relative name without
// empty, "." or ".." parts; of any length) opened below `dir` with `flags`
// (O_NOFOLLOW and O_CLOEXEC are added; `mode` counts with O_CREAT only, its
// permission bits as open(2) takes them).
// An empty name opens `dir` itself. -1 with errno on failure: ELOOP where a
// part is a symbolic link — the last one too, unless `flags` hold O_PATH
// without O_DIRECTORY, which opens a last part that is a link as the link
// itself.
int os_open_beneath(int dir, const char *rel, size_t len, int flags, mode_t mode);

// Tests: nonzero makes every call take the part-by-part walk, as on a
// kernel without openat2.
void os_beneath_force_walk(int on);
