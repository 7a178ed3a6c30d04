// The console's line editor as a person at a terminal meets it: zvue
// without a URL in a tmux window of a known size, keys sent as the terminal
// sends them (send-keys), the screen read back (capture-pane), the window
// resized (resize-window). Covers the editing keys, history with its search,
// completion with paging, the redraw after a resize, and every way out
// leaving the terminal's settings as they were (stty -a before and after),
// and log lines coloured on the terminal only.
#include <signal.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/mount_fixture.h"
#include "support/tmp_dir.h"

namespace e2e {
namespace {

// One tmux server of its own (socket in the test's directory, no user
// configuration), one window running a command; the server is killed in
// every outcome.
class Tmux {
public:
    Tmux(const TmpDir &dir, int cols, int rows) : dir_(dir), cols_(cols), rows_(rows)
    {
        tmux_ = tool_path("tmux");
        sock_ = dir_ / "tmux.sock";
    }
    ~Tmux()
    {
        if (started_)
            tmux({"kill-server"});
    }
    bool start(const std::string &cmd)
    {
        started_ = tmux({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", std::to_string(cols_), "-y",
                         std::to_string(rows_), cmd}) == 0;
        return started_;
    }
    // Text pasted into the window (as a paste buffer).
    void paste(const std::string &text)
    {
        tmux({"set-buffer", "-b", "p", text});
        tmux({"paste-buffer", "-b", "p", "-t", "t"});
    }
    // Each argument is a tmux key name or literal text.
    void keys(const std::vector<std::string> &keys)
    {
        std::vector<std::string> args = {"send-keys", "-t", "t"};
        args.insert(args.end(), keys.begin(), keys.end());
        tmux(args);
    }
    void resize(int cols, int rows) { tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)}); }
    std::vector<std::string> screen()
    {
        std::vector<std::string> rows;
        std::istringstream in(query({"capture-pane", "-p", "-t", "t"}));
        for (std::string l; std::getline(in, l);) {
            while (!l.empty() && l.back() == ' ')
                l.pop_back();
            rows.push_back(l);
        }
        return rows;
    }
    // The screen with its colour sequences.
    std::string coloured() { return query({"capture-pane", "-p", "-e", "-t", "t"}); }
    std::string text()
    {
        std::string all;
        for (const std::string &r : screen())
            all += r + "\n";
        return all;
    }
    bool wait_screen(const std::function<bool(const std::vector<std::string> &)> &cond, int ms = 10000)
    {
        return wait_for([&] { return cond(screen()); }, ms);
    }
    bool wait_text(const std::string &t, int ms = 10000)
    {
        return wait_for([&] { return text().find(t) != std::string::npos; }, ms);
    }
    // The row of the cursor.
    bool wait_row(const std::string &row, int ms = 10000)
    {
        return wait_for([&] { return cursor_row() == row; }, ms);
    }
    std::string cursor_row()
    {
        const int y = atoi(query({"display-message", "-p", "-t", "t", "#{cursor_y}"}).c_str());
        const std::vector<std::string> rows = screen();
        return y >= 0 && y < (int)rows.size() ? rows[(size_t)y] : "";
    }
    // The window's width.
    int cursor_cols() { return atoi(query({"display-message", "-p", "-t", "t", "#{window_width}"}).c_str()); }
    // The cursor's column and row.
    std::pair<int, int> cursor()
    {
        const std::string xy = query({"display-message", "-p", "-t", "t", "#{cursor_x} #{cursor_y}"});
        int x = -1, y = -1;
        sscanf(xy.c_str(), "%d %d", &x, &y);
        return {x, y};
    }
    pid_t pane_pid() { return (pid_t)atoi(query({"display-message", "-p", "-t", "t", "#{pane_pid}"}).c_str()); }

private:
    int tmux(std::vector<std::string> args)
    {
        args.insert(args.begin(), {tmux_, "-S", sock_});
        return run(args, SpawnOptions{});
    }
    // What a tmux command printed.
    std::string query(std::vector<std::string> args)
    {
        const std::string out = dir_ / "query";
        unlink(out.c_str());
        SpawnOptions opt;
        opt.log = out;
        args.insert(args.begin(), {tmux_, "-S", sock_});
        run(args, opt);
        return read_file(out);
    }
    const TmpDir &dir_;
    int cols_, rows_;
    std::string tmux_, sock_;
    bool started_ = false;
};

