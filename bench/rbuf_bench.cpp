// Ring-buffer benchmark: records per second through rbuf_write and the
// readers (one record, batches with prefixes, payloads back to back), one
// thread and a writer/reader pair, and the allocations made while records
// flow (there must be none: all blocks live in the ring's one area).
//
//   bench/rbuf_bench.sh            (builds Release and runs)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/memory/rbuf.h"

namespace {

std::atomic<long> g_allocs{0};
pl_malloc_fn g_m;
pl_realloc_fn g_r;
pl_free_fn g_f;

void *count_malloc(size_t n)
{
    g_allocs++;
    return g_m(n);
}

void *count_realloc(void *p, size_t n)
{
    g_allocs++;
    return g_r(p, n);
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Result {
    const char *name;
    long records;
    double secs;
    long allocs;
};

template <typename Fn>
Result measure(const char *name, long records, Fn fn)
{
    long a0 = g_allocs.load();
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return {name, records, seconds_since(t0), g_allocs.load() - a0};
}

} // namespace

int main(int argc, char **argv)
{
    long n = argc > 1 ? atol(argv[1]) : 2000000;
    uint32_t rec_len = argc > 2 ? (uint32_t)atoi(argv[2]) : 200;
    pl_malloc_get(&g_m, &g_r, &g_f);
    pl_malloc_init(count_malloc, count_realloc, g_f);

    rbuf *h = rbuf_init(1048576, 1472);
    std::vector<char> rec(rec_len, 'r'), buf(1 << 16);
    std::vector<Result> rows;

    rows.push_back(measure("write (ring full, oldest dropped)", n, [&] {
        for (long i = 0; i < n; i++)
            rbuf_write(h, rec.data(), rec_len);
    }));
    rbuf_clear(h);
    rows.push_back(measure("write + read one", n, [&] {
        for (long i = 0; i < n; i++) {
            rbuf_write(h, rec.data(), rec_len);
            rbuf_read(h, buf.data(), (uint32_t)buf.size());
        }
    }));
    rows.push_back(measure("write 256 + read_blocks", n, [&] {
        for (long i = 0; i < n; i += 256) {
            for (int k = 0; k < 256; k++)
                rbuf_write(h, rec.data(), rec_len);
            while (rbuf_read_blocks(h, buf.data(), (uint32_t)buf.size()) > 0) {
            }
        }
    }));
    rows.push_back(measure("write 256 + read_data", n, [&] {
        for (long i = 0; i < n; i += 256) {
            for (int k = 0; k < 256; k++)
                rbuf_write(h, rec.data(), rec_len);
            while (rbuf_read_data(h, buf.data(), (uint32_t)buf.size()) > 0) {
            }
        }
    }));
    rbuf_clear(h);
    std::atomic<bool> done{false};
    long got = 0;
    rows.push_back(measure("writer thread + reader thread", n, [&] {
        std::thread reader([&] {
            std::vector<char> b(1 << 16);
            for (;;) {
                bool last = done.load();
                int r = rbuf_read_imp(h, b.data(), (uint32_t)b.size(), RBUF_READ_BLOCKS, 10);
                for (int off = 0; off < r;) {
                    uint16_t len;
                    memcpy(&len, b.data() + off, 2);
                    off += 2 + len;
                    got++;
                }
                if (last && r == 0)
                    break;
            }
        });
        for (long i = 0; i < n; i++)
            rbuf_write(h, rec.data(), rec_len);
        done = true;
        reader.join();
    }));
    uint64_t drops = rbuf_get_drop_count(h);
    rbuf_exit(h);
    pl_malloc_init(g_m, g_r, g_f);

    printf("records of %u bytes, ring 1 MiB, blocks of 1472\n", rec_len);
    printf("%-36s %12s %14s %12s\n", "work", "records", "records/s", "allocations");
    for (const Result &r : rows)
        printf("%-36s %12ld %14.0f %12ld\n", r.name, r.records, r.records / r.secs, r.allocs);
    printf("(threaded: %ld read, %llu dropped by the writer)\n", got, (unsigned long long)drops);
    return 0;
}
