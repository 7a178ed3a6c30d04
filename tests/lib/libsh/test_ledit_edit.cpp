// The editing loop on a pseudo terminal: key bindings, history moves and
// search, completion, resize, and the ways a line ends.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "libsh/ledit.h"
#include "libsh/ledit_imp.h"
#include "lib/libsh/pty_console.h"
#include "support/env_var.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"

namespace {

const std::string UP = "\x1b[A", DOWN = "\x1b[B", RIGHT = "\x1b[C", LEFT = "\x1b[D";
const std::string HOME = "\x1b[H", END = "\x1b[F", DEL = "\x1b[3~", PGUP = "\x1b[5~", PGDN = "\x1b[6~";

struct Result {
    bool ended = false;    // the call returned within its time
    bool null = false;     // it returned NULL
    std::string line;
    int err = 0;
    int input_end = 0;
};

struct EditCase {
    const char *name;
    std::string keys;
    const char *line;
};

class LeditEdit : public testing::Test {
protected:
    void SetUp() override
    {
        ledit_history_clear();
        ledit_completion_register(nullptr);
        ledit_paging_set(1);
        g_ledit.cut[0] = '\0';
    }
    void TearDown() override
    {
        ledit_history_clear();
        ledit_completion_register(nullptr);
    }

    // One ledit_readline with the keys typed once it waits.
    Result edit(const std::string &keys, int size = 8191, const char *prompt = ">")
    {
        return edit_with(
            [&](pthread_t) { pty_.type(keys); }, size, prompt);
    }
    Result edit_with(const std::function<void(pthread_t)> &keys, int size = 8191, const char *prompt = ">")
    {
        Result r;
        std::vector<char> buf((size_t)size, 'Z');
        r.ended = pty_.run(
            [&] {
                errno = 0;
                char *p = ledit_readline(prompt, buf.data(), size);
                r.err = errno;
                r.null = p == nullptr;
                if (p)
                    r.line = p;
                r.input_end = ledit_input_ended();
            },
            keys);
        return r;
    }

    // The keys of a case typed into a new line give the line of the case.
    void expect_line(const EditCase &c)
    {
        Result r = edit(c.keys);
        ASSERT_TRUE(r.ended) << c.name;
        EXPECT_FALSE(r.null) << c.name;
        EXPECT_EQ(r.line, c.line) << c.name;
    }

