#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "libpal/comm/err_info.h"
#include "libpal/env/os_mem.h"
#include "libpal/libpal.h"
#include "libpal/vfile/zvfile.h"
#include "libpal/vfile/zvfile_drv.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

class Stream : public ::testing::Test {
protected:
    void SetUp() override { pl_init(); }
    TmpDir dir_;
    // A temporary file's descriptor (unlinked), read-write.
    int temp_fd()
    {
        std::string tmpl = dir_ / "fd_XXXXXX";
        int fd = mkstemp(tmpl.data());
        unlink(tmpl.c_str());
        return fd;
    }
    static std::string fd_text(int fd)
    {
        std::string s;
        char b[4096];
        lseek(fd, 0, SEEK_SET);
        ssize_t n;
        while ((n = read(fd, b, sizeof b)) > 0)
            s.append(b, (size_t)n);
        return s;
    }
};

struct mode_case {
    const char *mode;
    int share;
    int rc;
    uint32_t oflags;
    uint32_t sflags;
};

const mode_case k_modes[] = {
    {"r", 16, 0, ZVO_READ, ZVF_NO_WRITE},
    {"r+", 16, 0, ZVO_RDWR, 0},
    {"rw", 16, 0, ZVO_READ, ZVF_NO_WRITE},  // 'w' stops the scan
    {"w", 16, 0, 0x2a, ZVF_NO_READ},
    {"wb", 16, 0, 0x2a, ZVF_NO_READ | ZVF_BINARY},
    {"a", 16, 0, 0x1a, ZVF_NO_READ | ZVF_APPEND},
    {"a+", 16, 0, ZVO_RDWR | ZVO_CREATE | ZVO_APPEND, ZVF_APPEND},
    {"rb+", 16, 0, ZVO_RDWR, ZVF_BINARY},
    {"rbt+", 16, 0, ZVO_READ, ZVF_NO_WRITE | ZVF_BINARY},  // "t" after "b" stops
    {"rbb+", 16, 0, ZVO_READ, ZVF_NO_WRITE | ZVF_BINARY},
    {"r++", 16, 0, ZVO_RDWR, 0},
    {"x", 16, -1, 0, 0},
    {"", 16, -1, 0, 0},
    {"r", 32, 0, ZVO_READ | 0x500, ZVF_NO_WRITE},
    {"r", 48, 0, ZVO_READ | 0x600, ZVF_NO_WRITE},
    {"r", 64, 0, ZVO_READ | 0x700, ZVF_NO_WRITE},
    {"r", 128, 0, ZVO_READ | 0x100, ZVF_NO_WRITE},
    {"w", 128, 0, 0x2a, ZVF_NO_READ},
    {"r", 20, -1, 0, 0},
};

} // namespace

TEST(StreamMode, ParseTable)
{
    for (const auto &c : k_modes) {
        uint32_t of = 0, sf = 0;
        int rc = zvfile_mode_parse(c.mode, c.share, &of, &sf);
        EXPECT_EQ(rc, c.rc) << c.mode << " " << c.share;
        if (rc == 0) {
            EXPECT_EQ(of, c.oflags) << c.mode << " " << c.share;
            EXPECT_EQ(sf, c.sflags) << c.mode << " " << c.share;
        }
    }
}

TEST_F(Stream, SingleByteRefillReadsTheFirstByte)
{
    // A one-byte refill must fill the buffer rather than ask the driver for
    // nothing and take that for the end.
    ZVFILE *f = zvfile_open_str("abc");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zvfile_fgetc(f), 'a');
    EXPECT_EQ(zvfile_fgetc(f), 'b');
    EXPECT_EQ(zvfile_fgetc(f), 'c');
    EXPECT_EQ(zvfile_fgetc(f), -1);
    EXPECT_EQ(zvfile_feof(f), 1);
    EXPECT_EQ(zvfile_ferror(f), 0);
    EXPECT_EQ(zvfile_fclose(f), 0);
}

