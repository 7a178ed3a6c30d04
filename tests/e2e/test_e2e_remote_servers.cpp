// A remote volume through the kernel against servers of other kinds than
// the current one: servers of 1.5.2 and 1.5.3 (short status and listing
// forms, no recovery), a server that refuses with status codes, listings as
// a hostile or foreign server sends them, replies that do not unpack, names
// that the control calls' separated texts cannot carry, and a server that
// is away for a while.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/remote_fixture.h"

namespace e2e {
namespace {

using sdtest::list_line;
using sdtest::listing_reply;
using zvsd_test::srv_request;

// Every name a listing gives ("." and ".." too), with its inode number,
// read to the listing's end; *eno is the errno that ended it (0: its end).
// At most `limit` entries are read.
std::map<std::string, ino_t> read_listing(const std::string &dir, int *eno, size_t limit = 1000)
{
    std::map<std::string, ino_t> out;
    *eno = 0;
    DIR *d = opendir(dir.c_str());
    if (!d) {
        *eno = errno;
        return out;
    }
    for (size_t i = 0; i < limit; i++) {
        errno = 0;
        const dirent *e = readdir(d);
        if (!e) {
            *eno = errno;
            break;
        }
        out[e->d_name] = e->d_ino;
    }
    closedir(d);
    return out;
}

// ---- servers before automatic recovery ----

class E2eOldServer : public E2eRemote, public ::testing::WithParamInterface<const char *> {};

// A server of 1.5.2 sends the short status (no link count, inode number,
// I/O size or blocks) and short listing lines; 1.5.3 the long forms. On
// either, listings show every entry, copies copy, sizes add up, and a path
// keeps its inode number, the one its listing entry gives.
TEST_P(E2eOldServer, ListingsCopiesAndStatusAreSound)
{
    zvsd_test::srv_config c;
    c.ver = GetParam();
    serve(c);
    ASSERT_EQ(mkdir(b("d").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(b("d/f"), sdtest::pattern(10000, 1)));
    ASSERT_TRUE(write_file(b("top"), "top"));
    ASSERT_TRUE(write_file(b("empty"), ""));
    ASSERT_TRUE(mount());

    int eno = 0;
    const auto top = read_listing(mnt_, &eno);
    EXPECT_EQ(eno, 0) << strerror(eno);
    for (const char *n : {"d", "top", "empty"})
        EXPECT_EQ(top.count(n), 1u) << n;

    struct stat st1, st2;
    ASSERT_EQ(lstat(m("d/f").c_str(), &st1), 0) << strerror(errno);
    EXPECT_GT(st1.st_ino, 1u);
    EXPECT_EQ(st1.st_nlink, 1u);
    EXPECT_EQ(st1.st_size, 10000);
    EXPECT_GE(st1.st_blocks, 20);
    EXPECT_LE(st1.st_blocks, 64) << "blocks of the size, not of memory";
    EXPECT_GT(st1.st_blksize, 0);
    ASSERT_EQ(lstat(m("d/f").c_str(), &st2), 0);
    EXPECT_EQ(st2.st_ino, st1.st_ino);
    const auto in_d = read_listing(m("d"), &eno);
    ASSERT_EQ(in_d.count("f"), 1u);
    EXPECT_EQ(in_d.at("f"), st1.st_ino) << "the listing and the status agree";

    // ls -la, cp -r and du as a user would run them.
    const std::string ls = sh_out("ls -la " + mnt_ + "/d");
    EXPECT_EQ(ls.find("total 0"), std::string::npos) << ls;
    EXPECT_EQ(sh("cp -r " + mnt_ + " " + root_ + "/copy"), 0);
    EXPECT_EQ(sh("diff -r " + backing_ + " " + root_ + "/copy"), 0) << "the copy holds everything";
    const std::string du = sh_out("du -sk " + mnt_);
    EXPECT_LT(atoll(du.c_str()), 1000) << du;
    EXPECT_GT(atoll(du.c_str()), 0) << du;
    EXPECT_EQ(srv_->count(8, ZVSD_IOCTL2_START_RECOVERY), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, E2eOldServer, ::testing::Values("1.5.2", "1.5.3"), [](const auto &info) {
    std::string n = info.param;
    for (char &ch : n)
        if (ch == '.')
            ch = '_';
    return "V" + n;
});

// ---- refusals as status codes ----

struct RootCase {
    bool status_codes;
    bool long_name;
    const char *name;
};

void PrintTo(const RootCase &c, std::ostream *os) { *os << c.name; }

class E2eMissingRoot : public E2eRemote, public ::testing::WithParamInterface<RootCase> {};

// A root that does not exist, or whose name is longer than the server
// takes, fails the mount whether the server refuses with an errno or with a
// status code (-102 and the like): status 255 and the reason, nothing mounted.
TEST_P(E2eMissingRoot, FailsTheMount)
{
    zvsd_test::srv_config c;
    c.status_codes = GetParam().status_codes;
    serve(c);
    const std::string path = GetParam().long_name ? "/" + std::string(300, 'n') + "/" : "/missing/";
    const std::string url = "zvp://127.0.0.1:" + std::to_string(srv_->port()) + path + "?read_timeout=1";
    note_mounts_before();
    const int st = run({ZVUE_BIN, "-u", url, "-m", mnt_, "-r", "options=rw", "-d"}, zvue_options(), kStartMs);
    EXPECT_EQ(st, 255);
    EXPECT_NE(read_file(log_).find("source [" + path + "] does not exist"), std::string::npos) << read_file(log_);
    EXPECT_TRUE(mounts_at(mnt_).empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, E2eMissingRoot,
                         ::testing::Values(RootCase{false, false, "Errno"}, RootCase{true, false, "StatusCode"},
                                           RootCase{false, true, "LongNameErrno"},
                                           RootCase{true, true, "LongNameStatusCode"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- hostile listings and replies ----

// Entries the client cannot take (a line that does not parse, an empty
// name, a NUL, a name the kernel refuses, a second "." or "..") are left
// out: the entries around them are listed, the listing ends without an
// error, and the volume goes on.
TEST_F(E2eRemote, ListingEntriesTheKernelCannotTakeAreLeftOut)
{
    serve();
    ASSERT_TRUE(write_file(b("first"), "1"));
    ASSERT_TRUE(write_file(b("last"), "2"));
    ASSERT_TRUE(mount("", 30));
    std::string utf8_765;
    for (int i = 0; i < 255; i++)
        utf8_765 += "\xe6\x97\xa5";
    std::string block = list_line(".") + "\n" + list_line("..") + "\n" + list_line("first") + "\n";
    for (const std::string &bad : {list_line(""), list_line(std::string("na\0me", 5)), list_line(utf8_765),
                                   list_line(std::string(256, 'n')), list_line("a/b"), list_line("../x"),
                                   list_line("/abs"), list_line("."), list_line(".."), std::string("2\t3\tjunk")})
        block += bad + "\n";
    block += list_line("last") + "\n\n";
    srv_->set_reply_hook([block](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 44)
            *root = listing_reply(block);
    });
    int eno = 0;
    const auto got = read_listing(mnt_, &eno);
    EXPECT_EQ(eno, 0) << strerror(eno);
    std::vector<std::string> names;
    for (const auto &kv : got)
        names.push_back(kv.first);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "first", "last"}));
    EXPECT_EQ(sh("find " + mnt_ + " > /dev/null"), 0);
    srv_->set_reply_hook(nullptr);
    // The volume was never lost.
    EXPECT_TRUE(write_file(m("after"), "after"));
    EXPECT_EQ(read_file(b("after")), "after");
    EXPECT_EQ(list_dir(mnt_), (std::vector<std::string>{"after", "first", "last"}));
}

// A server that sends fresh entries for ever: the reader gets EIO at the
// listing's bound instead of reading until it is killed; the volume goes on.
TEST_F(E2eRemote, AListingWithoutEndEndsWithEio)
{
    serve();
    ASSERT_TRUE(mount("", 30));
    // Long link targets make long lines: the bound comes after few entries.
    const std::string target(4000, 't');
    auto next = std::make_shared<uint64_t>(0);
    srv_->set_reply_hook([target, next](const srv_request &r, std::vector<uint8_t> *root) {
        uint64_t len = 0;
        if (r.cmd != 44 || !sdtest::req_u64(r, "len", &len))
            return;
        std::string b; // as much as the block asked for takes
        while (b.size() + 4200 < len)
            b += list_line("e" + std::to_string((*next)++), target) + "\n";
        *root = listing_reply(b);
    });
    int eno = 0;
    const auto got = read_listing(mnt_, &eno, 200000);
    EXPECT_EQ(eno, EIO) << strerror(eno);
    EXPECT_GE(got.size(), ZVSD_LISTING_MAX / 4100);
    EXPECT_LT(got.size(), 200000u);
    srv_->set_reply_hook(nullptr);
    EXPECT_TRUE(write_file(m("after"), "after"));
    EXPECT_EQ(read_file(b("after")), "after");
}

// A read whose reply does not unpack fails with EIO (never EPERM); the file
// and the volume go on.
TEST_F(E2eRemote, AReplyThatDoesNotUnpackIsEio)
{
    serve();
    const std::string data = sdtest::pattern(100000, 4);
    ASSERT_TRUE(write_file(b("f"), data));
    ASSERT_TRUE(mount("", 30));
    const std::string junk(256, '\xff');
    srv_->set_reply_hook([junk](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 29)
            *root = sdtest::reply_maker().u32("len", 4096).u32("flags", 0).bin("data", junk.data(), junk.size()).root();
    });
    const int fd = open(m("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    char buf[4096];
    errno = 0;
    EXPECT_EQ(pread(fd, buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, EIO) << strerror(errno);
    srv_->set_reply_hook(nullptr);
    EXPECT_EQ(pread(fd, buf, sizeof buf, 0), ssize_t(sizeof buf)) << strerror(errno);
    EXPECT_EQ(std::string(buf, sizeof buf), data.substr(0, sizeof buf));
    EXPECT_EQ(close(fd), 0);
    EXPECT_TRUE(same_bytes(read_file(m("f")), data));
}

// ---- names the control calls cannot carry ----

// A name holding a TAB, CR or LF would be split in the separated text of
// its control call: chmod of "victim\t511" would set victim's mode to 0777,
// the rename of "a\tb" would move a to b. Each is refused with EINVAL and
// nothing changes.
TEST_F(E2eRemote, NamesHoldingTabsOrLineEndsAreRefused)
{
    serve();
    ASSERT_TRUE(write_file(b("victim"), "v"));
    ASSERT_TRUE(write_file(b("victim\t511"), "t"));
    ASSERT_EQ(chmod(b("victim").c_str(), 0600), 0);
    ASSERT_TRUE(write_file(b("a"), "a"));
    ASSERT_TRUE(write_file(b("a\tb"), "ab"));
    ASSERT_TRUE(write_file(b("c\nd"), "cd"));
    ASSERT_TRUE(mount());
    struct Case {
        const char *what;
        std::function<int()> call;
    } cases[] = {
        {"chmod", [&] { return chmod(m("victim\t511").c_str(), 0600); }},
        {"chown", [&] { return chown(m("victim\t511").c_str(), 0, 0); }},
        {"rename", [&] { return rename(m("a\tb").c_str(), m("c").c_str()); }},
        {"rename to", [&] { return rename(m("a").c_str(), m("x\ty").c_str()); }},
        {"unlink", [&] { return unlink(m("a\tb").c_str()); }},
        {"unlink LF", [&] { return unlink(m("c\nd").c_str()); }},
        {"truncate", [&] { return truncate(m("a\tb").c_str(), 0); }},
        {"mkdir", [&] { return mkdir(m("n\tm").c_str(), 0755); }},
        {"mkdir CR", [&] { return mkdir(m("n\rm").c_str(), 0755); }},
        {"symlink", [&] { return symlink("t\tu", m("s").c_str()); }},
        {"link", [&] { return link(m("a\tb").c_str(), m("h").c_str()); }},
    };
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what << ": " << strerror(errno);
    }
    struct stat st;
    ASSERT_EQ(stat(b("victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(b("a")), "a");
    EXPECT_EQ(read_file(b("a\tb")), "ab");
    EXPECT_EQ(read_file(b("c\nd")), "cd");
    EXPECT_EQ(list_dir(backing_), (std::vector<std::string>{"a", "a\tb", "c\nd", "victim", "victim\t511"}));
    // Sound names go on.
    EXPECT_EQ(chmod(m("victim").c_str(), 0640), 0) << strerror(errno);
    ASSERT_EQ(stat(b("victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A listing cannot show a name holding a TAB, CR or LF, so the volume makes
// none: a program creating one (open with O_CREAT, exclusive or not,
// creat, mknod of a file) gets EINVAL, and nothing reaches the server. Such
// a name made on the server's side is no name of the volume either: stat,
// open and unlink answer EINVAL alike (stat does not find what the listing
// leaves out, "rm -f" does not take it for missing), and its directory,
// which is not empty, stays.
TEST_F(E2eRemote, NamesAListingCannotShowAreNeitherMadeNorFound)
{
    serve();
    ASSERT_EQ(mkdir(b("d").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(b("d/a\tb"), "ab"));
    ASSERT_TRUE(write_file(b("d/c\nd"), "cd"));
    ASSERT_EQ(mkdir(b("e").c_str(), 0755), 0);
    ASSERT_TRUE(mount());
    const std::string made[] = {"e/x\ty", "e/x\ny", "e/x\ry"};
    struct Create {
        const char *what;
        std::function<int(const std::string &)> call;
    } creates[] = {
        {"open O_CREAT", [](const std::string &p) { return open(p.c_str(), O_CREAT | O_WRONLY, 0644); }},
        {"open O_CREAT|O_EXCL", [](const std::string &p) { return open(p.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644); }},
        {"open O_CREAT|O_TRUNC",
         [](const std::string &p) { return open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600); }},
        {"creat", [](const std::string &p) { return creat(p.c_str(), 0644); }},
        {"mknod", [](const std::string &p) { return mknod(p.c_str(), S_IFREG | 0644, 0); }},
    };
    for (const auto &name : made) {
        for (const auto &c : creates) {
            errno = 0;
            const int fd = c.call(m(name));
            EXPECT_EQ(fd, -1) << c.what;
            EXPECT_EQ(errno, EINVAL) << c.what << ": " << strerror(errno);
            if (fd >= 0)
                close(fd);
        }
    }
    EXPECT_TRUE(list_dir(b("e")).empty());
    for (const auto &h : srv_->history()) {
        const std::string body(h.body.begin(), h.body.end());
        for (const auto &name : made)
            EXPECT_EQ(body.find(name.substr(2)), std::string::npos) << "command " << h.cmd << " carried the name";
    }

    EXPECT_TRUE(list_dir(m("d")).empty()) << "the listing leaves them out";
    for (const char *name : {"d/a\tb", "d/c\nd"}) {
        struct Found {
            const char *what;
            std::function<int()> call;
        } found[] = {
            {"stat", [&] {
                 struct stat st;
                 return stat(m(name).c_str(), &st);
             }},
            {"lstat", [&] {
                 struct stat st;
                 return lstat(m(name).c_str(), &st);
             }},
            {"open", [&] { return open(m(name).c_str(), O_RDONLY); }},
            {"open O_CREAT", [&] { return open(m(name).c_str(), O_CREAT | O_WRONLY, 0644); }},
            {"access", [&] { return access(m(name).c_str(), F_OK); }},
            {"unlink", [&] { return unlink(m(name).c_str()); }},
        };
        for (const auto &c : found) {
            errno = 0;
            const int r = c.call();
            EXPECT_EQ(r, -1) << c.what;
            EXPECT_EQ(errno, EINVAL) << c.what << ": " << strerror(errno);
            if (r >= 0 && strncmp(c.what, "open", 4) == 0)
                close(r);
        }
    }
    errno = 0;
    EXPECT_EQ(rmdir(m("d").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY) << strerror(errno);
    EXPECT_EQ(list_dir(b("d")), (std::vector<std::string>{"a\tb", "c\nd"}));
    EXPECT_EQ(read_file(b("d/a\tb")), "ab");
    // Sound names go on.
    const int fd = open(m("e/x y").c_str(), O_CREAT | O_WRONLY, 0644);
    EXPECT_GE(fd, 0) << strerror(errno);
    if (fd >= 0)
        close(fd);
    EXPECT_EQ(list_dir(b("e")), (std::vector<std::string>{"x y"}));
}

// ---- times the protocol cannot carry ----

// The protocol reads a time whose seconds are 0 as "keep": such an access
// or modification time (touch -d @0, utimensat with 1000 ns, futimens) is
// refused with EINVAL, never reported as set. UTIME_OMIT still keeps.
TEST_F(E2eRemote, ATimeOfSecondsZeroIsRefused)
{
    serve();
    ASSERT_TRUE(write_file(b("f"), "data"));
    ASSERT_TRUE(mount());
    const struct timespec later[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, m("f").c_str(), later, 0), 0) << strerror(errno);
    const struct timespec cases[][2] = {{{0, 0}, {0, 0}}, {{0, UTIME_OMIT}, {0, 1000}}, {{0, 1000}, {1200000000, 0}}};
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(utimensat(AT_FDCWD, m("f").c_str(), c, 0), -1);
        EXPECT_EQ(errno, EINVAL) << strerror(errno);
    }
    const int fd = open(m("f").c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    errno = 0;
    EXPECT_EQ(futimens(fd, cases[0]), -1);
    EXPECT_EQ(errno, EINVAL) << strerror(errno);
    EXPECT_EQ(close(fd), 0);
    EXPECT_NE(sh("touch -d @0 " + m("f") + " 2>/dev/null"), 0);
    struct stat st;
    ASSERT_EQ(stat(b("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    // One side kept, the other set: as asked.
    const struct timespec one[2] = {{0, UTIME_OMIT}, {1300000000, 7}};
    ASSERT_EQ(utimensat(AT_FDCWD, m("f").c_str(), one, 0), 0) << strerror(errno);
    ASSERT_EQ(stat(b("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);
}

// ---- a server away for a while ----

// With nothing open, operations while the server is away fail with EIO,
// and the first one after it is back connects anew: the mount lives on.
TEST_F(E2eRemote, ServerAwayWithNothingOpenTheMountLivesOn)
{
    serve();
    ASSERT_TRUE(write_file(b("f"), "f"));
    ASSERT_TRUE(mount());
    EXPECT_EQ(list_dir(mnt_), (std::vector<std::string>{"f"}));
    restart(false);
    int eno = 0;
    read_listing(mnt_, &eno);
    EXPECT_EQ(eno, EIO) << strerror(eno);
    read_listing(mnt_, &eno);
    EXPECT_EQ(eno, EIO) << strerror(eno);
    restart(true);
    const auto got = read_listing(mnt_, &eno);
    EXPECT_EQ(eno, 0) << strerror(eno);
    EXPECT_EQ(got.count("f"), 1u);
    EXPECT_TRUE(write_file(m("after"), "after"));
    EXPECT_EQ(read_file(b("after")), "after");
    EXPECT_TRUE(mounted());
    EXPECT_TRUE(process_alive(pid_));
}

} // namespace
} // namespace e2e
