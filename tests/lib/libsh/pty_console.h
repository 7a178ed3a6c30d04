// A pseudo terminal standing in for the console of the line editor: while a
// run lasts, standard input and output are its slave side; the test types on
// the master side and a reader thread collects what was printed. The editor
// runs on a thread of its own, so that keys are typed only once it waits in
// raw mode, as a user types after the prompt appears.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "libpal/os/posix/os_system.h"
#include "support/wait_for.h"

class PtyConsole {
public:
    explicit PtyConsole(int rows = 24, int cols = 80)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        const char *name = ptsname(master_);
        slave_ = name ? open(name, O_RDWR | O_NOCTTY) : -1;
        if (slave_ < 0)
            return;
        set_size(rows, cols);
        reader_ = std::thread([this] { read_loop(); });
    }
    ~PtyConsole()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
    }
    PtyConsole(const PtyConsole &) = delete;
    PtyConsole &operator=(const PtyConsole &) = delete;

    bool ok() const { return slave_ >= 0; }
    int slave() const { return slave_; }

    void set_size(int rows, int cols)
    {
        winsize ws = {};
        ws.ws_row = (unsigned short)rows;
        ws.ws_col = (unsigned short)cols;
        ioctl(master_, TIOCSWINSZ, &ws);
    }

    void type(const std::string &keys) { os_write_all(master_, keys.data(), keys.size()); }

    std::string output()
    {
        std::lock_guard<std::mutex> lk(mu_);
        return out_;
    }
    void clear_output()
    {
        std::lock_guard<std::mutex> lk(mu_);
        out_.clear();
    }
    bool wait_output(const std::string &text, int timeout_ms = 5000)
    {
        return wait_for([&] { return output().find(text) != std::string::npos; }, timeout_ms);
    }
    // For the keys of a run (where standard output is the terminal): a
    // missing text is reported once the run is over.
    bool expect_output(const std::string &text, int timeout_ms = 5000)
    {
        if (wait_output(text, timeout_ms))
            return true;
        std::lock_guard<std::mutex> lk(mu_);
        notes_ += "no output " + testing::PrintToString(text) + " in " + testing::PrintToString(out_) + "\n";
        return false;
    }

    // True once the slave's settings have canonical mode off (the editor waits
    // for a key).
    bool raw()
    {
        termios t;
        return tcgetattr(slave_, &t) == 0 && !(t.c_lflag & ICANON);
    }
    termios settings()
    {
        termios t = {};
        tcgetattr(slave_, &t);
        return t;
    }

    // Stops and starts the reader thread: a child forked while another
    // thread holds a lock of the allocator would wait for it for ever. What
    // was printed meanwhile stays in the terminal until the reader runs again
    // (a few kilobytes fit).
    void pause_reader()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
    }
    void resume_reader()
    {
        if (reader_.joinable() || master_ < 0)
            return;
        stop_ = false;
        reader_ = std::thread([this] { read_loop(); });
    }

    // Closes the master side: the slave hangs up.
    void hang_up()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        close(master_);
        master_ = -1;
    }

    // Runs body with standard input and output on the slave side, on a thread
    // of its own; keys(thread) types once the terminal is raw. False when the
    // body did not end within timeout_ms (the terminal is then hung up so that
    // it does).
    bool run(const std::function<void()> &body, const std::function<void(pthread_t)> &keys, int timeout_ms = 10000)
    {
        fflush(stdout);
        const int in = dup(STDIN_FILENO), out = dup(STDOUT_FILENO);
        dup2(slave_, STDIN_FILENO);
        dup2(slave_, STDOUT_FILENO);
        std::promise<void> done;
        auto fut = done.get_future();
        std::thread t([&] {
            body();
            fflush(stdout);
            done.set_value();
        });
        if (wait_for([&] { return raw() || fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000))
            keys(t.native_handle());
        bool ended = fut.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
        if (!ended)
            hang_up();
        t.join();
        fflush(stdout);
        sync_output();
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        close(in);
        close(out);
        std::string notes;
        {
            std::lock_guard<std::mutex> lk(mu_);
            notes.swap(notes_);
        }
        if (!notes.empty())
            ADD_FAILURE() << notes;
        return ended;
    }

    // Waits until everything printed so far has reached the output: the
    // terminal hands output over asynchronously, in order, so a mark written
    // now arrives after it.
    void sync_output()
    {
        if (master_ < 0 || slave_ < 0)
            return;
        static const char mark[] = "\x01\x02sync\x02\x01";
        if (write(slave_, mark, sizeof mark - 1) != (ssize_t)(sizeof mark - 1))
            return;
        wait_output(mark, 5000);
        std::lock_guard<std::mutex> lk(mu_);
        const size_t at = out_.find(mark);
        if (at != std::string::npos)
            out_.erase(at, sizeof mark - 1);
    }

private:
    void read_loop()
    {
        char buf[4096];
        while (!stop_) {
            pollfd pfd = {master_, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0)
                continue;
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            std::lock_guard<std::mutex> lk(mu_);
            out_.append(buf, (size_t)n);
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::string out_;
    std::string notes_;
};
