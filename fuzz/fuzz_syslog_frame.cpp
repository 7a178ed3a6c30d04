// Syslog frames from any priority text, tag, line and line flags: a datagram
// frame is at most LOG_SYSLOG_FRAME_MAX characters and its one NUL ends it; a
// stream frame has no NUL and ends with exactly one "\n"; both begin with
// "<number>" and end with the line's first 800 characters behind the cut of
// its time prefix. Names decode to a code of their table or -1.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fuzz_quiet.h"
#include "liblog/liblog.h"
#include "liblog/lognet.h"

namespace {

struct pair_t {
    int fds[2] = {-1, -1};
    explicit pair_t(int type)
    {
        socketpair(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds);
        // Frames larger than the default buffers of a stream pair never come.
        int big = 1 << 16;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    }
};

std::string take(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        out.append(buf, (size_t)n);
    return out;
}

void check_decode(const std::string &name)
{
    for (const syslog_code_t *table : {syslog_facility_names, syslog_priority_names}) {
        int code = syslog_decode(name.c_str(), table);
        if (code == -1)
            continue;
        bool known = false;
        for (const syslog_code_t *c = table; c->name; c++)
            known = known || c->code == code;
        if (!known)
            abort();
    }
}

// What of the line the frame carries: the time prefix cut, then 800 at most.
std::string expected_text(const std::string &line, uint32_t flags)
{
    size_t cut = (flags & LOG_FLAG_TIME) ? 9 : (flags & LOG_FLAG_TIME_MS) ? 13 : 0;
    std::string t = line.substr(cut < line.size() ? cut : line.size());
    return t.substr(0, 800);
}

void check_frame(const std::string &f, bool stream, const std::string &text)
{
    if (f.size() < 3 || f[0] != '<')
        abort();
    size_t i = 1;
    if (f[i] == '-')
        i++;
    size_t digits = i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9')
        i++;
    if (i == digits || i >= f.size() || f[i] != '>')
        abort();
    std::string body = f;
    if (stream) {
        if (body.find('\0') != std::string::npos || body.back() != '\n')
            abort();
        body.pop_back();
        if (!body.empty() && body.back() == '\n')
            abort();
        std::string t = text;
        while (!t.empty() && t.back() == '\n')
            t.pop_back();
        if (body.size() < t.size() || body.compare(body.size() - t.size(), t.size(), t) != 0)
            abort();
    } else {
        if (f.size() > LOG_SYSLOG_FRAME_MAX + 1 || f.back() != '\0' || f.find('\0') != f.size() - 1)
            abort();
        body.pop_back();
        if (body.size() < text.size() || body.compare(body.size() - text.size(), text.size(), text) != 0)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    static bool once = [] {
        // Unknown names are reported through the C library's stderr: not into
        // the fuzzer's log. Descriptor 2 stays for the sanitizers' reports.
        if (FILE *null = fopen("/dev/null", "w"))
            stderr = null;
        return true;
    }();
    (void)once;
    static log2_t *h = log_new();
    static pair_t dgram(SOCK_DGRAM), stream(SOCK_STREAM);
    if (!h || size < 1 || dgram.fds[0] < 0 || stream.fds[0] < 0)
        return 0;

    // flags byte, then priority, tag and line separated by NUL bytes.
    const uint32_t flags = data[0];
    std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string parts[3];
    for (int k = 0; k < 3; k++) {
        size_t z = rest.find('\0');
        parts[k] = rest.substr(0, z);
        rest = z == std::string::npos ? std::string() : rest.substr(z + 1);
    }
    const std::string &pri = parts[0], &tag = parts[1], &line = parts[2];
    check_decode(pri);
    check_decode(tag);

    log2_ioctl(h, LOG_IOCTL_FLAGS, flags, 0);
    const std::string text = expected_text(line, flags);
    const char *tag_arg = size % 7 == 0 ? nullptr : tag.c_str();
    if (syslog_send(h, dgram.fds[0] + 1, pri.c_str(), tag_arg, line.c_str()) > 0)
        check_frame(take(dgram.fds[1]), false, text);
    else
        take(dgram.fds[1]);
    if (syslog_send(h, stream.fds[0] + 1, pri.c_str(), tag_arg, line.c_str()) > 0)
        check_frame(take(stream.fds[1]), true, text);
    else
        take(stream.fds[1]);
    return 0;
}
