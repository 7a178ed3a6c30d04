// The console of zvue as a user meets it: the program started without a URL
// on a pseudo-terminal, driven by pexpect (python3-pexpect) like a person at
// the keyboard: the greeting, the prompt, commands, aliases, lists,
// comments, the repeat of the last command, "q", Ctrl-D, and a local
// directory and a remote volume mounted through the kernel from the shell
// and unmounted again.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/mount_fixture.h"
#include "support/tmp_dir.h"

namespace e2e {
namespace {

// argv: zvue, scratch directory, scenario. Exit status 0 when every step
// saw what it expected; the transcript goes to standard output.
const char *k_driver = R"PY(
import os, re, shutil, subprocess, sys, time
import pexpect

zvue, root, scenario = sys.argv[1], sys.argv[2], sys.argv[3]
# The volume the "mount" scenario mounts: the backing directory, or a URL
# of a server serving it.
volume = sys.argv[4] if len(sys.argv) > 4 else None
GREETING = 'Type `help` to learn how to use prompt'
mnt = os.path.join(root, 'mnt')
backing = os.path.join(root, 'backing')

def mounted():
    with open('/proc/self/mountinfo') as f:
        return any(line.split()[4] == mnt for line in f)

def await_true(cond, secs):
    end = time.monotonic() + secs
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.05)
    return cond()

p = pexpect.spawn(zvue, ['-q'], cwd=root, encoding='utf-8', timeout=30, dimensions=(40, 200))
p.logfile_read = sys.stdout

def prompt():
    # A command's reply ends with its zero byte; the prompt follows, maybe
    # behind a carriage return and colour sequences.
    p.expect('\x00(?:\r|\x1b\\[[0-9;?]*[A-Za-z])*>')

def reply(text):
    # Replies end their lines with CR LF, and the terminal turns each LF into
    # CR LF once more; a reply begins on a new line or behind the zero byte
    # that ended the one before.
    return '[\n\x00]' + '\r*\n'.join(re.escape(piece) for piece in text.split('\n'))

def run(line, *replies):
    # The terminal echoes the line; each reply is matched from a line start.
    p.sendline(line)
    for r in replies:
        p.expect(reply(r))
    prompt()

try:
    p.expect_exact(GREETING)
    p.expect_exact('>')
    if scenario == 'commands':
        run('help', 'show      \tShow the status of the program', 'help      \tDisplay this text',
            'e.g. help pwd')
        run('show', 'Show the status of the program', 'show info -- View program running global info',
            'show config -- View configuration parameters', 'show openfile -- View open file and dir')
        run('set log.level dbg')
        run('sd', 'log.level=dbg')
        run('set log.level info')
        run('call tlog')
        run('alias ll=help')
        run('ll', 'mount     \tMount the url', 'help      \tDisplay this text')
        run('echo one;echo two; echo "three;four"', 'one\n', 'two\n', 'three;four\n')
        p.sendline('# echo hidden')
        run('echo after', 'after\n')
        assert '\nhidden' not in p.before, 'a comment ran'
        run('nosuch arg', 'command not found: [nosuch]', GREETING)
        run('echo again', 'again\n')
        run('', 'again\n')
        p.sendline('q')
        p.expect(pexpect.EOF)
    elif scenario == 'eof':
        run('echo x', 'x\n')
        p.sendeof()
        p.expect(pexpect.EOF)
    elif scenario == 'mount':
        url = (volume or backing) + '?fuse_mount_point=' + mnt + '&options=rw'
        p.sendline('mount ' + url)
        assert await_true(mounted, 30), 'the mount did not appear'
        with open(os.path.join(mnt, 'through'), 'w') as f:
            f.write('written through the kernel')
        with open(os.path.join(backing, 'through')) as f:
            assert f.read() == 'written through the kernel'
        assert sorted(os.listdir(mnt)) == ['kept', 'through'], os.listdir(mnt)
        fusermount = shutil.which('fusermount') or shutil.which('fusermount3')
        subprocess.run([fusermount, '-u', mnt], check=True, timeout=30)
        prompt()   # the mount command returns once the file system is gone
        assert not mounted()
        run('umount')
        run('echo still-here', 'still-here\n')
        p.sendline('q')
        p.expect(pexpect.EOF)
    p.close()
    print('\nexit=%s signal=%s' % (p.exitstatus, p.signalstatus))
    if p.exitstatus != 0:
        sys.exit(3)
except Exception as e:
    print('\nFAILED: %r' % (e,))
    p.close(force=True)
    sys.exit(2)
)PY";

