// Raw single-byte reads from the terminal and the decoding of escape
// sequences into key codes.
//
// The terminal is raw while a line is edited (or, outside a line, while one
// read waits). During that time the signals that end (or stop the work of)
// the program are routed through a guard that puts the saved settings back
// first and then hands the signal to whatever handled it before, so that no
// way out of the program (a stop signal, a crash, a hang-up, exit()) leaves
// the user's terminal raw.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "libsh/ledit_imp.h"

namespace {

constexpr int k_guarded[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGILL, SIGABRT, SIGFPE, SIGBUS, SIGSEGV};

termios g_saved;                     // the settings raw mode replaced
volatile sig_atomic_t g_raw;         // 1 while they are replaced
struct sigaction g_prev[NSIG];       // the handlers the guard stands in front of
bool g_atexit_done;

void restore_terminal(void)
{
    if (g_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        g_raw = 0;
    }
}

void guard_handler(int signo, siginfo_t *info, void *uc)
{
    const int saved = errno;
    restore_terminal();
    const struct sigaction &prev = g_prev[signo];
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction)
            prev.sa_sigaction(signo, info, uc);
    } else if (prev.sa_handler == SIG_DFL) {
        // The default action, taken once this handler returns (the signal
        // is blocked until then).
        struct sigaction dfl;
        memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(signo, &dfl, nullptr);
        raise(signo);
    } else if (prev.sa_handler != SIG_IGN) {
        prev.sa_handler(signo);
    }
    errno = saved;
}

// Puts the guard in front of the current handler of every guarded signal
// (again when somebody replaced it since the last read).
void guard_arm(void)
{
    if (!g_atexit_done) {
        atexit(restore_terminal);
        g_atexit_done = true;
    }
    for (int s : k_guarded) {
        struct sigaction cur;
        if (sigaction(s, nullptr, &cur) != 0)
            continue;
        if ((cur.sa_flags & SA_SIGINFO) && cur.sa_sigaction == guard_handler)
            continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = guard_handler;
        sa.sa_mask = cur.sa_mask;
        sa.sa_flags = SA_SIGINFO | (cur.sa_flags & (SA_RESTART | SA_ONSTACK));
        g_prev[s] = cur;
        sigaction(s, &sa, nullptr);
    }
}

// Waits until standard input is readable (a descriptor left non-blocking
// would otherwise make every read fail at once); false when interrupted.
bool wait_readable(void)
{
    pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    return poll(&pfd, 1, -1) > 0;
}

} // namespace

namespace {

int g_depth;       // editing calls (nested ones included) that hold the terminal raw
bool g_have_saved; // the settings of the outermost call were read

// Flow control goes too: with it the terminal would take Ctrl-S (search)
// and Ctrl-Q for itself and freeze the screen until the next Ctrl-Q.
termios raw_of(const termios &t)
{
    termios raw = t;
    raw.c_lflag &= ~(ISIG | ICANON | ECHO);
    raw.c_iflag &= ~IXON;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// Switches to raw mode with the guard armed; old holds the settings to put back.
void enter_raw(const termios &old)
{
    g_saved = old;
    guard_arm();
    g_raw = 1;
    const termios raw = raw_of(old);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) < 0)
        perror("tcsetattr");
}

// Puts the saved settings back once pending output has drained. Restored
// before the flag drops: a signal in between restores twice, never not at all.
void leave_raw(void)
{
    if (!g_raw)
        return;
    if (tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved) < 0)
        perror("tcsetattr");
    g_raw = 0;
}

} // namespace

void ledit_raw_begin(void)
{
    if (g_depth++ > 0)
        return;
    termios old;
    g_have_saved = tcgetattr(STDIN_FILENO, &old) == 0;
    if (!g_have_saved) {
        perror("tcsetattr");
        return;
    }
    enter_raw(old);
}

void ledit_raw_end(void)
{
    if (g_depth == 0 || --g_depth > 0)
        return;
    leave_raw();
}

void ledit_raw_pause(void)
{
    leave_raw();
}

void ledit_raw_resume(void)
{
    if (g_depth > 0 && g_have_saved && !g_raw)
        enter_raw(g_saved);
}

int ledit_getch(void)
{
    unsigned char c = 0;
    fflush(stdout);
    // Inside an editing call the terminal stays raw between keys, so that
    // keys typed while a key is being handled are neither echoed nor taken
    // by the terminal's own line editing; alone, a read switches for itself.
    const bool own = g_depth == 0;
    bool have = false;
    if (own) {
        termios old;
        have = tcgetattr(STDIN_FILENO, &old) == 0;
        if (have)
            enter_raw(old);
        else
            perror("tcsetattr");
    }
    ssize_t n;
    for (;;) {
        n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_readable())
            continue;
        break;
    }
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
        g_ledit.input_end = 1;
    if (own && have)
        leave_raw();
    return n == 1 ? c : 0;
}

int ledit_input_ended(void)
{
    return g_ledit.input_end;
}

int ledit_input_overlong(void)
{
    return g_ledit.input_overlong;
}

int ledit_getkey_esc(int c)
{
    if (c == '[') {
        c = ledit_getch();
        if (c >= '0' && c <= '6') {
            const int d = c;
            c = ledit_getch();
            if (c == '~')
                return (d << 16) + 0x1B7E;
            if (c == ';') {
                const int m = ledit_getch();
                const int x = ledit_getch();
                if (m == '3' || m == '5')
                    return (m << 24) + (d << 16) + 0x1B00 + x;
                return 0;  // a modifier without a binding: the whole sequence is read
            }
            if (c >= '0' && c <= '9') {
                // A parameter of several digits (F5 and up, ESC [ 1 5 ~): read
                // to its final byte so that no part of it becomes typed text.
                for (int i = 0; i < 32 && ((c >= '0' && c <= '9') || c == ';'); i++)
                    c = ledit_getch();
                return 0;
            }
            return d;
        }
        if (c == '[')
            return 0x5B1B00 + ledit_getch();
        return 0x1B00 + c;
    }
    if (c == 'O')
        return 0x4F1B00 + ledit_getch();
    return 0x1C00 + c;
}

int ledit_getkey(int first)
{
    const int c = first ? first : ledit_getch();
    if (c != 27)
        return c;
    return ledit_getkey_esc(ledit_getch());
}

int ledit_key_map(int code)
{
    switch (code) {
    case 0x7F: return 8;
    case 0x1B48: return LEDIT_KEY_HOME;
    case 0x1B46: return LEDIT_KEY_END;
    case 0x4F1B41: return LEDIT_KEY_CTRL_UP;
    case 0x4F1B42: return LEDIT_KEY_CTRL_DOWN;
    case 0x4F1B43: return LEDIT_KEY_CTRL_RIGHT;
    case 0x4F1B44: return LEDIT_KEY_CTRL_LEFT;
    case 0x5B1B41: return LEDIT_KEY_F1;
    case 0x5B1B42: return LEDIT_KEY_F2;
    case 0x5B1B43: return LEDIT_KEY_F3;
    case 0x5B1B44: return LEDIT_KEY_F4;
    default: return code;
    }
}
