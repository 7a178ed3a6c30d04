// Random keyboard input for the console's line editor, on a pseudo terminal
// of a size the input chooses: the key decoder and the editing loop (history
// moves and search, completion lists, paging, cut and paste) must read every
// byte and end once the terminal hangs up, never spin or wait for ever, and
// every line they hand out holds printable UTF-8 text (whole characters)
// that fits its buffer.
//
// Ctrl-C (ends the process), Ctrl-Z (stops it) and Ctrl-L (runs "clear")
// are left out of the input.
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "libpal/os/posix/os_system.h"
#include "libsh/ledit.h"
#include "libsh/ledit_imp.h"
#include "fuzz_quiet.h"

namespace {

constexpr int k_line_size = 64;     // small, so that full buffers are reached
constexpr int k_max_lines = 4096;   // more lines than input bytes means a spin

void complete(const char *line, ledit_completion *set)
{
    static const char *const words[] = {"show", "showall", "shownone", "set", "source", "system2", "system3"};
    size_t n = strlen(line);
    for (const char *w : words)
        if (strncasecmp(w, line, n) == 0 || n == 0)
            ledit_completion_add_color(set, w, 132, n % 2 ? "help text" : nullptr, 7);
    if (n > 3)
        ledit_hints_set_color(set, "<url>", 134);
}

// Valid UTF-8 of printable characters, as the C library of a UTF-8 locale
// reads it.
bool printable(const char *s)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    if (!utf8)
        abort();
    const locale_t old = uselocale(utf8);
    bool ok = true;
    mbstate_t st = {};
    for (size_t n = strlen(s); n > 0 && ok;) {
        wchar_t wc;
        const size_t l = mbrtowc(&wc, s, n, &st);
        ok = l != (size_t)-1 && l != (size_t)-2 && l != 0 && (wc < 0x80 ? wc >= 32 && wc < 127 : wcwidth(wc) >= 0);
        if (ok) {
            s += l;
            n -= l;
        }
    }
    uselocale(old);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size < 2 || size > 2048)
        return 0;
    static bool once = [] {
        setenv("TERM", "xterm", 1);
        ledit_completion_register(complete);
        return true;
    }();
    (void)once;

    std::string keys;
    for (size_t i = 2; i < size; i++)
        if (data[i] != 3 && data[i] != 26 && data[i] != 12)
            keys += (char)data[i];

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        abort();
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0)
        abort();
    winsize ws = {};
    ws.ws_row = (unsigned short)(2 + data[0] % 40);
    ws.ws_col = (unsigned short)(data[1] % 2 ? 0 : 8 + data[1] % 120);  // 0: the fallback size
    ioctl(master, TIOCSWINSZ, &ws);
    fflush(stdout);
    const int in = dup(STDIN_FILENO), out = dup(STDOUT_FILENO);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);

    // Drains the screen output; types the keys, and once the editor has read
    // them all, hangs up.
    std::atomic<bool> stop{false}, hung{false};
    std::thread drain([&] {
        char buf[4096];
        while (!stop) {
            pollfd pfd = {master, POLLIN, 0};
            if (poll(&pfd, 1, 10) > 0 && read(master, buf, sizeof buf) <= 0)
                break;
        }
    });
    std::thread typist([&] {
        os_write_all(master, keys.data(), keys.size());
        const auto t0 = std::chrono::steady_clock::now();
        int left = 1;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
            if (ioctl(slave, FIONREAD, &left) == 0 && left == 0)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        stop = true;
        drain.join();
        hung = true;
        close(master);
    });

    int lines = 0;
    for (;;) {
        char buf[k_line_size];
        char *l = ledit_readline(">", buf, sizeof buf);
        if (l) {
            if (l != buf || strlen(l) >= sizeof buf || !printable(l))
                abort();
        } else if (ledit_input_ended() && hung) {
            break;  // (an ending by Ctrl-D on an empty line reads on)
        }
        if (++lines > k_max_lines)
            abort();  // reads that find nothing must end the input
    }
    typist.join();
    fflush(stdout);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    close(in);
    close(out);
    close(slave);
    clearerr(stdout);

    // What the history kept is printable, and a listing by patterns from the
    // input never counts more than it keeps.
    const uint32_t count = ledit_history_count();
    for (uint32_t i = count > LEDIT_HIST_NUM ? count - LEDIT_HIST_NUM : 0; i < count; i++)
        if (!printable(ledit_history_get(i)))
            abort();
    std::string pats(keys.begin(), keys.end());
    for (char &c : pats)
        if (c == 0)
            c = ' ';
    if (ledit_history_dump(nullptr, 1, pats.c_str(), 0, 0) > LEDIT_HIST_NUM)
        abort();
    return 0;
}