class E2eLedit : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "zvue runs only as root";
        if (tool_path("tmux").empty() || tool_path("stty").empty())
            GTEST_SKIP() << "needs tmux and stty";
    }
    // zvue in the window, its terminal settings written before and after and
    // its exit status into the test's directory; then the window's shell
    // prints "ended" and waits, so that the window stays as it is.
    bool start(int cols = 80, int rows = 24)
    {
        tm_ = std::make_unique<Tmux>(tmp_, cols, rows);
        const std::string d = tmp_.path();
        const std::string cmd = "cd '" + d + "' && stty -a > before; '" + std::string(ZVUE_BIN) +
                                "' -q; echo $? > rc; stty -a > after; echo ended; read x";
        if (!tm_->start(cmd))
            return false;
        return tm_->wait_row(">");
    }
    // Clears the screen (Ctrl-L) so that the prompt stands on the top row.
    void fresh()
    {
        tm_->keys({"C-e", "C-u", "C-l"});
        tm_->wait_screen([](const std::vector<std::string> &s) { return !s.empty() && s[0] == ">"; });
    }
    // The exit status once the program ended, -1 when it did not.
    int exit_status()
    {
        if (!wait_for([&] { return access((tmp_ / "after").c_str(), F_OK) == 0 &&
                                   !read_file(tmp_ / "after").empty(); }, kStopMs))
            return -1;
        return atoi(read_file(tmp_ / "rc").c_str());
    }
    // zvue, the child of the window's shell.
    pid_t zvue_pid()
    {
        const pid_t sh = tm_->pane_pid();
        if (sh <= 0)
            return -1;
        const std::string kids = read_file("/proc/" + std::to_string(sh) + "/task/" + std::to_string(sh) + "/children");
        return (pid_t)atoi(kids.c_str());
    }
    // True once zvue's main thread sleeps (waits for a key).
    bool zvue_waits(pid_t pid)
    {
        return wait_for([&] {
            const std::string s = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
            const size_t at = s.rfind(')');
            return at != std::string::npos && s.compare(at, 3, ") S") == 0;
        }, 10000);
    }
    void expect_terminal_restored()
    {
        const std::string before = read_file(tmp_ / "before"), after = read_file(tmp_ / "after");
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(after, before);
        EXPECT_NE(after.find(" icanon"), std::string::npos) << after;
        EXPECT_NE(after.find(" echo "), std::string::npos) << after;
    }

    TmpDir tmp_;
    std::unique_ptr<Tmux> tm_;
};

struct KeysCase {
    const char *name;
    std::initializer_list<std::string> keys;
    const char *line;  // what the prompt row shows, and "echo" then prints
};

TEST_F(E2eLedit, EditingKeys)
{
    ASSERT_TRUE(start());
    const KeysCase cases[] = {
        {"typing", {"echo hello"}, "echo hello"},
        {"home and right", {"echo wrld", "Home", "Right", "Right", "Right", "Right", "Right", "Right", "o"}, "echo world"},
        {"ctrl-a ctrl-e", {"cho x", "C-a", "e", "C-e", "y"}, "echo xy"},
        {"home end", {"cho x", "Home", "e", "End", "y"}, "echo xy"},
        {"backspace in the middle", {"echo abXcd", "Left", "Left", "BSpace"}, "echo abcd"},
        {"delete in the middle", {"echo abXcd", "Left", "Left", "Left", "DC"}, "echo abcd"},
        {"ctrl-w", {"echo one two", "C-w", "three"}, "echo one three"},
        {"ctrl-k", {"echo one two", "M-b", "C-k", "2"}, "echo one 2"},
        {"ctrl-u", {"junk echo ok", "M-b", "M-b", "C-u"}, "echo ok"},
        {"ctrl-t at the end", {"echo abc", "C-t"}, "echo acb"},
        {"ctrl-t on b", {"echo abc", "Left", "Left", "C-t"}, "echo bac"},
        {"alt-b alt-f", {"echo aa bb", "M-b", "M-b", "X", "M-f", "Y"}, "echo XaaY bb"},
        {"ctrl-left ctrl-right", {"echo aa bb", "C-Left", "X", "C-Right", "Y"}, "echo aa XbbY"},
    };
    for (const KeysCase &c : cases) {
        fresh();
        tm_->keys(c.keys);
        ASSERT_TRUE(tm_->wait_row(std::string(">") + c.line)) << c.name << ": " << tm_->text();
        tm_->keys({"Enter"});
        const std::string said = std::string(c.line).substr(5);
        EXPECT_TRUE(tm_->wait_screen([&](const std::vector<std::string> &s) { return s.size() > 1 && s[1] == said; }))
            << c.name << ": " << tm_->text();
    }
    tm_->keys({"C-d"});
    EXPECT_EQ(exit_status(), 0);
    expect_terminal_restored();
}

