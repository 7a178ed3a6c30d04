#include "liblog/log_shell.h"

#include "libpal/value/var_mgr.h"
#include "liblog/liblog.h"

int log_shell_register(dvar_mgr *mgr)
{
    static dvar_item item = {
        "log.level", DVAR_TYPE_ENUM, log_level_names, "Set log output level", log_level_cmd_set,
        log_level_cmd_get, {},
    };
    return dvar_mgr_add(mgr, &item);
}
