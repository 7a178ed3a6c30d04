// The log outputs of a running zvue while a local directory is mounted and
// used: the file of -o and of the ini "log" section (line layout, private
// mode, recreation after deletion, variables in the name, older files kept
// by count, modes "a" and "w", the size limit, names another user planted
// in a directory open to all), syslog to a real rsyslogd, syslog servers
// that are absent or unreachable, and passwords that stay masked in every
// output.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "e2e/mount_fixture.h"
#include "support/env_var.h"
#include "support/re_match.h"
#include "support/syslog_peer.h"
#include "support/text.h"

namespace e2e {
namespace {

off_t size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : (mode_t)-1;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        out.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p + 1));
        p = e == std::string::npos ? text.size() : e + 1;
    }
    return out;
}

// A whole log-file line of the process pid.
std::string line_re(pid_t pid)
{
    return "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} "
           "(VERB |DEBUG|INFO |NOTI |WARN |ERROR|CRIT ) " +
           std::to_string(pid) + " --- \\[[^]]*\\] [^ ]* [^\n]*\n";
}

// A line as the logger writes it, of an earlier run.
std::string older_line(const std::string &text)
{
    return "2025-07-22 10:11:12.123456 INFO  4242 --- [main] zvue " + text + "\n";
}

class E2eLog : public MountTest {
protected:
    // Some requests through the mount, named after tag.
    void use_mount(const std::string &tag)
    {
        const std::string f = m(tag + ".txt");
        ASSERT_TRUE(write_file(f, "data of " + tag));
        EXPECT_EQ(read_file(f), "data of " + tag);
        struct stat st;
        EXPECT_EQ(stat(m("missing_" + tag).c_str(), &st), -1);
        EXPECT_EQ(unlink(f.c_str()), 0) << strerror(errno);
    }
};

TEST_F(E2eLog, OptionOWritesWhileMountedAndUsed)
{
    const std::string log = root_ + "/out/zvue.log";
    ASSERT_TRUE(start_zvue("options=rw", {"-o", log, "-l", "verb"}));
    use_mount("first");
    ASSERT_TRUE(wait_for([&] { return read_file(log).find("/first.txt") != std::string::npos; }, kRunMs));
    EXPECT_EQ(mode_of(log), 0600u);
    const ere whole(line_re(pid_));
    for (const std::string &l : lines_of(read_file(log)))
        EXPECT_TRUE(whole.match(l)) << l;
    EXPECT_NE(read_file(log).find(" zvue xmp_write(): path=/first.txt"), std::string::npos);

    // Deleted while the mount runs (its creation mask is cleared by now): the
    // next message creates it again, private again.
    ASSERT_EQ(unlink(log.c_str()), 0);
    use_mount("second");
    ASSERT_TRUE(wait_for([&] { return read_file(log).find("/second.txt") != std::string::npos; }, kRunMs));
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_EQ(read_file(log).find("/first.txt"), std::string::npos);
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    EXPECT_TRUE(no_zvue_mount());
}