TEST_F(E2eLedit, History)
{
    ASSERT_TRUE(start());
    for (const char *l : {"echo first", "echo second", "echo second"}) {
        fresh();
        tm_->keys({l, "Enter"});
        ASSERT_TRUE(tm_->wait_row(">"));
    }
    fresh();
    tm_->keys({"echo typed", "Up"});
    EXPECT_TRUE(tm_->wait_row(">echo second")) << tm_->text();
    tm_->keys({"Up"});  // the duplicate was stored once
    EXPECT_TRUE(tm_->wait_row(">echo first")) << tm_->text();
    tm_->keys({"Down", "Down"});
    EXPECT_TRUE(tm_->wait_row(">echo typed")) << tm_->text();

    // PgUp after 300 lines: the oldest of the last 256 is the 45th.
    // Twenty lines to one tmux call, each batch awaited: under load a
    // tmux start per key costs more than the shell's work.
    for (int i = 1; i <= 300; i += 20) {
        std::vector<std::string> batch;
        for (int k = i; k < i + 20; k++) {
            batch.push_back("echo l" + std::to_string(k));
            batch.push_back("Enter");
        }
        tm_->keys(batch);
        ASSERT_TRUE(tm_->wait_text("\nl" + std::to_string(i + 19) + "\n", 60000)) << tm_->text();
    }
    fresh();
    tm_->keys({"PPage"});
    EXPECT_TRUE(tm_->wait_row(">echo l45")) << tm_->text();
    tm_->keys({"C-c"});
    EXPECT_EQ(exit_status(), 1);
}

