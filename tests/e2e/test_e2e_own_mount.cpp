// zvue's mount is its own from the moment it is made: a daemon ending after
// an outside umount never takes down the mount made next on the same
// directory (the kernel hands the freed connection number to it), a mount
// point that is a link is refused, and a stop takes down zvue's own mount
// even after its parent was swapped for a link, touching no other.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/remote_fixture.h"
#include "support/text.h"

namespace e2e {
namespace {

class E2eOwnMount : public E2eRemote {
protected:
    // zvue -d on url at mnt_: the foreground's status, and the daemon's pid
    // (the one zvue process naming mnt_ that is not in `others`, once the
    // processes between the foreground and the daemon are gone).
    int start_daemon(const std::string &url, const std::vector<pid_t> &others, pid_t *daemon)
    {
        const int st = run({ZVUE_BIN, "-u", url, "-m", mnt_, "-r", "options=rw", "-d"}, zvue_options(), kStartMs);
        *daemon = -1;
        if (st != 0)
            return st;
        wait_for(
            [&] {
                std::vector<pid_t> mine;
                for (pid_t p : zvue_pids())
                    if (std::find(others.begin(), others.end(), p) == others.end())
                        mine.push_back(p);
                *daemon = mine.size() == 1 ? mine[0] : -1;
                return *daemon > 0;
            },
            kStartMs);
        if (*daemon > 0)
            daemons_.push_back(*daemon);
        return st;
    }
    bool ends(pid_t pid) const
    {
        return wait_for([pid] { return !process_alive(pid); }, kStopMs);
    }
};

// `zvue -u A -m D -d; umount D; zvue -u B -m D -d`, again and again, with a
// remote volume first and with a local one: once the first daemon has
// ended, the second mount is still there and serves B. Every other round
// holds the first daemon stopped from before the umount until B's mount is
// made, as a daemon slow to end (its session, its heartbeat) would be, so
// that it ends only after the kernel gave B's connection its number; those
// rounds unmount with the system call (the umount program would look at
// the mount point, whose daemon does not answer then).
TEST_F(E2eOwnMount, AMountMadeRightAfterAnUmountStays)
{
    serve();
    const std::string umount_bin = tool_path("umount");
    ASSERT_FALSE(umount_bin.empty()) << "umount is not installed";
    const std::string local_a = root_ + "/a", local_b = root_ + "/b";
    for (const std::string &d : {local_a, local_b})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(b("which"), "remote A"));
    ASSERT_TRUE(write_file(local_a + "/which", "local A"));
    ASSERT_TRUE(write_file(local_b + "/which", "B"));
    const std::string remote = "zvp://127.0.0.1:" + std::to_string(srv_->port()) + "/";
    for (const std::string &first : {remote, local_a}) {
        for (int round = 0; round < 3; round++) {
            const bool hold = round % 2 == 0;
            SCOPED_TRACE(first + " round " + std::to_string(round) + (hold ? " (first daemon held)" : ""));
            note_mounts_before();
            pid_t a = -1, b = -1;
            ASSERT_EQ(start_daemon(first, {}, &a), 0) << read_file(log_);
            ASSERT_GT(a, 0);
            ASSERT_TRUE(wait_for([&] { return mounted(); }, kStartMs));
            ASSERT_NE(read_file(m("which")), "B");
            struct Resume {  // the first daemon runs again in every outcome
                pid_t pid;
                ~Resume()
                {
                    if (pid > 0)
                        kill(pid, SIGCONT);
                }
            } resume{hold ? a : -1};
            if (hold) {
                ASSERT_EQ(kill(a, SIGSTOP), 0);
                ASSERT_TRUE(wait_for([&] { return read_file("/proc/" + std::to_string(a) + "/stat").find(") T ") !=
                                                  std::string::npos; },
                                     kStopMs));
                ASSERT_EQ(umount2(mnt_.c_str(), 0), 0) << strerror(errno);
            } else {
                ASSERT_EQ(run({umount_bin, mnt_}, SpawnOptions{}), 0);
            }
            note_mounts_before();
            ASSERT_EQ(start_daemon(local_b, {a}, &b), 0) << read_file(log_);
            ASSERT_GT(b, 0);
            ASSERT_TRUE(mounted());
            if (hold) {
                kill(a, SIGCONT);
                resume.pid = -1;
            }
            ASSERT_TRUE(ends(a)) << "the first daemon did not end";
            EXPECT_TRUE(mounted()) << "the second mount was taken away";
            EXPECT_EQ(read_file(m("which")), "B");
            ASSERT_EQ(kill(b, SIGTERM), 0);
            ASSERT_TRUE(ends(b));
            EXPECT_TRUE(no_zvue_mount());
            if (HasFailure())
                return;
        }
    }
}

// A mount point that is a symbolic link is refused (status 255, the reason
// said), in the foreground and with -d; nothing is mounted where it points.
TEST_F(E2eOwnMount, AMountPointThatIsALinkIsRefused)
{
    const std::string link = root_ + "/link";
    ASSERT_EQ(symlink(mnt_.c_str(), link.c_str()), 0);
    for (bool daemon : {false, true}) {
        SCOPED_TRACE(daemon ? "-d" : "foreground");
        SpawnOptions o = zvue_options();
        o.err_log = root_ + "/link.err";
        unlink(o.err_log.c_str());
        std::vector<std::string> argv = {ZVUE_BIN, "-u", backing_, "-m", link, "-r", "options=rw"};
        if (daemon)
            argv.push_back("-d");
        EXPECT_EQ(run(argv, o, kStartMs), 255);
        const std::string err = read_file(o.err_log);
        EXPECT_NE(err.find("mount dir [" + link + "] is a symbolic link; give the directory itself"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(mounts_at(mnt_).empty());
        EXPECT_TRUE(mounts_at(link).empty());
        EXPECT_TRUE(wait_for([&] { return zvue_pids().empty(); }, kStopMs));
    }
}

// zvue serves at U/x/mnt in a directory U that another user owns. The user
// renames x away and puts a link x to a directory whose mnt holds another
// mount: stopping zvue takes down zvue's own mount (now at U/x.old/mnt) and
// leaves the other one as it was.
TEST_F(E2eOwnMount, AStopAfterTheParentWasSwappedTakesDownItsOwnMountOnly)
{
    uid_t uid;
    gid_t gid;
    nobody_ids(&uid, &gid);
    ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
    const std::string u = root_ + "/u", other = root_ + "/other";
    ASSERT_EQ(mkdir(u.c_str(), 0755), 0);
    ASSERT_EQ(chown(u.c_str(), uid, gid), 0);
    ASSERT_EQ(run_as(uid, gid, [&] { return mkdir((u + "/x").c_str(), 0755) || mkdir((u + "/x/mnt").c_str(), 0755); }),
              0);
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((other + "/mnt").c_str(), 0755), 0);
    ASSERT_EQ(::mount("tmpfs", (other + "/mnt").c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    ASSERT_TRUE(write_file(other + "/mnt/keep", "the other mount"));
    const std::vector<MountEntry> before = mounts_at(other + "/mnt");
    ASSERT_EQ(before.size(), 1u);

    const std::string dir = u + "/x/mnt";
    pid_ = spawn({ZVUE_BIN, "-u", backing_, "-m", dir, "-r", "options=rw"}, zvue_options());
    ASSERT_GT(pid_, 0);
    auto zvue_at = [](const std::string &d) {
        for (const MountEntry &e : mounts_at(d))
            if (e.fstype == "fuse.zvue")
                return true;
        return false;
    };
    ASSERT_TRUE(wait_for([&] { return zvue_at(dir) || !process_alive(pid_); }, kStartMs));
    ASSERT_TRUE(zvue_at(dir)) << read_file(log_);
    ASSERT_TRUE(write_file(dir + "/f", "through zvue"));

    ASSERT_EQ(run_as(uid, gid,
                     [&] {
                         return rename((u + "/x").c_str(), (u + "/x.old").c_str()) ||
                                symlink(other.c_str(), (u + "/x").c_str());
                     }),
              0);
    ASSERT_TRUE(zvue_at(u + "/x.old/mnt"));
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    EXPECT_FALSE(zvue_at(u + "/x.old/mnt")) << "zvue's own mount was left";
    const std::vector<MountEntry> after = mounts_at(other + "/mnt");
    ASSERT_EQ(after.size(), 1u) << "the other mount was taken down";
    EXPECT_EQ(after[0].id, before[0].id);
    EXPECT_EQ(read_file(other + "/mnt/keep"), "the other mount");
    EXPECT_EQ(read_file(b("f")), "through zvue");
}

} // namespace
} // namespace e2e
