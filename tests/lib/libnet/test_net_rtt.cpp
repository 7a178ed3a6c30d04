// The round-trip probe through its clock seam: the block size for the mean
// of three timed calls, and a failing call.
#include <gtest/gtest.h>

#include <vector>

#include "libnet/net_sock.h"
#include "net_test_util.h"

namespace {

// A clock that each probed call moves on by its own length (in us).
uint64_t g_now_us;
std::vector<uint32_t> g_sleeps;
uint64_t fake_now()
{
    return g_now_us;
}
void fake_sleep(uint32_t ms)
{
    g_sleeps.push_back(ms);
    g_now_us += ms * 1000ull;
}

struct probe {
    std::vector<uint64_t> call_us;  // what each call takes
    size_t n = 0;
    int fail_at = -1;
};

int probed_call(void *arg)
{
    auto *p = static_cast<probe *>(arg);
    if ((int)p->n == p->fail_at)
        return -1;
    g_now_us += p->call_us[p->n++ % p->call_us.size()];
    return 0;
}

class Rtt : public ::testing::Test {
protected:
    void SetUp() override
    {
        nettest::init();
        g_now_us = 1000000;
        g_sleeps.clear();
        net_measure_rtt_set_clock(fake_now, fake_sleep);
    }
    void TearDown() override { net_measure_rtt_set_clock(nullptr, nullptr); }
};

struct rtt_case {
    std::vector<uint64_t> call_us;
    double mean_ms;
    int block;
};

class RttBlocks : public Rtt, public ::testing::WithParamInterface<rtt_case> {};

TEST_P(RttBlocks, BlockSizeForTheMean)
{
    probe p;
    p.call_us = GetParam().call_us;
    double mean = -1;
    EXPECT_EQ(net_measure_rtt(probed_call, &p, &mean), GetParam().block);
    EXPECT_NEAR(mean, GetParam().mean_ms, 1e-9);
    EXPECT_EQ(p.n, 3u);
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{100, 100}));
}

INSTANTIATE_TEST_SUITE_P(Means, RttBlocks,
                         ::testing::Values(rtt_case{{0}, 0.0, 2097152},
                                           rtt_case{{1000, 2000, 2700}, 1.9, 2097152},
                                           rtt_case{{2000}, 2.0, 65536},
                                           rtt_case{{100000}, 100.0, 65536},
                                           rtt_case{{100000, 100000, 100300}, 100.1, 16384},
                                           rtt_case{{500000}, 500.0, 16384}));

TEST_F(Rtt, FailedCallEndsTheProbe)
{
    probe p;
    p.call_us = {1000};
    p.fail_at = 1;
    EXPECT_EQ(net_measure_rtt(probed_call, &p, nullptr), -1);
    EXPECT_EQ(p.n, 1u);
}

} // namespace