TEST_F(E2eLedit, HistorySearch)
{
    ASSERT_TRUE(start(100, 30));
    for (const char *l : {"echo select a from t", "echo SELECT b LIMIT 1", "echo update x", "echo select from y"}) {
        tm_->keys({l, "Enter"});
        ASSERT_TRUE(tm_->wait_row(">"));
    }
    fresh();
    tm_->keys({"typed", "C-r"});
    ASSERT_TRUE(tm_->wait_row("Input Patterns <F1> help:")) << tm_->text();
    tm_->keys({"select -limit", "Enter"});
    ASSERT_TRUE(tm_->wait_row("Input history id:")) << tm_->text();
    const std::string listed = tm_->text();
    EXPECT_NE(listed.find("   1  echo select a from t\n   2  echo select from y\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("LIMIT"), std::string::npos) << listed;
    tm_->keys({"2", "Enter"});
    EXPECT_TRUE(tm_->wait_row(">echo select from y")) << tm_->text();

    // Quoted words go together: one match, its id proposed.
    fresh();
    tm_->keys({"C-r", "\"select from\"", "Enter"});
    ASSERT_TRUE(tm_->wait_row("Input history id: 1")) << tm_->text();
    tm_->keys({"Enter"});
    EXPECT_TRUE(tm_->wait_row(">echo select from y")) << tm_->text();
    tm_->keys({"Enter"});
    EXPECT_TRUE(tm_->wait_text("\nselect from y\n"));
}

TEST_F(E2eLedit, Completion)
{
    ASSERT_TRUE(start(80, 12));
    fresh();
    tm_->keys({"sh", "Tab", "info"});
    ASSERT_TRUE(tm_->wait_row(">show info")) << tm_->text();
    tm_->keys({"Enter"});
    EXPECT_TRUE(tm_->wait_text("ver=1.7.6.2")) << tm_->text();

    fresh();
    tm_->keys({"set log.level ", "Tab"});
    EXPECT_TRUE(tm_->wait_text("verb    dbg     info    noti    warn    err     crit")) << tm_->text();
    tm_->keys({"w", "Tab", "x"});
    EXPECT_TRUE(tm_->wait_row(">set log.level warn x")) << tm_->text();

    // Every command with its help: more rows than the window holds.
    fresh();
    tm_->keys({"Tab"});
    ASSERT_TRUE(tm_->wait_row("*** Press <Space> or <Enter> to continue . . .")) << tm_->text();
    EXPECT_EQ(tm_->text().find("system3"), std::string::npos);
    tm_->keys({"Space"});
    EXPECT_TRUE(tm_->wait_text("system3")) << tm_->text();
    EXPECT_TRUE(tm_->wait_row(">")) << tm_->text();
    fresh();
    tm_->keys({"Tab"});
    ASSERT_TRUE(tm_->wait_row("*** Press <Space> or <Enter> to continue . . .")) << tm_->text();
    tm_->keys({"q"});
    EXPECT_TRUE(tm_->wait_row(">")) << tm_->text();
    EXPECT_EQ(tm_->text().find("system3"), std::string::npos) << tm_->text();
}

// The rows ">" + line takes on a screen w columns wide (ASCII text), and
// the cell of the cursor before index i of the line.
std::vector<std::string> rows_of(const std::string &line, int w)
{
    const std::string full = ">" + line;
    std::vector<std::string> rows;
    for (size_t at = 0; at < full.size(); at += (size_t)w) {
        rows.push_back(full.substr(at, (size_t)w));
        while (rows.back().back() == ' ')  // as the screen is read
            rows.back().pop_back();
    }
    if (full.size() % (size_t)w == 0)
        rows.push_back("");  // the cursor waits on the next row
    return rows;
}
std::pair<int, int> cell_of(size_t i, int w)
{
    return {(int)((1 + i) % (size_t)w), (int)((1 + i) / (size_t)w)};
}

struct WrapCase {
    std::string name;
    std::vector<std::string> keys;
    std::string line;  // as the screen shows it and "echo" runs it
    size_t cursor;     // index of the line the cursor stands before
};

// Editing where prompt and text fill whole rows, across row boundaries.
std::vector<WrapCase> wrap_cases(int w)
{
    const size_t n = (size_t)w - 6;  // ">echo " and n letters fill one row
    const std::string fill = "echo " + std::string(n, 'w');
    std::string abc = "echo ";
    for (size_t i = 0; abc.size() < (size_t)w * 2 + w / 2; i++)
        abc += (char)('a' + i % 26);
    std::string mid = abc;
    mid.erase(3 + 5, 1);
    const std::string fill2 = "echo " + std::string(n + (size_t)w, 'w');
    std::string up = "echo " + std::string(n + 10, 'u');
    up.insert(9, "X");
    return {
        {"a row filled", {fill}, fill, fill.size()},
        {"one more", {fill + "v"}, fill + "v", fill.size() + 1},
        {"backspace back to the margin", {fill + "v", "BSpace"}, fill, fill.size()},
        {"ctrl-h back to the margin", {fill + "v", "C-h"}, fill, fill.size()},
        {"ctrl-w back to the margin", {"echo " + std::string(n - 1, 'w') + " vv", "C-w"},
         "echo " + std::string(n - 1, 'w') + " ", fill.size()},
        {"delete at the margin", {fill + "v", "Left", "DC"}, fill, fill.size()},
        {"left across the row and insert", {fill + "v", "Left", "Left", "X"},
         "echo " + std::string(n - 1, 'w') + "Xwv", fill.size()},
        {"insert in the first row pushes the wrap", {fill, "Home", "Right", "Right", "Right", "Right", "Right", "X"},
         "echo X" + std::string(n, 'w'), 6},
        {"up a row and insert", {"echo " + std::string(n + 10, 'u'), "C-Up", "X"}, up, 10},
        {"down onto the row behind two full rows", {fill2, "Home", "Down", "Down", "X"}, fill2 + "X", fill2.size() + 1},
        {"delete in the middle shifts rows", {abc, "Home", "Right", "Right", "Right", "Right", "Right", "Right", "Right",
                                              "Right", "DC"}, mid, 8},
        {"ctrl-k blanks the rows below", {abc, "Home", "Right", "Right", "Right", "Right", "Right", "Right", "Right",
                                          "C-k", "Left", "Right"}, abc.substr(0, 7), 7},
    };
}

class E2eLeditWidth : public E2eLedit, public testing::WithParamInterface<int> {};

TEST_P(E2eLeditWidth, WrapsAtTheRightMargin)
{
    const int w = GetParam();
    ASSERT_TRUE(start(w, 24));
    for (const WrapCase &c : wrap_cases(w)) {
        fresh();
        for (const std::string &k : c.keys)
            tm_->keys({k});
        const std::vector<std::string> want = rows_of(c.line, w);
        const auto cur = cell_of(c.cursor, w);
        const bool drawn = tm_->wait_screen([&](const std::vector<std::string> &s) {
            for (size_t r = 0; r < want.size(); r++)
                if (r >= s.size() || s[r] != want[r])
                    return false;
            return s.size() > want.size() && s[want.size()].empty() && tm_->cursor() == cur;
        });
        EXPECT_TRUE(drawn) << c.name << ": cursor " << tm_->cursor().first << "," << tm_->cursor().second << "\n"
                           << tm_->text();
        // The line that runs is the one shown, and what it prints starts on
        // the row below it.
        tm_->keys({"Enter"});
        std::string said = c.line.substr(5);
        while (!said.empty() && said.back() == ' ')
            said.pop_back();
        const size_t out = (1 + c.line.size()) / (size_t)w + 1;
        EXPECT_TRUE(tm_->wait_screen([&](const std::vector<std::string> &s) {
            std::string t;
            for (size_t r = out; r < s.size() && t.size() < said.size(); r++)
                t += s[r];
            return t == said;
        })) << c.name << "\n" << tm_->text();
    }
    tm_->keys({"C-d"});
    EXPECT_EQ(exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, E2eLeditWidth, testing::Values(40, 57, 120));

TEST_F(E2eLedit, ResizeWithTheLineAtTheMargin)
{
    // The terminal lays the line out anew for each width; the row the
    // cursor waits on behind a line that ends at the margin stays below it.
    ASSERT_TRUE(start(40, 24));
    fresh();
    const std::string fill = "echo " + std::string(34, 'w');  // 40 columns with the prompt
    tm_->keys({fill});
    struct Step {
        int cols;          // resize to, or 0
        const char *keys;  // then these keys, or nullptr
        std::string line;
    } steps[] = {
        {0, nullptr, fill}, {60, nullptr, fill},       {30, nullptr, fill},    {0, "v", fill + "v"},
        {40, nullptr, fill + "v"}, {0, "BSpace", fill}, {20, nullptr, fill},    {80, nullptr, fill},
        {0, "Left", fill},         {20, nullptr, fill}, {0, "End", fill},        {0, "x", fill + "x"},
    };
    size_t cursor = fill.size();
    for (const Step &st : steps) {
        if (st.cols)
            tm_->resize(st.cols, 24);
        if (st.keys)
            tm_->keys({st.keys});
        const int w = st.cols ? st.cols : tm_->cursor_cols();
        cursor = st.keys && std::string(st.keys) == "Left" ? cursor - 1 : st.keys ? st.line.size() : cursor;
        const std::vector<std::string> want = rows_of(st.line, w);
        const auto cur = cell_of(cursor, w);
        EXPECT_TRUE(tm_->wait_screen([&](const std::vector<std::string> &s) {
            for (size_t r = 0; r < want.size(); r++)
                if (r >= s.size() || s[r] != want[r])
                    return false;
            return s.size() > want.size() && s[want.size()].empty() && tm_->cursor() == cur;
        })) << w << " " << (st.keys ? st.keys : "") << ": cursor " << tm_->cursor().first << ","
            << tm_->cursor().second << "\n" << tm_->text();
    }
    tm_->keys({"Enter"});
    EXPECT_TRUE(tm_->wait_text("\n" + std::string(20, 'w') + "\n" + std::string(14, 'w') + "x\n")) << tm_->text();
}

TEST_F(E2eLedit, Utf8TextIsEditedByCharacters)
{
    ASSERT_TRUE(write_file(tmp_ / "café.txt", "echo from café\n"));
    ASSERT_TRUE(start(20, 24));
    struct Case {
        const char *name;
        std::vector<std::vector<std::string>> keys;  // send-keys calls
        std::vector<std::string> rows;               // the line's rows
        std::pair<int, int> cursor;
        const char *said;                            // its output once run
    } cases[] = {
        {"a name of several bytes", {{"source café.txt"}}, {">source café.txt"}, {16, 0}, "from café"},
        {"backspace takes a character", {{"echo naïve"}, {"Left", "Left", "BSpace"}}, {">echo nave"}, {8, 0}, "nave"},
        {"with its combining mark", {{"echo cafe"}, {"-H", "cc", "81"}, {"BSpace"}}, {">echo caf"}, {9, 0}, "caf"},
        {"a wide one goes to the next row whole", {{"echo aaaaaaaaaaaaa中"}}, {">echo aaaaaaaaaaaaa", "中"}, {2, 1},
         "aaaaaaaaaaaaa中"},
        {"one column left before it", {{"echo aaaaaaaaaaaaa中"}, {"Left", "b"}}, {">echo aaaaaaaaaaaaab", "中"},
         {0, 1}, "aaaaaaaaaaaaab中"},
        {"and taken away", {{"echo aaaaaaaaaaaaa中"}, {"Left", "b", "BSpace", "End", "BSpace"}},
         {">echo aaaaaaaaaaaaa"}, {19, 0}, "aaaaaaaaaaaaa"},
        {"wide ones across rows", {{"echo 中文中文中文中"}, {"Home", "Right", "Right", "Right", "Right", "Right", "x"}},
         {">echo x中文中文中文", "中"}, {7, 0}, "x中文中文中文中"},
        {"bytes of no character are refused", {{"echo a"}, {"-H", "ff", "a9", "c3", "28"}}, {">echo a("}, {8, 0}, "a("},
    };
    for (const Case &c : cases) {
        fresh();
        for (const std::vector<std::string> &k : c.keys)
            tm_->keys(k);
        EXPECT_TRUE(tm_->wait_screen([&](const std::vector<std::string> &s) {
            for (size_t r = 0; r < c.rows.size(); r++)
                if (r >= s.size() || s[r] != c.rows[r])
                    return false;
            return s.size() > c.rows.size() && s[c.rows.size()].empty() && tm_->cursor() == c.cursor;
        })) << c.name << ": cursor " << tm_->cursor().first << "," << tm_->cursor().second << "\n" << tm_->text();
        tm_->keys({"Enter"});
        EXPECT_TRUE(tm_->wait_screen([&](const std::vector<std::string> &s) {
            return s.size() > c.rows.size() && s[c.rows.size()] == c.said;
        })) << c.name << "\n" << tm_->text();
    }
    // Pasted as a whole.
    fresh();
    tm_->paste("echo 中文 ok");
    EXPECT_TRUE(tm_->wait_row(">echo 中文 ok")) << tm_->text();
    tm_->keys({"Enter"});
    EXPECT_TRUE(tm_->wait_text("\n中文 ok\n")) << tm_->text();
}

TEST_F(E2eLedit, ResizeRedrawsTheLine)
{
    ASSERT_TRUE(start(80, 24));
    fresh();
    const std::string line = "echo " + std::string(50, 'a');
    tm_->keys({line});
    ASSERT_TRUE(tm_->wait_row(">" + line));
    tm_->resize(30, 24);
    // The line stands once, wrapped by the new width, the cursor behind it.
    const std::string full = ">" + line;
    const std::string row0 = full.substr(0, 30), row1 = full.substr(30);
    EXPECT_TRUE(tm_->wait_screen([&](const std::vector<std::string> &s) {
        return s.size() > 2 && s[0] == row0 && s[1] == row1 && s[2].empty();
    })) << tm_->text();
    EXPECT_TRUE(tm_->wait_row(row1)) << tm_->text();
    tm_->keys({"b", "Enter"});
    const std::string said = std::string(50, 'a') + "b";
    EXPECT_TRUE(tm_->wait_screen([&](const std::vector<std::string> &s) {
        return s.size() > 3 && s[2] + s[3] == said;
    })) << tm_->text();
    tm_->resize(100, 24);
    fresh();
    tm_->keys({"echo wide"});
    EXPECT_TRUE(tm_->wait_row(">echo wide")) << tm_->text();
}

TEST_F(E2eLedit, CtrlCEndsWithStatusOne)
{
    ASSERT_TRUE(start());
    fresh();
    tm_->keys({"echo half", "Home", "C-c"});
    EXPECT_EQ(exit_status(), 1);
    expect_terminal_restored();
    // What comes next starts on a row of its own.
    EXPECT_TRUE(tm_->wait_screen([](const std::vector<std::string> &s) {
        return s.size() > 1 && s[0] == ">echo half" && s[1] == "ended";
    })) << tm_->text();
}

TEST_F(E2eLedit, CtrlSSearchesTheHistory)
{
    // The terminal's flow control would take Ctrl-S and freeze the window.
    ASSERT_TRUE(start());
    tm_->keys({"echo first", "Enter"});
    ASSERT_TRUE(tm_->wait_row(">"));
    fresh();
    tm_->keys({"C-s"});
    ASSERT_TRUE(tm_->wait_row("Input Patterns <F1> help:")) << tm_->text();
    tm_->keys({"first", "Enter"});
    ASSERT_TRUE(tm_->wait_row("Input history id: 1")) << tm_->text();
    tm_->keys({"Enter"});
    EXPECT_TRUE(tm_->wait_row(">echo first")) << tm_->text();
    tm_->keys({"C-u", "C-d"});
    EXPECT_EQ(exit_status(), 0);
    expect_terminal_restored();
    EXPECT_NE(read_file(tmp_ / "after").find(" ixon"), std::string::npos) << "flow control is back";
}

TEST_F(E2eLedit, ResizesDuringThePagePromptKeepTheListing)
{
    ASSERT_TRUE(start(80, 12));
    const pid_t zvue = zvue_pid();
    ASSERT_GT(zvue, 0);
    fresh();
    tm_->keys({"Tab"});
    ASSERT_TRUE(tm_->wait_row("*** Press <Space> or <Enter> to continue . . .")) << tm_->text();
    for (int rows : {14, 13, 12}) {
        // Each while zvue waits for the key, so that each cuts a wait short.
        ASSERT_TRUE(zvue_waits(zvue));
        tm_->resize(80, rows);
    }
    ASSERT_TRUE(zvue_waits(zvue));
    EXPECT_EQ(tm_->cursor_row(), "*** Press <Space> or <Enter> to continue . . .") << tm_->text();
    tm_->keys({"Space"});
    EXPECT_TRUE(tm_->wait_text("system3")) << tm_->text();
    EXPECT_TRUE(tm_->wait_row(">")) << tm_->text();
}

TEST_F(E2eLedit, EndOfInputEndsTheSession)
{
    ASSERT_TRUE(start());
    tm_->keys({"echo x", "Enter"});
    ASSERT_TRUE(tm_->wait_row(">"));
    tm_->keys({"C-d"});
    EXPECT_EQ(exit_status(), 0);
    expect_terminal_restored();
}

TEST_F(E2eLedit, StopSignalWhileWaiting)
{
    ASSERT_TRUE(start());
    tm_->keys({"echo half"});
    ASSERT_TRUE(tm_->wait_row(">echo half"));
    const pid_t zvue = zvue_pid();
    ASSERT_GT(zvue, 0);
    ASSERT_EQ(kill(zvue, SIGTERM), 0);
    EXPECT_NE(exit_status(), -1);
    expect_terminal_restored();
}

TEST_F(E2eLedit, LogLinesAreColouredOnlyOnATerminal)
{
    // A mount that fails at once logs its error on the console.
    const std::string zvue = ZVUE_BIN, mnt = tmp_ / "mnt";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const std::string args = "'" + zvue + "' -u bogus://x/y -m '" + mnt + "'";
    const std::string file = tmp_ / "err.txt", piped = tmp_ / "piped.txt";
    SpawnOptions opt;
    opt.log = file;
    EXPECT_NE(run({zvue, "-u", "bogus://x/y", "-m", mnt}, opt), 0);
    opt.log = "";
    EXPECT_EQ(run({tool_path("sh"), "-c", args + " 2>&1 | cat > '" + piped + "'"}, opt), 0);
    for (const std::string &f : {file, piped}) {
        const std::string t = read_file(f);
        EXPECT_NE(t.find("find_drv failed"), std::string::npos) << f << ": " << t;
        EXPECT_EQ(t.find('\x1b'), std::string::npos) << f << ": " << t;
    }
    // On a terminal the error is red.
    tm_ = std::make_unique<Tmux>(tmp_, 100, 24);
    ASSERT_TRUE(tm_->start(args + "; read x"));
    ASSERT_TRUE(tm_->wait_text("no volume driver serves")) << tm_->text();
    const std::string c = tm_->coloured();
    const size_t at = c.find("find_drv failed");
    ASSERT_NE(at, std::string::npos) << c;
    const size_t row = c.rfind('\n', at);
    EXPECT_NE(c.substr(row == std::string::npos ? 0 : row, at - row).find("\x1b[1m\x1b[31m"), std::string::npos) << c;
}

} // namespace
} // namespace e2e
