// Key decoding, terminal size, colours, the redraw of wrapping lines and
// paging, on a pseudo terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "libpal/basic/pl_thread_name.h"
#include "libsh/ledit.h"
#include "libsh/ledit_imp.h"
#include "lib/libsh/pty_console.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"

namespace {

struct KeyCase {
    const char *bytes;
    int code;      // ledit_key_map (ledit_getkey (0))
};

const KeyCase k_keys[] = {
    {"a", 'a'},
    {"\x7f", 8},
    {"\x1b[1;5C", 0x35311B43},   // Ctrl-Right, xterm
    {"\x1bOC", 0x35311B43},      // Ctrl-Right, rxvt
    {"\x1b[1;2C", 0},            // Shift-Right: no binding
    {"\x1b" "f", 0x1C66},        // Alt-f
    {"\x1b[3~", 0x331B7E},       // Delete
    {"\x1b[A", 0x1B41},
    {"\x1b[H", 0x311B7E},        // Home folded
    {"\x1b[F", 0x341B7E},        // End folded
    {"\x1b[[B", 0x4F1B51},       // console F2 folded
    {"\x1bOP", 0x4F1B50},        // F1
    {"\x1b[1;3A", 0x33311B41},   // Alt-Up
    {"\x1b[3;5~", 0x35331B7E},   // Ctrl-Delete
    {"\x1b[1;5H", 0x35311B48},   // Ctrl-Home
    {"\x1b[15~", 0},             // F5: no binding, read to its end
    {"\x1b[2J", '2'},            // a digit not followed by '~' or ';'
};

// Decodes the bytes (followed by a sentinel) while the terminal is held raw;
// the sentinel must be the next key, so nothing of the sequence was left.
void decode(PtyConsole &pty, const std::string &bytes, int *code, int *next)
{
    pty.run(
        [&] {
            ledit_raw_begin();
            *code = ledit_key_map(ledit_getkey(0));
            *next = ledit_getkey(0);
            ledit_raw_end();
        },
        [&](pthread_t) { pty.type(bytes + "z"); });
}

TEST(LeditKey, DecodesEveryKeyForm)
{
    PtyConsole pty;
    ASSERT_TRUE(pty.ok());
    for (const KeyCase &k : k_keys) {
        int code = -1, next = -1;
        decode(pty, k.bytes, &code, &next);
        EXPECT_EQ(code, k.code) << "bytes " << testing::PrintToString(std::string(k.bytes));
        EXPECT_EQ(next, 'z') << "left over from " << testing::PrintToString(std::string(k.bytes));
    }
}

TEST(LeditKey, EachReadRestoresTheTerminal)
{
    PtyConsole pty;
    ASSERT_TRUE(pty.ok());
    const termios before = pty.settings();
    int c = 0;
    // Outside an editing call a read switches to raw mode for itself only.
    pty.run([&] { c = ledit_getch(); }, [&](pthread_t) { pty.type("q"); });
    EXPECT_EQ(c, 'q');
    const termios after = pty.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
}

TEST(LeditKey, FoldingTable)
{
    const int cases[][2] = {
        {0x7F, 8},           {0x1B48, 0x311B7E},    {0x1B46, 0x341B7E},    {0x4F1B41, 0x35311B41},
        {0x4F1B44, 0x35311B44}, {0x5B1B41, 0x4F1B50}, {0x5B1B44, 0x4F1B53}, {'x', 'x'},
        {0x1B41, 0x1B41},
    };
    for (auto &c : cases)
        EXPECT_EQ(ledit_key_map(c[0]), c[1]) << std::hex << c[0];
}

TEST(LeditScreen, SizeOfTheTerminalWithFallbacks)
{
    PtyConsole pty(30, 100);
    ASSERT_TRUE(pty.ok());
    int rows = 0, cols = 0, ret = 0;
    pty.run([&] { ret = ledit_screen_get(&rows, &cols); }, [](pthread_t) {});
    EXPECT_EQ(ret, 30);
    EXPECT_EQ(rows, 30);
    EXPECT_EQ(cols, 100);
    // A terminal that reports no size counts as 24 by 160.
    pty.set_size(0, 0);
    pty.run([&] { ret = ledit_screen_get(&rows, &cols); }, [](pthread_t) {});
    EXPECT_EQ(rows, 24);
    EXPECT_EQ(cols, 160);
}

TEST(LeditScreen, ColoursFollowTheFormula)
{
    PtyConsole pty;
    ASSERT_TRUE(pty.ok());
    const struct {
        uint32_t color;
        const char *seq;
    } cases[] = {
        {131, "\x1b[m\x1b[92m"},  // the prompt: bright green
        {132, "\x1b[m\x1b[93m"},
        {134, "\x1b[m\x1b[95m"},
        {135, "\x1b[m\x1b[96m"},
        {7, "\x1b[m\x1b[36m"},
        {8, "\x1b[m\x1b[37m"},
        {0, "\x1b[m"},
        {0x10000 | 0x8400 | 2, "\x1b[m\x1b[31m\x1b[103m\x1b[4m"},
    };
    for (auto &c : cases) {
        pty.clear_output();
        pty.run(
            [&] {
                ledit_color_set(c.color);
                fputs("|", stdout);
            },
            [](pthread_t) {});
        ASSERT_TRUE(pty.wait_output("|"));
        EXPECT_EQ(pty.output(), std::string(c.seq) + "|") << c.color;
    }
}

TEST(LeditScreen, NoColourWhenOutputIsNoTerminal)
{
    TmpDir tmp;
    const int fd = open((tmp / "out").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    fflush(stdout);
    const int out = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    ledit_color_set(131);
    fflush(stdout);
    dup2(out, STDOUT_FILENO);
    close(out);
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 0);
    close(fd);
}

TEST(LeditScreen, CursorMovesColumnFirst)
{
    PtyConsole pty;
    ASSERT_TRUE(pty.ok());
    pty.run(
        [] {
            ledit_cursor_move(-2, 3);
            ledit_cursor_move(1, -4);
            ledit_cursor_move(0, 0);
            fputs("|", stdout);
        },
        [](pthread_t) {});
    ASSERT_TRUE(pty.wait_output("|"));
    EXPECT_EQ(pty.output(), "\x1b[3C\x1b[2A\x1b[4D\x1b[1B|");
}

TEST(LeditScreen, LineEndingAtTheMarginPutsTheCursorOnTheNextRow)
{
    PtyConsole pty(24, 20);
    ASSERT_TRUE(pty.ok());
    char buf[64];
    memset(buf, 'x', 19);
    buf[19] = '\0';
    pty.run(
        [&] {
            int pos = 0, len = 0;
            ledit_print(">", buf, &pos, &len, 19, 19);
            fputs("|", stdout);
        },
        [](pthread_t) {});
    ASSERT_TRUE(pty.wait_output("|"));
    // Prompt and text fill the row; a newline (CR LF on the terminal) and a
    // carriage return leave the cursor at the start of the next row.
    EXPECT_NE(pty.output().find(std::string(19, 'x') + "\r\n\r|"), std::string::npos)
        << testing::PrintToString(pty.output());
}

class LeditPaging : public testing::Test {
protected:
    void SetUp() override { ledit_paging_set(1); }
    void TearDown() override { ledit_paging_set(1); }
};

TEST_F(LeditPaging, PausesAfterAScreenAndStopsOnOtherKeys)
{
    PtyConsole pty(25, 80);
    ASSERT_TRUE(pty.ok());
    std::vector<int> got;
    pty.run(
        [&] {
            for (int i = 0; i < 48; i++)
                got.push_back(ledit_paging_check(10));
        },
        [&](pthread_t) {
            if (!pty.expect_output("*** Press <Space> or <Enter> to continue . . ."))
            return;
            pty.clear_output();
            pty.type(" ");
            if (!pty.expect_output("*** Press <Space> or <Enter> to continue . . ."))
            return;
            pty.type("q");
        });
    ASSERT_EQ(got.size(), 48u);
    // 24 rows of a 25-row terminal, then the pause: Space goes on, q stops.
    for (int i = 0; i < 48; i++)
        EXPECT_EQ(got[i], i == 47 ? 1 : 0) << i;
    const std::string erase = std::string(46, '\b') + std::string(46, ' ') + std::string(46, '\b');
    EXPECT_NE(pty.output().find(erase), std::string::npos);
}

std::atomic<int> g_winches;

TEST_F(LeditPaging, WindowResizesDoNotAnswerThePrompt)
{
    // A resize cuts the wait for a key short (the editor's handler restarts
    // no read); however often it comes, the prompt waits for a key.
    struct sigaction sa = {}, old = {};
    sa.sa_handler = [](int) { g_winches++; };
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGWINCH, &sa, &old), 0);
    g_winches = 0;
    PtyConsole pty(25, 80);
    ASSERT_TRUE(pty.ok());
    std::vector<int> got;
    std::atomic<pid_t> tid{0};
    pty.run(
        [&] {
            tid = os_gettid();
            for (int i = 0; i < 30; i++)
                got.push_back(ledit_paging_check(10));
        },
        [&](pthread_t t) {
            if (!pty.expect_output("*** Press <Space> or <Enter> to continue . . ."))
                return;
            const std::string stat = "/proc/self/task/" + std::to_string(tid.load()) + "/stat";
            const auto waiting = [&] {
                const std::string s = read_file(stat);
                const size_t at = s.rfind(')');
                return at != std::string::npos && s.compare(at, 3, ") S") == 0;
            };
            for (int i = 1; i <= 4; i++) {
                // Each one while the read waits, so that each ends a read.
                ASSERT_TRUE(wait_for(waiting, 5000));
                pthread_kill(t, SIGWINCH);
                ASSERT_TRUE(wait_for([&] { return g_winches == i; }, 5000));
            }
            pty.type(" ");
        });
    sigaction(SIGWINCH, &old, nullptr);
    ASSERT_EQ(got.size(), 30u);
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(got[i], 0) << i;
}

