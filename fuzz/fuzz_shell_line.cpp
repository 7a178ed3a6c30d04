// Shell input lines: run in a session whose output is collected, and handed
// to the completion callback. Whatever the line, a reply never carries more
// end-of-reply marks than the parts run can send (two each, for "exit" and
// "quit"), a line of 4096 bytes or more is refused with one mark and leaves
// the last command as it was, and the completion set stays within bounds.
//
// Commands that reach outside the process (pipelines through the system
// shell, "call", "source") and the alias command that could name them are
// kept out of the input; the default aliases are removed for the same
// reason.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>

#include "fuzz_quiet.h"
#include "libsh/alias.h"
#include "libsh/libsh.h"

namespace {

std::string g_out;

int on_printf(net_conn *, const char *fmt, ...)
{
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_out += buf;
    return 0;
}

int on_puts(net_conn *, const char *text, size_t)
{
    g_out += text;
    return 0;
}

int on_end(net_conn *)
{
    g_out.push_back('\0');
    return 0;
}

bool outside_reach(const std::string &line)
{
    for (const char *word : {"sys", "call", "sour", "alias"})
        if (line.find(word) != std::string::npos)
            return true;
    return false;
}

size_t parts_of(const char *line)
{
    return (size_t)std::count(line, line + strlen(line), ';') + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    static libsh_ctx *ctx = [] {
        libsh_init(nullptr);
        alias_free_all();
        auto *c = new libsh_ctx();
        c->mode = PIPE_MODE;
        c->printf = on_printf;
        c->puts = on_puts;
        c->write_end = on_end;
        return c;
    }();
    static std::unique_ptr<ledit_completion> set(new ledit_completion());

    const std::string line(reinterpret_cast<const char *>(data), size);
    if (outside_reach(line))
        return 0;
    const std::string before(ctx->last_cmd);
    const size_t parts = std::max(parts_of(line.c_str()), parts_of(before.c_str()));

    g_out.clear();
    ctx->exit_flag = 0;
    const int r = libsh_exec_line(ctx, line.c_str());
    const size_t marks = (size_t)std::count(g_out.begin(), g_out.end(), '\0');
    if (marks > 2 * parts)
        abort();
    if (memchr(ctx->last_cmd, 0, sizeof ctx->last_cmd) == nullptr)
        abort();
    if (strlen(line.c_str()) >= LIBSH_CMD_SIZE && (r != -1 || marks != 1 || before != ctx->last_cmd))
        abort();

    *set = ledit_completion();
    libsh_complete(line.c_str(), set.get());
    if (set->num < 0 || set->num > LEDIT_COMP_MAX)
        abort();
    for (int i = 0; i < set->num; i++)
        if (!memchr(set->word[i], 0, LEDIT_COMP_WORD) || !memchr(set->help[i], 0, LEDIT_COMP_HELP))
            abort();
    return 0;
}