    EnvVar term_{"TERM", "xterm"};
    PtyConsole pty_{24, 80};
};

TEST_F(LeditEdit, Bindings)
{
    const EditCase cases[] = {
        {"typing", "abc\r", "abc"},
        {"ctrl-j accepts", "abc\n", "abc"},
        {"left and insert", "abc" + LEFT + LEFT + "X\r", "aXbc"},
        {"right stops at the end", "ab" + LEFT + RIGHT + RIGHT + RIGHT + "X\r", "abX"},
        {"ctrl-a ctrl-e", "abc\x01X\x05Y\r", "XabcY"},
        {"home end", "abc" + HOME + "1" + END + "2\r", "1abc2"},
        {"ctrl-b ctrl-f", "abc\x02\x02\x06X\r", "abXc"},
        {"backspace in the middle", "abcd" + LEFT + LEFT + "\x7f\r", "acd"},
        {"ctrl-h", "abcd\x08\r", "abc"},
        {"delete in the middle", "abcd" + LEFT + LEFT + DEL + "\r", "abd"},
        {"delete at the end", "abc" + DEL + "\r", "abc"},
        {"ctrl-d in the middle", "abc\x01\x04\r", "bc"},
        {"ctrl-w", "foo bar baz\x17\r", "foo bar"},
        {"ctrl-w over blanks", "foo bar  \x17X\r", "foo X"},
        {"ctrl-w keeps other delimiters", "a.b c.d\x17\r", "a.b"},
        {"alt-backspace", "abc.def\x1b\x7f\r", "abc."},
        {"ctrl-_", "abc.def\x1f\r", "abc."},
        {"ctrl-k", "hello world\x01\x1b" "f\x0b\r", "hello"},
        {"ctrl-u", "hello world\x1b" "b\x15\r", "world"},
        {"ctrl-x empties, ctrl-y pastes", "abc\x18X\x19\r", "Xabc"},
        {"paste twice", "abc\x17\x19\x19\r", "abcabc"},
        {"ctrl-v pastes", "ab\x17\x16\x16\r", "abab"},
        {"insert pastes", "ab\x17\x1b[2~\r", "ab"},
        {"ctrl-t at the end", "abc\x14\r", "acb"},
        {"ctrl-t on b", "abc\x01\x06\x14X\r", "baXc"},
        {"ctrl-t at the start", "abc\x01\x14\r", "abc"},
        {"alt-f alt-b", "aa bb cc\x01\x1b" "f\x1b" "fX\x1b" "bY\r", "aa YbbX cc"},
        {"ctrl-left ctrl-right", "aa bb cc\x1b[1;5D\x1b[1;5DX\x1b[1;5CY\r", "aa XbbY cc"},
        {"esc esc arrows are alt", "aa bb\x1b\x1b[DX\r", "aa Xbb"},
        {"alt-u", "abc def\x01\x1bu\r", "ABC def"},
        {"alt-l", "ABC DEF\x01\x1b" "f\x1bl\r", "ABC def"},
        {"alt-c", "abc def\x01\x1b" "c\x1b" "c\r", "Abc Def"},
        {"alt-backslash joins words", "ab   cd" + LEFT + LEFT + LEFT + LEFT + "\x1b\\\r", "abcd"},
        {"alt-d", "abc def\x01\x1b" "d\r", " def"},
        {"ctrl-delete", "abc def\x01\x1b[3;5~\r", " def"},
        {"alt-r", "abc\x1brxy\r", "xy"},
        {"one trailing blank is dropped", "ab \r", "ab"},
        {"of two one stays", "ab  \r", "ab "},
        {"unbound esc keys are dropped", "a\x1bz\x1b[15~\x1b[1;2Cb\r", "ab"},
        {"shift-left is no key", "ab\x1b[1;2D\r", "ab"},
    };
    for (const EditCase &c : cases)
        expect_line(c);
}

TEST_F(LeditEdit, FullBufferRefusesMore)
{
    Result r = edit("abcdef\r", 4);
    EXPECT_EQ(r.line, "abc");
    r = edit("ab\x17\x19\x19\x19\r", 6);  // a paste that does not fit is refused whole
    EXPECT_EQ(r.line, "abab");
}

TEST_F(LeditEdit, GivingUp)
{
    Result r = edit("\x04");
    ASSERT_TRUE(r.ended);
    EXPECT_TRUE(r.null);
    EXPECT_EQ(r.input_end, 1);  // Ctrl-D on an empty line: end of input

    r = edit("abc\x07");
    ASSERT_TRUE(r.ended);
    EXPECT_TRUE(r.null);
    EXPECT_EQ(r.err, EAGAIN);
    EXPECT_EQ(r.input_end, 0);
}

TEST_F(LeditEdit, WrappedLineMovesByRows)
{
    pty_.set_size(24, 20);
    const std::string text(30, 'a');
    // Down from the first row moves one width; Up from the end is history.
    Result r = edit(text + HOME + DOWN + "X\r");
    EXPECT_EQ(r.line, std::string(20, 'a') + "X" + std::string(10, 'a'));
    r = edit(text + "\x1b[1;5A" "X\r");  // Ctrl-Up from the end
    EXPECT_EQ(r.line, std::string(10, 'a') + "X" + std::string(20, 'a'));
    ledit_history_clear();
    r = edit(text + UP + "X\r");
    EXPECT_EQ(r.line, text + "X");
}

TEST_F(LeditEdit, TerminalSettingsComeBack)
{
    const termios before = pty_.settings();
    Result r = edit("abc\r");
    ASSERT_EQ(r.line, "abc");
    const termios after = pty_.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST_F(LeditEdit, CtrlSSearchesPastTheTerminalsFlowControl)
{
    // With flow control on (as a new terminal has it) the terminal would
    // take Ctrl-S for itself and hold back all output until Ctrl-Q.
    termios t = pty_.settings();
    t.c_iflag |= IXON;
    ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &t), 0);
    ledit_history_add("select from y");
    Result r = edit_with([&](pthread_t) {
        pty_.type("mine\x13");
        if (!pty_.expect_output("Input Patterns <F1> help: "))
            return;
        pty_.type("select\r");
        if (!pty_.expect_output("Input history id: "))
            return;
        pty_.type("\r\r");
    });
    EXPECT_EQ(r.line, "select from y");
    EXPECT_TRUE(pty_.settings().c_iflag & IXON) << "flow control is back after the line";
}

