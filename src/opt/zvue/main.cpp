// zvue: mounts one volume, named by a URL, as a FUSE file system, or runs the
// console shell when no URL is given.
#include "libbsvf/record_ops.h"
#include "libconf/conf.h"
#include "libpal/os/posix/os_panic.h"
#include "libpal/os/posix/os_system.h"
#include "libpal/tframe/app.h"
#include "liblog/liblog.h"
#include "opt/zvue/main.h"

int main(int argc, char **argv)
{
    // The logger reads the "log" section of the ini files through the store.
    log2_set_conf_reader(conf_log2_reader());
    // Binary log records: the UDP record output, ".pcap" log files, channels.
    log2_set_record_ops(bsv_record_ops());
    app_desc_init();
    app_opt_init(argc, argv);
    if (!os_is_root()) {
        app_exit();
        return 1;
    }
    os_panic_set_callback(painc_callback_handler);
    int r = app_start_server();
    app_exit();
    return r;
}
