// Pieces shared by the file-layer tests: a forked child whose result is its exit
// status, and switches that make chosen system calls fail.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "support/tmp_dir.h"


// Runs fn in a forked child and answers its exit status (fn's result), or
// -1 when the child did not exit normally or had to be killed after a
// bounded wait.
int in_child(const std::function<int()> &fn);
// The same after the child dropped root to uid/gid 65534.
int in_child_as_nobody(const std::function<int()> &fn);

// Fault switches for the interposed system calls (see fault_hooks.cpp):
// while set, futimens fails with ENOSYS; ftruncate fails with EIO for a
// length below the file's current size.
extern bool g_fail_futimens;
extern bool g_fail_ftruncate_shrink;