ledit_completion *g_seen_set;
termios g_seen_tty;
PtyConsole *g_pty;

TEST_F(LeditEdit, TerminalStaysRawWhileAKeyIsHandled)
{
    // Keys that arrive while the editor works on the last one (here: typed
    // from inside the completion callback) are read raw: not echoed, not
    // taken by the terminal's own erase character.
    g_pty = &pty_;
    ledit_completion_register([](const char *, ledit_completion *) {
        g_seen_tty = g_pty->settings();
        g_pty->type("ab\x7f" "c\r");
    });
    Result r = edit("x\t");
    EXPECT_EQ(r.line, "xac");
    EXPECT_FALSE(g_seen_tty.c_lflag & ICANON);
    EXPECT_FALSE(g_seen_tty.c_lflag & ECHO);
    EXPECT_FALSE(g_seen_tty.c_iflag & IXON);
}

TEST_F(LeditEdit, HistoryKeepsLinesOnce)
{
    for (const char *l : {"one", "one", "", "history", "two"})
        edit(std::string(l) + "\r");
    ASSERT_EQ(ledit_history_count(), 2u);
    EXPECT_STREQ(ledit_history_get(0), "one");
    EXPECT_STREQ(ledit_history_get(1), "two");
}

TEST_F(LeditEdit, HistoryMoves)
{
    Result r = edit("ab" + UP + "\r");
    EXPECT_EQ(r.line, "ab");  // no history: Up does nothing
    ledit_history_clear();
    ledit_history_add("one");
    ledit_history_add("two");
    const EditCase cases[] = {
        {"up", "xy" + UP + "\r", "two"},
        {"up up", "xy" + UP + UP + "\r", "one"},
        {"up past the oldest", "xy" + UP + UP + UP + "\r", "one"},
        {"up up down down restores", "xy" + UP + UP + DOWN + DOWN + "\r", "xy"},
        {"ctrl-p ctrl-n", "xy\x10\x10\x0e\r", "two"},
        {"pgup pgdn", "xy" + PGUP + PGDN + "\r", "xy"},
        {"alt-< alt->", "xy\x1b<\r", "one"},
        {"edit an entry", "xy" + UP + "!\r", "two!"},
    };
    for (const EditCase &c : cases) {
        r = edit(c.keys);
        EXPECT_EQ(r.line, c.line) << c.name;
        // Accepted entries would change what the next case sees.
        ledit_history_clear();
        ledit_history_add("one");
        ledit_history_add("two");
    }
}

TEST_F(LeditEdit, PgUpAfter300LinesShowsTheOldestKept)
{
    for (int i = 1; i <= 300; i++)
        ledit_history_add(("line " + std::to_string(i)).c_str());
    Result r = edit(PGUP + "\r");
    EXPECT_EQ(r.line, "line 45");
    r = edit(UP + "\r");
    EXPECT_EQ(r.line, "line 45");  // accepting it made it the newest
}

