// The logger's entry in the shell's settable variables.
#pragma once

struct dvar_mgr;

// Adds "log.level" (a choice of "verb|dbg|info|noti|warn|err|crit", set and
// read on the default handle) to the registry; the registry's result.
int log_shell_register(dvar_mgr *mgr);
