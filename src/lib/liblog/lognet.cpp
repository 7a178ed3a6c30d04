#include "liblog/lognet.h"

#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "liblog/liblog.h"
#include "liblog/log_handle.h"
#include "libpal/basic/pl_time.h"
#include "libpal/network/ipaddr.h"
#include "libpal/os/posix/os_socket.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"

#define LOG_TAG ""
#define LOG_SRC "src/lib/liblog/lognet"

const syslog_code_t syslog_facility_names[] = {
    {"auth", 32},     {"authpriv", 80}, {"cron", 72},     {"daemon", 24},   {"ftp", 88},
    {"kern", 0},      {"lpr", 48},      {"mail", 16},     {"mark", 192},    {"news", 56},
    {"security", 32}, {"syslog", 40},   {"user", 8},      {"uucp", 64},     {"local0", 128},
    {"local1", 136},  {"local2", 144},  {"local3", 152},  {"local4", 160},  {"local5", 168},
    {"local6", 176},  {"local7", 184},  {nullptr, -1},
};

const syslog_code_t syslog_priority_names[] = {
    {"alert", 1}, {"crit", 2}, {"debug", 7}, {"emerg", 0},  {"err", 3},     {"error", 3},   {"info", 6},
    {"none", 16}, {"notice", 5}, {"panic", 0}, {"warn", 4}, {"warning", 4}, {nullptr, -1},
};