// The ini "log" section: a directory, a name with a variable, three files
// kept, a key refused, mode "a" then "w", and a 1 MiB limit that leaves
// about 512 KiB beginning at a line.
TEST_F(E2eLog, IniSectionFileNamesCountModesAndLimit)
{
    const std::string dir = root_ + "/logs";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (int i = 1; i <= 4; i++)
        ASSERT_TRUE(write_file(dir + "/zvue_" + std::to_string(i) + ".log", older_line("old")));
    // A file of the pattern that this logger did not write.
    ASSERT_TRUE(write_file(dir + "/zvue_0.log", "someone else's\n"));
    const std::string log = dir + "/zvue_5.log";
    ASSERT_TRUE(write_file(log, "kept line\n"));
    EnvVar run("ZV_E2E_RUN", "5");
    auto section = [&](const char *mode) {
        return ini(std::string("[log]\nlevel=verb\nfile_dir=") + dir + "\nfile_mode=" + mode +
                   "\nfile=zvue_${ZV_E2E_RUN}.log\nmax_num_file=3\nkey=secret\nfile_size=1m\n");
    };

    ASSERT_TRUE(start_zvue("options=rw", {"-c", section("a")}));
    use_mount("probe");
    EXPECT_EQ(size_of(dir + "/zvue_1.log"), -1);
    EXPECT_EQ(size_of(dir + "/zvue_2.log"), -1);
    EXPECT_EQ(read_file(dir + "/zvue_3.log"), older_line("old"));
    EXPECT_EQ(read_file(dir + "/zvue_4.log"), older_line("old"));
    EXPECT_EQ(read_file(dir + "/zvue_0.log"), "someone else's\n");
    std::string text = read_file(log);
    EXPECT_EQ(text.rfind("kept line\n", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("/probe.txt"), std::string::npos);
    // No cipher: the key is refused, and said so, rather than pretended.
    EXPECT_NE(read_file(log_).find("log file key refused"), std::string::npos) << read_file(log_);

    // Requests until the file is cut; each request's lines are written
    // before its answer.
    off_t last = size_of(log);
    bool cut = false;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; !cut && std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(kRunMs * 3); i++) {
        struct stat st;
        stat(m("nothing_here_" + std::to_string(i)).c_str(), &st);
        off_t now = size_of(log);
        ASSERT_LE(now, (1 << 20) + 4096);
        if (now < last) {
            cut = true;
            EXPECT_GE(now, (1 << 19) - 4096);
            EXPECT_LE(now, (1 << 19) + 4096);
        }
        last = now;
    }
    ASSERT_TRUE(cut) << "the log file never reached its limit";
    std::vector<std::string> lines = lines_of(read_file(log));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(re_match(lines.front(), line_re(pid_))) << lines.front();
    EXPECT_EQ(read_file(log).find("kept line"), std::string::npos);
    EXPECT_EQ(stop_zvue(SIGTERM), 0);

    // Mode "w" empties the file at the start.
    ASSERT_TRUE(write_file(log, "kept line\n"));
    ASSERT_TRUE(start_zvue("options=rw", {"-c", section("w")}));
    use_mount("again");
    text = read_file(log);
    EXPECT_EQ(text.find("kept line"), std::string::npos);
    EXPECT_TRUE(re_match(lines_of(text).front(), line_re(pid_))) << text.substr(0, 200);
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
}

// A log directory shared with the system's logs and a name that is a
// variable alone: only this logger's older files are counted and removed,
// never the system's logs nor the file in use (which sorts first here).
TEST_F(E2eLog, MaxNumFileSparesTheSystemsLogsAndTheFileInUse)
{
    const std::string dir = root_ + "/var_log";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string syslog_line = "Dec 13 03:00:01 host sshd[812]: Accepted publickey for root\n";
    for (const char *n : {"auth.log", "dpkg.log", "kern.log"})
        ASSERT_TRUE(write_file(dir + "/" + n, syslog_line));
    ASSERT_TRUE(write_file(dir + "/2.log", older_line("second user")));
    ASSERT_TRUE(write_file(dir + "/3.log", older_line("third user")));
    EnvVar user("USER", "1");
    ASSERT_TRUE(start_zvue("options=rw", {"-c", ini("[log]\nlevel=verb\nfile_dir=" + dir +
                                                    "\nfile=${USER}.log\nmax_num_file=2\n")}));
    use_mount("probe");
    const std::string log = dir + "/1.log";
    ASSERT_TRUE(wait_for([&] { return read_file(log).find("/probe.txt") != std::string::npos; }, kRunMs));
    EXPECT_TRUE(re_match(lines_of(read_file(log)).front(), line_re(pid_))) << read_file(log).substr(0, 200);
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    for (const char *n : {"auth.log", "dpkg.log", "kern.log"})
        EXPECT_EQ(read_file(dir + "/" + n), syslog_line) << n;
    EXPECT_EQ(size_of(dir + "/2.log"), -1);
    EXPECT_EQ(read_file(dir + "/3.log"), older_line("third user"));
}

