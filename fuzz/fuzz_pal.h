// The platform layer for a fuzz target without pl_init: its crash handler
// would end a finding with status 254 and no report, so libFuzzer would
// never see it. The memory module, the descriptor table and the stream
// layer are started here (the stream layer, finding itself not started,
// would call pl_init); a write to a closed socket is no signal, as in the
// application.
#pragma once

#include <signal.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_fd.h"
#include "libpal/vfile/zvfile.h"

static inline void fuzz_pal_init(void)
{
    static bool once = (signal(SIGPIPE, SIG_IGN), mem_init(), pl_fd_init(), zvfile_init(), true);
    (void)once;
}
