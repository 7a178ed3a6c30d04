// zvue serves its mount from one thread: nothing may make that thread wait
// for its own mount. Links pointing into the mount are listed and touched
// without being followed; a mount dir overlapping the served directory or a
// live mount is refused; and a stop still ends a zvue whose serving thread
// is stuck, leaving nothing mounted.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/mount_fixture.h"

namespace e2e {
namespace {

class E2eLookback : public MountTest {};

TEST_F(E2eLookback, LinksIntoTheMountAreListedAndTouchedWithoutFollowing)
{
    ASSERT_TRUE(start_zvue("options=rw"));
    ASSERT_EQ(mkdir(m("d").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(m("d/f"), "x"));
    ASSERT_EQ(symlink((mnt_ + "/d").c_str(), m("into").c_str()), 0) << strerror(errno);
    ASSERT_EQ(symlink(mnt_.c_str(), m("self").c_str()), 0) << strerror(errno);
    ASSERT_EQ(symlink((mnt_ + "/d/f").c_str(), m("d/back").c_str()), 0) << strerror(errno);

    const std::string ls = tool_path("ls"), touch = tool_path("touch");
    ASSERT_FALSE(ls.empty());
    ASSERT_FALSE(touch.empty());
    SpawnOptions o;
    o.log = root_ + "/ls.out";
    // A listing that followed the links would wait for itself: bounded, and
    // the child is killed when it does not end.
    EXPECT_EQ(run({ls, "-lL", mnt_, m("d")}, o, 20000), 0) << read_file(o.log);
    EXPECT_EQ(run({ls, "-lR", mnt_}, o, 20000), 0) << read_file(o.log);
    EXPECT_EQ(run({touch, "-h", "-a", "-d", "2001-01-01", m("into")}, o, 20000), 0) << read_file(o.log);
    EXPECT_EQ(run({touch, "-h", "-m", "-d", "2002-02-02", m("d/back")}, o, 20000), 0) << read_file(o.log);
    struct stat st;
    ASSERT_EQ(lstat(b("into").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 978307200);
    ASSERT_EQ(lstat(b("d/back").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1012608000);
    // The mount still answers.
    EXPECT_EQ(read_file(m("into/f")), "x");
}

// The mount dir inside, equal to or around the served directory would make
// every request reach the mount again: refused, nothing mounted.
TEST_F(E2eLookback, MountDirOverlappingTheServedDirectoryIsRefused)
{
    ASSERT_EQ(mkdir(b("sub").c_str(), 0755), 0);
    struct Case {
        const char *name;
        std::string url, dir;
    };
    const std::vector<Case> cases = {
        {"inside", backing_, backing_ + "/view"},
        {"inside an existing subdirectory", backing_, backing_ + "/sub"},
        {"equal", backing_, backing_},
        {"equal through a trailing slash", backing_ + "/", backing_},
        {"around", backing_ + "/sub", backing_},
    };
    int n = 0;
    for (const auto &c : cases) {
        SpawnOptions o = zvue_options();
        o.log = root_ + "/overlap" + std::to_string(n) + ".out";
        o.err_log = root_ + "/overlap" + std::to_string(n) + ".err";
        ++n;
        EXPECT_EQ(run({ZVUE_BIN, "-u", c.url, "-m", c.dir, "-r", "options=rw"}, o), 255) << c.name;
        const std::string err = read_file(o.err_log) + read_file(o.log);
        EXPECT_NE(err.find("overlap"), std::string::npos) << c.name << ": " << err;
        for (auto &e : mount_table())
            if (e.point.compare(0, root_.size(), root_) == 0)
                EXPECT_NE(e.fstype, "fuse.zvue") << c.name << " mounted at " << e.point;
    }
    struct stat st;
    EXPECT_EQ(lstat(b("view").c_str(), &st), -1) << "the refused mount dir was created";
}

// A second zvue on the mount point of a live one is refused; the first one
// goes on serving.
TEST_F(E2eLookback, ALiveMountIsNotTakenOver)
{
    ASSERT_TRUE(start_zvue("options=rw"));
    ASSERT_TRUE(write_file(m("f"), "first"));
    const int id = my_mount_id();
    const std::string other = root_ + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    SpawnOptions o = zvue_options();
    o.err_log = root_ + "/second.err";
    EXPECT_EQ(run({ZVUE_BIN, "-u", other, "-m", mnt_, "-r", "options=rw"}, o), 255);
    const std::string err = read_file(o.err_log) + read_file(log_);
    EXPECT_NE(err.find("served by a running zvue"), std::string::npos) << err;
    EXPECT_EQ(my_mount_id(), id);
    EXPECT_EQ(mounts_at(mnt_).size(), 1u);
    EXPECT_EQ(read_file(m("f")), "first");
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
}

// The mount itself, bound into the served directory after the start (what
// the mount-dir check cannot see): a request below it makes the serving
// thread wait for its own mount. A stop signal still ends zvue with 0 and
// leaves nothing mounted, after aborting the connection.
TEST_F(E2eLookback, AStopEndsAZvueWhoseServingThreadWaitsForItself)
{
    ASSERT_TRUE(write_file(b("x"), "x"));
    ASSERT_TRUE(start_zvue("options=rw"));
    ASSERT_EQ(mkdir(b("loop").c_str(), 0755), 0);
    ASSERT_EQ(mount(mnt_.c_str(), b("loop").c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);

    // A reader below the loop, stuck with the serving thread.
    SpawnOptions none;
    pid_t reader = spawn({tool_path("cat"), m("loop/x")}, none);
    ASSERT_GT(reader, 0);
    EXPECT_FALSE(wait_for([&] { return !process_alive(reader); }, 1000)) << "the read did not get stuck";

    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    EXPECT_TRUE(no_zvue_mount());
    EXPECT_NE(read_file(log_).find("aborting its connection"), std::string::npos);
    kill(reader, SIGKILL);
    EXPECT_NE(wait_exit(reader, kStopMs), -1) << "the reader is still stuck";
    EXPECT_EQ(read_file(b("x")), "x");
}

} // namespace
} // namespace e2e