TEST_F(Stream, TextModeDropsCarriageReturnsBinaryKeepsThem)
{
    const char *text = "a\r\nb";
    ZVFILE *f = zvfile_open_str(text);
    EXPECT_EQ(zvfile_fgetc(f), 'a');
    EXPECT_EQ(zvfile_fgetc(f), '\n');
    EXPECT_EQ(zvfile_fgetc(f), 'b');
    zvfile_fclose(f);

    f = zvfile_open_type(ZVFILE_DRV_STR, text, "rb", 32);
    char buf[8] = {};
    EXPECT_EQ(zvfile_fread(buf, 1, 4, f), 4u);
    EXPECT_EQ(std::string(buf, 4), std::string("a\r\nb"));
    zvfile_fclose(f);
}

TEST_F(Stream, ReadKeepsBytesDeliveredBeforeTheEnd)
{
    // Nine bytes go straight to the caller, then the buffer fill meets the
    // end: the nine bytes count.
    const char *text = "123456789";
    ZVFILE *f = zvfile_open_type(ZVFILE_DRV_STR, text, "rb", 32);
    char buf[16] = {};
    EXPECT_EQ(zvfile_fread(buf, 1, 10, f), 9u);
    EXPECT_STREQ(buf, "123456789");
    EXPECT_EQ(zvfile_feof(f), 1);
    EXPECT_EQ(zvfile_fread(buf, 1, 1, f), 0u);
    zvfile_fclose(f);

    // Items: 3 whole items of 3 bytes from 9 bytes asked as 4 items.
    f = zvfile_open_type(ZVFILE_DRV_STR, text, "rb", 32);
    EXPECT_EQ(zvfile_fread(buf, 3, 4, f), 3u);
    zvfile_fclose(f);
    // Element size 0 reads nothing.
    f = zvfile_open_type(ZVFILE_DRV_STR, text, "rb", 32);
    EXPECT_EQ(zvfile_fread(buf, 0, 4, f), 0u);
    zvfile_fclose(f);
}