TEST_F(LeditEdit, HistorySearch)
{
    for (const char *l : {"select a from t", "SELECT b LIMIT 1", "update x", "select from y"})
        ledit_history_add(l);
    // Two matches: the id chooses.
    Result r = edit_with([&](pthread_t) {
        pty_.type("typed\x12");
        if (!pty_.expect_output("Input Patterns <F1> help: "))
            return;
        pty_.type("select -limit\r");
        if (!pty_.expect_output("Input history id: "))
            return;
        pty_.type("2\r");
        if (!pty_.expect_output("select from y"))
            return;
        pty_.type("\r");
    });
    EXPECT_EQ(r.line, "select from y");
    EXPECT_NE(pty_.output().find("   1  select a from t\r\n   2  select from y\r\n"), std::string::npos);
    EXPECT_EQ(pty_.output().find("LIMIT"), std::string::npos);
    // The accepted pattern text is in the cut buffer for the next search.
    EXPECT_STREQ(g_ledit.cut, "select -limit");

    // One match: its id is proposed, Enter takes it.
    pty_.clear_output();
    r = edit("\x12\"select from\"\r\r\r");
    EXPECT_EQ(r.line, "select from y");

    // A wrong id keeps the typed line.
    pty_.clear_output();
    r = edit("mine\x12select\r9\r\r");
    EXPECT_EQ(r.line, "mine");
    EXPECT_NE(pty_.output().find("Invalid history id: 9"), std::string::npos);

    // No match, and a given-up pattern prompt, keep it too.
    r = edit("mine\x12nothing\r\r");
    EXPECT_EQ(r.line, "mine");
    r = edit("mine\x12\x04\r");
    EXPECT_EQ(r.line, "mine");
    EXPECT_EQ(r.input_end, 0);

    // F4 starts with the line as pattern.
    r = edit("UPDATE\x1bOS\r\r\r");
    EXPECT_EQ(r.line, "update x");
}

TEST_F(LeditEdit, HistoryListAndClear)
{
    ledit_history_add("first");
    ledit_history_add("second");
    Result r = edit("\x1bOQ\r");  // F2
    EXPECT_NE(pty_.output().find("   1  first\r\n   2  second\r\n"), std::string::npos);
    pty_.clear_output();
    r = edit("\x1bORn\r");  // F3 declined
    EXPECT_EQ(ledit_history_count(), 2u);
    r = edit("\x1bORy\r");  // F3 confirmed
    EXPECT_NE(pty_.output().find("History are cleared!"), std::string::npos);
    EXPECT_EQ(ledit_history_count(), 0u);
}

TEST_F(LeditEdit, HelpAndKeyboardDebug)
{
    pty_.set_size(200, 120);
    Result r = edit("\x1bOP\r");
    EXPECT_NE(pty_.output().find(" | Ctrl-A, Home            |  Move cursor to start of line.                   |"),
              std::string::npos);
    pty_.clear_output();
    r = edit("ab\x1e" "a\x03" "c\r");
    EXPECT_EQ(r.line, "abc");
    EXPECT_NE(pty_.output().find("Enter keyboard debug mode, <Ctrl-C> to exit debug"), std::string::npos);
    EXPECT_NE(pty_.output().find(" 97 0x61 (a)"), std::string::npos);
}

void complete_one(const char *line, ledit_completion *set)
{
    if (strncasecmp("show", line, strlen(line)) == 0)
        ledit_completion_add(set, "show", "Show the status of the program");
}

void complete_two(const char *line, ledit_completion *set)
{
    ledit_completion_add_color(set, "showall", 132, nullptr, 0);
    ledit_completion_add_color(set, "shownone", 135, nullptr, 0);
}

void complete_many(const char *line, ledit_completion *set)
{
    g_seen_set = set;
    char w[16];
    for (int i = 0; i < 300; i++) {
        snprintf(w, sizeof w, "word%03d", i);
        ledit_completion_add(set, w, nullptr);
    }
}

void complete_loose(const char *line, ledit_completion *set)
{
    // Words whose common prefix is shorter than what was typed.
    ledit_completion_add(set, "info", nullptr);
    ledit_completion_add(set, "ix", nullptr);
}

void complete_hint(const char *line, ledit_completion *set)
{
    ledit_hints_set_color(set, "<url>", 134);
}

