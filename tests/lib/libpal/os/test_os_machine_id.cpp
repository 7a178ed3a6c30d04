#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>

#include <string>

#include "libpal/hash/hash.h"
#include "libpal/os/os_env.h"
#include "libpal/os/posix/os_info.h"

// The orders agree with the list, whatever interfaces this machine has.
TEST(OsMachineId, MacOrdersAndTexts)
{
    vec_t *list = os_mac_list();
    ASSERT_NE(list, nullptr);
    uint64_t first = 0, lo = UINT64_MAX, hi = 0;
    for (uint32_t i = 0; i < list->count; i++) {
        uint64_t v;
        vec_u64_get(list, i, &v);
        EXPECT_GE(v, 0x1000000u);  // all-zero addresses are dropped
        if (i == 0)
            first = v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (!list->count)
        lo = 0;
    vec_u64_free(list);
    EXPECT_EQ(os_get_mac_u64(), first);
    EXPECT_EQ(os_mac_min_u64(), lo);
    EXPECT_EQ(os_mac_max_u64(), hi);

    char want[32];
    snprintf(want, sizeof want, "%llx", (unsigned long long)first);
    EXPECT_STREQ(os_mac_id_cstr(), want);
    char a[33], b[33];
    hash_md5_str(want, b);
    EXPECT_EQ(std::string(os_machine_md5("abc")), std::string("900150983cd24fb0d6963f7d28e17f72\t") + b);
    hash_md5_str("", a);
    EXPECT_EQ(std::string(os_machine_md5(nullptr)), std::string(a) + "\t" + b);
}

TEST(OsMachineId, KernelTextAndAddress)
{
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    char buf[512];
    ASSERT_EQ(os_get_info(buf, sizeof buf), 0);
    std::string want = std::string(u.sysname) + " " + u.nodename + " " + u.release + " " + u.version +
                       " " + u.machine + " ";
    EXPECT_EQ(want, buf);
    EXPECT_EQ(want.substr(0, want.size() - 1), os_get_info_str());
    EXPECT_EQ(os_get_info_str(), os_get_info_str());  // the same text every time

    char ip[64];
    if (os_get_active_ip(ip, sizeof ip) == 0) {
        in_addr a;
        EXPECT_EQ(inet_pton(AF_INET, ip, &a), 1) << ip;
        EXPECT_STRNE(ip, "127.0.0.1");
    }
}
