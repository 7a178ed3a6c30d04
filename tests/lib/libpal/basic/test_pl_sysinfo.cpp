#include <gtest/gtest.h>

#include "libpal/basic/pl_sysinfo.h"
#include "libpal/basic/pl_time.h"
#include "libpal/tframe/app.h"

TEST(Sysinfo, FillsTheDescriptor)
{
    uint64_t before = os_mono_ms();
    time_t now = time(nullptr);
    EXPECT_EQ(os_sysinfo_init(), 1);
    EXPECT_STREQ(g_app.os_name, "linux");
    EXPECT_STREQ(g_app.arch_name, "mipsel");
    EXPECT_EQ(g_app.os_id, 2);
    EXPECT_EQ(g_app.arch_id, 21);
    EXPECT_EQ(g_app.sysinfo_ok, 1u);
    EXPECT_GE(g_app.start_ms, before);
    EXPECT_LE(g_app.start_ms, os_mono_ms());
    EXPECT_LE((int64_t)g_app.start_time.sec - (int64_t)now, 1);
    EXPECT_LE((int64_t)now - (int64_t)g_app.start_time.sec, 1);
    EXPECT_LT(g_app.start_time.nsec, 1000000000u);
}