TEST_F(Stream, CloseOfBorrowedHandleWritesBufferedOutput)
{
    int fd = temp_fd();
    ASSERT_GE(fd, 0);
    ZVFILE *f = zvfile_hopen(zvfile_fd_handle(fd), ZVFILE_DRV_FD, 0, "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zvfile_fputline("kept", f), 0);
    EXPECT_EQ(zvfile_fclose(f), 0);
    // Written, and the descriptor still belongs to us.
    EXPECT_EQ(fd_text(fd), "kept\n");
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
}

TEST_F(Stream, OwnedDescriptorIsClosed)
{
    int fd = temp_fd();
    int keep = dup(fd);
    ZVFILE *f = zvfile_fdopen(fd, "w");
    zvfile_fprintf(f, "%s-%d", "n", 7);
    EXPECT_EQ(zvfile_fclose(f), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(fd_text(keep), "n-7");
    close(keep);
}

TEST_F(Stream, WriteSeekReadBack)
{
    int fd = temp_fd();
    ZVFILE *f = zvfile_fdopen(fd, "w+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zvfile_fwrite("0123456789", 1, 10, f), 10u);
    EXPECT_EQ(zvfile_fseek(f, 0, SEEK_SET), 0);
    char buf[11] = {};
    EXPECT_EQ(zvfile_fread(buf, 1, 10, f), 10u);
    EXPECT_STREQ(buf, "0123456789");
    zvfile_fclose(f);
}

TEST_F(Stream, TellCountsBufferedBytes)
{
    int fd = temp_fd();
    ZVFILE *f = zvfile_fdopen(fd, "w+");
    zvfile_fwrite("abcde", 1, 5, f);
    EXPECT_EQ(zvfile_ftell(f), 5);
    std::string hundred(95, 'x');
    zvfile_fwrite(hundred.data(), 1, hundred.size(), f);
    zvfile_rewind(f);
    EXPECT_EQ(zvfile_fgetc(f), 'a');
    EXPECT_EQ(zvfile_ftell(f), 1);
    int64_t pos = -1;
    EXPECT_EQ(zvfile_fgetpos(f, &pos), 0);
    EXPECT_EQ(pos, 1);
    // Relative seek accounts for the unread buffered bytes.
    EXPECT_EQ(zvfile_fseek(f, 2, SEEK_CUR), 0);
    EXPECT_EQ(zvfile_fgetc(f), 'd');
    // A write after reading lands where the reader stands.
    EXPECT_EQ(zvfile_fputc('Z', f), 'Z');
    EXPECT_EQ(zvfile_fflush(f), 0);
    zvfile_fclose(f);
    (void)pos;
}

TEST_F(Stream, AppendTellCountsFromTheEnd)
{
    int fd = temp_fd();
    ASSERT_EQ(write(fd, "1234", 4), 4);
    lseek(fd, 0, SEEK_SET);
    ZVFILE *f = zvfile_hopen(zvfile_fd_handle(fd), ZVFILE_DRV_FD, 1, "a");
    zvfile_fwrite("56", 1, 2, f);
    EXPECT_EQ(zvfile_ftell(f), 6);
    zvfile_fclose(f);
}

TEST_F(Stream, FgetsSizesAndLines)
{
    char buf[64];
    ZVFILE *f = zvfile_open_str("one\r\ntwo\nthree");
    EXPECT_EQ(zvfile_fgets(buf, 0, f), nullptr);
    EXPECT_EQ(zvfile_fgets(buf, 1, f), buf);
    EXPECT_STREQ(buf, "");
    // Bytes copied straight from the buffer keep their carriage return.
    ASSERT_NE(zvfile_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "one\r\n");
    ASSERT_NE(zvfile_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "two\n");
    ASSERT_NE(zvfile_fgets(buf, 3, f), nullptr);
    EXPECT_STREQ(buf, "th");
    ASSERT_NE(zvfile_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "ree");
    EXPECT_EQ(zvfile_fgets(buf, sizeof buf, f), nullptr);
    zvfile_fclose(f);
}

TEST_F(Stream, UngetcRoomInFrontOfTheBuffer)
{
    ZVFILE *f = zvfile_open_str("xyz");
    EXPECT_EQ(zvfile_ungetc(-1, f), -1);
    EXPECT_EQ(zvfile_fgetc(f), 'x');
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(zvfile_ungetc('0' + i, f), '0' + i) << i;  // 1 back into the buffer, 8 in front
    EXPECT_EQ(zvfile_ungetc('!', f), -1);
    EXPECT_EQ(zvfile_fgetc(f), '8');
    zvfile_fclose(f);

    // Fresh stream: eight fit in front of the buffer.
    f = zvfile_open_str("");
    EXPECT_EQ(zvfile_fgetc(f), -1);
    EXPECT_EQ(zvfile_feof(f), 1);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(zvfile_ungetc('a' + i, f), 'a' + i);
    EXPECT_EQ(zvfile_ungetc('z', f), -1);
    EXPECT_EQ(zvfile_feof(f), 0);
    char buf[16] = {};
    EXPECT_EQ(zvfile_fread(buf, 1, 8, f), 8u);
    EXPECT_STREQ(buf, "hgfedcba");
    zvfile_fclose(f);
}

TEST_F(Stream, GetlineGrowsAndSurvivesAllocationFailure)
{
    std::string text = std::string(200, 'q') + "\nend";
    ZVFILE *f = zvfile_open_str(text.c_str());
    char *line = nullptr;
    size_t cap = 0;
    EXPECT_EQ(zvfile_getline(&line, &cap, f), 201);
    EXPECT_EQ(std::string(line), std::string(200, 'q') + "\n");
    EXPECT_GE(cap, 202u);
    char *before = line;
    size_t cap_before = cap;
    EXPECT_EQ(zvfile_getline(&line, &cap, f), 3);
    EXPECT_STREQ(line, "end");
    EXPECT_EQ(zvfile_getline(&line, &cap, f), -1);
    os_free(line);
    zvfile_fclose(f);
    (void)before;
    (void)cap_before;

    f = zvfile_open_str(text.c_str());
    line = nullptr;
    cap = 0;
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(zvfile_getline(&line, &cap, f), -1);
    }
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(cap, 0u);
    zvfile_fclose(f);
}

TEST_F(Stream, SkipBom)
{
    ZVFILE *f = zvfile_open_type(ZVFILE_DRV_STR, "\xEF\xBB\xBFini", "rb", 32);
    EXPECT_EQ(zvfile_skip_bom(f), 0);
    EXPECT_EQ(zvfile_ftell(f), 3);
    EXPECT_EQ(zvfile_fgetc(f), 'i');
    zvfile_fclose(f);
    f = zvfile_open_type(ZVFILE_DRV_STR, "\xEF\xBBx", "rb", 32);
    EXPECT_EQ(zvfile_skip_bom(f), 0);
    EXPECT_EQ(zvfile_ftell(f), 0);
    zvfile_fclose(f);
}

TEST_F(Stream, TempFileIsWritableAndReadable)
{
    ZVFILE *f = zvfile_tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(zvfile_fputline("line", f), 0);
    zvfile_rewind(f);
    char buf[16];
    ASSERT_NE(zvfile_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "line\n");
    EXPECT_GE(zvfile_fileno(f), 0);
    EXPECT_EQ(zvfile_fclose(f), 0);
}

TEST_F(Stream, CommandOutputOrItsErrors)
{
    struct {
        const char *cmd;
        const char *want;
    } cases[] = {
        {"echo hello", "hello\n"},
        {"echo oops >&2", "oops\n"},
        {"printf out; echo err >&2", "out"},
    };
    for (const auto &c : cases) {
        ZVFILE *f = zvfile_popen(c.cmd, "r");
        ASSERT_NE(f, nullptr) << c.cmd;
        char buf[64] = {};
        size_t n = zvfile_fread(buf, 1, sizeof buf - 1, f);
        EXPECT_EQ(std::string(buf, n), c.want) << c.cmd;
        EXPECT_EQ(zvfile_fclose(f), 0);
    }
    // Output larger than the pipe buffers on both sides does not stall.
    ZVFILE *f = zvfile_popen("head -c 300000 /dev/zero | tr '\\0' e; head -c 300000 /dev/zero >&2", "r");
    ASSERT_NE(f, nullptr);
    size_t total = 0;
    char buf[8192];
    size_t n;
    while ((n = zvfile_fread(buf, 1, sizeof buf, f)) > 0)
        total += n;
    EXPECT_EQ(total, 300000u);
    zvfile_fclose(f);
}

TEST_F(Stream, WritesToReadOnlyStreamsFail)
{
    ZVFILE *f = zvfile_open_str("ro");
    EXPECT_EQ(zvfile_fwrite("x", 1, 1, f), 0u);
    EXPECT_EQ(zvfile_ferror(f), 1);
    zvfile_clearerr(f);
    EXPECT_EQ(zvfile_ferror(f), 0);
    zvfile_fclose(f);
    // A command stream opened for writing has no write slot: an error, no crash.
    f = zvfile_popen("true", "w");
    if (f) {
        zvfile_fputc('x', f);
        EXPECT_NE(zvfile_fflush(f), 0);
        zvfile_fclose(f);
    }
}

TEST_F(Stream, LargeWritesBypassTheBuffer)
{
    int fd = temp_fd();
    ZVFILE *f = zvfile_fdopen(dup(fd), "w");
    std::string big(ZVFILE_DEF_BSIZE + 10, 'b');
    zvfile_fwrite("head", 1, 4, f);
    EXPECT_EQ(zvfile_fwrite(big.data(), 1, big.size(), f), big.size());
    // Both pieces are out without a flush, in order.
    std::string got = fd_text(fd);
    EXPECT_EQ(got.size(), big.size() + 4);
    EXPECT_EQ(got.substr(0, 5), "headb");
    zvfile_fclose(f);
    close(fd);
}

TEST_F(Stream, FailedWriteSetsErrorAndDropsOutput)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);  // writes now fail with EPIPE (SIGPIPE ignored below)
    signal(SIGPIPE, SIG_IGN);
    ZVFILE *f = zvfile_fdopen(p[1], "w");
    zvfile_fputs("lost", f);
    EXPECT_EQ(zvfile_fflush(f), -1);
    EXPECT_EQ(zvfile_ferror(f), 1);
    EXPECT_EQ(zvfile_fflush(f), 0);  // nothing pending any more
    EXPECT_EQ(zvfile_fclose(f), 0);
}