class E2eConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "zvue runs only as root";
        if (system("python3 -c 'import pexpect' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3-pexpect is not installed";
        root_ = tmp_.path();
        ASSERT_EQ(mkdir((tmp_ / "backing").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tmp_ / "mnt").c_str(), 0755), 0);
        ASSERT_TRUE(write_file(tmp_ / "backing/kept", "kept"));
        ASSERT_TRUE(write_file(tmp_ / "driver.py", k_driver));
    }
    void TearDown() override
    {
        // Whatever the outcome, nothing stays mounted below the scratch
        // directory.
        if (!root_.empty() && !mounts_at(tmp_ / "mnt").empty()) {
            const std::string fusermount = tool_path("fusermount");
            if (!fusermount.empty())
                run({fusermount, "-u", "-z", tmp_ / "mnt"}, SpawnOptions{});
            if (!mounts_at(tmp_ / "mnt").empty())
                run({tool_path("umount"), "-l", tmp_ / "mnt"}, SpawnOptions{});
        }
        if (!root_.empty())
            EXPECT_TRUE(mounts_at(tmp_ / "mnt").empty());
    }
    // The driver's exit status; its transcript is in transcript_.
    int drive(const std::string &scenario, const std::string &volume = "")
    {
        SpawnOptions opt;
        opt.log = tmp_ / "transcript";
        std::vector<std::string> argv = {tool_path("python3"), tmp_ / "driver.py", ZVUE_BIN, root_, scenario};
        if (!volume.empty())
            argv.push_back(volume);
        const int r = run(argv, opt, 150000);
        transcript_ = read_file(tmp_ / "transcript");
        return r;
    }
    size_t count(const std::string &needle) const
    {
        size_t n = 0;
        for (size_t p = 0; (p = transcript_.find(needle, p)) != std::string::npos; p += needle.size())
            n++;
        return n;
    }

    TmpDir tmp_;
    std::string root_;
    std::string transcript_;
};

TEST_F(E2eConsole, CommandsAtThePrompt)
{
    ASSERT_EQ(drive("commands"), 0) << transcript_;
    EXPECT_NE(transcript_.find("exit=0 signal=None"), std::string::npos) << "q ends the program with 0";
    // The greeting once, and once more as the hint behind the unknown command.
    EXPECT_EQ(count("\nType `help` to learn how to use prompt"), 2u) << transcript_;
    EXPECT_NE(transcript_.find("log_warn"), std::string::npos) << "call tlog logs at every level";
}

TEST_F(E2eConsole, CtrlDEndsTheProgramWithZero)
{
    ASSERT_EQ(drive("eof"), 0) << transcript_;
    EXPECT_NE(transcript_.find("exit=0 signal=None"), std::string::npos);
}

// Standard input that is no terminal and sends a line that never ends: the
// console reads no more of it than its line buffer holds, says so and ends
// with status 1 (before, it read for ever).
TEST_F(E2eConsole, EndlessLineOnStandardInputEndsTheInput)
{
    const std::string zvue = std::string("exec '") + ZVUE_BIN + "' -q";
    for (const std::string &cmd : {zvue + " </dev/zero", "cat /dev/zero | " + zvue}) {
        SpawnOptions opt;
        opt.log = tmp_ / "out";
        opt.cwd = root_;
        opt.env.push_back("ZV_ENV_CONF_DIR=" + root_);
        unlink(opt.log.c_str());
        EXPECT_EQ(run({tool_path("sh"), "-c", cmd}, opt, 60000), 1) << cmd << "\n" << read_file(opt.log);
        EXPECT_NE(read_file(opt.log).find("error: standard input: a line is longer than 8190 bytes, the input is "
                                          "not read further"),
                  std::string::npos)
            << cmd << "\n" << read_file(opt.log);
    }
}

TEST_F(E2eConsole, MountsALocalDirectoryFromTheShell)
{
    if (access("/dev/fuse", R_OK | W_OK) != 0 || tool_path("fusermount").empty())
        GTEST_SKIP() << "needs /dev/fuse and fusermount";
    ASSERT_EQ(drive("mount"), 0) << transcript_;
    EXPECT_EQ(read_file(tmp_ / "backing/through"), "written through the kernel");
    EXPECT_TRUE(mounts_at(tmp_ / "mnt").empty());
}

// The same from the shell on a remote volume: the tests' volume server
// serving the backing directory.
TEST_F(E2eConsole, MountsARemoteVolumeFromTheShell)
{
    if (access("/dev/fuse", R_OK | W_OK) != 0 || tool_path("fusermount").empty())
        GTEST_SKIP() << "needs /dev/fuse and fusermount";
    RemoteVolume remote;
    const std::string why = remote.start(tmp_ / "backing", "zvp");
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(drive("mount", remote.url("/")), 0) << transcript_ << remote.log();
    EXPECT_EQ(read_file(tmp_ / "backing/through"), "written through the kernel");
    EXPECT_TRUE(mounts_at(tmp_ / "mnt").empty());
}

} // namespace
} // namespace e2e
