// The test volume server's frame: listener, one thread per connection, the
// contexts that survive their connection, the fault rules, and sending and
// receiving frames.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "libpal/comm/err_info.h"
#include "zvsd/srv_imp.h"

namespace zvsd_test {

namespace {

// The serving thread has a file-system context of its own (unshare).
thread_local bool own_fs_context = false;

constexpr uint32_t MAX_BODY = 64u << 20;

struct rule_state {
    fault_rule rule;
    int seen = 0;
    int fired = 0;
};

} // namespace

struct server::imp {
    srv_config cfg;
    mutable std::mutex cfg_mu;
    int rootfd = -1;
    int lfd = -1;
    int port = 0;
    std::string err;
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    bool started = false;

    mutable std::mutex conns_mu;
    std::vector<std::unique_ptr<srv_conn>> conns;
    int next_conn = 0;

    std::mutex ctx_mu;
    std::map<uint64_t, std::shared_ptr<srv_ctx>> ctxs;
    uint64_t next_addr = 0x5a56000000000001ull;

    std::mutex fault_mu;
    std::vector<rule_state> rules;
    request_hook hook;
    reply_hook rhook;

    mutable std::mutex hist_mu;
    std::vector<srv_request> hist;
    std::atomic<bool> keep_bodies{false};

    std::mutex wake_mu;
    std::condition_variable wake;

    srv_config snapshot() const
    {
        std::lock_guard<std::mutex> g(cfg_mu);
        return cfg;
    }
    void log(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (snapshot().quiet)
            return;
        va_list ap;
        va_start(ap, fmt);
        fprintf(stderr, "zvsd_test: ");
        vfprintf(stderr, fmt, ap);
        va_end(ap);
    }

