#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include "libpal/os/os_assert.h"
#include "libpal/os/os_info.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_mac"

uint64_t os_mac_to_u64(const uint8_t *bytes, int count)
{
    if (!bytes || count < 6 || count > 8)
        return 0;
    uint64_t v = 0;
    for (int i = 0; i < count; i++)
        v = v << 8 | bytes[i];
    return v;
}

int os_mac_parse(const char *text, uint8_t mac[6])
{
    PL_CHECK(text != NULL && mac != NULL, -1);
    unsigned b[6];
    if (sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return -1;
    for (int i = 0; i < 6; i++)
        mac[i] = (uint8_t)b[i];
    return 0;
}

vec_t *os_mac_list(void)
{
    DIR *dir = opendir("/sys/class/net");
    if (!dir)
        return nullptr;
    vec_t *list = vec_u64_new(0);
    if (!list) {
        closedir(dir);
        return nullptr;
    }
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        char path[512];
        snprintf(path, sizeof path, "/sys/class/net/%s/address", e->d_name);
        FILE *f = fopen(path, "re");
        if (!f)
            continue;
        char line[64];
        uint8_t mac[6];
        if (fgets(line, sizeof line, f) && os_mac_parse(line, mac) == 0) {
            uint64_t v = os_mac_to_u64(mac, 6);
            if (v >= 0x1000000 && vec_u64_push_back(list, v) < 0) {
                fclose(f);
                break;
            }
        }
        fclose(f);
    }
    closedir(dir);
    return list;
}
