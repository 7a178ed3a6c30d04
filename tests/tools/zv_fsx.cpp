// zv_fsx: a file-system exerciser. It works one file in a directory through
// one or several descriptors opened read-only, write-only, read-write or
// append, with random writes (also past the end), truncates (shrink and
// grow, through a descriptor and by path), reads, mapped reads, fsync,
// close/reopen and drops of the kernel's cached pages (so that reads reach
// the file system itself), and checks every read and every size against a
// model kept in memory. Read-only and write-only descriptors are mixed on purpose: a file
// system that caches reads per read-only handle or gathers writes per
// write-only handle shows its coherence faults here.
//
// Exit status: 0 when every check passed, 1 at the first mismatch or failed
// call (the report names the operation number, the seed, the offset and the
// expected and found bytes, followed by the last operations), 2 for a bad
// command line.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Config {
    uint64_t seed = 0;
    uint64_t ops = 10000;
    uint64_t max_secs = 0;      // no operation starts after this long (0: no limit)
    int handles = 1;
    int64_t max_len = 3 << 20;  // beyond the 2 MiB default caches of zvue
    int64_t max_op = 128 << 10;
    std::string dir;
    std::string name = "zv_fsx.dat";
    std::string check_dir;      // the same file seen another way (the backing directory)
    bool verbose = false;
    bool keep = false;
};

// splitmix64: the same stream for a seed on every platform and library.
struct Rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n); n > 0.
    uint64_t below(uint64_t n) { return next() % n; }
    // Mostly small values with a long tail up to max (inclusive), at least 1.
    int64_t size_upto(int64_t max)
    {
        int bits = 0;
        while ((int64_t(1) << bits) < max)
            ++bits;
        int64_t cap = int64_t(1) << below(bits + 1);
        if (cap > max)
            cap = max;
        return 1 + int64_t(below(uint64_t(cap)));
    }
};

enum Mode { M_RDONLY, M_WRONLY, M_RDWR, M_APPEND, M_COUNT };

const char *mode_name(int m)
{
    static const char *names[] = {"O_RDONLY", "O_WRONLY", "O_RDWR", "O_WRONLY|O_APPEND"};
    return m >= 0 && m < M_COUNT ? names[m] : "closed";
}

int mode_flags(int m)
{
    switch (m) {
    case M_RDONLY: return O_RDONLY;
    case M_WRONLY: return O_WRONLY;
    case M_RDWR: return O_RDWR;
    default: return O_WRONLY | O_APPEND;
    }
}

bool readable(int m) { return m == M_RDONLY || m == M_RDWR; }
bool writable(int m) { return m == M_WRONLY || m == M_RDWR || m == M_APPEND; }

// A descriptor and where its last read and write ended: half of the reads
// and writes continue there, as streaming readers and writers do, which is
// what read-ahead and write-behind caches serve from their windows.
struct Handle {
    int fd = -1;
    int mode = -1;
    int64_t next_read = 0;
    int64_t next_write = 0;
};

class Fsx {
public:
    explicit Fsx(const Config &c) : cfg_(c), rng_{c.seed}, handles_(size_t(c.handles))
    {
        path_ = cfg_.dir + "/" + cfg_.name;
        page_ = sysconf(_SC_PAGESIZE);
    }