TEST_F(LeditEdit, Utf8CharactersAreEditedWhole)
{
    const std::string E = "\xc3\xa9", NI = "\xe6\x97\xa5", HON = "\xe6\x9c\xac", ACUTE = "\xcc\x81";
    const EditCase cases[] = {
        {"typed", "caf" + E + "\r", "caf\xc3\xa9"},
        {"backspace", "caf" + E + "\x7f\r", "caf"},
        {"left over it", "caf" + E + LEFT + "X\r", "cafX\xc3\xa9"},
        {"wide ones", NI + HON + LEFT + LEFT + "X\r", "X\xe6\x97\xa5\xe6\x9c\xac"},
        {"delete", NI + HON + HOME + DEL + "\r", "\xe6\x9c\xac"},
        {"ctrl-t at the end", "ab" + NI + "\x14\r", "a\xe6\x97\xa5" "b"},
        {"ctrl-t inside", NI + "a" + HON + LEFT + "\x14X\r", "\xe6\x97\xa5\xe6\x9c\xac" "aX"},
        {"a combining mark goes with its letter", "e" + ACUTE + "x" + LEFT + LEFT + "Y\r", "Ye\xcc\x81x"},
        {"and is deleted with it", "ae" + ACUTE + "\x7f\r", "a"},
        {"four bytes", "a\xf0\x9f\x98\x80" "b" + LEFT + "\x7f\r", "ab"},
        {"alt with a character of several bytes is no key", "a\x1b" + E + "b\r", "ab"},
    };
    for (const EditCase &c : cases)
        expect_line(c);
    // A character that does not fit is refused whole, never cut.
    Result r = edit("ab\xe2\x82\xac\r", 5);
    EXPECT_EQ(r.line, "ab");
}

TEST_F(LeditEdit, BytesOfNoCharacterRingTheBell)
{
    const EditCase cases[] = {
        {"a byte no character starts with", "a\xff" "b\r", "ab"},
        {"a lone continuation byte", "a\xa9" "b\r", "ab"},
        {"broken off: the next byte is a key of its own", "a\xc3(\r", "a("},
        {"broken off by a key", "ab\xc3\x7f\r", "a"},
        {"too long a form", "a\xe0\x80\x80\r", "a"},
        {"a surrogate", "a\xed\xa0\x80\r", "a"},
        {"a control character", "a\xc2\x85\r", "a"},
    };
    for (const EditCase &c : cases) {
        pty_.clear_output();
        expect_line(c);
        EXPECT_NE(pty_.output().find('\a'), std::string::npos) << c.name;
    }
}

TEST_F(LeditEdit, DeletingBackToTheMarginWritesNoNewline)
{
    // Prompt and line fill the row after the delete: the cursor stands at
    // the next row's start already (no character waits to wrap there).
    pty_.set_size(24, 20);
    std::string after;
    Result r = edit_with([&](pthread_t) {
        pty_.type(std::string(19, 'x') + "v");
        if (!pty_.expect_output("v\r"))
            return;
        pty_.clear_output();
        pty_.type("\x7f");
        if (!pty_.expect_output("\x1b[1D \r"))
            return;
        after = pty_.output();
        pty_.type("\r");
    });
    EXPECT_EQ(r.line, std::string(19, 'x'));
    EXPECT_EQ(after, "\x1b[1D \r");
}

void complete_accents(const char *line, ledit_completion *set)
{
    ledit_completion_add(set, "caf\xc3\xa9", nullptr);
    ledit_completion_add(set, "caf\xc3\xa8", nullptr);
}

TEST_F(LeditEdit, Completion)
{
    ledit_completion_register(complete_one);
    Result r = edit("sh\tx\r");
    EXPECT_EQ(r.line, "show x");  // a single match gets its blank
    r = edit("SH\t\r");
    EXPECT_EQ(r.line, "show");
    r = edit("sh" + LEFT + "\t\r");  // only at the end of the line
    EXPECT_EQ(r.line, "sh");

    ledit_completion_register(complete_two);
    pty_.clear_output();
    r = edit("sh\t\r");
    EXPECT_EQ(r.line, "show");
    EXPECT_NE(pty_.output().find("showall"), std::string::npos);
    EXPECT_NE(pty_.output().find("shownone"), std::string::npos);

    // Alt-= lists without inserting.
    pty_.clear_output();
    r = edit("sh\x1b=\r");
    EXPECT_EQ(r.line, "sh");
    EXPECT_NE(pty_.output().find("shownone"), std::string::npos);

    // A common prefix shorter than the typed end takes no letters away.
    ledit_completion_register(complete_loose);
    r = edit("show inf\t\r");
    EXPECT_EQ(r.line, "show inf");

    // Words that part within a character of several bytes share no piece of it.
    ledit_completion_register(complete_accents);
    r = edit("c\t\r");
    EXPECT_EQ(r.line, "caf");

    ledit_completion_register(complete_hint);
    pty_.clear_output();
    r = edit("mount \t\r");
    EXPECT_NE(pty_.output().find("Please input: "), std::string::npos);
    EXPECT_NE(pty_.output().find("<url>"), std::string::npos);
}