// Log targets and configuration files that cannot be used are said once on
// standard error, with the reason; the program goes on with its defaults
// and logs to the console. A normal start says nothing but its greeting.
TEST_F(E2eLog, StartUpTargetsThatFailAreSaidOnce)
{
    ASSERT_TRUE(write_file(root_ + "/zvue.conf", "[log]\nlevel=dbg\n"));
    ASSERT_TRUE(write_file(root_ + "/file", "a file, not a directory\n"));
    // A read-only log directory, for another user; the ini file beside it.
    const std::string copy = reachable_copy(ZVUE_BIN);
    ASSERT_FALSE(copy.empty());
    const std::string shared = copy.substr(0, copy.rfind('/'));
    const std::string ro = shared + "/ro";
    ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    ASSERT_TRUE(write_file(shared + "/ro.ini", "[log]\nlevel=dbg\nfile_dir=" + ro + "\nfile=x.log\n", 0644));
    const char *dbg_line = "app_conf_file_init(): load [";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string said;        // on standard error exactly once ("" = nothing of the kind)
        const char *console;     // a log line the console shows ("" = none looked for)
        bool as_nobody;
    };
    const std::vector<Case> cases = {
        {"normal start", {}, {}, "", "", false},
        {"-c of another extension", {"-c", root_ + "/zvue.conf", "-l", "dbg"}, {},
         "zvue: configuration file [" + root_ +
             "/zvue.conf] not read: only names ending in .ini, .cfg, .inf, .zvi or .dat are read; going on with the "
             "defaults\n",
         dbg_line, false},
        {"missing -c", {"-c", root_ + "/missing.ini", "-l", "dbg"}, {},
         "zvue: configuration file [" + root_ + "/missing.ini] not read: No such file or directory; going on with "
                                                "the defaults\n",
         dbg_line, false},
        {"-o a directory", {"-o", root_, "-l", "dbg"}, {}, "log file [" + root_ + "] refused: not a regular file\n",
         dbg_line, false},
        {"-o /dev/full", {"-o", "/dev/full", "-l", "dbg"}, {},
         "log file [/dev/full] refused: not a regular file\n", dbg_line, false},
        {"-o into a directory that cannot be made", {"-o", root_ + "/file/logs/x.log", "-l", "dbg"}, {},
         "log file [" + root_ + "/file/logs/x.log] not opened: Not a directory\n", dbg_line, false},
        {"read-only file_dir", {"-c", shared + "/ro.ini"}, {},
         "log file [" + ro + "/x.log] not opened: Permission denied\n", "privileges are required", true},
        {"unknown ZV_LOG_LEVEL", {}, {"ZV_LOG_LEVEL=bogus"}, "error: invalid level [bogus]\n", "", false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.args.size() > 1 && c.args[1] == "/dev/full" && access("/dev/full", W_OK) != 0)
            continue; // a machine without the device
        SpawnOptions o = zvue_options();
        o.log = root_ + "/start" + std::to_string(n) + ".out";
        o.err_log = root_ + "/start" + std::to_string(n) + ".err";
        o.as_nobody = c.as_nobody;
        if (c.as_nobody)
            o.cwd = shared;
        o.env.insert(o.env.end(), c.env.begin(), c.env.end());
        ++n;
        std::vector<std::string> argv = {c.as_nobody ? copy : std::string(ZVUE_BIN), "-q"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Standard input is empty: the console greets and ends.
        const int status = run(argv, o, kRunMs);
        const std::string out = read_file(o.log), err = read_file(o.err_log);
        // Another user is refused after the start-up, for want of root.
        EXPECT_EQ(status, c.as_nobody ? 1 : 0) << err;
        if (!c.as_nobody)
            EXPECT_NE(out.find("Type `help` to learn how to use prompt"), std::string::npos) << out;
        if (!c.said.empty()) {
            EXPECT_EQ(count_of(err, c.said), 1u) << err;
        } else {
            EXPECT_EQ(err.find("not read"), std::string::npos) << err;
            EXPECT_EQ(err.find("not opened"), std::string::npos) << err;
        }
        if (*c.console)
            EXPECT_NE(err.find(c.console), std::string::npos) << err;
        // No warning (bold yellow on a console that has colours) at any of
        // these starts but another user's, which is told that root is needed.
        EXPECT_EQ(err.find("null str"), std::string::npos) << err;
        if (!c.as_nobody)
            EXPECT_EQ(err.find("\x1b[01;33m"), std::string::npos) << err;
    }
}

