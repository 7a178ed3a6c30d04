// What the README's reference says of the program, through the built zvue:
// file locks taken through a mount are the kernel's own for that mount
// (seen by the processes using it, not through the backing directory nor
// through a second mount of it), and zvue without -u runs the console even
// when -m and -r are given.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/mount_fixture.h"

namespace e2e {
namespace {

class E2eReadme : public MountTest {};

// Another process asks for a lock of each kind on path without waiting:
// "flock=held|free fcntl=held|free".
const char *k_probe = R"PY(
import fcntl, sys
def probe(take):
    with open(sys.argv[1], 'r+') as f:
        try:
            take(f)
            return 'free'
        except OSError:
            return 'held'
print('flock=' + probe(lambda f: fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)) +
      ' fcntl=' + probe(lambda f: fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)), end='')
)PY";

TEST_F(E2eReadme, LocksThroughAMountAreSeenThroughThatMountOnly)
{
    if (tool_path("python3").empty())
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(write_file(root_ + "/probe.py", k_probe));
    ASSERT_TRUE(write_file(b("db"), "rows"));
    ASSERT_TRUE(start_zvue("options=rw"));
    // A second mount of the same directory.
    const std::string mnt2 = root_ + "/mnt2";
    ASSERT_EQ(mkdir(mnt2.c_str(), 0755), 0);
    const pid_t second = spawn({ZVUE_BIN, "-u", backing_, "-m", mnt2, "-r", "options=rw"}, zvue_options());
    ASSERT_GT(second, 0);
    daemons_.push_back(second);
    ASSERT_TRUE(wait_for(
        [&] {
            auto at = mounts_at(mnt2);
            return !at.empty() && at.back().fstype == "fuse.zvue" && access((mnt2 + "/db").c_str(), R_OK) == 0;
        },
        kStartMs))
        << read_file(log_);

    // This process holds both kinds through the first mount.
    const int fd = open(m("db").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
    auto probe = [&](const std::string &path) { return sh_out("python3 probe.py '" + path + "'"); };
    EXPECT_EQ(probe(m("db")), "flock=held fcntl=held");
    EXPECT_EQ(probe(b("db")), "flock=free fcntl=free");
    EXPECT_EQ(probe(mnt2 + "/db"), "flock=free fcntl=free");
    close(fd);
    EXPECT_EQ(probe(m("db")), "flock=free fcntl=free");

    kill(second, SIGTERM);
    EXPECT_EQ(wait_exit(second, kStopMs), 0);
    EXPECT_TRUE(wait_for([&] { return mounts_at(mnt2).empty(); }, kStopMs));
}

// Without -u the console runs; -m and -r mount nothing then.
TEST_F(E2eReadme, WithoutAUrlTheConsoleRunsWhateverMAndRSay)
{
    SpawnOptions o = zvue_options();
    o.in = root_ + "/commands";
    o.log = root_ + "/console.out";
    ASSERT_TRUE(write_file(o.in, "show\nq\n"));
    EXPECT_EQ(run({ZVUE_BIN, "-m", mnt_, "-r", "options=rw"}, o), 0);
    const std::string out = read_file(o.log);
    EXPECT_NE(out.find("Type `help` to learn how to use prompt"), std::string::npos) << out;
    EXPECT_NE(out.find("show config --"), std::string::npos) << out;
    EXPECT_TRUE(no_zvue_mount());
}

} // namespace
} // namespace e2e