TEST_F(LeditEdit, LongCompletionListPages)
{
    pty_.set_size(10, 40);
    ledit_completion_register(complete_many);
    Result r = edit_with([&](pthread_t) {
        pty_.type("w\t");
        if (!pty_.expect_output("*** Press <Space> or <Enter> to continue . . ."))
            return;
        pty_.type("q");
        ASSERT_TRUE(wait_for([&] { return pty_.output().rfind(">w") > pty_.output().find("*** Press"); }, 5000));
        pty_.type("1\r");
    });
    EXPECT_EQ(r.line, "word1");
    // Stopped on the first page: the last words never came.
    EXPECT_EQ(pty_.output().find("word299"), std::string::npos);
}

TEST_F(LeditEdit, CompletionSetIsNoBurdenOnTheStack)
{
    // The editor on a thread with a 256 KiB stack: a completion set on its
    // stack (336008 bytes) would overflow it.
    ledit_completion_register(complete_many);
    ledit_paging_set(0);
    bool ok = false;
    std::string line;
    pty_.run(
        [&] {
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, 256 * 1024);
            pthread_t t;
            struct arg_t {
                bool *ok;
                std::string *line;
            } arg = {&ok, &line};
            pthread_create(
                &t, &attr,
                [](void *p) -> void * {
                    auto *a = static_cast<arg_t *>(p);
                    char buf[8191];
                    char *l = ledit_readline(">", buf, sizeof buf);
                    *a->ok = l != nullptr;
                    if (l)
                        *a->line = l;
                    return nullptr;
                },
                &arg);
            pthread_join(t, nullptr);
            pthread_attr_destroy(&attr);
        },
        [&](pthread_t) { pty_.type("w\tx\r"); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(line, "wordx");
    EXPECT_NE(g_seen_set, nullptr);
}

TEST_F(LeditEdit, ResizeRedrawsTheLine)
{
    Result r = edit_with([&](pthread_t editor) {
        pty_.type("abc");
        if (!pty_.expect_output("c"))
            return;
        pty_.clear_output();
        pty_.set_size(24, 40);
        pthread_kill(editor, SIGWINCH);
        if (!pty_.expect_output("\x1b[J"))
            return;
        if (!pty_.expect_output("abc\r"))
            return;
        pty_.type("d\r");
    });
    EXPECT_EQ(r.line, "abcd");
    // Back to the line's start, the rest of the screen cleared, prompt and
    // line drawn again.
    const std::string out = pty_.output();
    EXPECT_NE(out.find("\x1b[3D\x1b[J\x1b[m\r>\x1b[mabc\r"), std::string::npos) << testing::PrintToString(out);
}

void winch_marker(int) {}

TEST_F(LeditEdit, ResizeHandlerServesOnlyTheEditingCall)
{
    // Left in place after the line, the handler (which restarts no system
    // call) would cut short the program's other waits at every resize.
    struct sigaction mine = {}, seen = {}, after = {}, dfl = {};
    mine.sa_handler = winch_marker;
    sigemptyset(&mine.sa_mask);
    mine.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGWINCH, &mine, nullptr), 0);
    bool installed = false;
    Result r = edit_with([&](pthread_t) {
        // Inside the call: the editor's own handler.
        installed = wait_for(
            [&] { return sigaction(SIGWINCH, nullptr, &seen) == 0 && seen.sa_handler == ledit_on_winch; }, 5000);
        pty_.type("ab\r");
    });
    EXPECT_EQ(r.line, "ab");
    EXPECT_TRUE(installed);
    ASSERT_EQ(sigaction(SIGWINCH, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, winch_marker) << "the handler found before the call is back";
    EXPECT_TRUE(after.sa_flags & SA_RESTART);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGWINCH, &dfl, nullptr);
}