    int run();

private:
    void note(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    [[noreturn]] void fail(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    [[noreturn]] void fail_errno(const char *what);

    void open_slot(size_t i, int mode, bool trunc);
    void close_slot(size_t i);
    size_t pick_slot(bool (*want)(int));
    void fill(int64_t len);
    void compare(const uint8_t *got, int64_t off, int64_t len, const char *how, size_t slot);
    void check_size(const char *how, int64_t got);

    void op_write();
    void op_append();
    void op_read();
    void op_mapread();
    void op_truncate();
    void op_fsync();
    void op_reopen();
    void op_stat();
    void op_drop_pages();
    void final_check();
    void check_file(const std::string &path, const char *how);

    const Config &cfg_;
    Rng rng_;
    std::vector<Handle> handles_;
    std::vector<uint8_t> model_;
    std::vector<uint8_t> buf_;
    std::vector<uint8_t> got_;
    std::string path_;
    long page_ = 4096;
    uint64_t op_ = 0;
    // The last notes, shown with a failure.
    static constexpr size_t kHistory = 40;
    std::string history_[kHistory];
    uint64_t notes_ = 0;
};

void Fsx::note(const char *fmt, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    char full[300];
    snprintf(full, sizeof full, "%6" PRIu64 " %s", op_, line);
    history_[notes_++ % kHistory] = full;
    if (cfg_.verbose)
        fprintf(stderr, "%s\n", full);
}

void Fsx::fail(const char *fmt, ...)
{
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    fprintf(stderr, "zv_fsx: FAIL op %" PRIu64 " seed %" PRIu64 ": %s\n", op_, cfg_.seed, msg);
    fprintf(stderr, "zv_fsx: file %s, model size %zu; last operations:\n", path_.c_str(),
            model_.size());
    for (uint64_t i = notes_ > kHistory ? notes_ - kHistory : 0; i < notes_; ++i)
        fprintf(stderr, "  %s\n", history_[i % kHistory].c_str());
    fflush(stderr);
    _exit(1);
}

void Fsx::fail_errno(const char *what)
{
    int e = errno;
    fail("%s failed: %s (errno %d)", what, strerror(e), e);
}

void Fsx::open_slot(size_t i, int mode, bool trunc)
{
    int flags = mode_flags(mode) | (trunc ? O_TRUNC : 0);
    int fd = open(path_.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        fail_errno("open");
    handles_[i].fd = fd;
    handles_[i].mode = mode;
    handles_[i].next_read = 0;
    handles_[i].next_write = 0;
    if (trunc)
        model_.clear();
}

void Fsx::close_slot(size_t i)
{
    if (handles_[i].fd < 0)
        return;
    if (close(handles_[i].fd) != 0)
        fail_errno("close");
    handles_[i].fd = -1;
    handles_[i].mode = -1;
}

// A slot whose descriptor suits want(); when none does, a random slot is
// reopened in a suitable mode.
size_t Fsx::pick_slot(bool (*want)(int))
{
    size_t n = handles_.size();
    size_t start = rng_.below(n);
    for (size_t k = 0; k < n; ++k) {
        size_t i = (start + k) % n;
        if (handles_[i].fd >= 0 && want(handles_[i].mode))
            return i;
    }
    size_t i = rng_.below(n);
    int mode;
    do
        mode = int(rng_.below(M_COUNT));
    while (!want(mode));
    close_slot(i);
    open_slot(i, mode, false);
    note("open slot %zu %s (for the next operation)", i, mode_name(mode));
    return i;
}

void Fsx::fill(int64_t len)
{
    buf_.resize(size_t(len));
    for (int64_t k = 0; k < len; k += 8) {
        uint64_t r = rng_.next();
        size_t take = size_t(len - k < 8 ? len - k : 8);
        memcpy(buf_.data() + k, &r, take);
    }
}

void Fsx::compare(const uint8_t *got, int64_t off, int64_t len, const char *how, size_t slot)
{
    if (len == 0 || memcmp(got, model_.data() + off, size_t(len)) == 0)
        return;
    int64_t k = 0;
    while (got[k] == model_[size_t(off + k)])
        ++k;
    int64_t bad = 1;
    while (k + bad < len && got[k + bad] != model_[size_t(off + k + bad)])
        ++bad;
    fail("%s of %" PRId64 " bytes at %" PRId64 " through slot %zu (%s): mismatch at offset %" PRId64
         " (0x%" PRIx64 "): expected 0x%02x got 0x%02x (%" PRId64 " bad bytes from there)",
         how, len, off, slot, mode_name(handles_[slot].mode), off + k, uint64_t(off + k),
         model_[size_t(off + k)], got[k], bad);
}

void Fsx::check_size(const char *how, int64_t got)
{
    if (got != int64_t(model_.size()))
        fail("%s size mismatch: expected %zu got %" PRId64, how, model_.size(), got);
}

void Fsx::op_write()
{
    size_t i = pick_slot([](int m) { return m == M_WRONLY || m == M_RDWR; });
    int64_t off = int64_t(rng_.below(uint64_t(cfg_.max_len)));
    if (rng_.below(2) && handles_[i].next_write < cfg_.max_len)
        off = handles_[i].next_write;
    int64_t len = rng_.size_upto(cfg_.max_op);
    if (off + len > cfg_.max_len)
        len = cfg_.max_len - off;
    if (len <= 0)
        return;
    fill(len);
    note("write slot %zu %s off %" PRId64 " len %" PRId64 " (size %zu)", i,
         mode_name(handles_[i].mode), off, len, model_.size());
    ssize_t r = pwrite(handles_[i].fd, buf_.data(), size_t(len), off);
    if (r < 0)
        fail_errno("pwrite");
    if (r != len)
        fail("short pwrite of %" PRId64 " bytes at %" PRId64 ": %zd", len, off, r);
    handles_[i].next_write = off + len;
    if (size_t(off + len) > model_.size())
        model_.resize(size_t(off + len), 0);
    memcpy(model_.data() + off, buf_.data(), size_t(len));
}

void Fsx::op_append()
{
    int64_t len = rng_.size_upto(cfg_.max_op / 4 > 0 ? cfg_.max_op / 4 : 1);
    if (int64_t(model_.size()) + len > cfg_.max_len)
        return;
    size_t i = pick_slot([](int m) { return m == M_APPEND; });
    fill(len);
    note("append slot %zu len %" PRId64 " (size %zu)", i, len, model_.size());
    ssize_t r = write(handles_[i].fd, buf_.data(), size_t(len));
    if (r < 0)
        fail_errno("write (append)");
    if (r != len)
        fail("short append of %" PRId64 " bytes: %zd", len, r);
    model_.insert(model_.end(), buf_.begin(), buf_.begin() + len);
}

void Fsx::op_read()
{
    size_t i = pick_slot(readable);
    // Offsets reach a little past the end so that reads at and after it are checked.
    int64_t off = int64_t(rng_.below(uint64_t(model_.size() + 4096)));
    if (rng_.below(2) && handles_[i].next_read < int64_t(model_.size()))
        off = handles_[i].next_read;
    int64_t len = rng_.size_upto(cfg_.max_op);
    note("read slot %zu %s off %" PRId64 " len %" PRId64 " (size %zu)", i,
         mode_name(handles_[i].mode), off, len, model_.size());
    got_.resize(size_t(len));
    ssize_t r = pread(handles_[i].fd, got_.data(), size_t(len), off);
    if (r < 0)
        fail_errno("pread");
    int64_t want = off >= int64_t(model_.size()) ? 0 : std::min<int64_t>(len, int64_t(model_.size()) - off);
    if (r != want)
        fail("pread of %" PRId64 " bytes at %" PRId64 " through slot %zu (%s) returned %zd, expected %" PRId64,
             len, off, i, mode_name(handles_[i].mode), r, want);
    compare(got_.data(), off, want, "pread", i);
    handles_[i].next_read = off + want;
}

void Fsx::op_mapread()
{
    if (model_.empty())
        return;
    size_t i = pick_slot(readable);
    int64_t off = int64_t(rng_.below(uint64_t(model_.size())));
    int64_t len = rng_.size_upto(cfg_.max_op);
    if (off + len > int64_t(model_.size()))
        len = int64_t(model_.size()) - off;
    int64_t pg = off & ~int64_t(page_ - 1);
    size_t map_len = size_t(off + len - pg);
    note("mapread slot %zu %s off %" PRId64 " len %" PRId64 " (size %zu)", i,
         mode_name(handles_[i].mode), off, len, model_.size());
    void *p = mmap(nullptr, map_len, PROT_READ, MAP_SHARED, handles_[i].fd, pg);
    if (p == MAP_FAILED)
        fail_errno("mmap");
    compare(static_cast<const uint8_t *>(p) + (off - pg), off, len, "mapped read", i);
    munmap(p, map_len);
}

void Fsx::op_truncate()
{
    int64_t cur = int64_t(model_.size());
    int64_t len;
    switch (rng_.below(4)) {
    case 0: len = 0; break;                                                   // empty it
    case 1: len = cur ? int64_t(rng_.below(uint64_t(cur))) : 0; break;       // shrink
    case 2: len = cur + rng_.size_upto(cfg_.max_op); break;                   // grow a little
    default: len = int64_t(rng_.below(uint64_t(cfg_.max_len) + 1)); break;   // anywhere
    }
    if (len > cfg_.max_len)
        len = cfg_.max_len;
    bool by_path = rng_.below(3) == 0;
    if (by_path) {
        note("truncate path to %" PRId64 " (size %" PRId64 ")", len, cur);
        if (truncate(path_.c_str(), len) != 0)
            fail_errno("truncate");
    } else {
        size_t i = pick_slot([](int m) { return m == M_WRONLY || m == M_RDWR; });
        note("ftruncate slot %zu %s to %" PRId64 " (size %" PRId64 ")", i,
             mode_name(handles_[i].mode), len, cur);
        if (ftruncate(handles_[i].fd, len) != 0)
            fail_errno("ftruncate");
    }
    model_.resize(size_t(len), 0);
}

void Fsx::op_fsync()
{
    size_t i = pick_slot([](int) { return true; });
    bool data = rng_.below(2) == 0;
    note("%s slot %zu %s", data ? "fdatasync" : "fsync", i, mode_name(handles_[i].mode));
    if ((data ? fdatasync(handles_[i].fd) : fsync(handles_[i].fd)) != 0)
        fail_errno(data ? "fdatasync" : "fsync");
}

void Fsx::op_reopen()
{
    size_t i = rng_.below(handles_.size());
    int mode = int(rng_.below(M_COUNT));
    // Now and then the reopen truncates (a writable open with O_TRUNC).
    bool trunc = writable(mode) && rng_.below(16) == 0;
    note("reopen slot %zu %s -> %s%s", i, mode_name(handles_[i].mode), mode_name(mode),
         trunc ? "|O_TRUNC" : "");
    close_slot(i);
    open_slot(i, mode, trunc);
}

void Fsx::op_stat()
{
    struct stat st;
    if (rng_.below(2) == 0) {
        note("stat (size %zu)", model_.size());
        if (stat(path_.c_str(), &st) != 0)
            fail_errno("stat");
        check_size("stat", st.st_size);
    } else {
        size_t i = pick_slot([](int) { return true; });
        note("fstat slot %zu %s (size %zu)", i, mode_name(handles_[i].mode), model_.size());
        if (fstat(handles_[i].fd, &st) != 0)
            fail_errno("fstat");
        check_size("fstat", st.st_size);
    }
    if (!S_ISREG(st.st_mode))
        fail("not a regular file: mode 0%o", unsigned(st.st_mode));
}

// Drops the kernel's clean cached pages of the file: the next reads are
// served by the file system (and by whatever it caches itself).
void Fsx::op_drop_pages()
{
    size_t i = pick_slot([](int) { return true; });
    note("drop cached pages (slot %zu %s)", i, mode_name(handles_[i].mode));
    int e = posix_fadvise(handles_[i].fd, 0, 0, POSIX_FADV_DONTNEED);
    if (e != 0) {
        errno = e;
        fail_errno("posix_fadvise");
    }
}

// Reads a whole file through a new read-only descriptor and compares it.
void Fsx::check_file(const std::string &path, const char *how)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail_errno(how);
    struct stat st;
    if (fstat(fd, &st) != 0)
        fail_errno("fstat");
    check_size(how, st.st_size);
    got_.resize(model_.size() + 1);
    size_t have = 0;
    for (;;) {
        ssize_t r = read(fd, got_.data() + have, got_.size() - have);
        if (r < 0)
            fail_errno("read");
        if (r == 0)
            break;
        have += size_t(r);
        if (have == got_.size())
            break;
    }
    close(fd);
    if (have != model_.size())
        fail("%s: read %zu bytes, expected %zu", how, have, model_.size());
    // A fake slot index 0 only names the mode in the report.
    handles_[0].mode = M_RDONLY;
    compare(got_.data(), 0, int64_t(have), how, 0);
}

void Fsx::final_check()
{
    ++op_;
    note("close all and check the whole file");
    for (size_t i = 0; i < handles_.size(); ++i)
        close_slot(i);
    check_file(path_, "whole-file read after close");
    if (!cfg_.check_dir.empty())
        check_file(cfg_.check_dir + "/" + cfg_.name, "whole-file read in the check directory");
}

uint64_t now_secs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec);
}