    void accept_loop();
    void serve(srv_conn *c);
    bool serve_one(srv_conn *c);
    std::shared_ptr<srv_ctx> new_ctx(int owner);
    void drop_ctx(srv_conn *c);
    fault_action choose(const srv_request &req, int *arg, int *pause);
};

// ---- contexts ----

srv_ctx::srv_ctx()
{
    snprintf(codec.name, sizeof codec.name, "lz4");
    sdcomp_init(&codec);
}

srv_ctx::~srv_ctx()
{
    for (auto &f : files)
        if (f.second.fd >= 0)
            close(f.second.fd);
    blob_buf_free(&reply);
    sdcomp_free(&codec);
}

std::shared_ptr<srv_ctx> server::imp::new_ctx(int owner)
{
    auto ctx = std::make_shared<srv_ctx>();
    ctx->owner = owner;
    std::lock_guard<std::mutex> g(ctx_mu);
    ctx->addr = next_addr++;
    ctxs[ctx->addr] = ctx;
    return ctx;
}

void server::imp::drop_ctx(srv_conn *c)
{
    std::shared_ptr<srv_ctx> ctx = std::move(c->ctx);
    if (!ctx || ctx->persistent || ctx->owner != c->id)
        return;
    std::lock_guard<std::mutex> g(ctx_mu);
    ctxs.erase(ctx->addr);
}

std::shared_ptr<srv_ctx> srv_find_ctx(server::imp *srv, uint64_t addr)
{
    std::lock_guard<std::mutex> g(srv->ctx_mu);
    auto it = srv->ctxs.find(addr);
    return it == srv->ctxs.end() ? nullptr : it->second;
}

void srv_attach(server::imp *srv, srv_conn *conn, const std::shared_ptr<srv_ctx> &ctx)
{
    if (conn->ctx == ctx)
        return;
    srv->drop_ctx(conn);
    ctx->owner = conn->id;
    conn->ctx = ctx;
}

void srv_wake_all(server::imp *srv)
{
    std::lock_guard<std::mutex> g(srv->wake_mu);
    srv->wake.notify_all();
}

int srv_root_fd(server::imp *srv)
{
    return srv->rootfd;
}

void srv_set_login(server::imp *srv, const std::string &user, const std::string &pwd)
{
    std::lock_guard<std::mutex> g(srv->cfg_mu);
    srv->cfg.user = user;
    srv->cfg.pwd = pwd;
}

// ---- the request being served ----

const blob_attr *srv_req::field(const char *name, int type) const
{
    for (const blob_attr *a : fields)
        if ((int)blob_id(a) == type && strcmp(blobmsg_name(a), name) == 0)
            return a;
    return nullptr;
}

bool srv_req::u32(const char *name, uint32_t *v) const
{
    const blob_attr *a = field(name, BLOBMSG_TYPE_INT32);
    if (a)
        *v = blobmsg_get_u32(a);
    return a != nullptr;
}

bool srv_req::u64(const char *name, uint64_t *v) const
{
    const blob_attr *a = field(name, BLOBMSG_TYPE_INT64);
    if (a)
        *v = blobmsg_get_u64(a);
    return a != nullptr;
}

bool srv_req::str(const char *name, const char **v) const
{
    const blob_attr *a = field(name, BLOBMSG_TYPE_STRING);
    if (a)
        *v = blobmsg_get_string(a);
    return a != nullptr;
}

bool srv_req::bin(const char *name, const uint8_t **v, uint32_t *len) const
{
    const blob_attr *a = field(name, BLOBMSG_TYPE_BINARY);
    if (a) {
        *v = (const uint8_t *)blobmsg_data(a);
        *len = blobmsg_data_len(a);
    }
    return a != nullptr;
}

std::string srv_req::text() const
{
    const uint8_t *d;
    uint32_t n;
    if (!bin("data", &d, &n))
        return "";
    return std::string((const char *)d, strnlen((const char *)d, n));
}

std::vector<std::string> srv_req::args() const
{
    std::vector<std::string> out;
    std::stringstream ss(text());
    std::string part;
    while (std::getline(ss, part, '\t'))
        out.push_back(part);
    return out;
}

static bool is_login(int cmd)
{
    return cmd == ZVSD_CMD_LOGIN || cmd == ZVSD_CMD_CERT || cmd == ZVSD_CMD_LKEY;
}

void srv_req::fail(int eno, const char *fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    failed = true;
    answered = false;
    blob_buf_init(out, 2);
    if (cfg.status_codes && eno > 0 && !is_login(cmd))
        eno = os_verr_get(eno);
    add_u32("errno", (uint32_t)eno);
    add_str("errno_str", msg);
}

void srv_req::add_u32(const char *name, uint32_t v)
{
    blobmsg_add_u32(out, name, v);
}

void srv_req::add_u64(const char *name, uint64_t v)
{
    blobmsg_add_u64(out, name, v);
}

void srv_req::add_str(const char *name, const std::string &v)
{
    blobmsg_add_string(out, name, v.c_str());
}

void srv_req::add_bin(const char *name, const void *data, size_t len)
{
    answered = answered || strcmp(name, "data") == 0;
    blobmsg_add_field(out, BLOBMSG_TYPE_BINARY, name, data, (unsigned int)len);
}

void srv_req::answer(const std::string &text, bool with_nul)
{
    add_bin("data", text.c_str(), text.size() + (with_nul ? 1 : 0));
}

int ver_cmp(const std::string &a, const std::string &b)
{
    unsigned long pa[4] = {}, pb[4] = {};
    sscanf(a.c_str(), "%lu.%lu.%lu.%lu", &pa[0], &pa[1], &pa[2], &pa[3]);
    sscanf(b.c_str(), "%lu.%lu.%lu.%lu", &pb[0], &pb[1], &pb[2], &pb[3]);
    for (int i = 0; i < 4; i++)
        if (pa[i] != pb[i])
            return pa[i] < pb[i] ? -1 : 1;
    return 0;
}

// ---- sockets ----

// Moves all len bytes (a receive or a send); false when the peer is gone.
static bool xfer_all(int fd, void *buf, size_t len, bool out)
{
    char *p = (char *)buf;
    while (len) {
        const ssize_t n = out ? send(fd, p, len, MSG_NOSIGNAL) : recv(fd, p, len, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= (size_t)n;
    }
    return true;
}

static bool read_all(int fd, void *buf, size_t len)
{
    return xfer_all(fd, buf, len, false);
}

static bool send_all(int fd, const void *buf, size_t len)
{
    return xfer_all(fd, (void *)buf, len, true);
}

// One reply frame: 'Z' 'V' protocol command, then the root attribute.
// len: the bytes of the root to send (0: its padded length).
static bool send_frame(int fd, int proto, int cmd, const blob_attr *root, fault_action action, int arg,
                       int pause_ms, size_t send_len = 0)
{
    const uint32_t len = send_len ? (uint32_t)send_len : blob_pad_len(root);
    const uint8_t hdr[4] = {'Z', (uint8_t)(action == FAULT_BAD_MAGIC ? 'X' : 'V'), (uint8_t)proto, (uint8_t)cmd};
    if (action == FAULT_TRUNCATE || action == FAULT_TRICKLE) {
        std::vector<uint8_t> frame(hdr, hdr + 4);
        frame.insert(frame.end(), (const uint8_t *)root, (const uint8_t *)root + len);
        if (action == FAULT_TRUNCATE)
            return send_all(fd, frame.data(), std::min<size_t>((size_t)std::max(arg, 0), frame.size()));
        const size_t piece = arg > 0 ? (size_t)arg : 1;
        for (size_t off = 0; off < frame.size(); off += piece) {
            if (off)
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            if (!send_all(fd, frame.data() + off, std::min(piece, frame.size() - off)))
                return false;
        }
        return true;
    }
    iovec iov[2] = {{(void *)hdr, 4}, {(void *)root, len}};
    size_t left = 4 + (size_t)len;
    int first = 0;
    while (left) {
        msghdr msg{};
        msg.msg_iov = iov + first;
        msg.msg_iovlen = (size_t)(2 - first);
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        left -= (size_t)n;
        size_t done = (size_t)n;
        while (done && first < 2) {
            if (done >= iov[first].iov_len) {
                done -= iov[first].iov_len;
                iov[first].iov_len = 0;
                first++;
            } else {
                iov[first].iov_base = (char *)iov[first].iov_base + done;
                iov[first].iov_len -= done;
                done = 0;
            }
        }
    }
    return true;
}

// ---- faults ----

fault_action server::imp::choose(const srv_request &req, int *arg, int *pause)
{
    request_hook h;
    {
        std::lock_guard<std::mutex> g(fault_mu);
        h = hook;
    }
    if (h) { // called unlocked: a hook may change the rules
        int a = 0;
        const fault_action act = h(req, &a);
        if (act != FAULT_NONE) {
            *arg = a;
            return act;
        }
    }
    std::lock_guard<std::mutex> g(fault_mu);
    for (auto &rs : rules) {
        const fault_rule &r = rs.rule;
        if ((r.cmd >= 0 && r.cmd != req.cmd) || (r.ctl >= 0 && r.ctl != req.ctl))
            continue;
        rs.seen++;
        if (rs.seen < r.nth || (r.times >= 0 && rs.fired >= r.times))
            continue;
        rs.fired++;
        *arg = r.arg;
        *pause = r.pause_ms;
        return r.action;
    }
    return FAULT_NONE;
}

static const srv_row *find_row(const srv_row *table, int code)
{
    for (const srv_row *r = table; r->fn; r++)
        if (r->code == code)
            return r;
    return nullptr;
}

// ---- serving ----

bool server::imp::serve_one(srv_conn *c)
{
    uint8_t hdr[8];
    if (!read_all(c->fd, hdr, sizeof hdr))
        return false;
    if (hdr[0] != 'Z' || hdr[1] != 'V') {
        log("conn %d: bad magic %02x %02x\n", c->id, hdr[0], hdr[1]);
        return false;
    }
    const uint32_t word = (uint32_t)hdr[4] << 24 | (uint32_t)hdr[5] << 16 | (uint32_t)hdr[6] << 8 | hdr[7];
    const uint32_t raw = word & BLOB_ATTR_LEN_MASK;
    if (raw < 4 || raw > MAX_BODY)
        return false;
    const uint32_t pad = (raw + 3) & ~3u;
    c->in.resize(pad);
    memcpy(c->in.data(), hdr + 4, 4);
    if (pad > 4 && !read_all(c->fd, c->in.data() + 4, pad - 4))
        return false;

    srv_req r;
    r.srv = this;
    r.conn = c;
    r.cfg = snapshot();
    r.cmd = hdr[3];
    const blob_attr *root = (const blob_attr *)c->in.data();
    blob_attr *pos;
    size_t rem;
    blob_seq_for_each(pos, blob_data(root), blob_len(root), rem)
    {
        if (blob_is_extended(pos) && blobmsg_check_attr(pos, true))
            r.fields.push_back(pos);
    }
    uint32_t ctl;
    if ((r.cmd == ZVSD_CMD_IOCTL2 || r.cmd == ZVSD_CMD_IOCTL) && r.u32("cmd", &ctl))
        r.ctl = (int)ctl;

    std::shared_ptr<srv_ctx> ctx = c->ctx;
    srv_request rec{c->id, r.cmd, r.ctl, ctx->count + 1, ctx->addr, {}};
    if (keep_bodies)
        rec.body.assign(c->in.begin(), c->in.end());
    int arg = 0, pause = 20;
    const fault_action action = choose(rec, &arg, &pause);
    if (action == FAULT_DROP_BEFORE) {
        log("conn %d: drop before cmd %d\n", c->id, r.cmd);
        return false;
    }

    std::unique_lock<std::mutex> lock(ctx->mu);
    if (ctx->owner != c->id)
        return false; // its context went to a newer connection
    rec.index = ++ctx->count;
    if (r.cfg.history) {
        std::lock_guard<std::mutex> g(hist_mu);
        hist.push_back(std::move(rec));
    }
    ctx->running = true;
    ctx->stop_req = false;
    r.ctx = ctx.get();
    r.out = &ctx->reply;
    blob_buf_init(r.out, 2);
    r.add_u32("errno", 0);
    r.add_str("errno_str", "");

    const bool probe_user = [&] {
        const char *u;
        return r.cmd == ZVSD_CMD_LOGIN && r.str("user", &u) && strcmp(u, ":") == 0;
    }();
    if (is_login(r.cmd) && action == FAULT_HANG_LOGIN) {
        r.no_reply = true;
    } else if (is_login(r.cmd) && action == FAULT_REFUSE_LOGIN && !probe_user) {
        r.fail(1, "Wrong user or password");
        if (r.cmd == ZVSD_CMD_LOGIN)
            r.add_u32("os_type", r.cfg.windows ? 1 : 0);
    } else if (!r.cfg.user.empty() && !c->logged_in && !is_login(r.cmd) && r.cmd != ZVSD_CMD_BYE) {
        r.fail(EACCES, "login first");
    } else {
        const srv_row *row = find_row(srv_cmds, r.cmd);
        const srv_row *sub = nullptr;
        if (row && r.cmd == ZVSD_CMD_IOCTL)
            sub = find_row(srv_file_ctls, r.ctl);
        else if (row && r.cmd == ZVSD_CMD_IOCTL2)
            sub = find_row(srv_session_ctls, r.ctl);
        const srv_row *gate = sub ? sub : row;
        if (!row || ((r.cmd == ZVSD_CMD_IOCTL2 || r.cmd == ZVSD_CMD_IOCTL) && !sub)) {
            r.fail(ENOSYS, "unsupported cmd=%d ctl=%d", r.cmd, r.ctl);
        } else if (gate->min_ver && ver_cmp(r.cfg.ver, gate->min_ver) < 0) {
            r.fail(ENOSYS, "unsupported cmd=%d ctl=%d before %s", r.cmd, r.ctl, gate->min_ver);
        } else if (r.cfg.readonly && gate->changes) {
            r.fail(EROFS, "read-only volume");
        } else {
            // The session's creation mask applies to what the handler
            // creates, as a server's own mask applies to its sessions.
            if (own_fs_context)
                umask(ctx->umask_val);
            const int eno = (sub ? sub : row)->fn(r);
            if (eno && !r.failed)
                r.fail(eno, "%s", strerror(eno));
            // Every accepted session control carries an answer, empty or not.
            if (r.cmd == ZVSD_CMD_IOCTL2 && !r.failed && !r.answered && !r.no_reply)
                r.add_bin("data", "", 0);
        }
    }

    if (action == FAULT_DELAY || action == FAULT_STALL) {
        std::unique_lock<std::mutex> w(wake_mu);
        wake.wait_for(w, std::chrono::milliseconds(arg), [&] {
            return stopping.load() || (action == FAULT_DELAY && ctx->stop_req.load());
        });
    }
    if (!r.no_reply) {
        ctx->have_reply = true;
        ctx->reply_cmd = r.cmd;
    }
    bool keep = true;
    if (action == FAULT_DROP_AFTER) {
        log("conn %d: drop after cmd %d\n", c->id, r.cmd);
        keep = false;
    } else if (r.send_stored) {
        // Control 105: the re-attached context's stored reply stands in for one of our own.
        srv_ctx *old = r.send_stored.get();
        std::lock_guard<std::mutex> g(old->mu);
        if (old->have_reply)
            keep = send_frame(c->fd, r.cfg.proto, old->reply_cmd, old->reply.head, action, arg, pause);
    } else if (!r.no_reply) {
        reply_hook rh;
        {
            std::lock_guard<std::mutex> g(fault_mu);
            rh = rhook;
        }
        if (rh) {
            const uint8_t *head = (const uint8_t *)r.out->head;
            std::vector<uint8_t> root(head, head + blob_pad_len(r.out->head));
            srv_request seen = rec; // the hook always sees the request's body
            if (seen.body.empty())
                seen.body.assign(c->in.begin(), c->in.end());
            rh(seen, &root);
            root.resize((root.size() + 3) & ~(size_t)3);
            keep = root.size() >= 4 && send_frame(c->fd, r.cfg.proto, r.cmd, (const blob_attr *)root.data(), action,
                                                  arg, pause, root.size());
        } else {
            keep = send_frame(c->fd, r.cfg.proto, r.cmd, r.out->head, action, arg, pause);
        }
    }
    ctx->running = false;
    if (r.cmd == ZVSD_CMD_BYE)
        keep = false;
    if (r.send_stored) {
        lock.unlock();
        srv_attach(this, c, r.send_stored);
    }
    return keep;
}

void server::imp::serve(srv_conn *c)
{
    // A file-system context of its own, so that the creation mask of this
    // connection's session is not the process's (nor another thread's).
    own_fs_context = unshare(CLONE_FS) == 0;
    if (!own_fs_context)
        log("conn %d: unshare(CLONE_FS): %s; the process's creation mask applies\n", c->id, strerror(errno));
    c->ctx = new_ctx(c->id);
    while (!stopping && serve_one(c)) {
    }
    shutdown(c->fd, SHUT_RDWR);
    drop_ctx(c);
    c->done = true;
}

void server::imp::accept_loop()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        const int fd = accept4(lfd, (sockaddr *)&peer, &plen, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping)
                return;
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (stopping) {
            close(fd);
            return;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<srv_conn>();
        c->fd = fd;
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        c->peer = ip;
        std::lock_guard<std::mutex> g(conns_mu);
        // Threads of connections that ended are joined here, not left to pile up.
        for (auto it = conns.begin(); it != conns.end();) {
            if ((*it)->done) {
                (*it)->th.join();
                close((*it)->fd);
                it = conns.erase(it);
            } else {
                ++it;
            }
        }
        c->id = ++next_conn;
        srv_conn *raw = c.get();
        c->th = std::thread([this, raw] { serve(raw); });
        conns.push_back(std::move(c));
    }
}

// ---- the public face ----

server::server(const srv_config &cfg) : p_(new imp)
{
    p_->cfg = cfg;
}

server::~server()
{
    stop();
}

int server::start()
{
    imp &s = *p_;
    s.rootfd = open(s.cfg.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (s.rootfd < 0) {
        s.err = "root " + s.cfg.root + ": " + strerror(errno);
        return -1;
    }
    s.lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(s.lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)s.cfg.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    if (s.lfd < 0 || bind(s.lfd, (sockaddr *)&a, sizeof a) != 0 || listen(s.lfd, 64) != 0 ||
        getsockname(s.lfd, (sockaddr *)&a, &alen) != 0) {
        s.err = std::string("listen: ") + strerror(errno);
        return -1;
    }
    s.port = ntohs(a.sin_port);
    s.started = true;
    s.acceptor = std::thread([&s] { s.accept_loop(); });
    return 0;
}

void server::stop()
{
    imp &s = *p_;
    if (s.started) {
        s.stopping = true;
        shutdown(s.lfd, SHUT_RDWR);
        s.acceptor.join();
        srv_wake_all(&s);
        std::vector<std::unique_ptr<srv_conn>> conns;
        {
            std::lock_guard<std::mutex> g(s.conns_mu);
            conns.swap(s.conns);
        }
        for (auto &c : conns)
            shutdown(c->fd, SHUT_RDWR);
        for (auto &c : conns) {
            c->th.join();
            close(c->fd);
        }
        std::lock_guard<std::mutex> g(s.ctx_mu);
        s.ctxs.clear();
        s.started = false;
    }
    if (s.lfd >= 0)
        close(s.lfd);
    if (s.rootfd >= 0)
        close(s.rootfd);
    s.lfd = s.rootfd = -1;
}

int server::port() const
{
    return p_->port;
}

const std::string &server::error() const
{
    return p_->err;
}

// A user or password as a URL carries it: percent-encoded but for the
// characters RFC 3986 leaves unreserved.
static std::string userinfo_enc(const std::string &s)
{
    std::string out;
    for (unsigned char ch : s) {
        if (isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += (char)ch;
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", ch);
            out += hex;
        }
    }
    return out;
}

std::string server::url(const std::string &path, const std::string &query) const
{
    const srv_config c = p_->snapshot();
    std::string u = "zvp://";
    if (!c.user.empty())
        u += userinfo_enc(c.user) + (c.pwd.empty() ? "" : ":" + userinfo_enc(c.pwd)) + "@";
    u += "127.0.0.1:" + std::to_string(p_->port) + path;
    if (!query.empty())
        u += "?" + query;
    return u;
}

void server::add_fault(const fault_rule &rule)
{
    std::lock_guard<std::mutex> g(p_->fault_mu);
    p_->rules.push_back({rule, 0, 0});
}

void server::clear_faults()
{
    std::lock_guard<std::mutex> g(p_->fault_mu);
    p_->rules.clear();
}

void server::set_hook(request_hook hook)
{
    std::lock_guard<std::mutex> g(p_->fault_mu);
    p_->hook = std::move(hook);
}

void server::set_reply_hook(reply_hook hook)
{
    std::lock_guard<std::mutex> g(p_->fault_mu);
    p_->rhook = std::move(hook);
}

void server::set_ver(const std::string &ver)
{
    std::lock_guard<std::mutex> g(p_->cfg_mu);
    p_->cfg.ver = ver;
}

void server::set_readonly(bool on)
{
    std::lock_guard<std::mutex> g(p_->cfg_mu);
    p_->cfg.readonly = on;
}

void server::set_windows(bool on)
{
    std::lock_guard<std::mutex> g(p_->cfg_mu);
    p_->cfg.windows = on;
}

void server::set_refuse_ping(bool on)
{
    std::lock_guard<std::mutex> g(p_->cfg_mu);
    p_->cfg.refuse_ping = on;
}

void server::set_login(const std::string &user, const std::string &pwd, int proto)
{
    std::lock_guard<std::mutex> g(p_->cfg_mu);
    p_->cfg.user = user;
    p_->cfg.pwd = pwd;
    p_->cfg.proto = proto;
}

std::vector<srv_request> server::history() const
{
    std::lock_guard<std::mutex> g(p_->hist_mu);
    return p_->hist;
}

void server::clear_history()
{
    std::lock_guard<std::mutex> g(p_->hist_mu);
    p_->hist.clear();
}

void server::keep_bodies(bool on)
{
    std::lock_guard<std::mutex> g(p_->hist_mu);
    p_->keep_bodies = on;
}

int server::count(int cmd, int ctl) const
{
    std::lock_guard<std::mutex> g(p_->hist_mu);
    int n = 0;
    for (const auto &h : p_->hist)
        if (h.cmd == cmd && (ctl < 0 || h.ctl == ctl))
            n++;
    return n;
}

int server::connections() const
{
    std::lock_guard<std::mutex> g(p_->conns_mu);
    return p_->next_conn;
}

int server::open_connections() const
{
    std::lock_guard<std::mutex> g(p_->conns_mu);
    int n = 0;
    for (const auto &c : p_->conns)
        n += c->done ? 0 : 1;
    return n;
}

bool parse_fault(const std::string &text, fault_rule *rule)
{
    static const struct {
        const char *name;
        fault_action action;
    } actions[] = {
        {"drop_before", FAULT_DROP_BEFORE}, {"drop_after", FAULT_DROP_AFTER}, {"delay", FAULT_DELAY},
        {"stall", FAULT_STALL},             {"bad_magic", FAULT_BAD_MAGIC},   {"truncate", FAULT_TRUNCATE},
        {"trickle", FAULT_TRICKLE},         {"refuse_login", FAULT_REFUSE_LOGIN},
        {"hang_login", FAULT_HANG_LOGIN},
    };
    fault_rule r;
    std::string t = text;
    for (char &ch : t)
        if (ch == ',')
            ch = ' ';
    std::stringstream ss(t);
    std::string item;
    while (ss >> item) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            return false;
        const std::string k = item.substr(0, eq), v = item.substr(eq + 1);
        if (k == "action") {
            bool found = false;
            for (const auto &a : actions)
                if (v == a.name) {
                    r.action = a.action;
                    found = true;
                }
            if (!found)
                return false;
            continue;
        }
        char *end;
        const long n = strtol(v.c_str(), &end, 0);
        if (v.empty() || *end)
            return false;
        if (k == "cmd")
            r.cmd = (int)n;
        else if (k == "ctl")
            r.ctl = (int)n;
        else if (k == "nth")
            r.nth = (int)n;
        else if (k == "times")
            r.times = (int)n;
        else if (k == "arg")
            r.arg = (int)n;
        else if (k == "pause")
            r.pause_ms = (int)n;
        else
            return false;
    }
    if (r.action == FAULT_NONE)
        return false;
    *rule = r;
    return true;
}

} // namespace zvsd_test
