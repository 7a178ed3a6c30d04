#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "libpal/os/os_pipe.h"
#include "support/fork_child.h"
#include "support/log_capture.h"

namespace {

// A pair name private to this test process, removed again at the end.
class NamePipe : public ::testing::Test {
protected:
    std::string name;
    std::string p0, p1;
    void SetUp() override
    {
        name = "zvtest_pipe_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        p0 = std::string("/tmp/") + name + "_0";
        p1 = std::string("/tmp/") + name + "_1";
        unlink(p0.c_str());
        unlink(p1.c_str());
    }
    void TearDown() override
    {
        unlink(p0.c_str());
        unlink(p1.c_str());
    }
    // Frees a server blocked in its connect when the client side failed.
    void unblock_server()
    {
        int w = open(p0.c_str(), O_WRONLY | O_NONBLOCK);
        int r = open(p1.c_str(), O_RDONLY | O_NONBLOCK);
        if (w < 0)
            wait_for([&] { return (w = open(p0.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (w >= 0)
            close(w);
        if (r >= 0)
            close(r);
    }
};

mode_t mode_of(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode;
}

TEST_F(NamePipe, CreatesBothFifosPrivateToTheOwner)
{
    EXPECT_STREQ(os_name_pipe_dir(), "/tmp");
    os_name_pipe *p = os_name_pipe_names(name.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->path0, p0);
    EXPECT_EQ(p->path1, p1);
    for (const auto &path : {p0, p1}) {
        EXPECT_TRUE(S_ISFIFO(mode_of(path))) << path;
        EXPECT_EQ(mode_of(path) & 0777, 0600u) << path;
    }
    EXPECT_EQ(os_name_pipe_srv_close(p), 0);
}

TEST_F(NamePipe, ReusesOwnFifoButNarrowsItsMode)
{
    ASSERT_EQ(mkfifo(p0.c_str(), 0600), 0);
    ASSERT_EQ(chmod(p0.c_str(), 0666), 0);
    os_name_pipe *p = os_name_pipe_names(name.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mode_of(p0) & 0777, 0600u);
    os_name_pipe_srv_close(p);
}

TEST_F(NamePipe, RefusesWhatIsNotItsOwnFifo)
{
    LogCapture log;
    // A regular file and a link under the pipe's name.
    int fd = open(p0.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(os_name_pipe_names(name.c_str()), nullptr);
    EXPECT_EQ(errno, EPERM);
    unlink(p0.c_str());

    std::string target = p1 + "_target";
    ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), p0.c_str()), 0);
    EXPECT_EQ(os_name_pipe_names(name.c_str()), nullptr);
    EXPECT_EQ(os_name_pipe_cli_open(name.c_str()), nullptr) << "links are not followed";
    unlink(target.c_str());
    unlink(p0.c_str());

    // Names that would leave the pipe directory.
    EXPECT_EQ(os_name_pipe_names("../etc/x"), nullptr);
    EXPECT_EQ(os_name_pipe_names(""), nullptr);
    EXPECT_EQ(os_name_pipe_cli_open("a/b"), nullptr);
}

TEST_F(NamePipe, RefusesAFifoOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a FIFO to another user needs root";
    LogCapture log;
    ASSERT_EQ(mkfifo(p0.c_str(), 0666), 0);
    ASSERT_EQ(chown(p0.c_str(), 65534, 65534), 0);
    EXPECT_EQ(os_name_pipe_names(name.c_str()), nullptr);
    EXPECT_TRUE(log.has("is not a pipe of this user"));

    // A client does not talk to a server it does not own either.
    ASSERT_EQ(mkfifo(p1.c_str(), 0666), 0);
    ASSERT_EQ(chown(p1.c_str(), 65534, 65534), 0);
    // With no reader on the foreign FIFO an open would block: the refusal
    // comes first (a child, killed should it hang).
    const int status = zvtest::run_child(
        [&] { return os_name_pipe_cli_open(name.c_str()) == nullptr && errno == EPERM ? 0 : 1; }, 5000);
    ASSERT_GE(status, 0) << "the client's open hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    int r = open(p0.c_str(), O_RDONLY | O_NONBLOCK);  // so that the client's open does not block
    ASSERT_GE(r, 0);
    EXPECT_EQ(os_name_pipe_cli_open(name.c_str()), nullptr);
    close(r);
}

TEST_F(NamePipe, ServerAndClientExchangeBytesBothWays)
{
    os_name_pipe *p = os_name_pipe_names(name.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->rfd, -1);
    std::atomic<int> connected{-5};
    std::thread srv([&] { connected = os_name_pipe_srv_wait(p); });

    os_name_pipe_cli *c = os_name_pipe_cli_open(name.c_str());
    if (!c)
        unblock_server();
    srv.join();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(connected.load(), 1);
    EXPECT_EQ(os_name_pipe_srv_wait(p), 1) << "already connected";

    char buf[16] = {};
    EXPECT_EQ(os_name_pipe_cli_write(c, "hello", 5), 5);
    EXPECT_EQ(os_name_pipe_srv_read(p, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(os_name_pipe_srv_write(p, "back", 4), 4);
    EXPECT_EQ(os_name_pipe_cli_read(c, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "back");

    EXPECT_EQ(os_name_pipe_cli_close(c), 0);
    EXPECT_EQ(os_name_pipe_srv_read(p, buf, sizeof buf), 0) << "client gone";
    EXPECT_EQ(os_name_pipe_srv_close(p), 0);
}

TEST_F(NamePipe, ClientOfAMissingPairAndStubs)
{
    LogCapture log;
    EXPECT_EQ(os_name_pipe_cli_open(name.c_str()), nullptr);
    EXPECT_TRUE(log.has("open [" + p0 + "] error: "));
    EXPECT_EQ(os_name_pipe_srv_stub_fail(nullptr), -1);
    EXPECT_EQ(os_name_pipe_srv_stub_ok(nullptr), 0);
}

} // namespace