int Fsx::run()
{
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail_errno("create");
    close(fd);
    for (size_t i = 0; i < handles_.size(); ++i)
        open_slot(i, int(rng_.below(M_COUNT)), false);

    struct Weighted {
        unsigned weight;
        void (Fsx::*fn)();
    };
    static const Weighted table[] = {
        {28, &Fsx::op_write}, {4, &Fsx::op_append},   {24, &Fsx::op_read},
        {8, &Fsx::op_mapread}, {8, &Fsx::op_truncate}, {5, &Fsx::op_fsync},
        {11, &Fsx::op_reopen}, {12, &Fsx::op_stat},   {6, &Fsx::op_drop_pages},
    };
    unsigned total = 0;
    for (const auto &w : table)
        total += w.weight;
    const uint64_t start = now_secs();
    bool timed_out = false;
    for (op_ = 1; op_ <= cfg_.ops; ++op_) {
        if (cfg_.max_secs && now_secs() - start >= cfg_.max_secs) {
            timed_out = true;
            break;
        }
        unsigned r = unsigned(rng_.below(total));
        for (const auto &w : table) {
            if (r < w.weight) {
                (this->*w.fn)();
                break;
            }
            r -= w.weight;
        }
    }
    --op_;
    final_check();
    if (!cfg_.keep && unlink(path_.c_str()) != 0)
        fail_errno("unlink");
    printf("zv_fsx: %" PRIu64 " operations on %s with %d handle(s), seed %" PRIu64 "%s: ok\n",
           op_ - 1, path_.c_str(), cfg_.handles, cfg_.seed, timed_out ? " (time limit reached)" : "");
    return 0;
}