TEST_F(LeditPaging, OffOrWithoutATerminalNeverPauses)
{
    ledit_paging_set(0);
    PtyConsole pty(25, 80);
    ASSERT_TRUE(pty.ok());
    int stops = 0;
    pty.run(
        [&] {
            for (int i = 0; i < 100; i++)
                stops += ledit_paging_check(80);
        },
        [](pthread_t) {});
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(pty.output(), "");
    ledit_paging_set(1);
    // Standard input and output of the test are no terminal here.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        for (int i = 0; i < 100; i++)
            EXPECT_EQ(ledit_paging_check(80), 0);
    }
}

TEST(LeditHelpers, TextCopyAndPatterns)
{
    char t[LEDIT_CUT_SIZE] = "keep";
    ledit_text_copy(t, "abcdef", 3, 3);
    EXPECT_STREQ(t, "keep");
    ledit_text_copy(t, "abcdef", 1, 4);
    EXPECT_STREQ(t, "bcd");
    std::string big(6000, 'y');
    ledit_text_copy(t, big.c_str(), 0, 6000);
    EXPECT_EQ(strlen(t), 4095u);

    char p1[] = "select", p2[] = "-limit", p3[] = "-";
    char *pats[] = {p1, p2, p3};
    EXPECT_EQ(ledit_match_patterns("SELECT a FROM t", pats, 2), 1);
    EXPECT_EQ(ledit_match_patterns("select a limit 1", pats, 2), 0);
    EXPECT_EQ(ledit_match_patterns("update", pats, 1), 0);
    EXPECT_EQ(ledit_match_patterns("select", pats, 3), 1);  // a lone '-' excludes nothing
    char low[] = "MiXeD 1";
    EXPECT_STREQ(ledit_str_lower(low), "mixed 1");
}

TEST(LeditHelpers, CompletionSetBounds)
{
    static ledit_completion set;
    set.num = 0;
    std::string longw(100, 'w'), longh(400, 'h');
    ledit_completion_add_color(&set, longw.c_str(), 132, longh.c_str(), 7);
    ledit_completion_add(&set, "b", nullptr);
    ledit_completion_add(&set, nullptr, "x");
    ledit_completion_add(nullptr, "x", "x");
    ASSERT_EQ(set.num, 2);
    EXPECT_EQ(strlen(set.word[0]), 63u);
    EXPECT_EQ(strlen(set.help[0]), 255u);
    EXPECT_EQ(set.word_color[0], 132u);
    EXPECT_EQ(set.help_color[0], 7u);
    EXPECT_STREQ(set.help[1], "");
    for (int i = 0; i < 2000; i++)
        ledit_completion_add(&set, "w", "h");
    EXPECT_EQ(set.num, LEDIT_COMP_MAX);
    ledit_hints_set_color(&set, std::string(300, 'n').c_str(), 134);
    EXPECT_EQ(strlen(set.hint), 127u);
    EXPECT_EQ(set.hint_color, 134u);
    EXPECT_EQ(sizeof(ledit_completion), 336008u);
}

} // namespace
