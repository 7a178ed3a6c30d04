// The daemon's word: the foreground process of a mount run as a daemon ends
// with what the daemon told it, or with a reason of its own when the daemon
// ended without a word.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "opt/zvue/fuse/daemon_word.h"

namespace {

// Splits the process; the other side runs tell and ends. The foreground's
// outcome and its reason (err of err_size bytes).
int split(void (*tell)(), std::string *reason, size_t err_size = 4096)
{
    std::string err(err_size, '\0');
    int word = 99;
    const int side = daemon_word_fork(&word, err.data(), err_size);
    if (side == 0) {
        tell();
        _exit(0);
    }
    EXPECT_EQ(side, 1);
    *reason = err.c_str();
    return word;
}

TEST(DaemonWord, TheForegroundEndsWithTheDaemonsWord)
{
    struct Row {
        const char *what;
        void (*tell)();
        int word;
        const char *reason;
    } rows[] = {
        {"mounted", [] { daemon_word_tell(nullptr); }, 0, ""},
        {"failed", [] { daemon_word_tell("mount dir [/m] is not a directory"); }, -1,
         "mount dir [/m] is not a directory"},
        // Told once: a later word is not sent.
        {"told twice", [] { daemon_word_tell(nullptr); daemon_word_tell("late"); }, 0, ""},
        {"silent", [] {}, -1, "the daemon ended before it mounted"},
    };
    for (const Row &r : rows) {
        std::string reason;
        EXPECT_EQ(split(r.tell, &reason), r.word) << r.what;
        EXPECT_EQ(reason, r.reason) << r.what;
    }
}

TEST(DaemonWord, AReasonLongerThanTheTextIsCut)
{
    std::string reason;
    EXPECT_EQ(split([] { daemon_word_tell(std::string(10000, 'x').c_str()); }, &reason, 16), -1);
    EXPECT_EQ(reason, std::string(15, 'x'));
}

} // namespace
