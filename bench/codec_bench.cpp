// The payload codec path against the LZ4 library called directly: 1 GiB (or
// ZV_BENCH_MB) of compressible and of random data packed and unpacked in
// 2 MiB chunks (the protocol's largest transfer) at acceleration 17, through
// sdcomp_pack/sdcomp_unpack and through LZ4_compress_fast_extState /
// LZ4_decompress_safe in the same run. Each figure is the best of ZV_BENCH_RUNS
// (default 3) runs, the two sides measured alternately. The exit status is 1
// when the wrapper is more than 5% slower than the library anywhere.
#include <lz4.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "libpack/pack_ex.h"
#include "libpal/libpal.h"

namespace {

constexpr int CHUNK = 2 << 20;
constexpr size_t SET = 64u << 20; // distinct source bytes, cycled through

using clk = std::chrono::steady_clock;

std::vector<char> compressible()
{
    std::vector<char> v;
    v.reserve(SET);
    char line[128];
    for (unsigned i = 0; v.size() < SET; i++) {
        const int n = snprintf(line, sizeof line, "%08u\t0644\t1000\t1000\t1700000000\tfile_%u.dat\t%u\n", i,
                               i % 977, (i * 2654435761u) % 100000);
        v.insert(v.end(), line, line + n);
    }
    v.resize(SET);
    return v;
}

std::vector<char> random_bytes()
{
    std::vector<char> v(SET);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < SET; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(&v[i], &x, 8);
    }
    return v;
}

struct packed_set {
    std::vector<char> bytes;
    std::vector<int> len; // per chunk
};

double seconds(clk::time_point a, clk::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double mbps(size_t total, double s)
{
    return (double)total / 1e6 / s;
}

} // namespace

int main()
{
    pl_init();
    const char *mb_env = getenv("ZV_BENCH_MB");
    const size_t total = (mb_env ? strtoull(mb_env, nullptr, 10) : 1024) << 20;
    const char *runs_env = getenv("ZV_BENCH_RUNS");
    const int runs = runs_env ? std::max(1, atoi(runs_env)) : 3;
    const size_t chunks = total / CHUNK;
    const size_t set_chunks = SET / CHUNK;

    sdcomp_ctx ctx{};
    strcpy(ctx.name, "lz4");
    if (sdcomp_init(&ctx) != 0) {
        fprintf(stderr, "codec_bench: no lz4 codec\n");
        return 2;
    }
    LZ4_stream_t *state = LZ4_createStream();
    const int bound = sdcomp_bound(CHUNK);
    std::vector<char> dst((size_t)bound);
    std::vector<char> out(CHUNK);

    printf("codec path vs liblz4 %s, acceleration 17, %zu MiB in %d KiB chunks, best of %d\n", LZ4_versionString(),
           total >> 20, CHUNK >> 10, runs);
    printf("%-13s %-7s %12s %12s %8s %7s\n", "data", "op", "sdcomp MB/s", "liblz4 MB/s", "ratio", "packed");
    bool within = true;
    for (int kind = 0; kind < 2; kind++) {
        const std::vector<char> src = kind == 0 ? compressible() : random_bytes();
        // The packed form of every chunk of the set, for the unpack runs.
        packed_set ps;
        ps.bytes.resize(set_chunks * (size_t)bound);
        size_t packed_total = 0;
        for (size_t c = 0; c < set_chunks; c++) {
            const int n = sdcomp_pack(&ctx, &src[c * CHUNK], CHUNK, &ps.bytes[c * (size_t)bound], bound);
            if (n <= 0) {
                fprintf(stderr, "codec_bench: pack failed\n");
                return 2;
            }
            ps.len.push_back(n);
            packed_total += (size_t)n;
        }
        double best[2][2] = {{1e30, 1e30}, {1e30, 1e30}}; // [op][side]
        volatile int64_t sink = 0;
        for (int r = 0; r < runs; r++) {
            for (int side = 0; side < 2; side++) {
                auto t0 = clk::now();
                for (size_t i = 0; i < chunks; i++) {
                    const char *s = &src[(i % set_chunks) * CHUNK];
                    sink += side == 0 ? sdcomp_pack(&ctx, s, CHUNK, dst.data(), bound)
                                      : LZ4_compress_fast_extState(state, s, dst.data(), CHUNK, bound, 17);
                }
                auto t1 = clk::now();
                best[0][side] = std::min(best[0][side], seconds(t0, t1));
                t0 = clk::now();
                for (size_t i = 0; i < chunks; i++) {
                    const size_t c = i % set_chunks;
                    const char *p = &ps.bytes[c * (size_t)bound];
                    const int n = side == 0 ? sdcomp_unpack(&ctx, p, ps.len[c], out.data(), CHUNK)
                                            : LZ4_decompress_safe(p, out.data(), ps.len[c], CHUNK);
                    if (n != CHUNK) {
                        fprintf(stderr, "codec_bench: unpack gave %d\n", n);
                        return 2;
                    }
                    sink += n;
                }
                t1 = clk::now();
                best[1][side] = std::min(best[1][side], seconds(t0, t1));
            }
        }
        (void)sink;
        for (int op = 0; op < 2; op++) {
            const double w = mbps(chunks * (size_t)CHUNK, best[op][0]);
            const double l = mbps(chunks * (size_t)CHUNK, best[op][1]);
            const double ratio = w / l;
            within = within && ratio >= 0.95;
            printf("%-13s %-7s %12.0f %12.0f %7.3f %6.1f%%\n", kind == 0 ? "compressible" : "random",
                   op == 0 ? "pack" : "unpack", w, l, ratio, 100.0 * (double)packed_total / (double)SET);
        }
    }
    LZ4_freeStream(state);
    sdcomp_free(&ctx);
    printf(within ? "the codec path is within 5%% of the library\n"
                  : "the codec path is more than 5%% slower than the library somewhere\n");
    return within ? 0 : 1;
}
