// Inside the test volume server: contexts, connections, the request being
// served, and the command tables the dispatcher looks up.
#pragma once

#include <stdarg.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libpack/pack_ex.h"
#include "libzvsd/blobmsg.h"
#include "libzvsd/sd_wire.h"
#include "zvsd/zvsd_srv.h"

namespace zvsd_test {

// Linux errno values travel as the server's "errno".
struct srv_file {
    int fd = -1;
    int read_timeout_ms = 0;  // file control 10100
    int write_timeout_ms = 0; // file control 10105
};

struct srv_dir {
    std::string rel;                // the directory below the root
    std::vector<std::string> names; // sorted, without "." and ".."
    size_t pos = 0;                 // next entry handed out
};

// A server-side session context: counts the commands it received, stores the
// reply of the last one, owns the open files. It dies with its connection
// unless automatic recovery was started (control 101); another connection
// can then re-attach it (104, 105).
struct srv_ctx {
    uint64_t addr = 0;
    std::mutex mu;                       // held while one of its commands runs and replies
    std::atomic<uint64_t> count{0};      // commands received
    std::atomic<bool> running{false};
    std::atomic<bool> stop_req{false};   // control 107
    std::atomic<bool> persistent{false}; // control 101
    std::atomic<int> owner{0};           // connection it belongs to
    blob_buf reply{};                    // the last reply built: the stored reply
    bool have_reply = false;
    int reply_cmd = 0;
    std::map<uint64_t, srv_file> files;
    std::map<uint64_t, srv_dir> dirs;
    uint64_t next_fd = 3;
    sdcomp_ctx codec{};
    std::vector<uint8_t> scratch;        // uncompressed payloads
    unsigned int umask_val = 022;
    std::string cwd = "/";

    srv_ctx();
    ~srv_ctx();
};

struct srv_conn {
    int id = 0;
    int fd = -1;
    std::string peer;
    std::shared_ptr<srv_ctx> ctx;
    bool logged_in = false;
    std::string login_key;  // expected "lkey" after command 90; also the scrambling key
    std::vector<uint8_t> in;
    std::thread th;
    std::atomic<bool> done{false};
};

// The request being served: its fields, the reply being built, and what the
// dispatcher should do once the handler returns.
struct srv_req {
    server::imp *srv = nullptr;
    srv_conn *conn = nullptr;
    srv_ctx *ctx = nullptr;
    srv_config cfg;          // snapshot taken when the request arrived
    int cmd = 0;
    int ctl = -1;
    std::vector<const blob_attr *> fields;
    blob_buf *out = nullptr; // ctx->reply
    bool no_reply = false;
    bool failed = false;
    bool answered = false;   // a "data" answer was added
    std::shared_ptr<srv_ctx> send_stored; // control 105: answer with this context's stored reply

    const blob_attr *field(const char *name, int type) const;
    bool u32(const char *name, uint32_t *v) const;
    bool u64(const char *name, uint64_t *v) const;
    bool str(const char *name, const char **v) const;
    bool bin(const char *name, const uint8_t **v, uint32_t *len) const;
    // The text argument of a control call ("data", NUL-terminated on the wire).
    std::string text() const;
    std::vector<std::string> args() const; // text() split at TAB

    // Restarts the reply as a refusal; fields added afterwards follow it.
    void fail(int eno, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    void add_u32(const char *name, uint32_t v);
    void add_u64(const char *name, uint64_t v);
    void add_str(const char *name, const std::string &v);
    void add_bin(const char *name, const void *data, size_t len);
    // Session control answer ("data").
    void answer(const std::string &text, bool with_nul = true);
};

// A handler returns 0 (reply built) or an errno (the dispatcher refuses with
// its text unless the handler already called fail()).
typedef int (*srv_handler)(srv_req &r);

struct srv_row {
    int code;
    const char *min_ver; // the server version that has it; NULL: every version
    bool changes;        // refused on a read-only volume
    srv_handler fn;
};

// Command table, file control table (command 20) and session control table
// (command 8), each ended by a row with a NULL handler.
extern const srv_row srv_cmds[];
extern const srv_row srv_file_ctls[];
extern const srv_row srv_session_ctls[];

// Version texts compared part by part (up to four numbers); <0, 0, >0.
int ver_cmp(const std::string &a, const std::string &b);

// Contexts of the server (srv_core.cpp).
std::shared_ptr<srv_ctx> srv_find_ctx(server::imp *srv, uint64_t addr);
// Makes ctx the connection's context (104, 105); the connection's own
// context is dropped unless it is persistent.
void srv_attach(server::imp *srv, srv_conn *conn, const std::shared_ptr<srv_ctx> &ctx);
void srv_wake_all(server::imp *srv);
int srv_root_fd(server::imp *srv);
void srv_set_login(server::imp *srv, const std::string &user, const std::string &pwd);

// ---- the served directory (srv_fs.cpp) ----

// A client path as a relative path below the root ("" is the root itself):
// separators collapsed, "." parts dropped; 0, or EACCES for a ".." part.
int fs_clean(const char *in, std::string *rel);
// Opens rel beneath the root (links followed only while they stay beneath
// it); a descriptor, or -errno.
int fs_open(int rootfd, const std::string &rel, int flags, mode_t mode);
// The directory holding rel (opened beneath the root) and rel's last part;
// for the root itself a copy of the root and "". 0 or errno.
int fs_parent(int rootfd, const std::string &rel, int *dirfd, std::string *name);
// stat through links (follow) or of the link itself.
int fs_stat(int rootfd, const std::string &rel, bool follow, struct stat *st);
// One listing line (without "\n") in the short or long form; false when the
// name cannot travel (a TAB or a line end in it).
bool fs_list_line(const std::string &name, const struct stat &st, const std::string &link, bool ext,
                  std::string *line);
// The stat reply fields: the long form, or the short one of the servers
// before 1.5.3 (see the commands there).
void fs_add_stat(srv_req &r, const struct stat &st);

} // namespace zvsd_test