// A log directory that every user may write to, sticky as /tmp is (zvue
// trusts such a directory of root's, so each file planted there is judged
// by itself), below the test's own directory; a file of root's own beside
// it that a planted link points to.
class E2eLogPlanted : public E2eLog {
protected:
    void SetUp() override
    {
        E2eLog::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        nobody_ids(&uid_, &gid_);
        pub_ = world_writable_dir("pub", true);
        ASSERT_FALSE(pub_.empty());
        precious_ = root_ + "/precious";
        ASSERT_TRUE(write_file(precious_, older_line("root's own"), 0600));
    }
    // Steps run as the other user: 0, or the number of the step that failed.
    int as_other(const std::function<int()> &fn) { return run_as(uid_, gid_, fn); }
    // A link from name to precious_, or a file of the other user's, planted
    // by that user.
    static int plant_link(const std::string &name, const std::string &target)
    {
        return symlink(target.c_str(), name.c_str()) == 0 ? 0 : 1;
    }
    static int plant_file(const std::string &name, const std::string &text)
    {
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return 2;
        bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
        return close(fd) == 0 && ok ? 0 : 3;
    }
    // What a name holds: kind, owner, links and contents.
    static std::string state_of(const std::string &name)
    {
        struct stat st;
        if (lstat(name.c_str(), &st) != 0)
            return "missing";
        return std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":" + std::to_string(st.st_nlink) +
               ":" + (S_ISREG(st.st_mode) ? read_file(name) : "");
    }
    // The refusal as zvue says it on standard error.
    static std::string refused(const std::string &name, const char *why)
    {
        return "log file [" + name + "] refused: " + why + "\n";
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string pub_, precious_;
};

// -o naming a link (of a text log and of a capture) or another user's file:
// refused with the reason, said once; the mount serves all the same, the
// link's target keeps its bytes and the other user's file gets no line.
TEST_F(E2eLogPlanted, OptionORefusesALinkAndAnotherUsersFile)
{
    const std::string foreign_text = "the other user's own\n";
    struct Case {
        const char *tag;
        std::string name;
        const char *why;
    };
    const std::vector<Case> cases = {
        {"link", pub_ + "/zvue.log", "a symbolic link"},
        {"capture_link", pub_ + "/zvue.pcap", "a symbolic link"},
        {"foreign", pub_ + "/foreign.log", "owned by another user"},
    };
    ASSERT_EQ(as_other([&] {
                  int r = plant_link(cases[0].name, precious_);
                  r = r ? r : plant_link(cases[1].name, precious_);
                  return r ? r : plant_file(cases[2].name, foreign_text);
              }),
              0);
    std::vector<std::string> before;
    for (const Case &c : cases)
        before.push_back(state_of(c.name));
    const std::string precious = read_file(precious_);
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.tag);
        ASSERT_TRUE(start_zvue("options=rw", {"-o", c.name, "-l", "verb"}));
        use_mount(c.tag);
        EXPECT_EQ(stop_zvue(SIGTERM), 0);
        EXPECT_EQ(count_of(read_file(log_), refused(c.name, c.why)), 1u) << read_file(log_);
        EXPECT_EQ(state_of(c.name), before[i]);
        EXPECT_TRUE(same_bytes(read_file(precious_), precious));
    }
    struct stat st;
    ASSERT_EQ(stat(cases[2].name.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_);
    EXPECT_EQ(read_file(cases[2].name), foreign_text);
}

