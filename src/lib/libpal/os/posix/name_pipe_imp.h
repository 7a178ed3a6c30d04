// Pieces shared by both ends of a named-pipe pair.
#pragma once

// "%s/%s_%d" in the pipe directory for pair `name` and end `idx` (heap), or
// NULL with errno EINVAL for a name that is empty or holds '/'.
char *name_pipe_path_new(const char *name, int idx);
// Opens a FIFO end without following links and accepts it only when it is a
// FIFO owned by the effective user; the descriptor, or -1 with errno set
// (EPERM for a foreign or non-FIFO file).
int name_pipe_open(const char *path, int flags);
