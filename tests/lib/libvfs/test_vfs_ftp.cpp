// The FTP volume driver through the virtual file system's calls: against a
// scripted server for the dialogues and the faults (stalls, late replies,
// cut listings, refusals, foreign PASV hosts, 3 GiB sizes, connection
// limits), and against python3-pyftpdlib for the round trips.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ftp_fake.h"
#include "liblog/liblog.h"
#include "libpal/os/os_file.h"
#include "libvfs/ftp/vfs_ftp.h"
#include "libvfs/libvfs.h"
#include "support/env_var.h"
#include "support/ftp_peer.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"

namespace {

// Reads len bytes at off through the handle (the kernel's way: real offsets).
std::string read_at(vfs_handle *h, int64_t off, size_t len)
{
    std::string out(len, '\0');
    const ssize_t r = vfs_read(h, &out[0], len, off);
    if (r < 0)
        return "<error " + std::to_string(vfs_get_errno(h)) + ">";
    out.resize(static_cast<size_t>(r));
    return out;
}

// Reads the whole file in pieces of `piece`, as cat does.
std::string read_all(vfs_handle *h, size_t piece)
{
    std::string all;
    for (;;) {
        std::string part = read_at(h, static_cast<int64_t>(all.size()), piece);
        if (part.rfind("<error", 0) == 0)
            return part;
        if (part.empty())
            return all;
        all += part;
    }
}

std::vector<std::string> names_of(vfs_ctx *m, const std::string &dir, std::map<std::string, uint64_t> *sizes = nullptr)
{
    std::vector<std::string> out;
    vfs_handle *d = vfs_opendir(m, dir.c_str());
    if (!d)
        return {"<opendir failed " + std::to_string(vfs_get_errno(m)) + ">"};
    while (pl_dir_entry *e = vfs_readdir(d)) {
        out.push_back(e->name);
        if (sizes)
            (*sizes)[e->name] = e->st.kind == PL_KIND_DIR ? UINT64_MAX : e->st.size;
    }
    vfs_closedir(d);
    return out;
}

// An upload the server takes whole and then refuses in its final reply, as
// a full disk does: true (answered).
bool quota_exceeded(ftpfake::Conn &c)
{
    c.send("150 go\r\n");
    if (c.accept_data())
        c.read_data();
    c.close_data();
    c.send("552 Quota exceeded.\r\n");
    return true;
}

class FtpDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(libvfs_init(), 0);
        srv.files["/a.txt"] = "hello\n";
        srv.files["/dir/b.bin"] = pattern(3 << 20, 1);
        srv.dirs.insert("/dir");
    }
    void TearDown() override
    {
        ftp_set_clock(nullptr);
        for (vfs_ctx *m : mounts)
            vfs_umount(m);
        libvfs_exit();
        srv.stop();
    }
    vfs_ctx *mount(const std::string &url, err_info *e = nullptr)
    {
        err_info local{};
        vfs_ctx *m = vfs_mount(url.c_str(), e ? e : &local);
        if (m)
            mounts.push_back(m);
        return m;
    }
    vfs_ctx *start_and_mount()
    {
        if (!srv.start())
            return nullptr;
        return mount(srv.url());
    }

    ftpfake::Server srv;
    std::vector<vfs_ctx *> mounts;
};

// ---- mount dialogues ----