// The ini section's rotation: older names that are a planted link, another
// user's file or a file of two links (as one made where
// fs.protected_hardlinks is off) are neither counted nor removed, though
// each starts like a line of this logger; and the file in use, replaced by
// a link while zvue runs, is refused once, never cut through the link.
TEST_F(E2eLogPlanted, RotationNeverActsOnPlantedNames)
{
    const std::string linked = root_ + "/linked";
    ASSERT_TRUE(write_file(linked, older_line("linked"), 0600));
    ASSERT_EQ(link(linked.c_str(), (pub_ + "/zvue_0.log").c_str()), 0);
    ASSERT_EQ(as_other([&] {
                  int r = plant_link(pub_ + "/zvue_1.log", precious_);
                  return r ? r : plant_file(pub_ + "/zvue_2.log", older_line("the other user's"));
              }),
              0);
    for (const char *own : {"zvue_3.log", "zvue_4.log"})
        ASSERT_TRUE(write_file(pub_ + "/" + own, older_line("older run"), 0600));
    std::vector<std::string> planted, before;
    for (const char *n : {"zvue_0.log", "zvue_1.log", "zvue_2.log"}) {
        planted.push_back(pub_ + "/" + n);
        before.push_back(state_of(planted.back()));
    }
    const std::string precious = read_file(precious_);
    EnvVar run("ZV_E2E_RUN", "5");
    ASSERT_TRUE(start_zvue("options=rw", {"-c", ini("[log]\nlevel=verb\nfile_dir=" + pub_ +
                                                    "\nfile=zvue_${ZV_E2E_RUN}.log\nmax_num_file=2\nfile_size=4k\n")}));
    const std::string log = pub_ + "/zvue_5.log";
    use_mount("probe");
    ASSERT_TRUE(wait_for([&] { return read_file(log).find("/probe.txt") != std::string::npos; }, kRunMs));
    for (size_t i = 0; i < planted.size(); i++)
        EXPECT_EQ(state_of(planted[i]), before[i]) << planted[i];
    EXPECT_EQ(state_of(pub_ + "/zvue_3.log"), "missing");
    EXPECT_EQ(read_file(pub_ + "/zvue_4.log"), older_line("older run"));

    // The file in use goes and a link to root's file takes its name (made
    // by root here: in a sticky directory only the file's owner may remove
    // it, and below a directory others may write to zvue uses no file).
    ASSERT_EQ(unlink(log.c_str()), 0);
    ASSERT_EQ(plant_link(log, precious_), 0);
    // Well beyond the 4 KiB limit: a cut by name would empty the target.
    for (int i = 0; i < 300; i++) {
        struct stat st;
        stat(m("absent_" + std::to_string(i)).c_str(), &st);
    }
    EXPECT_TRUE(wait_for([&] { return count_of(read_file(log_), refused(log, "a symbolic link")) > 0; }, kRunMs));
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    EXPECT_EQ(count_of(read_file(log_), refused(log, "a symbolic link")), 1u) << read_file(log_);
    EXPECT_TRUE(same_bytes(read_file(precious_), precious));
    EXPECT_TRUE(same_bytes(read_file(linked), older_line("linked")));
    for (size_t i = 0; i < planted.size(); i++)
        EXPECT_EQ(state_of(planted[i]), before[i]) << planted[i];
}

