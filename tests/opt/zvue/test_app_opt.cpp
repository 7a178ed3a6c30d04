// The application's option parser: the mount text it builds from -u, -m, -r
// and -d, and the options that end the process.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/os/os_env.h"
#include "libpal/tframe/app.h"
#include "opt/zvue/main.h"
#include "support/log_capture.h"

namespace {

class AppOpt : public ::testing::Test {
protected:
    void SetUp() override { app_desc_init(); }
    void TearDown() override { app_mount_cmd = app_mount_cmd_t{}; }
    // Runs the parser over "zvue" and the given arguments.
    std::string parse(std::vector<std::string> args) { return parse_in_place(args); }
    // The same over the caller's argument texts, which the parser may change.
    std::string parse_in_place(std::vector<std::string> &args)
    {
        LogCapture quiet;
        args.insert(args.begin(), "zvue");
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(app_opt_get(static_cast<int>(args.size()), argv.data()), 0);
        return app_mount_cmd.cmd;
    }
};

TEST_F(AppOpt, MountTextFromUrlMountPointAndQueryItems)
{
    struct {
        std::vector<std::string> args;
        const char *want;
    } rows[] = {
        {{"-u", "/srv/data", "-m", "/mnt/a b", "-r", "debug=1&options=rw"},
         "/srv/data?fuse_mount_point=/mnt/a%20b&debug=1&options=rw"},
        // -u replaces what -m built before it.
        {{"-m", "/mnt/x", "-u", "/srv/data"}, "/srv/data"},
        {{"-u", "/srv/data", "-m", "/mnt/x", "-m", "/mnt/y"}, "/srv/data?fuse_mount_point=/mnt/y"},
        {{"-d", "-u", "/srv/data", "-m", "/m"}, "/srv/data?fuse_mount_point=/m&run_daemon=1"},
        // Without -u the console shell runs: no mount text.
        {{"-m", "/mnt/x", "-r", "debug=1"}, ""},
        // Parsing stops at the first argument that is not an option.
        {{"-u", "/srv/data", "extra", "-m", "/mnt/x"}, "/srv/data"},
    };
    for (auto &r : rows) {
        app_mount_cmd = app_mount_cmd_t{};
        EXPECT_EQ(parse(r.args), r.want) << r.args[0] << " " << r.args[1];
    }
}

// Once taken, the password of -u, and a proxy's in -u's query or in -r,
// are overwritten in the argument vector (what /proc/PID/cmdline and ps
// show) and in the frame's copy of the command line; the mount text keeps
// them.
TEST_F(AppOpt, ThePasswordLeavesTheArgumentVector)
{
    const std::string url = "zvp://bob:s%40cret@h:1/v?x=1&proxy_url=http%3A%2F%2Fpu%3AQ1w%40p%3A8";
    const std::string items = "a=1&proxy_url=socks5://su:Q2w%40p:9";
    std::vector<std::string> args = {"-u", url, "-m", "/m", "-r", items};
    std::vector<std::string> argv0 = {"zvue"};
    argv0.insert(argv0.end(), args.begin(), args.end());
    std::vector<char *> ptrs;
    for (auto &a : argv0)
        ptrs.push_back(a.data());
    os_argv_2_cmdline((int)ptrs.size(), ptrs.data(), g_app.cmdline, sizeof g_app.cmdline);
    for (const char *secret : {"s%40cret", "Q1w", "Q2w"})
        EXPECT_NE(strstr(g_app.cmdline, secret), nullptr) << secret;
    const std::string cmd = parse_in_place(args);
    EXPECT_EQ(cmd, url + "&fuse_mount_point=/m&" + items);
    // Behind "zvue" and the option.
    EXPECT_EQ(args[2], "zvp://bob:xxxxxxxx@h:1/v?x=1&proxy_url=http%3A%2F%2Fpu%3Axxx%40p%3A8");
    EXPECT_EQ(args[6], "a=1&proxy_url=socks5://su:xxx%40p:9");
    for (const char *secret : {"s%40cret", "Q1w", "Q2w"})
        EXPECT_EQ(strstr(g_app.cmdline, secret), nullptr) << g_app.cmdline;
    EXPECT_NE(strstr(g_app.cmdline, "zvp://bob:xxxxxxxx@h:1/v"), nullptr) << g_app.cmdline;
}

// Query items too long for the mount text are named without a proxy's
// password.
TEST_F(AppOpt, ItemsThatDoNotFitAreNamedWithoutAProxysPassword)
{
    const std::string items = "proxy_url=socks5://su:Q3w%40p:9&x=" + std::string(8200, 'a');
    EXPECT_EXIT(parse({"-u", "/srv", "-m", "/m", "-r", items}), ::testing::ExitedWithCode(1),
                "query items \\[proxy_url=socks5://su:xxx%40p:9&x=a+\\] do not fit the mount url");
}

TEST_F(AppOpt, DaemonOnlyChangesTheBannerLogging)
{
    parse({"-d", "-q", "-u", "/x", "-m", "/m"});
    EXPECT_EQ(app_mount_cmd.daemon, 1);
    EXPECT_EQ(g_app_opt.daemon, 0);
    EXPECT_EQ(g_app_opt.log_banner, 1);
    EXPECT_EQ(g_app_opt.log_cmdline, 0);
    EXPECT_EQ(g_app_opt.quiet, 1);
}

TEST_F(AppOpt, OptionsThatEndTheProcess)
{
    const std::string long_items = "x=" + std::string(4100, 'a');
    struct {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"-v"}, 0},
        {{"-h"}, 0},
        {{"-i", "x"}, 1},
        {{"-Z"}, 1},
        {{"-u"}, 1},
        {{"-e", "show info"}, 1},
        {{"-u", "/srv", "-m", "/m", "-r", long_items}, 1},
    };
    for (auto &r : rows) {
        EXPECT_EXIT(parse(r.args), ::testing::ExitedWithCode(r.status), "") << r.args[0];
    }
}

} // namespace