TEST_F(LeditEdit, HangUpEndsTheLine)
{
    // The terminal goes away while the editor waits: the line ends (no spin
    // on reads that find nothing) and says so.
    Result r = edit_with([&](pthread_t) {
        pty_.type("abc");
        if (!pty_.expect_output("c"))
            return;
        pty_.hang_up();
    });
    ASSERT_TRUE(r.ended);
    EXPECT_TRUE(r.null);
    EXPECT_EQ(r.input_end, 1);
}

// ---- ways out of the program ----

// Runs the editor in a child whose console is the pty; returns its wait
// status once keys(pid) was typed.
int child_edit(PtyConsole &pty, const std::function<void()> &setup, const std::function<void(pid_t)> &keys)
{
    fflush(stdout);
    pty.pause_reader();
    pid_t pid = fork();
    if (pid != 0)
        pty.resume_reader();
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        dup2(pty.slave(), STDIN_FILENO);
        dup2(pty.slave(), STDOUT_FILENO);
        setup();
        char buf[256];
        while (ledit_readline(">", buf, sizeof buf)) {
        }
        _exit(ledit_input_ended() ? 7 : 8);
    }
    if (pid < 0)
        return -2;
    if (wait_for([&] { return pty.raw(); }, 5000))
        keys(pid);
    int st = 0;
    if (!wait_for([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 10000)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return -1;
    }
    // What the child printed last may still be on its way to the reader.
    pty.sync_output();
    return st;
}

class LeditExit : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pty_.ok()); before_ = pty_.settings(); }
    void expect_restored()
    {
        const termios after = pty_.settings();
        EXPECT_EQ(after.c_lflag, before_.c_lflag);
        EXPECT_TRUE(after.c_lflag & ICANON);
    }
    PtyConsole pty_;
    termios before_;
};

TEST_F(LeditExit, CtrlCEndsWithStatusOne)
{
    const int st = child_edit(pty_, [] {}, [&](pid_t) { pty_.type("ab\x01\x03"); });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 1);
    expect_restored();
    // The cursor went to the line's end and on to a new row: what comes
    // next does not start on the prompt's row.
    EXPECT_TRUE(pty_.wait_output("\x1b[2C \b\r\n")) << testing::PrintToString(pty_.output());
}

TEST_F(LeditExit, EndOfInputEndsTheSession)
{
    const int st = child_edit(pty_, [] {}, [&](pid_t) { pty_.type("one\rtwo\r\x04"); });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 7);
    expect_restored();
}

TEST_F(LeditExit, CtrlZStopsWithTheTerminalRestoredAndGoesOnRawAfter)
{
    bool stopped = false, cooked = false, raw_again = false;
    pty_.clear_output();
    const int st = child_edit(pty_, [] {}, [&](pid_t pid) {
        pty_.type("ab\x1a");
        int ws = 0;
        stopped = wait_for([&] { return waitpid(pid, &ws, WUNTRACED | WNOHANG) == pid && WIFSTOPPED(ws); }, 10000);
        // While the program is stopped the shell it came from has the
        // terminal: in its own settings, not raw.
        cooked = (pty_.settings().c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
        kill(pid, SIGCONT);
        raw_again = wait_for([&] { return pty_.raw(); }, 10000);
        pty_.type("c\r\x04");
    });
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(cooked);
    EXPECT_TRUE(raw_again);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 7);
    expect_restored();
    // Continued, the line is drawn again and edited on.
    EXPECT_NE(pty_.output().find("\r>\x1b[mab\r"), std::string::npos) << testing::PrintToString(pty_.output());
}

TEST_F(LeditExit, StopSignalWhileWaiting)
{
    const int st = child_edit(pty_, [] {}, [&](pid_t pid) {
        pty_.type("ab");
        ASSERT_TRUE(pty_.wait_output("b"));
        kill(pid, SIGTERM);
    });
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGTERM);
    expect_restored();
}

TEST_F(LeditExit, CrashPathWhileWaiting)
{
    // The program's own crash handler (like the panic path, which ends with
    // _exit and runs no exit handlers) still finds the terminal restored.
    const int st = child_edit(
        pty_,
        [] {
            struct sigaction sa = {};
            sa.sa_handler = [](int) { _exit(254); };
            sigemptyset(&sa.sa_mask);
            sigaction(SIGSEGV, &sa, nullptr);
        },
        [&](pid_t pid) {
            ASSERT_TRUE(pty_.wait_output(">"));
            kill(pid, SIGSEGV);
        });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 254);
    expect_restored();
}