// The directories on the way to a log file count: below a directory another
// user owns (who could swap what lies below it for a link to a directory of
// root's) or one every user may write to (not sticky), the log file of -o
// and of the ini section is refused, said once naming that directory, and
// nothing is made or written there; the mount serves all the same. In a
// sticky directory of root's (as /tmp) and in root's own directory the log
// file is written.
TEST_F(E2eLogPlanted, LogFilesBelowDirectoriesOthersControlAreRefused)
{
    const std::string theirs = root_ + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), uid_, gid_), 0);
    const std::string open_dir = world_writable_dir("open");
    ASSERT_FALSE(open_dir.empty());
    const std::string their_why = "directory [" + theirs + "] owned by uid " + std::to_string(uid_) +
                                  ", neither root nor the effective user";
    const std::string open_why = "directory [" + open_dir + "] writable by group or others, not sticky (mode 0777)";
    struct Case {
        const char *tag;
        std::vector<std::string> args;
        std::string file;  // the log file named
        std::string why;   // "" = written
    };
    const std::vector<Case> cases = {
        {"theirs", {"-o", theirs + "/sub/zvue.log"}, theirs + "/sub/zvue.log", their_why},
        {"theirs_capture", {"-o", theirs + "/zvue.pcap"}, theirs + "/zvue.pcap", their_why},
        {"open", {"-o", open_dir + "/zvue.log"}, open_dir + "/zvue.log", open_why},
        {"ini_dir_theirs", {"-c", ini("[log]\nlevel=verb\nfile_dir=" + theirs + "/logs\nfile=z.log\n")},
         theirs + "/logs/z.log", their_why},
        {"sticky", {"-o", pub_ + "/zvue.log"}, pub_ + "/zvue.log", ""},
        {"roots", {"-o", root_ + "/logs/zvue.log"}, root_ + "/logs/zvue.log", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-l", "verb"});
        const size_t said_before = count_of(read_file(log_), "log file [");
        ASSERT_TRUE(start_zvue("options=rw", args));
        use_mount(c.tag);
        EXPECT_EQ(stop_zvue(SIGTERM), 0);
        const std::string out = read_file(log_);
        if (c.why.empty()) {
            EXPECT_NE(read_file(c.file).find("/" + std::string(c.tag) + ".txt"), std::string::npos);
            EXPECT_EQ(count_of(out, "log file ["), said_before) << out;
        } else {
            EXPECT_EQ(count_of(out, refused(c.file, c.why.c_str())), 1u) << out;
            EXPECT_EQ(count_of(out, "log file ["), said_before + 1) << out;
        }
    }
    EXPECT_TRUE(list_dir(theirs).empty());
    EXPECT_TRUE(list_dir(open_dir).empty());
}

TEST_F(E2eLog, SyslogOfTheIniSectionReachesARealDaemon)
{
    syslog_peer::Rsyslog rs(root_ + "/rsyslog");
    if (!rs.ok() && syslog_peer::tool_path("rsyslogd").empty())
        GTEST_SKIP() << rs.error();
    ASSERT_TRUE(rs.ok()) << rs.error();
    for (const char *scheme : {"udp", "tcp"}) {
        int port = strcmp(scheme, "udp") == 0 ? rs.udp_port() : rs.tcp_port();
        const std::string conf =
            ini(std::string("[log]\nlevel=verb\nsyslog=") + scheme + "://127.0.0.1:" + std::to_string(port) + "\n");
        ASSERT_TRUE(start_zvue("options=rw", {"-c", conf}));
        const std::string tag = std::string("via_") + scheme;
        use_mount(tag);
        // The write's own line is awaited: the lines before it (open,
        // create) can reach the daemon's output first.
        const std::string write_line = "xmp_write(): path=/" + tag + ".txt";
        ASSERT_TRUE(rs.await(write_line, kRunMs)) << scheme;
        bool seen = false;
        for (const syslog_peer::Received &r : rs.received()) {
            if (r.msg.find(write_line) == std::string::npos)
                continue;
            seen = true;
            EXPECT_EQ(r.input, std::string("im") + scheme);
            EXPECT_EQ(r.pri, 15); // user.debug for a verb line
            EXPECT_EQ(r.tag, "zvue");
            EXPECT_EQ(r.procid, std::to_string(pid_));
            EXPECT_TRUE(re_match(r.msg, "\\[[0-9]+\\] xmp_write\\(\\): path=/" + tag + "\\.txt .*")) << r.msg;
        }
        EXPECT_TRUE(seen) << scheme;
        EXPECT_EQ(stop_zvue(SIGTERM), 0);
    }
}