namespace {

enum { HOST_NAME_SIZE = 128, PORT_TEXT_SIZE = 16 };

std::atomic<uint64_t (*)(void)> g_clock{nullptr};

uint64_t now_ms(void)
{
    uint64_t (*clock)(void) = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : os_mono_ms();
}

// This machine's name for the frames, read once.
const char *host_name(void)
{
    static const char *const name = [] {
        static char buf[HOST_NAME_SIZE];
        if (gethostname(buf, sizeof buf) != 0)
            buf[0] = '\0';
        buf[sizeof buf - 1] = '\0';
        if (!buf[0] || strcmp(buf, "(none)") == 0)
            str_safecopy(buf, sizeof buf, "unknown");
        return buf;
    }();
    return name;
}

int family_code(int af)
{
    return af == AF_INET6 ? OS_IPADDR_IPV6 : af == AF_INET ? OS_IPADDR_IPV4 : OS_IPADDR_NONE;
}

// Connects a new socket to the address; waits at most LOG_SYSLOG_CONNECT_MS
// for a stream connection. The socket, or 0.
os_socket connect_to(const struct addrinfo *ai, unsigned type)
{
    os_ipaddr addr;
    memset(&addr, 0, sizeof addr);
    int fam = family_code(ai->ai_family);
    if (fam == OS_IPADDR_NONE || !os_sockaddr_save(&addr, ai->ai_addr))
        return 0;
    os_socket s = os_socket_init(type, fam);
    if (!s)
        return 0;
    int r = os_socket_connect(s, &addr);
    if (r == 0)
        r = os_socket_wait_impl(s, OS_SOCK_EV_WRITE, LOG_SYSLOG_CONNECT_MS) > 0 ? 1 : -1;
    if (r != 1) {
        os_socket_exit(s);
        return 0;
    }
    return s;
}

bool is_stream(int sock)
{
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(sock - 1, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

int priority_value(const char *text)
{
    char fac[64] = "";
    const char *pri = text ? text : "";
    int facility = 8; // user
    if (const char *dot = strchr(pri, '.')) {
        size_t n = (size_t)(dot - pri) < sizeof fac - 1 ? (size_t)(dot - pri) : sizeof fac - 1;
        memcpy(fac, pri, n);
        fac[n] = '\0';
        pri = dot + 1;
        facility = syslog_decode(fac, syslog_facility_names);
        if (facility < 0)
            fprintf(stderr, "unknown facility name: %s\n", fac);
    }
    int priority = syslog_decode(pri, syslog_priority_names);
    if (priority < 0)
        fprintf(stderr, "unknown priority name: %s\n", pri);
    return (priority & 7) + (facility & 0x3f8);
}

} // namespace

void log_net_set_clock(uint64_t (*mono_ms)(void))
{
    g_clock.store(mono_ms, std::memory_order_release);
}

void log_syslog_init(log_syslog_t *st, log2_t *owner)
{
    memset(st, 0, sizeof *st);
    st->mode = LOG_SYSLOG_UDP;
    st->handle = owner;
}

int log_net_open(log_syslog_t *st, const char *url)
{
    st->state = 0;
    log2_debug_print("log_net_open [%s]\n", url ? url : "");
    str_safecopy_trunc(st->url, sizeof st->url, url ? url : "");
    str_url u;
    char store[URL_STORE_SIZE];
    int r = url_parser(&u, store, st->url);
    if (r < 0 || !u.host[0]) {
        log2_printf(nullptr, L_DBG, "tag", LOG_SRC, __LINE__, __func__, "url_parser %s failed\n", st->url);
        return -1;
    }
    st->mode = strcmp(u.protocol, "tcp") == 0 ? LOG_SYSLOG_TCP : LOG_SYSLOG_UDP;
    str_safecopy_trunc(st->host, sizeof st->host, u.host);
    st->port = u.port;
    log_net_close(st);
    st->retry_ms = 0;
    st->state = 1;
    return r;
}

int log_net_connect(log_syslog_t *st)
{
    uint64_t now = now_ms();
    if (st->retry_ms && now < st->retry_ms)
        return -1;
    char port[PORT_TEXT_SIZE];
    if (st->port)
        snprintf(port, sizeof port, "%d", st->port);
    int s = syslog_open(st->host, st->port ? port : nullptr, st->mode);
    st->sock = s > 0 ? s : 0;
    st->retry_ms = s > 0 ? 0 : now + LOG_SYSLOG_RETRY_MS;
    return s;
}

void log_net_close(log_syslog_t *st)
{
    if (st->sock > 0)
        syslog_close(st->sock);
    st->sock = 0;
    st->state = 0;
}

const char *log_net_get_url(const log_syslog_t *st)
{
    return st->url;
}

int syslog_write(log_syslog_t *st, int level, const char *tag, const char *line)
{
    if (st->state == 0)
        return 0;
    if (st->state == 1) {
        log_net_connect(st);
        st->state = 2;
    }
    char priority[32];
    const char *name = syslog_level_name(level);
    snprintf(priority, sizeof priority, "user.%s", name ? name : "debug");

    int r = st->sock > 0 ? syslog_send(st->handle, st->sock, priority, tag, line) : -1;
    if (r >= 0)
        return r;
    if (st->sock > 0)
        syslog_close(st->sock);
    st->sock = 0;
    int s = log_net_connect(st);
    if (s < 0)
        return s;
    r = syslog_send(st->handle, s, priority, tag, line);
    if (r < 0)
        fprintf(stderr, "syslog_write %s err\n", st->url);
    return r;
}

int syslog_open(const char *host, const char *port, int mode)
{
    log2_debug_print("syslog_open [%s:%s]==>\n", host ? host : "", port ? port : "");
    host_name();
    struct attempt {
        int bit;
        int socktype;
        unsigned type;
        const char *service;
    } attempts[] = {
        {LOG_SYSLOG_UDP, SOCK_DGRAM, OS_SOCK_UDP, "syslog"},
        {LOG_SYSLOG_TCP, SOCK_STREAM, OS_SOCK_TCP, "syslog-conn"},
    };
    const char *service = "";
    for (const attempt &a : attempts) {
        if (!(mode & a.bit))
            continue;
        service = port ? port : a.service;
        struct addrinfo hints;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = a.socktype;
        struct addrinfo *res = nullptr;
        int e = getaddrinfo(host ? host : "", service, &hints, &res);
        if (e != 0 || !res) {
            fprintf(stderr, "getaddrinfo: %s\n", gai_strerror(e));
            fprintf(stderr, "failed to resolve name %s port %s\n", host ? host : "", service);
            if (res)
                freeaddrinfo(res);
            return -1;
        }
        os_socket s = connect_to(res, a.type);
        freeaddrinfo(res);
        if (s)
            return (int)s;
    }
    fprintf(stderr, "failed to connect to %s port %s\n", host ? host : "", service);
    return -1;
}

void syslog_close(int sock)
{
    if (sock > 0)
        os_socket_exit((os_socket)sock);
}

int syslog_send(log2_t *handle, int sock, const char *priority, const char *tag, const char *line)
{
    if (sock <= 0)
        return -1;
    const char *text = line ? line : "";
    // The time prefix of the line: the frame has its own.
    size_t cut = 0;
    uint32_t flags = handle ? handle->flags.load(std::memory_order_relaxed) : 0;
    if (flags & LOG_FLAG_TIME)
        cut = 9;
    else if (flags & LOG_FLAG_TIME_MS)
        cut = 13;
    text += strnlen(text, cut);

    char pid[24];
    snprintf(pid, sizeof pid, "[%d]", (int)getpid());
    char when[32] = "";
    time_t t = time(nullptr);
    if (!ctime_r(&t, when) || strlen(when) < 19)
        str_safecopy(when, sizeof when, "Jan  1 00:00:00 ");
    const char *month_day_time = strlen(when) >= 19 ? when + 4 : when;

    char frame[LOG_SYSLOG_FRAME_MAX + 1];
    int n = snprintf(frame, sizeof frame, "<%d>%.15s %.32s %.64s%s: %.800s", priority_value(priority),
                     month_day_time, host_name(), tag ? tag : "<someone>", pid, text);
    size_t len = n < 0 ? 0 : (size_t)n < sizeof frame ? (size_t)n : sizeof frame - 1;

    if (is_stream(sock)) {
        // One "\n" ends a frame in a TCP stream; a NUL after it would begin
        // the next frame.
        while (len && frame[len - 1] == '\n')
            len--;
        if (len == sizeof frame - 1)
            len--;
        frame[len++] = '\n';
        frame[len] = '\0';
        ssize_t r = os_socket_send((os_socket)sock, frame, len);
        if (r > 0 && (size_t)r < len)
            return -1;
        return (int)r;
    }
    return (int)os_socket_send((os_socket)sock, frame, len + 1);
}

int syslog_decode(const char *name, const syslog_code_t *table)
{
    if (!name || !name[0] || !table)
        return -1;
    if (name[0] >= '0' && name[0] <= '9') {
        char *end = nullptr;
        long v = strtol(name, &end, 10);
        if (*end)
            return -1;
        for (const syslog_code_t *c = table; c->name; c++)
            if (c->code == v)
                return c->code;
        return -1;
    }
    for (const syslog_code_t *c = table; c->name; c++)
        if (strcasecmp(name, c->name) == 0)
            return c->code;
    return -1;
}

const char *syslog_level_name(int level)
{
    static const char *const names[] = {"panic", "alert", "crit", "error", "warn",
                                        "notice", "info", "debug", "debug"};
    if (level < 0 || level > 8)
        return nullptr;
    return names[level];
}