TEST_F(FtpDriver, MountDialogues)
{
    struct Case {
        const char *what;
        std::string user_reply, pass_reply, syst_reply, feat_reply, mlst_reply;
        bool ok;
        const char *error;  // in the mount's error text
    } cases[] = {
        {"usual", "", "", "", "", "", true, ""},
        {"no password needed (USER 230)", "230 welcome\r\n", "", "", "", "", true, ""},
        {"no FEAT", "", "", "", "500 FEAT not understood\r\n", "", true, ""},
        {"multi-line FEAT with code lines inside",
         "", "", "", "211-Features:\r\n211-more\r\n200 ok inside\r\n MLST type*;\r\n211 End\r\n", "", true, ""},
        {"wrong password", "", "530 Login incorrect.\r\n", "", "", "", false, "login refused: 530 Login incorrect."},
        {"user refused", "530 not you\r\n", "", "", "", "", false, "login refused: 530 not you"},
        {"no SYST", "", "", "500 what\r\n", "", "", false, "SYST: 500 what"},
        {"no MLST (vsftpd)", "", "", "", "", "500 Unknown command.\r\n", false, "has no MLST and MLSD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ftpfake::Server s;
        s.on = [&](ftpfake::Conn &conn, const std::string &cmd, const std::string &) {
            const std::string *r = cmd == "USER" ? &c.user_reply
                                    : cmd == "PASS" ? &c.pass_reply
                                    : cmd == "SYST" ? &c.syst_reply
                                    : cmd == "FEAT" ? &c.feat_reply
                                    : cmd == "MLST" ? &c.mlst_reply
                                                    : nullptr;
            if (!r || r->empty())
                return false;
            conn.send(*r);
            return true;
        };
        ASSERT_TRUE(s.start());
        err_info e{};
        vfs_ctx *m = mount(s.url("zv:pw-s3cret@"), &e);
        EXPECT_EQ(m != nullptr, c.ok) << err_msg(&e);
        if (!c.ok) {
            EXPECT_NE(std::string(err_msg(&e)).find(c.error), std::string::npos) << err_msg(&e);
            EXPECT_EQ(std::string(err_msg(&e)).find("pw-s3cret"), std::string::npos);
        }
        const auto cmds = s.commands();
        if (c.user_reply.rfind("230", 0) == 0) {
            EXPECT_EQ(s.count("PASS"), 0);
        }
        if (c.ok) {
            EXPECT_EQ(cmds.at(0), "USER zv");
        }
        s.stop();
    }
}

TEST_F(FtpDriver, AnonymousLoginAndUrlParts)
{
    srv.dirs.insert("/pub");
    srv.dirs.insert("/pub/a b");
    srv.files["/pub/a b/x.txt"] = "x";
    srv.on = [](ftpfake::Conn &c, const std::string &cmd, const std::string &) {
        if (cmd != "PWD")
            return false;
        c.send("257 \"/pub\" is your home\r\n");
        return true;
    };
    ASSERT_TRUE(srv.start());
    // No user: "anonymous" with a password of e-mail form; the path below
    // the login directory, percent-decoded.
    err_info e{};
    vfs_ctx *m = mount(srv.url("", "/a%20b"), &e);
    ASSERT_NE(m, nullptr) << err_msg(&e) << " " << ::testing::PrintToString(srv.commands());
    EXPECT_EQ(srv.commands().at(0), "USER anonymous");
    EXPECT_EQ(srv.commands().at(1), "PASS zvue@localhost");
    EXPECT_EQ(names_of(m, "/"), (std::vector<std::string>{".", "..", "x.txt"}));
    // A user without password gets the same password.
    ASSERT_NE(mount(srv.url("guest@", "/")), nullptr);
    EXPECT_EQ(srv.count("PASS zvue@localhost"), 2);
}

// ---- reads ----

TEST_F(FtpDriver, SequentialReadsContinueOneTransfer)
{
    // Without the read-ahead window the driver sees the reads as the kernel
    // sends them.
    ASSERT_TRUE(srv.start());
    vfs_ctx *m = mount(srv.url() + "?rcache_size=0");
    ASSERT_NE(m, nullptr);
    const std::string want = srv.file("/dir/b.bin");
    vfs_handle *h = vfs_open(m, "/dir/b.bin", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    pl_stat_rec st;
    ASSERT_EQ(vfs_fstat(h, &st), 0);
    EXPECT_EQ(st.size, want.size());
    EXPECT_EQ(read_all(h, 131072), want);
    EXPECT_EQ(srv.count("RETR"), 1);
    EXPECT_EQ(srv.count("REST"), 0);
    // Elsewhere: the transfer restarts there (tail, a seek back).
    EXPECT_EQ(read_at(h, 100, 5000), want.substr(100, 5000));
    EXPECT_EQ(srv.count("REST 100"), 1);
    EXPECT_EQ(read_at(h, 5100, 7), want.substr(5100, 7));  // continues
    EXPECT_EQ(read_at(h, 5107 + 300000, 10), want.substr(5107 + 300000, 10));  // a little ahead: read on
    EXPECT_EQ(srv.count("RETR"), 2);
    EXPECT_EQ(read_at(h, static_cast<int64_t>(want.size()) - 3, 100), want.substr(want.size() - 3));
    EXPECT_EQ(read_at(h, static_cast<int64_t>(want.size()) + 5, 100), "");
    EXPECT_EQ(vfs_close(h), 0);
    // The "?offset=" item of the path starts a download there.
    h = vfs_open(m, "/dir/b.bin?offset=1000", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vfs_file_read_imp(h, nullptr, 0), 0);
    std::string got(10, '\0');
    EXPECT_EQ(vfs_file_read_imp(h, &got[0], 10), 10);
    EXPECT_EQ(got, want.substr(1000, 10));
    EXPECT_EQ(srv.count("REST 1000"), 1);
    EXPECT_EQ(vfs_close(h), 0);
    // An offset that is no plain number is refused before anything is
    // sent; "-5" taken as a start would shift every byte read.
    const int retr = srv.count("RETR");
    for (const char *bad : {"?offset=-5", "?offset=x", "?offset=", "?offset=5x", "?offset=99999999999999999999"}) {
        EXPECT_EQ(vfs_open(m, ("/dir/b.bin" + std::string(bad)).c_str(), OS_PF_READ), nullptr) << bad;
        EXPECT_EQ(vfs_get_errno(m), EINVAL) << bad;
    }
    EXPECT_EQ(srv.count("RETR"), retr);
}

TEST_F(FtpDriver, StalledOrCutDownloadIsAnError)
{
    struct Case {
        const char *what;
        std::function<void(ftpfake::Conn &)> serve;
    } cases[] = {
        // Some bytes, then nothing: the time-out is an error, never an end.
        {"stall", [](ftpfake::Conn &c) { ftpfake::Conn::send_all(c.data_fd, std::string(1000, 'x')); c.read_data(8000); }},
        // The data connection closed without the final 226.
        {"426", [](ftpfake::Conn &c) {
             ftpfake::Conn::send_all(c.data_fd, std::string(1000, 'x'));
             c.close_data();
             c.send("426 Connection closed; transfer aborted.\r\n");
         }},
        // The server went away.
        {"gone", [](ftpfake::Conn &c) {
             ftpfake::Conn::send_all(c.data_fd, std::string(1000, 'x'));
             c.close_data();
             shutdown(c.fd, SHUT_RDWR);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ftpfake::Server s;
        s.files["/f"] = std::string(5000, 'y');
        s.on = [&](ftpfake::Conn &conn, const std::string &cmd, const std::string &) {
            if (cmd != "RETR")
                return false;
            conn.send("150 here\r\n");
            if (conn.accept_data())
                c.serve(conn);
            return true;
        };
        ASSERT_TRUE(s.start());
        err_info e{};
        vfs_ctx *m = mount(s.url(), &e);
        ASSERT_NE(m, nullptr) << err_msg(&e);
        vfs_handle *h = vfs_open(m, "/f", OS_PF_READ);
        ASSERT_NE(h, nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        std::string buf(65536, '\0');
        EXPECT_EQ(vfs_read(h, &buf[0], buf.size(), 0), -1);
        EXPECT_EQ(vfs_get_errno(m), EIO);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        // The volume goes on, on a connection in step.
        pl_stat_rec st;
        EXPECT_EQ(vfs_lstat(m, "/f", &st), 0);
        EXPECT_EQ(st.size, 5000u);
        vfs_close(h);
        s.stop();
    }
}

// The clock of the driver's bounds: a second (or ten) per look, so that the
// bounds of a whole pass while a server sends a little now and then.
std::atomic<int64_t> g_fake_ms{1};
std::atomic<int64_t> g_fake_step{1000};
int64_t fake_clock()
{
    return g_fake_ms.fetch_add(g_fake_step.load()) + g_fake_step.load();
}

// Sends text on fd every 20 ms until the peer or the server is gone.
void trickle(ftpfake::Conn &c, int fd, const std::string &text)
{
    while (!c.srv->stop_.load() && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) > 0)
        c.pause(20);
}

// A server that never stops sending a reply, a download or a listing, each
// piece well within the read time-out: the call fails once its whole is
// overdue, and the volume goes on.
TEST_F(FtpDriver, TricklingServersAreCutOff)
{
    srv.files["/slow.bin"] = std::string(100000, 'y');
    srv.dirs.insert("/slow");
    std::atomic<bool> slow_reply{false};
    srv.on = [&](ftpfake::Conn &c, const std::string &cmd, const std::string &arg) {
        if (cmd == "MLST" && arg == "/a.txt" && slow_reply) {
            c.send("250-Listing /a.txt\r\n");
            trickle(c, c.fd, "250-more\r\n");
            return true;
        }
        if (cmd == "RETR" && arg == "/slow.bin") {
            c.send("150 here\r\n");
            if (c.accept_data())
                trickle(c, c.data_fd, "y");
            c.close_data();
            return true;
        }
        if (cmd == "MLSD" && c.cwd == "/slow") {
            c.send("150 listing\r\n");
            if (c.accept_data())
                trickle(c, c.data_fd, "type=file;size=1; f\r\n");
            c.close_data();
            return true;
        }
        return false;
    };
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    ftp_set_clock(fake_clock);
    struct Case {
        const char *what;
        int64_t step;
        std::function<bool()> fails;
    } cases[] = {
        {"reply", 1000, [&] { pl_stat_rec st; return vfs_lstat(m, "/a.txt", &st) == -1; }},
        {"download", 1000,
         [&] {
             vfs_handle *h = vfs_open(m, "/slow.bin", OS_PF_READ);
             if (!h)
                 return false;
             std::string buf(65536, '\0');
             const bool failed = vfs_read(h, &buf[0], buf.size(), 0) == -1;
             vfs_close(h);
             return failed;
         }},
        {"listing", 10000, [&] { return vfs_opendir(m, "/slow") == nullptr; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        slow_reply = c.step == 1000 && std::string(c.what) == "reply";
        g_fake_step = c.step;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(vfs_get_errno(m), EIO) << vfs_get_last_error_str(m);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
        slow_reply = false;
        pl_stat_rec st;
        EXPECT_EQ(vfs_lstat(m, "/a.txt", &st), 0) << vfs_get_last_error_str(m);
        EXPECT_EQ(st.size, 6u);
    }
    ftp_set_clock(nullptr);
}

TEST_F(FtpDriver, LateReplyIsNeverTakenForTheNext)
{
    srv.files["/slow"] = "12345";
    srv.on = [](ftpfake::Conn &c, const std::string &cmd, const std::string &arg) {
        if (cmd != "MLST" || arg != "/slow")
            return false;
        // Well beyond the 2 s time-out, so that a loaded machine cannot
        // make the late reply an early one.
        c.pause(8000);
        c.send("250-Listing\r\n type=file;size=99999; /slow\r\n250 End\r\n");
        return true;
    };
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    pl_stat_rec st;
    EXPECT_EQ(vfs_lstat(m, "/slow", &st), -1);
    EXPECT_EQ(vfs_get_errno(m), EIO);
    EXPECT_NE(std::string(vfs_get_last_error_str(m)).find("MLST: no reply in time"), std::string::npos);
    // The next status is a.txt's own, whenever the late reply arrives.
    ASSERT_EQ(vfs_lstat(m, "/a.txt", &st), 0);
    EXPECT_EQ(st.size, 6u);
    ASSERT_EQ(vfs_lstat(m, "/a.txt", &st), 0);
    EXPECT_EQ(st.size, 6u);
}

TEST_F(FtpDriver, PassiveHostOfTheReplyIsNotTrusted)
{
    // The reply names another host; the data connection goes to the control
    // connection's peer, as curl and lftp do.
    srv.pasv_host = "10,255,255,1";
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    vfs_handle *h = vfs_open(m, "/a.txt", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(read_all(h, 4096), "hello\n");
    vfs_close(h);
}

TEST_F(FtpDriver, SizesOfThreeGigabytes)
{
    srv.sizes["/dir/big.iso"] = 3221225472ull;
    srv.files["/dir/big.iso"] = "start";
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    std::map<std::string, uint64_t> sizes;
    names_of(m, "/dir", &sizes);
    EXPECT_EQ(sizes["big.iso"], 3221225472ull);
    pl_stat_rec st;
    ASSERT_EQ(vfs_lstat(m, "/dir/big.iso", &st), 0);
    EXPECT_EQ(st.size, 3221225472ull);
    EXPECT_EQ(st.mtime.sec, 1704164645);
    EXPECT_EQ(st.mtime.nsec, 500000000u);
    vfs_handle *h = vfs_open(m, "/dir/big.iso", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vfs_get_fsize(h), 3221225472ll);
    vfs_close(h);
}

// A SIZE reply that holds no number leaves the size unknown: the download
// ends where the server ends it, not at a 0 read from junk.
TEST_F(FtpDriver, ASizeReplyWithoutANumberIsNoSize)
{
    srv.on = [](ftpfake::Conn &c, const std::string &cmd, const std::string &) {
        if (cmd != "SIZE")
            return false;
        c.send("213 unknown\r\n");
        return true;
    };
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    vfs_handle *h = vfs_open(m, "/a.txt", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(read_all(h, 4096), "hello\n");
    vfs_close(h);
}

// The size is taken from a SIZE reply only when the reply is that number
// (white space may follow it), never as 0 read from a number with words
// after it.
TEST_F(FtpDriver, SizeRepliesGiveTheSizeOnlyAsAPlainNumber)
{
    struct Case {
        const char *reply; // after "213 "
        int64_t size;      // the open file's size; -1 unknown
    } cases[] = {
        {"6", 6},        {"3", 3},  {"3 \t ", 3}, {"000000000000000003", 3}, {"6 bytes", -1},
        {"3 bytes", -1}, {"-3", -1}, {"+3", -1},   {"", -1},                  {"3x", -1},
        {" 3", -1},      {"0000000000000000003", -1},
    };
    std::map<std::string, std::string> replies;
    for (size_t i = 0; i < std::size(cases); i++) {
        const std::string path = "/s" + std::to_string(i);
        srv.files[path] = "hello\n";
        replies[path] = std::string("213 ") + cases[i].reply + "\r\n";
    }
    srv.on = [&replies](ftpfake::Conn &c, const std::string &cmd, const std::string &arg) {
        if (cmd != "SIZE" || !replies.count(arg))
            return false;
        c.send(replies.at(arg));
        return true;
    };
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].reply);
        vfs_handle *h = vfs_open(m, ("/s" + std::to_string(i)).c_str(), OS_PF_READ);
        ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
        EXPECT_EQ(vfs_get_fsize(h), cases[i].size);
        if (cases[i].size != 3)
            EXPECT_EQ(read_all(h, 4096), "hello\n");
        vfs_close(h);
    }
}

// ---- listings ----

TEST_F(FtpDriver, ListingsEndAtTheirFinalReply)
{
    std::string listing = "type=cdir; /dir\r\ntype=pdir; /\r\n";
    for (int i = 0; i < 5; i++)
        listing += "type=file;size=" + std::to_string(i) + "; f" + std::to_string(i) + "\r\n";
    // Lines the driver leaves out: no type, a file without size, a name the
    // kernel cannot take, the server's "." and ".." (the listing has its
    // own, first).
    listing += "size=3; notype\r\ntype=file; nosize\r\ntype=file;size=1; a/b\r\ntype=dir; .\r\ntype=dir; ..\r\n";
    listing += "Type=Dir;Modify=20240102030405; sub dir\r\ntype=file;size=7; blank name \xc3\xbc.txt";
    int mode = 0;  // 0 slow but whole, 1 cut
    srv.on = [&](ftpfake::Conn &c, const std::string &cmd, const std::string &) {
        if (cmd != "MLSD")
            return false;
        c.send("150 listing\r\n");
        if (!c.accept_data())
            return true;
        // Longer than the 2 s time-out as a whole, in pieces well within it.
        const size_t piece = listing.size() / 10 + 1;
        for (size_t i = 0; i < listing.size(); i += piece) {
            ftpfake::Conn::send_all(c.data_fd, listing.substr(i, piece));
            c.pause(300);
            if (mode == 1)
                break;
        }
        c.close_data();
        c.send(mode == 0 ? "226 done\r\n" : "451 listing aborted\r\n");
        return true;
    };
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    std::map<std::string, uint64_t> sizes;
    const auto names = names_of(m, "/dir", &sizes);
    const std::vector<std::string> want = {".",  "..", "f0",      "f1", "f2",
                                           "f3", "f4", "sub dir", "blank name \xc3\xbc.txt"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(sizes["."], UINT64_MAX);
    EXPECT_EQ(sizes[".."], UINT64_MAX);
    EXPECT_EQ(sizes["f4"], 4u);
    EXPECT_EQ(sizes["sub dir"], UINT64_MAX);
    EXPECT_EQ(sizes["blank name \xc3\xbc.txt"], 7u);
    // A listing the server did not finish is no listing.
    mode = 1;
    EXPECT_EQ(vfs_opendir(m, "/dir"), nullptr);
    EXPECT_EQ(vfs_get_errno(m), EIO);
    EXPECT_NE(std::string(vfs_get_last_error_str(m)).find("451 listing aborted"), std::string::npos);
    // Missing: ENOENT.
    EXPECT_EQ(vfs_opendir(m, "/nothere"), nullptr);
    EXPECT_EQ(vfs_get_errno(m), ENOENT);
}

// The driver's clock in steps of 1.5 s, one step a look.
std::atomic<int64_t> g_looks{0};
int64_t looks_clock()
{
    return g_looks.fetch_add(1) * 1500;
}

// True once the peer closed the connection (it sends nothing on it).
bool closed_by_peer(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// The mount serves one request at a time, so a listing holds every other
// request while it is read. A server that sends one line at a time, each
// 1.5 s after the last (well within the silence limit), is cut off once the
// listing has taken FTP_LISTING_MS, long before its end; the mount goes on.
TEST_F(FtpDriver, ASlowListingIsCutOffAtItsBound)
{
    srv.dirs.insert("/slow");
    std::atomic<int> sent{0};
    srv.on = [&](ftpfake::Conn &c, const std::string &cmd, const std::string &) {
        if (cmd != "MLSD" || c.cwd != "/slow")
            return false;
        c.send("150 listing\r\n");
        if (c.accept_data()) {
            // A line for each look of the driver at its clock: it looks
            // before each wait for data.
            int64_t need = g_looks.load() + 1;
            for (int i = 0; i < 60; i++, need++) {
                wait_for([&] { return g_looks.load() >= need || closed_by_peer(c.data_fd) || c.srv->stop_; }, 20000);
                if (g_looks.load() < need)
                    break;
                ftpfake::Conn::send_all(c.data_fd, "type=file;size=1; f" + std::to_string(i) + "\r\n");
                sent++;
            }
        }
        c.close_data();
        c.send("226 done\r\n");
        return true;
    };
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    g_looks = 1;
    ftp_set_clock(looks_clock);
    EXPECT_EQ(vfs_opendir(m, "/slow"), nullptr);
    ftp_set_clock(nullptr);
    EXPECT_EQ(vfs_get_errno(m), EIO) << vfs_get_last_error_str(m);
    EXPECT_NE(std::string(vfs_get_last_error_str(m)).find("MLSD /slow"), std::string::npos)
        << vfs_get_last_error_str(m);
    // Cut at about FTP_LISTING_MS of the clock, not at the listing's end.
    EXPECT_LE(sent.load(), FTP_LISTING_MS / 1500 + 2);
    pl_stat_rec st;
    EXPECT_EQ(vfs_lstat(m, "/a.txt", &st), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(names_of(m, "/dir").size(), 3u);
}

// Links on the server, as servers show them: with their target (as a path
// inside the volume, a link; outside it, what the server follows it to), or
// without one (pure-ftpd's "slink:", proftpd's "symlink": what the server
// follows them to, a file SIZE measures or a directory CWD enters; one that
// leads nowhere is left out). A server that gives a link's own length for
// the file it follows to (proftpd's MLST) never sets a file's size.
TEST_F(FtpDriver, LinksAsLinksOrAsWhatTheServerFollowsThemTo)
{
    const std::string big = pattern(1 << 20, 2);
    srv.files["/t/big"] = big;
    srv.files["/other.txt"] = "outside\n";
    srv.dirs.insert("/t");
    srv.dirs.insert("/t/d");
    srv.files["/t/d/in.txt"] = "in";
    struct Entry {
        const char *name;
        std::string facts;    // MLSD's
        std::string mlst;     // MLST's
        const char *follows;  // what SIZE, CWD and RETR reach ("": nothing)
    };
    const std::vector<Entry> entries = {
        {"labs", "type=OS.unix=slink:/t/big;size=6;", "type=OS.unix=slink:/t/big;size=6;", "/t/big"},
        {"lrel", "type=OS.unix=slink:d/../big;size=9;", "type=OS.unix=slink:d/../big;size=9;", "/t/big"},
        {"lout", "type=OS.unix=slink:../other.txt;size=12;", "type=OS.unix=slink:../other.txt;size=12;",
         "/other.txt"},
        {"lnone", "type=OS.unix=slink:;size=3;", "type=OS.unix=slink:;size=3;", "/t/big"},
        {"ldir", "type=OS.unix=slink:;size=1;", "type=OS.unix=slink:;size=1;", "/t/d"},
        {"ldang", "type=OS.unix=slink:;size=7;", "type=OS.unix=slink:;size=7;", ""},
        {"lpro", "type=OS.unix=symlink;size=3;UNIX.mode=0777;", "type=file;size=3;UNIX.mode=0777;", "/t/big"},
    };
    auto entry = [&](const std::string &path) -> const Entry * {
        for (const auto &e : entries)
            if (path == std::string("/t/") + e.name)
                return &e;
        return nullptr;
    };
    srv.on = [&](ftpfake::Conn &c, const std::string &cmd, const std::string &arg) {
        if (cmd == "MLSD" && c.cwd == "/t") {
            std::string listing = "type=cdir; /t\r\ntype=dir; d\r\ntype=file;size=" + std::to_string(big.size()) +
                                  "; big\r\n";
            for (const auto &e : entries)
                listing += e.facts + " " + e.name + "\r\n";
            c.send("150 listing\r\n");
            if (c.accept_data())
                ftpfake::Conn::send_all(c.data_fd, listing);
            c.close_data();
            c.send("226 done\r\n");
            return true;
        }
        const Entry *e = entry(arg);
        if (!e)
            return false;
        const std::string to = e->follows;
        if (cmd == "MLST") {
            c.send("250-Listing\r\n " + e->mlst + " " + arg + "\r\n250 End\r\n");
        } else if (cmd == "SIZE") {
            c.send(srv.files.count(to) ? "213 " + std::to_string(srv.file(to).size()) + "\r\n"
                                       : std::string("550 not a plain file\r\n"));
        } else if (cmd == "CWD") {
            c.send(srv.dirs.count(to) ? "250 ok\r\n" : "550 no such directory\r\n");
        } else if (cmd == "RETR" && srv.files.count(to)) {
            c.send("150 here\r\n");
            if (c.accept_data())
                ftpfake::Conn::send_all(c.data_fd, srv.file(to));
            c.close_data();
            c.send("226 done\r\n");
        } else {
            c.send("550 no\r\n");
        }
        return true;
    };
    ASSERT_TRUE(srv.start());
    vfs_ctx *m = mount(srv.url("u:p@", "/t"));
    ASSERT_NE(m, nullptr);
    // What the listing and the status show alike: kind, size, target.
    struct Want {
        const char *name;
        const char *kind;  // "f", "d", "l"
        uint64_t size;
        const char *link;
    } want[] = {
        {"big", "f", big.size(), ""},       {"d", "d", 0, ""},         {"labs", "l", 3, "big"},
        {"lrel", "l", 3, "big"},            {"lout", "f", 8, ""},      {"lnone", "f", big.size(), ""},
        {"ldir", "d", 0, ""},               {"lpro", "f", big.size(), ""},
    };
    auto kind_of = [](const pl_stat_rec &st) {
        return (st.kind & PL_KIND_LINK) ? "l" : (st.kind & 0xff) == PL_KIND_DIR ? "d" : "f";
    };
    std::map<std::string, std::string> listed;
    vfs_handle *d = vfs_opendir(m, "/");
    ASSERT_NE(d, nullptr) << vfs_get_last_error_str(m);
    while (pl_dir_entry *e = vfs_readdir(d)) {
        listed[e->name] = std::string(kind_of(e->st)) + " " + std::to_string(e->st.size) + " " + e->link;
        if (e->st.kind & PL_KIND_LINK)
            EXPECT_TRUE(S_ISLNK(e->st.mode)) << e->name;
    }
    vfs_closedir(d);
    std::map<std::string, std::string> expect = {{".", "d 0 "}, {"..", "d 0 "}};
    for (const auto &w : want)
        expect[w.name] = std::string(w.kind) + " " + std::to_string(w.size) + " " + w.link;
    EXPECT_EQ(listed, expect);
    for (const auto &w : want) {
        SCOPED_TRACE(w.name);
        pl_stat_rec st;
        ASSERT_EQ(vfs_lstat(m, (std::string("/") + w.name).c_str(), &st), 0) << vfs_get_last_error_str(m);
        EXPECT_STREQ(kind_of(st), w.kind);
        EXPECT_EQ(st.size, w.size);
        char target[64] = "";
        const int n = vfs_readlink(m, (std::string("/") + w.name).c_str(), target, sizeof target);
        if (*w.link) {
            EXPECT_EQ(n, static_cast<int>(strlen(w.link)));
            EXPECT_STREQ(target, w.link);
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(vfs_get_errno(m), EINVAL);
        }
    }
    pl_stat_rec st;
    EXPECT_EQ(vfs_lstat(m, "/ldang", &st), -1);
    EXPECT_EQ(vfs_get_errno(m), ENOENT);
    // A file reached through a link reads whole.
    vfs_handle *h = vfs_open(m, "/lpro", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(read_all(h, 131072) == big);
    vfs_close(h);
}

// ---- uploads ----

TEST_F(FtpDriver, UploadIsCompleteWhenFlushReturns)
{
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    const std::string data = pattern(1 << 20, 7);
    vfs_handle *h = vfs_open(m, "/new.bin", OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(srv.count("STOR /new.bin"), 1);  // the name is there at once
    pl_stat_rec st;
    ASSERT_EQ(vfs_lstat(m, "/new.bin", &st), 0);
    for (size_t off = 0; off < data.size(); off += 131072)
        ASSERT_EQ(vfs_write(h, data.data() + off, 131072, static_cast<int64_t>(off)), 131072);
    ASSERT_EQ(vfs_lstat(m, "/new.bin", &st), 0);
    EXPECT_EQ(st.size, data.size());  // what the upload makes, not what the server shows yet
    ASSERT_EQ(vfs_fioctl_104(h), 0);
    EXPECT_EQ(srv.file("/new.bin"), data);
    // Writing on after a flush appends.
    ASSERT_EQ(vfs_write(h, "tail", 4, static_cast<int64_t>(data.size())), 4);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(srv.file("/new.bin"), data + "tail");
    EXPECT_EQ(srv.count("APPE /new.bin"), 1);
}

TEST_F(FtpDriver, RefusedUploadReachesTheWriterAndTouchesNothing)
{
    srv.files["/keep.txt"] = "precious";
    srv.files["/full.txt"] = "old";
    srv.on = [](ftpfake::Conn &c, const std::string &cmd, const std::string &arg) {
        if (cmd == "STOR" && arg == "/keep.txt") {
            c.send("553 Permission denied.\r\n");
            return true;
        }
        if (cmd == "STOR" && arg == "/full.txt")
            return quota_exceeded(c);
        return false;
    };
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    // O_TRUNC of an existing file: the kernel opens, then truncates; nothing
    // is sent until the data comes, and a refusal leaves the file as it was.
    vfs_handle *h = vfs_open(m, "/keep.txt", OS_PF_WRITE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(vfs_truncate(m, "/keep.txt", 0), 0);
    pl_stat_rec st;
    ASSERT_EQ(vfs_lstat(m, "/keep.txt", &st), 0);
    EXPECT_EQ(st.size, 0u);
    EXPECT_EQ(srv.count("STOR"), 0);
    EXPECT_EQ(vfs_write(h, "new", 3, 0), -1);
    EXPECT_EQ(vfs_get_errno(m), EACCES);
    vfs_close(h);
    EXPECT_EQ(srv.file("/keep.txt"), "precious");
    // A refusal in the final reply reaches the flush (close(2)).
    h = vfs_open(m, "/full.txt", OS_PF_WRITE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(vfs_truncate(m, "/full.txt", 0), 0);
    ASSERT_EQ(vfs_write(h, "data", 4, 0), 4);
    EXPECT_EQ(vfs_fioctl_104(h), -1);
    EXPECT_EQ(vfs_get_errno(m), ENOSPC);
    EXPECT_NE(std::string(vfs_get_last_error_str(m)).find("552 Quota exceeded."), std::string::npos);
    vfs_close(h);
}

TEST_F(FtpDriver, WritesInOrderFromZeroOrAtTheEnd)
{
    srv.files["/log.txt"] = "0123456789";
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    // Into the middle of an existing file, or at 0 without emptying it:
    // refused, nothing sent, the file untouched.
    vfs_handle *h = vfs_open(m, "/log.txt", OS_PF_WRITE);
    ASSERT_NE(h, nullptr);
    for (int64_t off : {0, 5, 11}) {
        EXPECT_EQ(vfs_write(h, "x", 1, off), -1) << off;
        EXPECT_EQ(vfs_get_errno(m), ESPIPE);
    }
    EXPECT_EQ(srv.count("STOR") + srv.count("APPE"), 0);
    // At the end: appended.
    ASSERT_EQ(vfs_write(h, "ab", 2, 10), 2);
    ASSERT_EQ(vfs_write(h, "cd", 2, 12), 2);
    EXPECT_EQ(vfs_write(h, "zz", 2, 100), -1);  // a gap
    EXPECT_EQ(vfs_get_errno(m), ESPIPE);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(srv.file("/log.txt"), "0123456789abcd");
    // Opened to append: wherever the kernel puts it.
    h = vfs_open(m, "/log.txt", OS_PF_WRITE | OS_PF_APPEND);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(vfs_write(h, "!", 1, 14), 1);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(srv.file("/log.txt"), "0123456789abcd!");
    // Emptied and closed without data: the upload of nothing.
    h = vfs_open(m, "/log.txt", OS_PF_WRITE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(vfs_truncate(m, "/log.txt", 0), 0);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(srv.file("/log.txt"), "");
    // Reading and writing at once is not FTP's.
    EXPECT_EQ(vfs_open(m, "/a.txt", OS_PF_RDWR), nullptr);
    EXPECT_EQ(vfs_get_errno(m), EOPNOTSUPP);
}

// fsync ends the upload so far with its final reply: what was written is
// on the server when it returns, and writing on appends.
TEST_F(FtpDriver, FsyncEndsTheUploadSoFar)
{
    srv.on = [](ftpfake::Conn &c, const std::string &cmd, const std::string &arg) {
        return cmd == "STOR" && arg == "/full.txt" && quota_exceeded(c);
    };
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    vfs_handle *h = vfs_open(m, "/s.txt", OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(vfs_write(h, "abc", 3, 0), 3);
    EXPECT_EQ(vfs_fsync(h), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(srv.file("/s.txt"), "abc");
    ASSERT_EQ(vfs_write(h, "def", 3, 3), 3);
    EXPECT_EQ(vfs_fsync(h), 0);
    EXPECT_EQ(vfs_fsync(h), 0);  // nothing in transit
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(srv.file("/s.txt"), "abcdef");
    // A download has nothing to sync.
    h = vfs_open(m, "/a.txt", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vfs_fsync(h), 0);
    vfs_close(h);
    // The server's refusal at the end reaches fsync.
    h = vfs_open(m, "/full.txt", OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(vfs_write(h, "data", 4, 0), 4);
    EXPECT_EQ(vfs_fsync(h), -1);
    EXPECT_EQ(vfs_get_errno(m), ENOSPC);
    vfs_close(h);
}

// A server that deals with an upload before it answers (a scan, a flush to
// slow storage) sends its final reply seconds after the data, later than a
// command's reply may come: the upload is whole, and close says so.
TEST_F(FtpDriver, AnUploadsFinalReplyMayComeLate)
{
    srv.on = [](ftpfake::Conn &c, const std::string &cmd, const std::string &arg) {
        if (cmd != "STOR")
            return false;
        c.send("150 go\r\n");
        std::string got;
        if (c.accept_data())
            got = c.read_data();
        c.close_data();
        c.pause(3000);
        c.srv->put_file(arg, got);
        c.send("226 Transfer complete, file scanned.\r\n");
        return true;
    };
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    ASSERT_LT(static_cast<ftp_vol *>(m->drv_ctx)->read_timeout, 3000);
    const std::string data = pattern(300000, 8);
    vfs_handle *h = vfs_open(m, "/scanned.bin", OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(vfs_write(h, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    EXPECT_EQ(vfs_fioctl_104(h), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_TRUE(srv.file("/scanned.bin") == data);
    pl_stat_rec st;
    EXPECT_EQ(vfs_lstat(m, "/scanned.bin", &st), 0);
    EXPECT_EQ(st.size, data.size());
}

// FTP cannot set a time; an upload stamps its file with the moment it ends.
// So "now" is right for a file this mount is writing, or one whose time is
// now already (touch of a file just made), and every other time is refused.
TEST_F(FtpDriver, TimesOnlyAsAnUploadWillStampThem)
{
    const int64_t now = time(nullptr);
    srv.files["/fresh.txt"] = "f";
    srv.on = [now](ftpfake::Conn &c, const std::string &cmd, const std::string &arg) {
        if (cmd != "MLST" || arg != "/fresh.txt")
            return false;
        char stamp[32];
        const time_t t = static_cast<time_t>(now);
        struct tm tm;
        strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", gmtime_r(&t, &tm));
        c.send(std::string("250-Listing\r\n type=file;size=1;modify=") + stamp + "; /fresh.txt\r\n250 End\r\n");
        return true;
    };
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    vfs_times t_now{}, t_old{}, m_now{};
    t_now.atime.sec = t_now.mtime.sec = now;
    t_old.atime.sec = t_old.mtime.sec = now - 3600;
    m_now.mtime.sec = now;  // touch -m: the access time kept
    m_now.atime.nsec = m_now.ctime.nsec = OS_TIME_OMIT;
    vfs_handle *h = vfs_open(m, "/new.txt", OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vfs_lutimens(m, "/new.txt", &t_now), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_utimens(m, "/new.txt", nullptr), 0);
    EXPECT_EQ(vfs_lutimens(m, "/new.txt", &m_now), 0);
    EXPECT_EQ(vfs_lutimens(m, "/new.txt", &t_old), -1);
    EXPECT_EQ(vfs_get_errno(m), EOPNOTSUPP);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(srv.file("/new.txt"), "");
    pl_stat_rec st;
    EXPECT_EQ(vfs_lstat(m, "/new.txt", &st), 0);
    // Nothing being written, and a time long past: no time can be set, "now"
    // neither.
    for (const char *path : {"/new.txt", "/a.txt"}) {
        EXPECT_EQ(vfs_lutimens(m, path, &t_now), -1) << path;
        EXPECT_EQ(vfs_get_errno(m), EOPNOTSUPP) << path;
    }
    // A file whose time is now already.
    EXPECT_EQ(vfs_lutimens(m, "/fresh.txt", &t_now), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_lutimens(m, "/fresh.txt", &t_old), -1);
    EXPECT_EQ(vfs_get_errno(m), EOPNOTSUPP);
    // A missing file is missing.
    EXPECT_EQ(vfs_lutimens(m, "/nothere", &t_now), -1);
    EXPECT_EQ(vfs_get_errno(m), ENOENT);
}

// The descriptor: id 3 "ftp", the "ftp://" probe, the empty slots; a read
// of an upload, a write of a download and a seek are refused with their
// texts; the system type is written and refused.
TEST_F(FtpDriver, DescriptorAndRefusedCalls)
{
    const vfs_drv *d = vfs_ftp_drv();
    EXPECT_EQ(d->id(), 3u);
    EXPECT_STREQ(d->name(), "ftp");
    for (auto *slot : {(void *)d->statfs, (void *)d->wopen, (void *)d->open2, (void *)d->fsync, (void *)d->ftruncate,
                       (void *)d->futime, (void *)d->flock, (void *)d->seekdir, (void *)d->telldir})
        EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(d->probe("ftp://h/x"), 0);
    EXPECT_EQ(d->probe("ftps://h/x"), -1);
    EXPECT_EQ(d->probe("/data/ftp://x"), -1);
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    LogCapture cap;
    vfs_handle *up = vfs_open(m, "/a.txt", OS_PF_WRITE | OS_PF_APPEND);
    ASSERT_NE(up, nullptr);
    char b[8];
    EXPECT_EQ(vfs_read(up, b, sizeof b, 0), -1);
    EXPECT_EQ(vfs_get_errno(m), EBADF);
    EXPECT_TRUE(cap.has("only can write\n"));
    EXPECT_EQ(vfs_lseek(up, 0, SEEK_SET), -1);
    EXPECT_TRUE(cap.has("ftp not support\n"));
    EXPECT_EQ(vfs_close(up), 0);
    vfs_handle *down = vfs_open(m, "/a.txt", OS_PF_READ);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(vfs_write(down, "x", 1, 0), -1);
    EXPECT_EQ(vfs_get_errno(m), EBADF);
    EXPECT_TRUE(cap.has("only can read\n"));
    pl_stat_rec st;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(vfs_fstat(down, &st), 0);
    EXPECT_EQ(st.size, 6u);
    EXPECT_EQ(vfs_close(down), 0);
    EXPECT_EQ(srv.file("/a.txt"), "hello\n");
    uint32_t type = 0;
    EXPECT_EQ(vfs_get_os_type(m, &type), -1);
    EXPECT_EQ(type, 1u);
}

// ---- what FTP has no command for, names, errors ----

TEST_F(FtpDriver, NoCommandMeansNotSupportedAtOnce)
{
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    const size_t before = srv.commands().size();
    vfs_times t{};
    t.mtime.sec = 1000;
    t.atime.sec = 1000;
    t.ctime.sec = 1000;
    struct Case {
        const char *what;
        std::function<int()> call;
    } cases[] = {
        {"unlink", [&] { return vfs_unlink(m, "/a.txt"); }},
        {"rmdir", [&] { return vfs_rmdir(m, "/dir"); }},
        {"rename", [&] { return vfs_rename(m, "/a.txt", "/b.txt", 1); }},
        {"chmod", [&] { return vfs_chmod(m, "/a.txt", 0600); }},
        {"chown", [&] { return vfs_lchown(m, "/a.txt", 1, 1); }},
        {"utimens", [&] { return vfs_lutimens(m, "/a.txt", &t); }},
        {"symlink", [&] { vfs_set_mnt_dir(m, "/mnt"); return vfs_symlink(m, "a.txt", "/l"); }},
        {"link", [&] { return vfs_link(m, "/a.txt", "/h"); }},
        {"mknod", [&] { return vfs_mknod(m, "/n", S_IFIFO | 0644, 0); }},
        {"setxattr", [&] { return vfs_setxattr(m, "/a.txt", "user.x", "1", 1, 0); }},
        {"getxattr", [&] { char b[8]; return vfs_getxattr(m, "/a.txt", "user.x", b, sizeof b); }},
        {"truncate to 3", [&] { return vfs_truncate(m, "/a.txt", 3); }},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(vfs_get_errno(m), EOPNOTSUPP) << c.what;
        // Not -37: the adapter takes that as "nothing to change" for chmod.
        EXPECT_NE(vfs_get_last_errno(m), -37) << c.what;
        // FTP has DELE, RMD, RNFR and RNTO: the refusal is the volume's.
        const std::string why = vfs_get_last_error_str(m);
        EXPECT_EQ(why.find("has no command"), std::string::npos) << why;
        if (std::string(c.what) != "truncate to 3")
            EXPECT_NE(why.find("this FTP volume does not offer"), std::string::npos) << why;
    }
    // Only the truncation looked at the file.
    const auto cmds = srv.commands();
    EXPECT_EQ(cmds.size(), before + 1);
    EXPECT_EQ(srv.file("/a.txt"), "hello\n");
}

TEST_F(FtpDriver, MkdirTakesARefusalForAnExistingDirectory)
{
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(vfs_mkdir(m, "/new", 0755), 0);
    EXPECT_EQ(srv.dirs.count("/new"), 1u);
    EXPECT_EQ(vfs_mkdir(m, "/dir", 0755), 0);          // 550, and a directory is there
    EXPECT_EQ(vfs_create_dir(m, "/dir"), 0);
    EXPECT_EQ(vfs_mkdir(m, "/a.txt", 0755), -1);       // 550, and a file is there
    EXPECT_EQ(vfs_get_errno(m), EEXIST);
}

TEST_F(FtpDriver, NamesWithCrLfOrTelnetBytesNeverReachTheServer)
{
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    const char *evil = "/a\r\nDELE /a.txt";
    pl_stat_rec st;
    EXPECT_EQ(vfs_lstat(m, evil, &st), -1);
    EXPECT_EQ(vfs_get_errno(m), EINVAL);
    EXPECT_EQ(vfs_open(m, evil, OS_PF_READ), nullptr);
    EXPECT_EQ(vfs_open(m, "/x\nDELE /a.txt", OS_PF_WRITE | OS_PF_CREATE), nullptr);
    EXPECT_EQ(vfs_get_errno(m), EINVAL);
    EXPECT_EQ(vfs_mkdir(m, "/d\rDELE /a.txt", 0755), -1);
    EXPECT_EQ(vfs_opendir(m, "/d\n"), nullptr);
    // A Telnet command byte would make the server strip "\xff\xf4" and
    // replace a.txt.
    EXPECT_EQ(vfs_open(m, "/a.txt\xff\xf4", OS_PF_WRITE | OS_PF_CREATE), nullptr);
    EXPECT_EQ(vfs_get_errno(m), EINVAL);
    for (const auto &c : srv.commands()) {
        EXPECT_EQ(c.find("DELE"), std::string::npos) << c;
        EXPECT_EQ(c.find('\xff'), std::string::npos) << c;
    }
    EXPECT_EQ(srv.file("/a.txt"), "hello\n");
}

// Servers change names with control characters or a blank at the end
// (pure-ftpd writes "notes " and "notes\t" as "notes_"): such a name would
// write another file. Refused before anything is sent; a blank elsewhere
// is a name's own.
TEST_F(FtpDriver, NamesAServerWouldChangeAreRefused)
{
    srv.files["/notes_"] = "IMPORTANT\n";
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    const size_t before = srv.commands().size();
    for (const char *name : {"/notes ", "/notes\t", "/report\tv1.txt", "/e\x01" "f", "/g\x7fh", "/esc\x1b", "/dir /x",
                             "/dir/x "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(vfs_open(m, name, OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC), nullptr);
        EXPECT_EQ(vfs_get_errno(m), EINVAL);
        EXPECT_EQ(vfs_mkdir(m, name, 0755), -1);
        EXPECT_EQ(vfs_get_errno(m), EINVAL);
        pl_stat_rec st;
        EXPECT_EQ(vfs_lstat(m, name, &st), -1);
        EXPECT_EQ(vfs_get_errno(m), EINVAL);
        EXPECT_EQ(vfs_opendir(m, name), nullptr);
    }
    EXPECT_EQ(srv.commands().size(), before);
    EXPECT_EQ(srv.file("/notes_"), "IMPORTANT\n");
    // Blanks inside and at the start of a name travel as they are.
    vfs_handle *h = vfs_open(m, "/ a b", OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC);
    ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
    ASSERT_EQ(vfs_write(h, "x", 1, 0), 1);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(srv.file("/ a b"), "x");
}

TEST_F(FtpDriver, FailuresAreRecordedWithTheirErrno)
{
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    pl_stat_rec st;
    struct Case {
        const char *what;
        std::function<bool()> call;
        int eno;
    } cases[] = {
        {"status of a missing name", [&] { return vfs_lstat(m, "/nope", &st) == -1; }, ENOENT},
        {"open of a missing file", [&] { return vfs_open(m, "/nope", OS_PF_READ) == nullptr; }, ENOENT},
        {"access of a missing file", [&] { return vfs_access(m, "/nope", R_OK) == -1; }, ENOENT},
        {"listing of a file", [&] { return vfs_opendir(m, "/a.txt") == nullptr; }, ENOENT},
    };
    for (const auto &c : cases) {
        vfs_clear_last_error(m);
        EXPECT_TRUE(c.call()) << c.what;
        EXPECT_EQ(vfs_get_errno(m), c.eno) << c.what << ": " << vfs_get_last_error_str(m);
    }
    EXPECT_EQ(vfs_access(m, "/a.txt", R_OK), 0);
    int ro = -1;
    EXPECT_EQ(vfs_get_readonly(m, &ro), 0);
    EXPECT_EQ(ro, 0);
    char cwd[64];
    EXPECT_EQ(vfs_getcwd(m, cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "/");
}

// FTP tells no space: statfs answers zero totals at once (df shows the
// mount and goes on), without asking the server.
TEST_F(FtpDriver, StatfsHasZeroTotals)
{
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    const size_t before = srv.commands().size();
    for (const char *path : {"/", "/dir"}) {
        pl_statfs_rec s;
        memset(&s, 0xa5, sizeof s);
        ASSERT_EQ(vfs_statfs_path(m, path, &s), 0) << vfs_get_last_error_str(m);
        EXPECT_EQ(s.blocks, 0u);
        EXPECT_EQ(s.bfree, 0u);
        EXPECT_EQ(s.bavail, 0u);
        EXPECT_EQ(s.files, 0u);
        EXPECT_EQ(s.ffree, 0u);
        EXPECT_EQ(s.bsize, 4096u);
        EXPECT_EQ(s.namemax, 255u);
    }
    EXPECT_EQ(srv.commands().size(), before);
}

TEST_F(FtpDriver, PasswordStaysOutOfTheLog)
{
    LogCapture cap;
    const int level = log2_get_level(nullptr);
    log2_set_level(nullptr, L_VERB);
    ASSERT_TRUE(srv.start());
    vfs_ctx *m = mount(srv.url("zv:pw-s3cret@"));
    ASSERT_NE(m, nullptr);
    // Every line traced on the further connections the transfers log in.
    static_cast<ftp_vol *>(m->drv_ctx)->trace = 1;
    vfs_handle *a = vfs_open(m, "/a.txt", OS_PF_READ);
    vfs_handle *b = vfs_open(m, "/dir/b.bin", OS_PF_READ);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    vfs_close(a);
    vfs_close(b);
    mount(srv.url("zv:wrong-pw-s3cret@"));
    log2_set_level(nullptr, level);
    EXPECT_TRUE(cap.has("S: PASS ****"));
    EXPECT_EQ(cap.count("s3cret"), 0u) << cap.text();
}

// A server that takes two connections per client: a third transfer takes
// the connection of a download, which restarts where it stood.
TEST_F(FtpDriver, FewerConnectionsThanTransfers)
{
    std::atomic<int> logged{0};
    srv.files["/c.bin"] = pattern(500000, 3);
    srv.files["/d.bin"] = pattern(400000, 4);
    srv.on = [&](ftpfake::Conn &c, const std::string &cmd, const std::string &) {
        if (cmd != "USER")
            return false;
        if (logged.fetch_add(1) >= 2) {
            c.send("421 Too many connections from your address.\r\n");
            shutdown(c.fd, SHUT_RDWR);
        } else {
            c.send("331 password\r\n");
        }
        return true;
    };
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    const char *names[] = {"/dir/b.bin", "/c.bin", "/d.bin"};
    vfs_handle *h[3];
    std::string got[3];
    for (int i = 0; i < 3; i++) {
        h[i] = vfs_open(m, names[i], OS_PF_READ);
        ASSERT_NE(h[i], nullptr) << names[i] << ": " << vfs_get_last_error_str(m);
    }
    // Interleaved reads of all three, as parallel readers do.
    for (bool more = true; more;) {
        more = false;
        for (int i = 0; i < 3; i++) {
            std::string part = read_at(h[i], static_cast<int64_t>(got[i].size()), 65536);
            ASSERT_EQ(part.rfind("<error", 0), std::string::npos) << part;
            got[i] += part;
            more = more || !part.empty();
        }
    }
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(got[i], srv.file(names[i])) << names[i];
        vfs_close(h[i]);
    }
    pl_stat_rec st;
    EXPECT_EQ(vfs_lstat(m, "/c.bin", &st), 0);
}

// A download opened and left unread is idle from its start: a server that
// ended it meanwhile (a part sent, its time-out reply, both connections
// closed) has it restarted where it stood at the first read. A download cut
// while it is being read stays an error (StalledOrCutDownloadIsAnError).
TEST_F(FtpDriver, ADownloadLeftUnreadSinceItsOpenRestartsWhereItStood)
{
    std::atomic<int> retr{0};
    std::atomic<bool> cut{false};
    srv.on = [&](ftpfake::Conn &c, const std::string &cmd, const std::string &) {
        if (cmd != "RETR" || retr.fetch_add(1) > 0)
            return false;
        c.send("150 here\r\n");
        if (c.accept_data())
            ftpfake::Conn::send_all(c.data_fd, std::string(1000, 'x'));
        c.close_data();
        c.send("421 Data connection timed out.\r\n");
        shutdown(c.fd, SHUT_RDWR);
        cut = true;
        return true;
    };
    vfs_ctx *m = start_and_mount();
    ASSERT_NE(m, nullptr);
    g_fake_step = 0;
    g_fake_ms = 1000;
    ftp_set_clock(fake_clock);
    vfs_handle *h = vfs_open(m, "/dir/b.bin", OS_PF_READ);
    ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
    ASSERT_TRUE(wait_for([&] { return cut.load(); }, 10000));
    g_fake_ms += 60000;
    EXPECT_TRUE(read_all(h, 131072) == srv.file("/dir/b.bin"));
    EXPECT_EQ(retr.load(), 2);
    vfs_close(h);
}

// ---- a real server: python3-pyftpdlib ----

class FtpDriverPy : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = tmp / "root";
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/many").c_str(), 0755), 0);
        write_file(root + "/a.txt", "hello\n");
        const std::string why = peer.start(FtpKind::pyftpdlib, tmp, root, "zv", "secret", false);
        if (!why.empty())
            GTEST_SKIP() << why;
        ASSERT_EQ(libvfs_init(), 0);
        err_info e{};
        m = vfs_mount(peer.url("zv", "secret").c_str(), &e);
        ASSERT_NE(m, nullptr) << err_msg(&e) << "\n" << peer.log();
    }
    void TearDown() override
    {
        if (m)
            vfs_umount(m);
        libvfs_exit();
        peer.stop();
    }
    TmpDir tmp;
    std::string root;
    FtpPeer peer;
    vfs_ctx *m = nullptr;
};

TEST_F(FtpDriverPy, RoundTrips)
{
    const std::string data = pattern(5 << 20, 9);
    vfs_handle *h = vfs_open(m, "/up load \xc3\xa9.bin", OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC);
    ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
    for (size_t off = 0; off < data.size(); off += 131072)
        ASSERT_EQ(vfs_write(h, data.data() + off, 131072, static_cast<int64_t>(off)), 131072);
    ASSERT_EQ(vfs_close(h), 0);
    EXPECT_EQ(read_file(root + "/up load \xc3\xa9.bin"), data);
    h = vfs_open(m, "/up load \xc3\xa9.bin", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(read_all(h, 131072), data);
    EXPECT_EQ(read_at(h, 4000000, 100), data.substr(4000000, 100));
    EXPECT_EQ(read_at(h, 17, 100), data.substr(17, 100));
    vfs_close(h);
    EXPECT_EQ(vfs_mkdir(m, "/made", 0755), 0);
    EXPECT_EQ(vfs_mkdir(m, "/made", 0755), 0);
    struct stat st;
    EXPECT_EQ(stat((root + "/made").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Transfers, listings and refusals, over and over: every data connection
// and every control connection beyond the volume's own is closed again.
TEST_F(FtpDriverPy, NoDescriptorIsLeft)
{
    auto fds = [] {
        size_t n = 0;
        if (DIR *d = opendir("/proc/self/fd")) {
            while (readdir(d))
                n++;
            closedir(d);
        }
        return n;
    };
    auto *vol = static_cast<ftp_vol *>(m->drv_ctx);
    const size_t base = fds() - static_cast<size_t>(vol->nctl);
    pl_stat_rec st;
    for (int i = 0; i < 20; i++) {
        vfs_handle *h = vfs_open(m, "/a.txt", OS_PF_READ);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(read_at(h, 0, 3), "hel");
        vfs_close(h);  // mid-download
        vfs_handle *w = vfs_open(m, "/w.txt", OS_PF_WRITE | OS_PF_CREATE);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(vfs_write(w, "x", 1, 0), 1);
        EXPECT_EQ(vfs_close(w), 0);
        EXPECT_EQ(names_of(m, "/").size(), 5u);
        EXPECT_EQ(vfs_open(m, "/missing", OS_PF_READ), nullptr);
        EXPECT_EQ(vfs_opendir(m, "/missing"), nullptr);
        EXPECT_EQ(vfs_lstat(m, "/missing", &st), -1);
    }
    EXPECT_LE(vol->nctl, FTP_MAX_CTL);
    EXPECT_EQ(fds() - static_cast<size_t>(vol->nctl), base);
}

TEST_F(FtpDriverPy, TenThousandEntries)
{
    for (int i = 0; i < 10000; i++)
        write_file(root + "/many/f" + std::to_string(i), std::to_string(i));
    std::map<std::string, uint64_t> sizes;
    const auto names = names_of(m, "/many", &sizes);
    ASSERT_EQ(names.size(), 10002u);
    EXPECT_EQ(names[0], ".");
    EXPECT_EQ(names[1], "..");
    for (int i = 0; i < 10000; i += 997)
        EXPECT_EQ(sizes["f" + std::to_string(i)], std::to_string(i).size());
}

TEST_F(FtpDriverPy, ServerKilledDuringADownload)
{
    write_file(root + "/big.bin", pattern(64 << 20, 5));
    vfs_handle *h = vfs_open(m, "/big.bin", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(read_at(h, 0, 65536).size(), 65536u);
    peer.stop();
    // Whatever was in flight, the download does not end quietly.
    std::string buf(1 << 20, '\0');
    ssize_t r = 0;
    int64_t off = 65536;
    while ((r = vfs_read(h, &buf[0], buf.size(), off)) > 0)
        off += r;
    EXPECT_EQ(r, -1);
    EXPECT_EQ(vfs_get_errno(m), EIO);
    vfs_close(h);
    pl_stat_rec st;
    EXPECT_EQ(vfs_lstat(m, "/a.txt", &st), -1);
}

// pyftpdlib ends a download that makes no progress for its data time-out
// (here 1 s) with "421 Data connection timed out." and closes that control
// connection: what a reader meets who leaves a file open and unread. The
// next read starts the download again where it stood; the file reads whole
// and nothing of it is lost.
class FtpDriverPyDataTimeout : public FtpDriverPy {
protected:
    EnvVar timeout_{"ZV_FTPD_DATA_TIMEOUT", "1"};
};

TEST_F(FtpDriverPyDataTimeout, AnIdleDownloadTheServerEndedGoesOnWhereItStood)
{
    const std::string data = pattern(32 << 20, 6);
    write_file(root + "/big.bin", data);
    vfs_handle *h = vfs_open(m, "/big.bin", OS_PF_READ);
    ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
    std::string got = read_at(h, 0, 65536);
    ASSERT_EQ(got.size(), 65536u) << got;
    // The server's own word that it ended the stalled transfer, then a pause
    // longer than the read time-out since the read.
    ASSERT_TRUE(wait_for([&] { return peer.log().find("Data connection timed out") != std::string::npos; }, 30000))
        << peer.log();
    const int64_t t0 = ftp_now_ms();
    const int32_t idle = static_cast<ftp_vol *>(m->drv_ctx)->read_timeout;
    ASSERT_TRUE(wait_for([&] { return ftp_now_ms() - t0 > idle; }, idle + 10000));
    for (std::string part; !(part = read_at(h, static_cast<int64_t>(got.size()), 1 << 20)).empty();) {
        ASSERT_EQ(part.rfind("<error", 0), std::string::npos) << part << " at " << got.size();
        got += part;
    }
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size();
    vfs_close(h);
    pl_stat_rec st;
    EXPECT_EQ(vfs_lstat(m, "/a.txt", &st), 0);
}

// A server that takes three connections from one address (pyftpdlib's
// max_cons_per_ip): three uploads hold them all, and what needs a fourth
// fails with the server's refusal and the reason a fourth was needed.
class FtpDriverPyPerAddress : public FtpDriverPy {
protected:
    EnvVar limit_{"ZV_FTPD_MAX_PER_IP", "3"};
};

TEST_F(FtpDriverPyPerAddress, AConnectionTheServerRefusesSaysWhy)
{
    vfs_handle *up[3];
    for (int i = 0; i < 3; i++) {
        up[i] = vfs_open(m, ("/up" + std::to_string(i)).c_str(), OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC);
        ASSERT_NE(up[i], nullptr) << i << ": " << vfs_get_last_error_str(m);
    }
    pl_stat_rec st;
    EXPECT_EQ(vfs_lstat(m, "/a.txt", &st), -1);
    EXPECT_EQ(vfs_get_errno(m), EIO);
    const std::string why = vfs_get_last_error_str(m);
    EXPECT_NE(why.find("the FTP server refused the connection: 421"), std::string::npos) << why;
    EXPECT_NE(why.find("the 3 control connections this mount has carry transfers"), std::string::npos) << why;
    EXPECT_EQ(vfs_open(m, "/up3", OS_PF_WRITE | OS_PF_CREATE), nullptr);
    EXPECT_NE(std::string(vfs_get_last_error_str(m)).find("421"), std::string::npos) << vfs_get_last_error_str(m);
    for (vfs_handle *h : up)
        EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(vfs_lstat(m, "/a.txt", &st), 0) << vfs_get_last_error_str(m);
}

// The mount's own cap: uploads on all FTP_MAX_CTL connections leave none
// for anything else, which fails with EMFILE and says so.
TEST_F(FtpDriverPy, TheMountsCapOfConnectionsSaysWhy)
{
    std::vector<vfs_handle *> up;
    for (int i = 0; i < FTP_MAX_CTL; i++) {
        up.push_back(vfs_open(m, ("/up" + std::to_string(i)).c_str(), OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC));
        ASSERT_NE(up.back(), nullptr) << i << ": " << vfs_get_last_error_str(m);
    }
    pl_stat_rec st;
    EXPECT_EQ(vfs_lstat(m, "/a.txt", &st), -1);
    EXPECT_EQ(vfs_get_errno(m), EMFILE);
    const std::string want = "all " + std::to_string(FTP_MAX_CTL) + " control connections of this mount carry uploads (" +
                             std::to_string(FTP_MAX_CTL) + " at most)";
    EXPECT_NE(std::string(vfs_get_last_error_str(m)).find(want), std::string::npos) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_open(m, "/one.more", OS_PF_WRITE | OS_PF_CREATE), nullptr);
    EXPECT_EQ(vfs_get_errno(m), EMFILE);
    for (vfs_handle *h : up)
        EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(vfs_lstat(m, "/a.txt", &st), 0) << vfs_get_last_error_str(m);
}

} // namespace
