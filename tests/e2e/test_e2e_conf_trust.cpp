// Configuration that someone else could have written, through the built
// zvue run as root: a client file and an application ini that another user
// planted in a world-writable (sticky) working directory are not used (one
// warning each, naming the file and why), the search goes on to the
// program's own directory; root's own file below a directory others may
// write to is not used either (the directory named); and a session whose ip
// carries a query is refused before it becomes a URL (its text would have
// been mount options).
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/remote_fixture.h"
#include "support/text.h"

namespace e2e {
namespace {

class E2eConfTrust : public E2eRemote {
protected:
    void SetUp() override
    {
        E2eRemote::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        nobody_ids(&uid_, &gid_);
        ww_ = world_writable_dir("ww", true);
        ASSERT_FALSE(ww_.empty());
        // The program in a directory of its own: the last place searched.
        bin_ = reachable_copy(ZVUE_BIN);
        ASSERT_FALSE(bin_.empty());
        bin_dir_ = bin_.substr(0, bin_.rfind('/'));
    }
    // The user writes a file of its own into the world-writable directory.
    void plant(const std::string &name, const std::string &text)
    {
        const std::string path = ww_ + "/" + name;
        ASSERT_EQ(run_as(uid_, gid_, [&] { return write_file(path, text, 0644) ? 0 : 1; }), 0) << path;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, uid_);
    }
    // Options of root's zvue started in the world-writable directory, with no
    // configuration directory named by the environment.
    SpawnOptions in_ww() const
    {
        SpawnOptions o = zvue_options();
        o.cwd = ww_;
        o.env = {"ZV_ENV_CONF_DIR="};
        return o;
    }
    std::string owned_by_user() const
    {
        return "file owned by uid " + std::to_string(uid_) + ", neither root nor the effective user";
    }
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string ww_, bin_, bin_dir_;
};

std::string session(const std::string &ip, int port)
{
    return "[session/prod]\nprot=zvp\nip=" + ip + "\nport=" + std::to_string(port) + "\n";
}

// Root mounts "///prod/" from the directory where the user planted a
// zv_client.ini naming the user's own server: the file is skipped with one
// warning, and the session of the program's directory serves the mount.
TEST_F(E2eConfTrust, AClientFilePlantedInTheWorkingDirectoryIsNotUsed)
{
    serve();
    ASSERT_TRUE(write_file(b("roots"), "root's volume"));
    const std::string theirs_dir = root_ + "/theirs";
    ASSERT_EQ(mkdir(theirs_dir.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(theirs_dir + "/planted", "the user's volume"));
    zvsd_test::srv_config tc;
    tc.root = theirs_dir;
    zvsd_test::server theirs(tc);
    ASSERT_EQ(theirs.start(), 0) << theirs.error();

    plant("zv_client.ini", session("127.0.0.1", theirs.port()) + "[conf]\nread_timeout=1\n");
    ASSERT_TRUE(write_file(bin_dir_ + "/zv_client.ini", session("127.0.0.1", srv_->port()), 0644));

    note_mounts_before();
    pid_ = spawn({bin_, "-u", "///prod/", "-m", mnt_, "-r", "options=rw"}, in_ww());
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(wait_for([&] { return mounted() || !process_alive(pid_); }, kStartMs));
    ASSERT_TRUE(mounted()) << read_file(log_);
    EXPECT_EQ(read_file(m("roots")), "root's volume");
    struct stat st;
    EXPECT_EQ(stat(m("planted").c_str(), &st), -1);
    EXPECT_EQ(theirs.connections(), 0);
    const std::string out = read_file(log_);
    EXPECT_EQ(count_of(out, "configuration file [" + ww_ + "/zv_client.ini] not used: " + owned_by_user() + "\n"),
              1u)
        << out;
    EXPECT_EQ(count_of(out, "not used"), 1u) << out;
    theirs.stop();
}

// The application's own ini planted there is not read either (its setting
// would have been the panic dump directory), whether found as the fallback
// in the working directory or named with -c.
TEST_F(E2eConfTrust, AnApplicationIniPlantedInTheWorkingDirectoryIsNotUsed)
{
    plant("zvue.ini", "[debug]\npanic_dump_dir=" + ww_ + "/dumps\n[log]\nlevel=verb\n");
    const std::string out = root_ + "/p.out", err = root_ + "/p.err";
    // Its log section neither: standard error holds the one line.
    const struct {
        std::vector<std::string> args;
        std::string said;  // on standard error, alone
    } cases[] = {
        {{bin_, "-q", "-p"}, "configuration file [zvue.ini] not used: " + owned_by_user() + "\n"},
        {{bin_, "-q", "-c", ww_ + "/zvue.ini", "-p"},
         "zvue: configuration file [" + ww_ + "/zvue.ini] not read: " + owned_by_user() +
             "; going on with the defaults\n"},
    };
    for (const auto &c : cases) {
        SpawnOptions o = in_ww();
        o.log = out;
        o.err_log = err;
        unlink(out.c_str());
        unlink(err.c_str());
        EXPECT_EQ(run(c.args, o), 0) << c.args.size();
        EXPECT_EQ(read_file(out), "panic_dump_dir=\n") << c.args.size();
        const std::string said = read_file(err);
        EXPECT_EQ(count_of(said, c.said), 1u) << said;
        EXPECT_EQ(count_of(said, "\n"), 1u) << said;
    }
}

// Root's own ini below a directory that others may write to (not sticky):
// anyone could have swapped it, so it is not read, and the reason names the
// directory; as a client configuration directory it gives way to the
// program's own.
TEST_F(E2eConfTrust, RootsOwnFileBelowADirectoryOthersMayWriteIsNotUsed)
{
    const std::string open_dir = world_writable_dir("open");
    ASSERT_FALSE(open_dir.empty());
    const std::string why = "directory [" + open_dir + "] writable by group or others, not sticky (mode 0777)";
    ASSERT_TRUE(write_file(open_dir + "/zvue.ini", "[debug]\npanic_dump_dir=" + open_dir + "/dumps\n", 0644));
    const std::string out = root_ + "/p.out", err = root_ + "/p.err";
    SpawnOptions o = zvue_options();
    o.log = out;
    o.err_log = err;
    EXPECT_EQ(run({bin_, "-q", "-c", open_dir + "/zvue.ini", "-p"}, o), 0);
    EXPECT_EQ(read_file(out), "panic_dump_dir=\n");
    const std::string said = read_file(err);
    EXPECT_EQ(count_of(said, "zvue: configuration file [" + open_dir + "/zvue.ini] not read: " + why +
                                 "; going on with the defaults\n"),
              1u)
        << said;

    serve();
    ASSERT_TRUE(write_file(b("roots"), "root's volume"));
    ASSERT_TRUE(write_file(open_dir + "/zv_client.ini", session("127.0.0.1", 1) + "[conf]\nread_timeout=1\n", 0644));
    ASSERT_TRUE(write_file(bin_dir_ + "/zv_client.ini", session("127.0.0.1", srv_->port()), 0644));
    SpawnOptions in_env = zvue_options();
    in_env.env = {"ZV_ENV_CONF_DIR=" + open_dir};
    note_mounts_before();
    pid_ = spawn({bin_, "-u", "///prod/", "-m", mnt_, "-r", "options=rw"}, in_env);
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(wait_for([&] { return mounted() || !process_alive(pid_); }, kStartMs));
    ASSERT_TRUE(mounted()) << read_file(log_);
    EXPECT_EQ(read_file(m("roots")), "root's volume");
    const std::string log = read_file(log_);
    EXPECT_EQ(count_of(log, "configuration file [" + open_dir + "/zv_client.ini] not used: " + why + "\n"), 1u)
        << log;
}

// A session whose ip carries a query is refused before it becomes a URL:
// the status of a URL that cannot be resolved, the reason, nothing mounted,
// no connection to the server.
TEST_F(E2eConfTrust, ASessionWhoseIpCarriesAQueryIsRefused)
{
    serve();
    const std::string ip = "127.0.0.1/?options=suid,dev,allow_other&x=";
    ASSERT_TRUE(write_file(root_ + "/zv_client.ini", session(ip, srv_->port())));
    EXPECT_EQ(run({ZVUE_BIN, "-u", "///prod/", "-m", mnt_}, zvue_options(), kStartMs), 1);
    EXPECT_TRUE(mounts_at(mnt_).empty());
    const std::string out = read_file(log_);
    EXPECT_NE(out.find("session 'prod': ip [" + ip + "] is neither a host name nor an address"), std::string::npos)
        << out;
    EXPECT_EQ(srv_->connections(), 0);
}

} // namespace
} // namespace e2e
