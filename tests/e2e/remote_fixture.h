// Remote volumes through the kernel against the tests' volume server in the
// test's own process, so that its switches (versions, faults, replies no
// sound server sends) and its record of requests are at hand.
#pragma once

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e/mount_fixture.h"
#include "lib/libzvsd/session_fixture.h"
#include "libzvsd/sd_client.h"
#include "libzvsd/sd_comm.h"
#include "support/tcp_relay.h"
#include "zvsd/zvsd_srv.h"

namespace e2e {

using ::list_dir;

inline bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The tests' volume server in this process (its switches and its record of
// requests at hand), serving the backing directory.
class E2eRemote : public MountTest {
protected:
    void SetUp() override
    {
        MountTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        zvsd_cli_init();
    }
    void TearDown() override
    {
        MountTest::TearDown();
        relay_.reset();
        if (srv_)
            srv_->stop();
    }
    void serve(zvsd_test::srv_config c = {})
    {
        c.root = backing_;
        cfg_ = c;
        srv_ = std::make_unique<zvsd_test::server>(c);
        ASSERT_EQ(srv_->start(), 0) << srv_->error();
        srv_->keep_bodies(true);
    }
    // The server goes away (none of its contexts survive); with `back` a new
    // one serves the same directory on the same port.
    void restart(bool back = true)
    {
        if (srv_) {
            cfg_.port = srv_->port();
            srv_->stop();
            srv_.reset();
        }
        if (back) {
            srv_ = std::make_unique<zvsd_test::server>(cfg_);
            ASSERT_EQ(srv_->start(), 0) << srv_->error();
        }
    }
    // zvue on the server (through the relay when there is one), with a
    // read time-out of 1 s so that a stalled reply is given up quickly. A
    // test whose reply hook takes its time (building large replies on a
    // loaded machine) gives more: a reply given up is recovered from the
    // server's stored reply, which is its own, not the hook's.
    ::testing::AssertionResult mount(const std::string &cred = "", int read_timeout_s = 1)
    {
        const int port = relay_ ? relay_->port() : srv_->port();
        url_ = "zvp://" + cred + "127.0.0.1:" + std::to_string(port) +
               "/?read_timeout=" + std::to_string(read_timeout_s);
        return start_zvue_url(url_, "options=rw");
    }
    ::testing::AssertionResult start_zvue_url(const std::string &url, const std::string &query)
    {
        return start_zvue_url(url, query, zvue_options());
    }
    // zvue in the foreground on url, started with opt; success once it
    // mounted.
    ::testing::AssertionResult start_zvue_url(const std::string &url, const std::string &query,
                                              const SpawnOptions &opt)
    {
        note_mounts_before();
        pid_ = spawn({ZVUE_BIN, "-u", url, "-m", mnt_, "-r", query}, opt);
        if (pid_ < 0)
            return ::testing::AssertionFailure() << "fork failed";
        if (!wait_for([&] { return mounted() || !process_alive(pid_); }, kStartMs) || !mounted())
            return ::testing::AssertionFailure() << "zvue did not mount " << url << "\n" << read_file(log_);
        return ::testing::AssertionSuccess();
    }
    // The positioned writes the server executed each wrote another offset
    // (the block size, measured at the connect, may cut a write in pieces).
    ::testing::AssertionResult each_offset_once() const
    {
        std::vector<uint64_t> offs;
        for (const auto &h : srv_->history()) {
            uint64_t off = 0;
            if (h.cmd == 30 && sdtest::req_u64(h, "offset", &off))
                offs.push_back(off);
        }
        if (offs.empty())
            return ::testing::AssertionFailure() << "no write reached the server";
        std::sort(offs.begin(), offs.end());
        if (std::adjacent_find(offs.begin(), offs.end()) != offs.end())
            return ::testing::AssertionFailure() << "an offset was written twice";
        return ::testing::AssertionSuccess();
    }
    // The bytes the positioned writes the server executed asked for.
    size_t written_bytes() const
    {
        size_t sum = 0;
        for (const auto &h : srv_->history()) {
            uint64_t len = 0;
            if (h.cmd == 30 && sdtest::req_u64(h, "len", &len))
                sum += len;
        }
        return sum;
    }
    void fault(int cmd, int ctl, zvsd_test::fault_action action, int arg = 0, int nth = 1)
    {
        srv_->add_fault({.cmd = cmd, .ctl = ctl, .nth = nth, .action = action, .arg = arg});
    }
    // zvue ends by itself (the heartbeat unmounted): its status.
    int await_own_end(int ms = 20000)
    {
        const int st = wait_exit(pid_, ms);
        pid_ = -1;
        return st;
    }

    zvsd_test::srv_config cfg_;
    std::unique_ptr<zvsd_test::server> srv_;
    std::unique_ptr<TcpRelay> relay_;
    std::string url_;
};

} // namespace e2e
