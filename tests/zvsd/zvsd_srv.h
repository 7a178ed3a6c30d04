// A volume server of the tests' own: it serves a real directory over the
// remote-volume protocol on 127.0.0.1, one thread per connection, so that the
// client, the volume driver and the mounted file system meet a real peer.
//
// It speaks the contract the client relies on (frames, blob bodies, every
// command and control code, both login forms, the codecs, the recovery
// contexts) and can be told to misbehave: a fault rule or a per-request hook
// chooses, for the N-th request matching a command (and control code), to
// drop the connection before or after executing it, delay or stall the reply,
// break its magic, send only part of it, send it in pieces, or refuse or hang
// a login. Every request is recorded, so tests can check what a client sent.
//
// Nothing leaves the served directory: paths with a ".." part are refused and
// every lookup stays beneath the root (links out of it are refused).
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zvsd_test {

struct srv_config {
    std::string root;           // the served directory (must exist)
    int port = 0;               // 0: a free port
    std::string ver = "1.8.2";  // "ver" of the information text; decides the commands served
    int proto = 1;              // protocol byte of replies: 1 "{SHA}" login, else challenge
    std::string user;           // empty: no login needed
    std::string pwd;
    bool readonly = false;      // information "readonly" 1, every change refused (EROFS)
    bool windows = false;       // "plat" "windows", login "os_type" 1
    bool refuse_ping = false;   // file control 10002 answered "unsupported"
    bool quiet = true;          // no log lines of its own on standard error
    bool history = true;        // record every request (see history())
    // Refusals carry a status code (os_verr_get of the errno: -102 for
    // ENOENT and the like) instead of the errno, as some servers send them;
    // the login's "errno" 1 stays as it is.
    bool status_codes = false;
};

enum fault_action {
    FAULT_NONE = 0,
    FAULT_DROP_BEFORE,  // close the connection instead of executing (request not counted)
    FAULT_DROP_AFTER,   // execute, store the reply, close without sending it
    FAULT_DELAY,        // execute, then wait `arg` ms before replying (ended early by control 107)
    FAULT_STALL,        // the same, but control 107 does not end it: the context keeps running
    FAULT_BAD_MAGIC,    // the reply starts 'Z' 'X'
    FAULT_TRUNCATE,     // send only the first `arg` bytes of the reply frame, then nothing
    FAULT_TRICKLE,      // send the reply in pieces of `arg` bytes, `pause_ms` apart
    FAULT_REFUSE_LOGIN, // a login command (1, 90, 91) is refused as a wrong password
    FAULT_HANG_LOGIN,   // a login command gets no reply at all
};

struct fault_rule {
    int cmd = -1;        // protocol command; -1: any
    int ctl = -1;        // control code of commands 8 and 20; -1: any
    int nth = 1;         // fires from the n-th matching request on (1: the next one)
    int times = 1;       // how often it fires; -1: always
    fault_action action = FAULT_NONE;
    int arg = 0;
    int pause_ms = 20;   // FAULT_TRICKLE
};

// One received request, as recorded and as shown to the hook.
struct srv_request {
    int conn;            // connection number, from 1
    int cmd;
    int ctl;             // control code of commands 8 and 20, else -1
    uint64_t index;      // position in its context, counted from 1
    uint64_t ctx;        // the context's address
    std::vector<uint8_t> body; // the root attribute as received
};

// Called for every request before the fault rules; returns an action (and
// sets *arg) to apply, or FAULT_NONE to leave the choice to the rules.
using request_hook = std::function<fault_action(const srv_request &req, int *arg)>;

// Called with every reply about to be sent (its root attribute, which the
// hook may rewrite or replace whole); lets a test answer with what no sound
// server sends. The hook keeps the root's length word right, or not, as the
// test needs.
using reply_hook = std::function<void(const srv_request &req, std::vector<uint8_t> *root)>;

class server {
public:
    explicit server(const srv_config &cfg);
    ~server(); // stops the server
    server(const server &) = delete;
    server &operator=(const server &) = delete;

    // Listens and starts accepting; 0, or -1 with the reason in error().
    int start();
    // Stops accepting, closes every connection and waits for their threads.
    void stop();
    int port() const;
    const std::string &error() const;
    // "zvp://[user[:pwd]@]127.0.0.1:<port><path>[?query]" with the configured
    // credentials, percent-encoded.
    std::string url(const std::string &path = "/", const std::string &query = "") const;

    void add_fault(const fault_rule &rule);
    void clear_faults();
    void set_hook(request_hook hook);
    void set_reply_hook(reply_hook hook);

    // Changes that take effect with the next request.
    void set_ver(const std::string &ver);
    void set_readonly(bool on);
    void set_windows(bool on);
    void set_refuse_ping(bool on);
    void set_login(const std::string &user, const std::string &pwd, int proto);

    // Requests received so far, in order (bodies kept only when asked).
    std::vector<srv_request> history() const;
    void clear_history();
    void keep_bodies(bool on);
    // Number of requests with this command (and control code, -1: any).
    int count(int cmd, int ctl = -1) const;
    int connections() const;          // accepted so far
    int open_connections() const;     // still served

    struct imp;

private:
    std::unique_ptr<imp> p_;
};

// Parses "key=value" options of a fault rule: cmd, ctl, nth, times, arg,
// pause, action (drop_before, drop_after, delay, stall, bad_magic, truncate,
// trickle, refuse_login, hang_login), separated by blanks or commas.
bool parse_fault(const std::string &text, fault_rule *rule);

} // namespace zvsd_test
