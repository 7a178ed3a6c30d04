// Identification texts of the machine.
#include <stdio.h>
#include <string.h>

#include "libpal/hash/hash.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_env.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_exe"

const char *os_get_info_str(void)
{
    // Filled once, thread-safely; the same text afterwards.
    static const char *const text = [] {
        static char buf[256];
        if (os_get_info(buf, sizeof buf) == 0)
            str_trim(buf);
        return buf;
    }();
    return text;
}

uint64_t os_mac_first_u64(int order)
{
    vec_t *list = os_mac_list();
    if (!list)
        return 0;
    uint64_t v = 0;
    if (list->count) {
        if (order == 1 || order == 2)
            vec_u64_sort(list, order == 2);
        vec_u64_get(list, 0, &v);
    }
    vec_u64_free(list);
    return v;
}

uint64_t os_get_mac_u64(void)
{
    return os_mac_first_u64(0);
}

uint64_t os_mac_min_u64(void)
{
    return os_mac_first_u64(1);
}

uint64_t os_mac_max_u64(void)
{
    return os_mac_first_u64(2);
}

const char *os_mac_id_cstr(void)
{
    static char buf[256];
    snprintf(buf, sizeof buf, "%llx", (unsigned long long)os_get_mac_u64());
    return buf;
}

const char *os_machine_md5(const char *text)
{
    static char buf[128];
    char a[33], b[33];
    hash_md5_str(text ? text : "", a);
    hash_md5_str(os_mac_id_cstr(), b);
    snprintf(buf, sizeof buf, "%s\t%s", a, b);
    return buf;
}

int os_get_active_ip(char *buf, size_t size)
{
    return os_adapter_get_active_ip(buf, size);
}
