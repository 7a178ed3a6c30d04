// The payload codecs: the codec table, the session context, the bound, and
// the refusals of outputs that do not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libpack/pack_ex.h"
#include "libpal/env/os_mem.h"
#include "libpal/libpal.h"
#include "support/log_capture.h"

namespace {

class Pack : public ::testing::Test {
protected:
    void SetUp() override { pl_init(); }
    void TearDown() override { sdcomp_free(&ctx); }
    void use(const char *name)
    {
        snprintf(ctx.name, sizeof ctx.name, "%s", name);
        ASSERT_EQ(sdcomp_init(&ctx), 0) << name;
    }
    sdcomp_ctx ctx{};
};

std::string compressible(size_t n)
{
    std::string s;
    while (s.size() < n)
        s += "line " + std::to_string(s.size() % 977) + " of a listing\n";
    s.resize(n);
    return s;
}

TEST_F(Pack, CodecTable)
{
    struct row {
        const char *name;
        int id;
    } rows[] = {{"none", 0}, {"lz4", 1}, {"LZ4", -1}, {"", -1}, {"zstd", -1}};
    for (const auto &r : rows) {
        zcomp_t *c = zcomp_new_by_name0(r.name);
        EXPECT_EQ(zcomp_get_id(c), r.id) << r.name;
        zcomp_free(c);
    }
    for (int id : {0, 1}) {
        zcomp_t *c = zcomp_new_by_id0(id);
        ASSERT_TRUE(c);
        EXPECT_EQ(zcomp_get_id(c), id);
        zcomp_free(c);
    }
    EXPECT_EQ(zcomp_new_by_id0(2), nullptr);
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(zcomp_new_by_name0("lz4"), nullptr);
    }
}

TEST_F(Pack, Bound)
{
    EXPECT_EQ(sdcomp_bound(0), 16);
    EXPECT_EQ(sdcomp_bound(255), 272);
    EXPECT_EQ(sdcomp_bound(2113929216), 2113929216 + 2113929216 / 255 + 16);
    EXPECT_EQ(sdcomp_bound(2113929217), 0);
    EXPECT_EQ(sdcomp_bound(-1), 0);
}

TEST_F(Pack, ContextByNameOrId)
{
    use("none");
    EXPECT_EQ(ctx.id, 0);
    use("lz4");
    EXPECT_EQ(ctx.id, 1);
    ctx.name[0] = '\0';
    ctx.id = 0;
    ASSERT_EQ(sdcomp_init(&ctx), 0);
    EXPECT_EQ(zcomp_get_id(ctx.comp), 0);
    snprintf(ctx.name, sizeof ctx.name, "gzip");
    EXPECT_EQ(sdcomp_init(&ctx), -1);
    char out[8];
    EXPECT_LT(sdcomp_pack(&ctx, "abc", 3, out, sizeof out), 0);
    EXPECT_LT(sdcomp_unpack(&ctx, "abc", 3, out, sizeof out), 0);
}

TEST_F(Pack, NoneCopiesAndRefusesWhatDoesNotFit)
{
    use("none");
    const char src[] = "0123456789";
    char dst[16] = {};
    EXPECT_EQ(sdcomp_pack(&ctx, src, 10, dst, sizeof dst), 10);
    EXPECT_EQ(std::string(dst, 10), "0123456789");
    EXPECT_EQ(sdcomp_unpack(&ctx, src, 10, dst, 10), 10);
    // The length comes from the peer: one byte more than the capacity is refused.
    char small[9];
    memset(small, 'x', sizeof small);
    EXPECT_LT(sdcomp_unpack(&ctx, src, 10, small, 9), 0);
    EXPECT_EQ(small[0], 'x');
    EXPECT_LT(sdcomp_unpack(&ctx, src, -1, dst, 16), 0);
}

TEST_F(Pack, Lz4RoundTripAndCapacity)
{
    use("lz4");
    for (size_t n : {size_t(0), size_t(1), size_t(4096), size_t(2 << 20)}) {
        const std::string in = compressible(n);
        std::vector<char> packed(sdcomp_bound((int)n));
        const int plen = sdcomp_pack(&ctx, in.data(), (int)n, packed.data(), (int)packed.size());
        ASSERT_GT(plen, 0) << n;
        std::vector<char> out(n + 1);
        EXPECT_EQ(sdcomp_unpack(&ctx, packed.data(), plen, out.data(), (int)n), (int)n);
        EXPECT_EQ(std::string(out.data(), n), in);
        if (n > 0) // one byte short of the data
            EXPECT_LT(sdcomp_unpack(&ctx, packed.data(), plen, out.data(), (int)n - 1), 0) << n;
    }
}

TEST_F(Pack, Lz4RefusesAnOutputThatDoesNotFit)
{
    use("lz4");
    std::vector<char> random(65536);
    unsigned x = 12345;
    for (char &c : random)
        c = (char)((x = x * 1103515245 + 12345) >> 16);
    char out[64];
    // LZ4 answers 0 here; the codec must report a failure, not an empty payload.
    EXPECT_LT(sdcomp_pack(&ctx, random.data(), (int)random.size(), out, sizeof out), 0);
    // Bytes that are no LZ4 block: refused without writing past the capacity.
    std::vector<char> dst(100);
    EXPECT_LT(sdcomp_unpack(&ctx, random.data(), 4096, dst.data(), (int)dst.size()), 0);
    EXPECT_LT(sdcomp_unpack(&ctx, random.data(), 0, dst.data(), (int)dst.size()), 0);
}

TEST_F(Pack, UnpackAllocAndTheCachedBuffer)
{
    use("lz4");
    const std::string in = compressible(10000);
    std::vector<char> packed(sdcomp_bound(10000));
    const int plen = sdcomp_pack(&ctx, in.data(), 10000, packed.data(), (int)packed.size());
    ASSERT_GT(plen, 0);
    void *out = nullptr;
    ASSERT_EQ(sdcomp_unpack_alloc(&ctx, packed.data(), plen, &out, 10000), 0);
    EXPECT_EQ(std::string((char *)out, 10000), in);
    EXPECT_EQ((uintptr_t)out % (uintptr_t)mem_pagesize, 0u);
    EXPECT_EQ(sdcomp_unpack_alloc(&ctx, packed.data(), plen, &out, 9999), -1);
    EXPECT_EQ(sdcomp_unpack_alloc(&ctx, packed.data(), plen, &out, 10001), -1);

    void *a = zcomp_alloc_align_pagesize(&ctx, 100);
    EXPECT_EQ(a, ctx.buf); // reused while large enough
    EXPECT_EQ(*(char *)a, 0);
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(zcomp_alloc_align_pagesize(&ctx, 1 << 20), nullptr);
    }
    EXPECT_EQ(ctx.buf, nullptr);
    EXPECT_EQ(ctx.buf_len, 0);

    LogCapture log;
    const int saved = mem_pagesize;
    mem_pagesize = 1;
    EXPECT_EQ(zcomp_alloc_align_pagesize(&ctx, 10), nullptr);
    mem_pagesize = saved;
    EXPECT_TRUE(log.has("align must >=2\n"));
}

} // namespace
