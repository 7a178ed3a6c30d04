#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/network/ipaddr.h"
#include "support/log_capture.h"

namespace {

struct V4Case {
    const char *text;
    int ok;
    uint8_t b[4];
};

const V4Case kV4[] = {
    {"1.2.3.4", 1, {1, 2, 3, 4}},
    {"255.255.255.255", 1, {255, 255, 255, 255}},
    {"01.2.3.4", 1, {1, 2, 3, 4}},
    {"1..2.3", 1, {1, 0, 2, 3}},
    {"256.1.1.1", 0, {}},
    {"1.2.3.256", 0, {}},
    {"1.2.3", 0, {}},
    {"1.2.3.4.5", 0, {}},
    {"1.2.3.x", 0, {}},
    {"", 0, {}},
    {" 1.2.3.4", 0, {}},
};

TEST(Ipv4, ParsesDottedQuads)
{
    for (const auto &c : kV4) {
        os_ipv4 v;
        EXPECT_EQ(os_ipv4_cstr_set(&v, c.text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(memcmp(v.addr, c.b, 4), 0) << c.text;
        }
        EXPECT_EQ(os_ipaddr_is_ipv4_text(c.text), c.ok) << c.text;
    }
}

TEST(Ipv4, FifthPartNeverWritesBeyondTheAddress)
{
    struct {
        os_ipv4 v;
        uint8_t canary[4];
    } s;
    memset(s.canary, 0xa5, sizeof s.canary);
    EXPECT_EQ(os_ipv4_cstr_set(&s.v, "1.2.3.4.5"), 0);
    EXPECT_EQ(os_ipv4_cstr_set(&s.v, "1.2.3.4.5.6.7.8"), 0);
    for (uint8_t c : s.canary)
        EXPECT_EQ(c, 0xa5);
    // The partial value of the failed parse is kept.
    EXPECT_EQ(s.v.addr[3], 4);
    // An exact 4-byte heap block lets the address sanitizer see any overrun.
    auto *heap = static_cast<os_ipv4 *>(os_malloc(sizeof(os_ipv4)));
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(os_ipv4_cstr_set(heap, "9.9.9.9.9"), 0);
    os_free(heap);
}

TEST(Ipv4, PrintsTestsAndSubnets)
{
    os_ipv4 v;
    char buf[OS_IPV4_CSTR_MAXN];
    ASSERT_TRUE(os_ipv4_cstr_set(&v, "127.0.0.1"));
    EXPECT_STREQ(os_ipv4_cstr(&v, buf, sizeof buf), "127.0.0.1");
    EXPECT_TRUE(os_ipv4_is_loopback(&v));
    EXPECT_FALSE(os_ipv4_is_any(&v));
    os_ipv4_clear(&v);
    EXPECT_TRUE(os_ipv4_is_any(&v));
    {
        LogCapture cap;
        EXPECT_EQ(os_ipv4_cstr(&v, buf, 15), nullptr);
        EXPECT_TRUE(cap.has("ipv4 && data && maxn >= OS_IPV4_CSTR_MAXN"));
    }
    EXPECT_EQ(os_ipv4_in_subnet("192.168.1.77", "255.255.255.0", "192.168.1.0"), 1);
    EXPECT_EQ(os_ipv4_in_subnet("192.168.1.77", "255.255.255.0", "192.168.2.0"), 0);
    EXPECT_EQ(os_ipv4_in_subnet("192.168.1.77", "255.255.255.0", "192.168.2"), -1);
}

struct V6Case {
    const char *text;
    int ok;
    const char *printed;  // os_ipv6_cstr of the result
    uint32_t scope;
};

const V6Case kV6[] = {
    {"::1", 1, "0000:0000:0000:0000:0000:0000:0000:0001", 0},
    {"::", 1, "0000:0000:0000:0000:0000:0000:0000:0000", 0},
    {"fe80::1%3", 1, "fe80:0000:0000:0000:0000:0000:0000:0001%3", 3},
    {"fe80::1%eth0", 1, "fe80:0000:0000:0000:0000:0000:0000:0001%0", 0},
    {"2001:DB8::8:800:200C:417A", 1, "2001:0db8:0000:0000:0008:0800:200c:417a", 0},
    {"1:2:3:4:5:6:7:8", 1, "0001:0002:0003:0004:0005:0006:0007:0008", 0},
    {"1::", 1, "0001:0000:0000:0000:0000:0000:0000:0000", 0},
    {"1:2:3:4:5:6:7::", 1, "0001:0002:0003:0004:0005:0006:0007:0000", 0},
    {"::ffff:10.1.2.3", 1, "0000:0000:0000:0000:0000:ffff:0a01:0203", 0},
    {"::FFFF:10.1.2.3", 1, "0000:0000:0000:0000:0000:ffff:0a01:0203", 0},
    {"::10.1.2.3", 1, "0000:0000:0000:0000:0000:0000:0a01:0203", 0},
    {"2001:db8::1%5", 1, "2001:0db8:0000:0000:0000:0000:0000:0001", 5},
    {"fe80::1%", 0, nullptr, 0},
    {"1:2:3:4:5:6:7:8:9", 0, nullptr, 0},
    {"1::2::3", 0, nullptr, 0},
    {"1:::2", 0, nullptr, 0},
    {":::1", 0, nullptr, 0},
    {"12345::1", 0, nullptr, 0},
    {"1:2", 0, nullptr, 0},
    {"1:2:3:4:5:6:7:8::", 0, nullptr, 0},
    {"1:", 0, nullptr, 0},
    {"g::1", 0, nullptr, 0},
    {"", 0, nullptr, 0},
};

TEST(Ipv6, ParsesAndPrintsEightGroups)
{
    for (const auto &c : kV6) {
        os_ipv6 v;
        memset(&v, 0x5a, sizeof v);
        ASSERT_EQ(os_ipv6_cstr_set(&v, c.text), c.ok) << c.text;
        EXPECT_EQ(os_ipaddr_is_ipv6_text(c.text), c.ok) << c.text;
        if (!c.ok)
            continue;
        char buf[OS_IPV6_CSTR_MAXN];
        if (strncmp(c.text, "::", 2) != 0 || strchr(c.text + 2, '.') == nullptr) {
            EXPECT_EQ(v.scope_id, c.scope) << c.text;
        }
        v.scope_id = c.scope;
        EXPECT_STREQ(os_ipv6_cstr(&v, buf, sizeof buf), c.printed) << c.text;
    }
}

struct V6Class {
    const char *text;
    int linklocal, sitelocal, multicast, mc_linklocal;
};

const V6Class kClasses[] = {
    {"fe80::1", 1, 0, 0, 0},
    {"febf::1", 1, 0, 0, 0},
    {"fec0::1", 0, 1, 0, 0},
    {"feff::1", 0, 1, 0, 0},
    // The second byte alone does not make a site-local address.
    {"20c0::1", 0, 0, 0, 0},
    {"00c0::1", 0, 0, 0, 0},
    {"ff02::1", 0, 0, 1, 1},
    {"ff05::1", 0, 0, 1, 0},
    {"2001:db8::1", 0, 0, 0, 0},
};

TEST(Ipv6, ClassifiesPrefixes)
{
    for (const auto &c : kClasses) {
        os_ipv6 v;
        ASSERT_TRUE(os_ipv6_cstr_set(&v, c.text)) << c.text;
        EXPECT_EQ(os_ipv6_is_linklocal(&v), c.linklocal) << c.text;
        EXPECT_EQ(os_ipv6_is_sitelocal(&v), c.sitelocal) << c.text;
        EXPECT_EQ(os_ipv6_is_multicast(&v), c.multicast) << c.text;
        EXPECT_EQ(os_ipv6_is_mc_linklocal(&v), c.mc_linklocal) << c.text;
    }
    os_ipv6 any, lo;
    os_ipv6_cstr_set(&any, "::");
    os_ipv6_cstr_set(&lo, "::1");
    EXPECT_TRUE(os_ipv6_is_any(&any));
    EXPECT_TRUE(os_ipv6_is_loopback(&lo));
    EXPECT_FALSE(os_ipv6_is_loopback(&any));
}

TEST(Ipv6, LinkLocalEqualityComparesTheScope)
{
    os_ipv6 a, b;
    os_ipv6_cstr_set(&a, "fe80::1%3");
    os_ipv6_cstr_set(&b, "fe80::1%4");
    EXPECT_FALSE(os_ipv6_is_equal(&a, &b));
    b.scope_id = 3;
    EXPECT_TRUE(os_ipv6_is_equal(&a, &b));
    os_ipv6_cstr_set(&a, "2001:db8::1%3");
    os_ipv6_cstr_set(&b, "2001:db8::1%4");
    EXPECT_TRUE(os_ipv6_is_equal(&a, &b));
}

std::string cstr(const os_ipaddr &a)
{
    char buf[OS_UNIXADDR_CSTR_MAXN];
    const char *r = os_ipaddr_cstr(&a, buf, sizeof buf);
    return r ? r : "(null)";
}

TEST(Ipaddr, TextFormsWithPort)
{
    os_ipaddr a;
    memset(&a, 0, sizeof a);
    ASSERT_TRUE(os_ipaddr_set(&a, "10.0.0.1", 6688, 0));
    EXPECT_EQ(os_ipaddr_family(&a), OS_IPADDR_IPV4);
    EXPECT_EQ(cstr(a), "10.0.0.1:6688");
    char host[OS_IPADDR_CSTR_MAXN];
    EXPECT_STREQ(os_ipaddr_host_cstr(&a, host, sizeof host), "10.0.0.1");

    ASSERT_TRUE(os_ipaddr_set(&a, "::1", 6686, 0));
    EXPECT_EQ(os_ipaddr_family(&a), OS_IPADDR_IPV6);
    EXPECT_EQ(cstr(a), "[0000:0000:0000:0000:0000:0000:0000:0001]:6686");

    os_ipaddr none;
    memset(&none, 0, sizeof none);
    none.family = OS_IPADDR_IPV4;
    none.port = 80;
    EXPECT_EQ(cstr(none), "0.0.0.0:0");
    char small[OS_IPADDR_CSTR_MAXN - 1];
    LogCapture cap;
    EXPECT_EQ(os_ipaddr_cstr(&a, small, sizeof small), nullptr);
    EXPECT_TRUE(cap.has("assert failed"));

    char ip[OS_IPV6_CSTR_MAXN];
    none.family = OS_IPADDR_IPV6;
    EXPECT_STREQ(os_ipaddr_ip_cstr(&none, ip, sizeof ip), "::");
}

TEST(Ipaddr, SetPicksTheFamilyAndRefusesBadText)
{
    os_ipaddr a;
    memset(&a, 0, sizeof a);
    EXPECT_TRUE(os_ipaddr_set(&a, "192.168.1.1", 1, 0));
    EXPECT_EQ(os_ipaddr_family(&a), OS_IPADDR_IPV4);
    EXPECT_FALSE(os_ipaddr_ip_is_empty(&a));
    EXPECT_TRUE(os_ipaddr_set(&a, "::1", 1, 0));
    EXPECT_EQ(os_ipaddr_family(&a), OS_IPADDR_IPV6);
    EXPECT_TRUE(os_ipaddr_ip_is_loopback(&a));
    EXPECT_FALSE(os_ipaddr_set(&a, "::1", 1, OS_IPADDR_IPV4));
    EXPECT_FALSE(os_ipaddr_ip_cstr_set(nullptr, "1.2.3", 0));
    EXPECT_TRUE(os_ipaddr_ip_cstr_set(nullptr, "1.2.3.4", 0));
    // A NULL text sets the family without an address.
    EXPECT_TRUE(os_ipaddr_ip_cstr_set(&a, nullptr, OS_IPADDR_IPV4));
    EXPECT_TRUE(os_ipaddr_is_empty(&a));
    EXPECT_TRUE(os_ipaddr_ip_is_any(&a));
}

TEST(Ipaddr, MappedAddressesCompareAndConvert)
{
    os_ipaddr v6, v4;
    memset(&v6, 0, sizeof v6);
    memset(&v4, 0, sizeof v4);
    ASSERT_TRUE(os_ipaddr_set(&v6, "::ffff:10.1.2.3", 80, OS_IPADDR_IPV6));
    ASSERT_TRUE(os_ipaddr_set(&v4, "10.1.2.3", 80, OS_IPADDR_IPV4));
    EXPECT_TRUE(os_ipaddr_ip_is_equal(&v6, &v4));
    EXPECT_TRUE(os_ipaddr_ip_is_equal(&v4, &v6));
    EXPECT_TRUE(os_ipaddr_is_equal(&v4, &v6));
    v4.port = 81;
    EXPECT_FALSE(os_ipaddr_is_equal(&v4, &v6));

    os_ipv4 *p4 = os_ipaddr_ipv4(&v6);
    ASSERT_NE(p4, nullptr);
    EXPECT_EQ(os_ipaddr_family(&v6), OS_IPADDR_IPV4);
    EXPECT_EQ(cstr(v6), "10.1.2.3:80");

    os_ipv6 *p6 = os_ipaddr_ipv6(&v4);
    ASSERT_NE(p6, nullptr);
    EXPECT_EQ(cstr(v4), "[0000:0000:0000:0000:0000:ffff:0a01:0203]:81");

    os_ipaddr other;
    memset(&other, 0, sizeof other);
    ASSERT_TRUE(os_ipaddr_set(&other, "2001:db8::1", 0, OS_IPADDR_IPV6));
    EXPECT_EQ(os_ipaddr_ipv4(&other), nullptr);
    EXPECT_FALSE(os_ipaddr_ip_is_equal(&other, &v6));

    os_ipaddr fam;
    memset(&fam, 0, sizeof fam);
    ASSERT_TRUE(os_ipaddr_set(&fam, "1.2.3.4", 5, OS_IPADDR_IPV4));
    os_ipaddr_family_set(&fam, OS_IPADDR_IPV6);
    EXPECT_EQ(cstr(fam), "[0000:0000:0000:0000:0000:ffff:0102:0304]:5");
    os_ipaddr_family_set(&fam, 0);
    EXPECT_EQ(fam.family, 0);
}

TEST(Ipaddr, CopyBinaryAndUnixForms)
{
    os_ipaddr src, dst;
    memset(&src, 0, sizeof src);
    memset(&dst, 0, sizeof dst);
    ASSERT_TRUE(os_ipaddr_set(&dst, "9.9.9.9", 1, OS_IPADDR_IPV4));
    // A source without address gives only its port and family.
    src.family = OS_IPADDR_IPV4;
    src.port = 7;
    os_ipaddr_copy(&dst, &src);
    EXPECT_EQ(cstr(dst), "9.9.9.9:7");

    const uint8_t b4[4] = {127, 0, 0, 1};
    EXPECT_TRUE(os_ipaddr_bin_set(&dst, b4, 4, OS_IPADDR_IPV4));
    EXPECT_EQ(cstr(dst), "127.0.0.1:7");
    EXPECT_FALSE(os_ipaddr_bin_set(&dst, b4, 3, OS_IPADDR_IPV4));
    uint8_t b16[16] = {};
    b16[15] = 1;
    EXPECT_TRUE(os_ipaddr_bin_set(&dst, b16, 16, OS_IPADDR_IPV6));
    EXPECT_TRUE(os_ipaddr_ip_is_loopback(&dst));
    EXPECT_EQ(dst.port, 7);

    os_ipaddr un, un2;
    memset(&un, 0, sizeof un);
    memset(&un2, 0, sizeof un2);
    ASSERT_TRUE(os_ipaddr_set(&un, "/tmp/zv.sock", 99, OS_IPADDR_UNIX));
    EXPECT_EQ(un.port, 0);
    EXPECT_EQ(cstr(un), "/tmp/zv.sock");
    ASSERT_TRUE(os_ipaddr_unix_set_cstr(&un2, "/tmp/zv.sock", 1));
    EXPECT_TRUE(os_ipaddr_ip_is_equal(&un, &un2));
    EXPECT_FALSE(os_ipaddr_ip_is_any(&un));
    EXPECT_NE(os_ipaddr_unix(&un2), nullptr);
    EXPECT_EQ(os_ipaddr_ipv4(&un2), nullptr);
    EXPECT_FALSE(os_ipaddr_ip_is_equal(&un, &src) && !os_ipaddr_is_empty(&src));
    os_ipaddr_ip_set(&dst, &un);
    EXPECT_EQ(os_ipaddr_family(&dst), OS_IPADDR_UNIX);
    os_ipaddr_ip_set(&dst, nullptr);
    EXPECT_TRUE(os_ipaddr_is_empty(&dst));
}

TEST(Ipaddr, NullArgumentsAreCheckedNotFollowed)
{
    LogCapture cap;
    EXPECT_EQ(os_ipv4_is_any(nullptr), 1);
    EXPECT_EQ(os_ipv6_is_loopback(nullptr), 1);
    EXPECT_EQ(os_ipaddr_is_equal(nullptr, nullptr), 0);
    EXPECT_EQ(os_ipaddr_family(nullptr), 0);
    EXPECT_TRUE(cap.has("expr[ipaddr && other]: assert failed\n"));
}

} // namespace