void usage(FILE *out)
{
    fprintf(out,
            "Usage: zv_fsx [options] DIR\n"
            "  -s SEED     random seed (default: from the clock, printed)\n"
            "  -n OPS      number of operations (default 10000)\n"
            "  -t SECONDS  start no operation after this long (the file is checked\n"
            "              as usual; default: no limit)\n"
            "  -k HANDLES  descriptors open on the file at once (default 1)\n"
            "  -l BYTES    largest file size (default 3145728)\n"
            "  -o BYTES    largest single read or write (default 131072)\n"
            "  -f NAME     file name inside DIR (default zv_fsx.dat)\n"
            "  -c DIR      at the end also check NAME inside this directory\n"
            "  -K          keep the file afterwards\n"
            "  -v          log every operation to standard error\n");
}

bool parse_u64(const char *s, uint64_t *out)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s, &end, 0);
    if (errno || end == s || *end || s[0] == '-')
        return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Config cfg;
    bool have_seed = false;
    uint64_t v = 0;
    int c;
    while ((c = getopt(argc, argv, "s:n:t:k:l:o:f:c:Kvh")) != -1) {
        switch (c) {
        case 's':
            if (!parse_u64(optarg, &cfg.seed))
                return usage(stderr), 2;
            have_seed = true;
            break;
        case 'n':
            if (!parse_u64(optarg, &cfg.ops))
                return usage(stderr), 2;
            break;
        case 't':
            if (!parse_u64(optarg, &cfg.max_secs))
                return usage(stderr), 2;
            break;
        case 'k':
            if (!parse_u64(optarg, &v) || v < 1 || v > 64)
                return usage(stderr), 2;
            cfg.handles = int(v);
            break;
        case 'l':
            if (!parse_u64(optarg, &v) || v < 1 || v > (uint64_t(1) << 32))
                return usage(stderr), 2;
            cfg.max_len = int64_t(v);
            break;
        case 'o':
            if (!parse_u64(optarg, &v) || v < 1 || v > (uint64_t(64) << 20))
                return usage(stderr), 2;
            cfg.max_op = int64_t(v);
            break;
        case 'f':
            if (!*optarg || strchr(optarg, '/'))
                return usage(stderr), 2;
            cfg.name = optarg;
            break;
        case 'c': cfg.check_dir = optarg; break;
        case 'K': cfg.keep = true; break;
        case 'v': cfg.verbose = true; break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    if (optind != argc - 1)
        return usage(stderr), 2;
    cfg.dir = argv[optind];
    if (!have_seed) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        cfg.seed = uint64_t(ts.tv_sec) * 1000000007ull ^ uint64_t(ts.tv_nsec) ^ uint64_t(getpid());
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("zv_fsx: seed %" PRIu64 "\n", cfg.seed);
    Fsx fsx(cfg);
    return fsx.run();
}