// A syslog server that is absent or does not answer costs lines, never the
// requests: they keep their pace and the log file gets every line.
TEST_F(E2eLog, MissingSyslogServerNeverHoldsUpRequests)
{
    // A listener whose accept queue is full drops connection requests, as an
    // unreachable host does.
    syslog_peer::Listener full(true, 0);
    ASSERT_TRUE(full.ok());
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)full.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(filler, (sockaddr *)&a, sizeof a), 0);

    struct {
        const char *name;
        std::string url;
    } servers[] = {
        {"absent udp", "udp://127.0.0.1:" + std::to_string(syslog_peer::free_port(false))},
        {"absent tcp", "tcp://127.0.0.1:" + std::to_string(syslog_peer::free_port(true))},
        {"unreachable tcp", "tcp://127.0.0.1:" + std::to_string(full.port())},
    };
    const std::string log = root_ + "/z.log";
    for (auto &s : servers) {
        SCOPED_TRACE(s.name);
        const std::string conf = ini("[log]\nlevel=verb\nsyslog=" + s.url + "\nfile=" + log + "\n");
        ASSERT_TRUE(start_zvue("options=rw", {"-c", conf}));
        auto t0 = std::chrono::steady_clock::now();
        const int requests = 300;
        for (int i = 0; i < requests; i++) {
            struct stat st;
            stat(m("absent_" + std::to_string(i)).c_str(), &st);
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        // Waiting on the server for each line would take minutes.
        EXPECT_LT(ms.count(), 30000);
        EXPECT_NE(read_file(log).find("/absent_" + std::to_string(requests - 1)), std::string::npos);
        EXPECT_EQ(stop_zvue(SIGTERM), 0);
        EXPECT_TRUE(no_zvue_mount());
    }
    close(filler);
}

// The mount URL's password: masked in the log file and the syslog frames as
// on the console.
TEST_F(E2eLog, PasswordsStayMaskedInFileAndSyslog)
{
    syslog_peer::Listener udp(false);
    ASSERT_TRUE(udp.ok());
    const std::string log = root_ + "/secret.log";
    const std::string conf = ini("[log]\nlevel=verb\nsyslog=udp://127.0.0.1:" + std::to_string(udp.port()) + "\n");
    const std::string url = "ftp://someone:sekrit@127.0.0.1" + backing_;
    note_mounts_before();
    pid_ = spawn({ZVUE_BIN, "-u", url, "-m", mnt_, "-r", "options=rw", "-c", conf, "-o", log, "-l", "verb"},
                 zvue_options());
    ASSERT_GT(pid_, 0);
    // Whether this URL mounts or fails depends on the drivers at hand; the
    // outputs are checked either way.
    wait_for([&] { return mounted() || !process_alive(pid_); }, kStartMs);
    if (mounted()) {
        struct stat st;
        stat(mnt_.c_str(), &st);
        EXPECT_EQ(stop_zvue(SIGTERM), 0);
    } else {
        wait_exit(pid_, kStopMs);
        pid_ = -1;
    }
    std::string frames;
    for (std::string d; !(d = udp.datagram(500)).empty();)
        frames += d;
    const std::string text = read_file(log);
    EXPECT_NE(text.find("someone:***@"), std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(text.find("sekrit"), std::string::npos);
    EXPECT_NE(frames.find("someone:***@"), std::string::npos);
    EXPECT_EQ(frames.find("sekrit"), std::string::npos);
    EXPECT_EQ(read_file(log_).find("sekrit"), std::string::npos);
}

} // namespace
} // namespace e2e