TEST_F(Stream, OpenTypeAllocationFailureClosesTheHandle)
{
    for (long n = 0; n < 8; n++) {
        ZVFILE *f;
        {
            AllocFail fail(n);
            f = zvfile_tmpfile();
        }
        if (f)
            zvfile_fclose(f);
    }
    // Leak checking of the sanitizer build proves the driver record went.
    SUCCEED();
}

TEST_F(Stream, VolumeIndexWithoutVolumesFails)
{
    LogCapture cap;
    EXPECT_EQ(zvfile_fopen("0:/etc/hostname", "r"), nullptr);
    EXPECT_TRUE(cap.has("vol_idx=0 > max_vol_count=0"));
}

TEST_F(Stream, StandardStreamsAreNotOwned)
{
    ASSERT_NE(zv_stdout, nullptr);
    ASSERT_NE(zv_stdin, nullptr);
    ASSERT_NE(zv_stderr, nullptr);
    EXPECT_EQ(zvfile_std_set(3, nullptr), -1);
    EXPECT_EQ(zvfile_fclose(zv_stdout), 0);
    EXPECT_EQ(zv_stdout, nullptr);
    EXPECT_NE(fcntl(1, F_GETFD), -1);
    EXPECT_EQ(zvfile_init_std_env(), 0);
    EXPECT_NE(zv_stdout, nullptr);
}

