// MAC addresses as numbers.
#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include "libpal/os/os_assert.h"
#include "libpal/os/posix/os_info.h"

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

int os_mac_parse(const char *text, uint8_t out[6])
{
    PL_CHECK(text && out, -1);
    unsigned b[6];
    int used = 0;
    if (sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x%n", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &used) != 6)
        return -1;
    for (int i = 0; i < 6; i++)
        out[i] = (uint8_t)b[i];
    return 0;
}

vec_t *os_mac_list(void)
{
    DIR *d = opendir("/sys/class/net");
    if (!d)
        return nullptr;
    vec_t *v = vec_u64_new(0);
    while (v) {
        dirent *e = readdir(d);
        if (!e)
            break;
        if (e->d_name[0] == '.')
            continue;
        char path[300];
        snprintf(path, sizeof path, "/sys/class/net/%s/address", e->d_name);
        FILE *f = fopen(path, "r");
        if (!f)
            continue;
        char line[64] = "";
        bool got = fgets(line, sizeof line, f) != nullptr;
        fclose(f);
        uint8_t mac[6];
        if (!got || os_mac_parse(line, mac) != 0)
            continue;
        uint64_t n = os_mac_to_u64(mac, 6);
        if (n >= 0x1000000)
            vec_u64_push_back(v, n);
    }
    closedir(d);
    return v;
}