// ---- plain reads and history files ----

TEST(LeditPlain, FallsBackToALineRead)
{
    PtyConsole pty;
    ASSERT_TRUE(pty.ok());
    for (const char *term : {"dumb", "EMACS", "cons25"}) {
        EnvVar t("TERM", term);
        // Typed ahead on the terminal in its own (canonical) mode.
        pty.type(std::string("hello ") + term + "\n");
        char buf[64];
        std::string got = "(null)";
        clearerr(stdin);
        pty.run(
            [&] {
                if (char *l = ledit_readline(">", buf, sizeof buf))
                    got = l;
            },
            [](pthread_t) {});
        EXPECT_EQ(got, std::string("hello ") + term);
    }
}

TEST(LeditPlain, NoTerminal)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string text = "first\r\n\nlast";
    ASSERT_EQ(write(p[1], text.data(), text.size()), (ssize_t)text.size());
    close(p[1]);
    const int in = dup(STDIN_FILENO);
    dup2(p[0], STDIN_FILENO);
    close(p[0]);
    clearerr(stdin);
    char buf[64];
    std::vector<std::string> lines;
    while (char *l = ledit_readline(">", buf, sizeof buf))
        lines.push_back(l);
    const int ended = ledit_input_ended();
    dup2(in, STDIN_FILENO);
    close(in);
    clearerr(stdin);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "last"}));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(ledit_readline(">", nullptr, 10), nullptr);
    EXPECT_EQ(ledit_readline(">", buf, 1), nullptr);
}

TEST(LeditHistory, DumpPatterns)
{
    ledit_history_clear();
    for (const char *l : {"select a from t", "SELECT b LIMIT 1", "update x", "select from y", "a \"q\" b"})
        ledit_history_add(l);
    struct {
        const char *pats;
        const char *listed;
        int count;
    } cases[] = {
        {nullptr, "   1  select a from t\n   2  SELECT b LIMIT 1\n   3  update x\n   4  select from y\n   5  a \"q\" b\n", 5},
        {"select -limit", "   1  select a from t\n   2  select from y\n", 2},
        {"\"select from\"", "   1  select from y\n", 1},
        {"-\"select from\" select", "   1  select a from t\n   2  SELECT b LIMIT 1\n", 2},
        {"  LIMIT  ", "   1  SELECT b LIMIT 1\n", 1},
        {"nothing", "", 0},
    };
    for (auto &c : cases) {
        char *text = nullptr;
        size_t size = 0;
        FILE *f = open_memstream(&text, &size);
        const int n = ledit_history_dump(f, 1, c.pats, 0, 0);
        fclose(f);
        EXPECT_EQ(n, c.count) << (c.pats ? c.pats : "(none)");
        EXPECT_STREQ(text, c.listed) << (c.pats ? c.pats : "(none)");
        free(text);
    }
    // The n-th match by slot + 1, without printing.
    EXPECT_EQ(ledit_history_dump(nullptr, 0, "select", 2, 0), 2);
    EXPECT_EQ(ledit_history_dump(nullptr, 0, "select", 9, 0), 0);
    ledit_history_clear();
}

TEST(LeditHistory, SaveAndLoad)
{
    TmpDir dir;
    ledit_history_clear();
    for (int i = 0; i < 260; i++)
        ledit_history_add(("l" + std::to_string(i)).c_str());
    ASSERT_EQ(ledit_history_save((dir / "h").c_str()), 0);
    const std::string saved = read_file(dir / "h");
    EXPECT_EQ(saved.substr(0, 3), "l4\n");  // the kept ones, oldest first
    ledit_history_clear();
    write_file(dir / "in", "one\r\n\n\ntwo\n");
    ASSERT_EQ(ledit_history_load((dir / "in").c_str()), 0);
    EXPECT_EQ(ledit_history_count(), 2u);
    EXPECT_STREQ(ledit_history_get(1), "two");
    EXPECT_EQ(ledit_history_load((dir / "missing").c_str()), -1);
    EXPECT_EQ(ledit_history_save(nullptr), -1);
    ledit_history_clear();
}

} // namespace