TEST_F(Stream, FlushAllWhileOtherThreadsOpenAndClose)
{
    // Log files are opened and closed by their own threads while another
    // flushes every stream: the write list must not be walked while it
    // changes.
    zvfile_set_rw_bsize(4096);
    std::atomic<bool> stop{false};
    std::vector<std::thread> openers;
    for (int t = 0; t < 4; t++) {
        openers.emplace_back([&] {
            for (int i = 0; i < 400; i++) {
                int fd = open("/dev/null", O_WRONLY);
                ZVFILE *f = zvfile_fdopen(fd, "w");
                if (f) {
                    zvfile_fputs("x", f);
                    zvfile_fclose(f);
                }
            }
        });
    }
    std::thread flusher([&] {
        while (!stop)
            zvfile_fflush(nullptr);
    });
    for (auto &t : openers)
        t.join();
    stop = true;
    flusher.join();
    SUCCEED();
}

namespace {
// A crypt hook that adds the file offset to every byte: wrong offsets or a
// missing transform show up in the bytes.
void *crypt_open(const char *, const char *key)
{
    return strcmp(key, "k") == 0 ? (void *)1 : nullptr;
}
void crypt_close(void *) {}
void crypt_do(void *, int dir, void *buf, size_t len, int64_t off)
{
    uint8_t *b = (uint8_t *)buf;
    for (size_t i = 0; i < len; i++)
        b[i] = (uint8_t)(dir ? b[i] + (uint8_t)(off + (int64_t)i) : b[i] - (uint8_t)(off + (int64_t)i));
}
} // namespace

TEST_F(Stream, CryptHooksTransformByOffset)
{
    int fd = temp_fd();
    ZVFILE *f = zvfile_fdopen(dup(fd), "w+");
    EXPECT_EQ(zvfile_crypt_open(f, "", "k"), -1);  // no hooks yet
    zvfile_set_crypt_func(crypt_open, crypt_close, crypt_do);
    EXPECT_EQ(zvfile_crypt_open(f, "", "bad"), -1);
    ASSERT_EQ(zvfile_crypt_open(f, "", "k"), 0);
    const char plain[] = "AAAA";
    zvfile_fwrite(plain, 1, 4, f);
    zvfile_fflush(f);
    EXPECT_STREQ(plain, "AAAA");  // the caller's bytes are not touched
    EXPECT_EQ(fd_text(fd), "ABCD");
    zvfile_rewind(f);
    char buf[5] = {};
    zvfile_fread(buf, 1, 4, f);
    EXPECT_STREQ(buf, "AAAA");
    zvfile_fclose(f);
    close(fd);
}

TEST_F(Stream, BadMagicIsFatal)
{
    EXPECT_DEATH(
        {
            ZVFILE *f = zvfile_open_str("x");
            f->magic = 0;
            zvfile_fgetc(f);
        },
        "");
}

TEST_F(Stream, SmallBufferSizeWarns)
{
    LogCapture cap;
    zvfile_set_rw_bsize(1024);
    EXPECT_TRUE(cap.has("bs=1024 error: may too small"));
    ZVFILE *f = zvfile_open_str("0123456789");
    EXPECT_EQ(f->bsize, 1024u);
    zvfile_fclose(f);
    zvfile_set_rw_bsize(ZVFILE_DEF_BSIZE);
}

