// Sends binary log records over UDP the way the program does: the record
// layer installed, the record URL given to the default log handle, then
// messages logged with L_F_BSV. Arguments: URL, count. Waits for the
// connection before logging, so that every message is sent; prints
// "sent N" when done.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#include "libbsvf/record_ops.h"
#include "liblog/log_handle.h"
#include "libpal/basic/pl_sysinfo.h"
#include "libpal/tframe/app.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bsv_sender URL COUNT\n");
        return 2;
    }
    int count = atoi(argv[2]);
    g_app.app_name = "zvue";
    g_app.app_ver_id = 0x01070602;
    os_sysinfo_init();
    log2_set_record_ops(bsv_record_ops());
    log2_t *h = log_get_handle(nullptr);
    log2_ioctl(nullptr, LOG_IOCTL_CONSOLE_ON, 0, 0);
    log2_set_level(nullptr, L_DBG);
    if (log2_ioctl(nullptr, LOG_IOCTL_BSV_URL, (intptr_t)argv[1], 0) != 0) {
        fprintf(stderr, "bsv url refused\n");
        return 1;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (__atomic_load_n(&h->bsv.connecting, __ATOMIC_ACQUIRE)) {
        if (std::chrono::steady_clock::now() > end) {
            fprintf(stderr, "no connection\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int i = 0; i < count; i++) {
        // Every fifth message is far longer than a packet holds.
        std::string msg = "message " + std::to_string(i);
        if (i % 5 == 4)
            msg += " " + std::string(3000, 'x');
        int flag = i % 2 ? L_F_BSV_ONLY : L_F_BSV;
        log2_printf(nullptr, L_INFO | flag, "zvue", "src/opt/zvue/sender.cpp", 100 + i, "send_one", "%s",
                    msg.c_str());
    }
    log_exit(nullptr);
    printf("sent %d\n", count);
    return 0;
}