TEST_F(Stream, FilesByName)
{
    std::string p = dir_ / "f.txt";
    EXPECT_EQ(zvfile_fopen(p.c_str(), "r"), nullptr);  // absent
    ZVFILE *f = zvfile_fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_GT(zvfile_fileno(f), 2);
    zvfile_fputline("one", f);
    EXPECT_EQ(zvfile_fclose(f), 0);
    f = zvfile_fopen(("file://" + p).c_str(), "a");
    ASSERT_NE(f, nullptr);
    zvfile_fputline("two", f);
    EXPECT_EQ(zvfile_ftell(f), 8);
    EXPECT_EQ(zvfile_fclose(f), 0);
    f = zvfile_fopen(p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[32];
    ASSERT_NE(zvfile_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "one\n");
    ASSERT_NE(zvfile_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "two\n");
    EXPECT_EQ(zvfile_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_EQ(zvfile_fwrite("x", 1, 1, f), 0u);  // read-only
    zvfile_fclose(f);
    // Devices of the file layer are reachable by name.
    f = zvfile_fopen("/dev/zero", "rb");
    ASSERT_NE(f, nullptr);
    memset(buf, 1, sizeof buf);
    EXPECT_EQ(zvfile_fread(buf, 1, sizeof buf, f), sizeof buf);
    EXPECT_EQ(buf[0], 0);
    zvfile_fclose(f);
    EXPECT_EQ(zvfile_fileno(zv_stdout), 1);
}

namespace {
std::string g_opened;
uint32_t g_oflags;
void *rec_open(void *, const char *name, uint32_t of, uint32_t *)
{
    g_opened = name;
    g_oflags = of;
    return zvfile_drv_str.open(nullptr, "data", of, nullptr);
}
} // namespace

TEST_F(Stream, GivenDriverGetsThePathAndTheTypeItem)
{
    zvfile_drv drv = zvfile_drv_str;
    drv.open = rec_open;
    ZVFILE *f = zvfile_fopen_drv("/x/y?type=zip&other=1", "r", &drv);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(g_opened, "/x/y?type=zip");
    EXPECT_TRUE(g_oflags & ZVO_TYPE_QUERY);
    EXPECT_EQ(zvfile_fgetc(f), 'd');
    zvfile_fclose(f);
    f = zvfile_fopen_drv("file:///x/z?other=1", "r", &drv);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(g_opened, "/x/z");
    EXPECT_FALSE(g_oflags & ZVO_TYPE_QUERY);
    EXPECT_EQ(g_oflags & 0x700u, 0x600u);  // sharing 48
    zvfile_fclose(f);
}

TEST_F(Stream, CryptKeyFromTheName)
{
    zvfile_set_crypt_func(crypt_open, crypt_close, crypt_do);
    const std::string name = dir_ / "key";
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zvfile_fopen((name + "?key=bad").c_str(), "w"), nullptr);
    ZVFILE *f = zvfile_fopen((name + "?alg=x&key=k").c_str(), "w");
    ASSERT_NE(f, nullptr);
    zvfile_fputs("AAAA", f);
    EXPECT_EQ(zvfile_fclose(f), 0);
    EXPECT_EQ(fd_text(fd), "ABCD");
    close(fd);
}

namespace {
int g_mounts, g_umounts;
std::string g_last_archive, g_last_inner;
void *vol_mount(const char *archive, void *, void *, err_info *err)
{
    g_last_archive = archive;
    if (strstr(archive, "broken")) {
        ERR_SET(err, -1, "bad archive");
        return nullptr;
    }
    g_mounts++;
    return new int(g_mounts);
}
int vol_umount(void *vol)
{
    g_umounts++;
    delete static_cast<int *>(vol);
    return 0;
}
void *vol_open(void *vol, const char *name, uint32_t of, uint32_t *sf)
{
    g_last_inner = name;
    if (strcmp(name, "missing") == 0)
        return nullptr;
    return zvfile_drv_str.open(nullptr, "inside", of, sf);
}
} // namespace

TEST_F(Stream, VolumeHook)
{
    zvfile_drv drv = zvfile_drv_str;
    drv.mount = vol_mount;
    drv.umount = vol_umount;
    drv.open = vol_open;
    zvfile_vfs_set_drv(&drv);

    // An archive part in the name is mounted for the stream's lifetime.
    ZVFILE *f = zvfile_fopen("/data/Pack.ZIP/dir/file.txt", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(g_last_archive, "/data/Pack.ZIP");
    EXPECT_EQ(g_last_inner, "dir/file.txt");
    EXPECT_EQ(zvfile_fgetc(f), 'i');
    zvfile_fclose(f);
    EXPECT_EQ(g_umounts, 1);
    // A failed open inside unmounts again; a failed mount is logged.
    EXPECT_EQ(zvfile_fopen("/a.7z/missing", "r"), nullptr);
    EXPECT_EQ(g_umounts, 2);
    {
        LogCapture cap;
        EXPECT_EQ(zvfile_fopen("/broken.zip/x", "r"), nullptr);
        EXPECT_TRUE(cap.has("mount [/broken.zip] error: bad archive"));
    }

    // Numbered volumes stay mounted when their streams close.
    char idx[4096];
    ASSERT_EQ(zvfile_vfs_mount("/v.zip", idx, nullptr, nullptr), 0);
    EXPECT_STREQ(idx, "0");
    f = zvfile_fopen("0:/f", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(g_last_inner, "/f");
    zvfile_fclose(f);
    EXPECT_EQ(g_umounts, 2);
    {
        LogCapture cap;
        EXPECT_EQ(zvfile_fopen("3:/f", "r"), nullptr);
        EXPECT_TRUE(cap.has("vol_idx=3 > max_vol_count=1"));
    }
    EXPECT_EQ(zvfile_vfs_umount("5"), -1);
    EXPECT_EQ(zvfile_vfs_umount("0"), 0);
    EXPECT_EQ(g_umounts, 3);
    EXPECT_EQ(zvfile_vfs_umount("0"), -1);
    ASSERT_EQ(zvfile_vfs_mount("/w.zip", idx, nullptr, nullptr), 0);
    EXPECT_EQ(zvfile_vfs_umount_all(), 0);
    EXPECT_EQ(g_umounts, 4);
    // Plain names still open through the file driver.
    f = zvfile_fopen("/dev/null", "w");
    ASSERT_NE(f, nullptr);
    zvfile_fclose(f);
}

TEST_F(Stream, ReopenKeepsTheStreamObject)
{
    std::string a = dir_ / "a", b = dir_ / "b";
    ZVFILE *f = zvfile_fopen(a.c_str(), "w");
    ASSERT_NE(f, nullptr);
    zvfile_fputs("first", f);
    EXPECT_EQ(zvfile_freopen(b.c_str(), "w", f), f);
    zvfile_fputs("second", f);
    EXPECT_EQ(zvfile_fclose(f), 0);
    f = zvfile_fopen(a.c_str(), "r");
    char buf[16] = {};
    zvfile_fread(buf, 1, sizeof buf - 1, f);
    EXPECT_STREQ(buf, "first");
    // Reopened for reading: writes are refused now.
    EXPECT_EQ(zvfile_freopen(b.c_str(), "r", f), f);
    EXPECT_EQ(zvfile_fputc('x', f), -1);
    memset(buf, 0, sizeof buf);
    zvfile_fread(buf, 1, sizeof buf - 1, f);
    EXPECT_STREQ(buf, "second");
    EXPECT_EQ(zvfile_freopen(nullptr, "r", f), nullptr);  // closed
}

TEST_F(Stream, StandardStreamFronts)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int saved = dup(1);
    ASSERT_EQ(dup2(p[1], 1), 1);
    zvfile_putchar('<');
    zvfile_puts("line");
    zvfile_printf("%d>", 42);
    zvfile_fflush(zv_stdout);
    dup2(saved, 1);
    close(saved);
    close(p[1]);
    char buf[32] = {};
    EXPECT_EQ(read(p[0], buf, sizeof buf), 9);
    EXPECT_STREQ(buf, "<line\n42>");
    close(p[0]);
}
