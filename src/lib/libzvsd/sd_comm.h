// Request framing of the remote-volume protocol and its transport results.
//
// A frame is 'Z' 'V', a protocol byte (1 in requests), a command byte, then
// the body's root attribute, whose header word is the frame header's last
// four bytes. Every command follows one pattern: build the body in the
// session's request buffer, send one frame, read one reply frame into the
// session's reply buffer, check it against the command's reply policy, and
// store the server's errno and text on a refusal (cli_request does all of it).
//
// A receive that fails part-way leaves the connection at an unknown place in
// the stream (a late reply or the rest of a body may still come), so every
// failed receive that recovery does not repair closes the connection: the
// next command on it fails at once with result 1 instead of reading a stale
// reply as its own.
#pragma once

#include "libzvsd/blobmsg.h"
#include "libzvsd/sd_client.h"

// Transport results (0 is success).
enum {
    ZVSD_OK = 0,
    ZVSD_ERR_NET = 1,       // a read failed, or the state word forbids receiving
    ZVSD_ERR_DATA = 2,      // bad frame magic, or a reply that fails its policy
    ZVSD_ERR_TIMEOUT = 3,   // nothing arrived in time; every exchange after a failed recovery
    ZVSD_ERR_SRV = 4,       // the reply carried a non-zero "errno"
    ZVSD_ERR_MEM = 5,       // the reply buffer or a request field could not be allocated
    ZVSD_ERR_USER_STOP = 6,
    ZVSD_ERR_UNPACK = 7,    // a payload could not be compressed or decompressed
    ZVSD_ERR_LEN = 8,       // a short frame header or a short body
    // Not on the wire: the failure is already in the session's error record
    // (an argument or an answer the client refused with a reason of its own).
    ZVSD_ERR_RECORDED = 100,
};

#define ZVSD_FRAME_HDR 8
#define ZVSD_PROTO 1

int zvsd_cli_init(void);
void zvsd_cli_deinit(void);

const char *zvsd_cli_err_str(int ret);
// Records the outcome of an operation in the session's error record: the
// transport result becomes a status (a refusal: the server's errno or
// status; a failed read: the status of its errno).
void zvsd_cli_set_last_error(zvsd_cli_ctx *ctx, int ret);

// What a session's status means to its owner (the remote-volume driver),
// from one table of the client's statuses: the errno a file system answers
// for it, and whether it tells of a lost connection.
struct zvsd_status_verdict {
    // 0: the client adds none; the status's own errno (verr_2_posix)
    // applies, and one its owner already chose stays.
    int eno;
    bool lost;  // nothing more comes on the connection
};
zvsd_status_verdict zvsd_cli_status_verdict(int status);

// Sets the state word: 0 normal; any other value makes every receive outside
// a recovery answer 1, and 2 also makes sends count without writing. 0.
int zvsd_cli_set_state(zvsd_cli_ctx *ctx, int state);

// Sends one request frame; len is the root's padded length. 3 after a failed
// recovery, else 0 (a failed write shows in the receive that follows).
int zvsd_send_request(zvsd_cli_ctx *ctx, int cmd, const blob_attr *root, int len);
// Reads one reply frame into the session's reply buffer; on success it holds
// the whole root attribute and *len is its padded length.
int zvsd_recv_request_len(zvsd_cli_ctx *ctx, int *len);
// zvsd_recv_request_len, entering the recovery of the interrupted command
// when automatic recovery is on.
int client_recv_response(zvsd_cli_ctx *ctx, int *len);
// The recovery's pause between asking the old context to stop and asking
// for its run status (1000 ms); a seam (the recovery fuzzer sets 0).
void zvsd_cli_set_fix_pause_ms(uint32_t ms);
// Recovery of the interrupted command after a failed receive; 0 with its
// reply in the reply buffer (*len its padded length), else the failing
// result. Afterwards the session's command count is the server's index of
// the context's last command: the final control 103 with the address "0"
// is answered without counting itself, and this side adds it.
int client_fix_last_error(zvsd_cli_ctx *ctx, int *len);
// The reply check: "errno" and "errno_str" present; with errno 0 every other
// slot filled too. 0 or -1.
int cli_blobmsg_parse(const blobmsg_policy *policy, int count, blob_attr **tb, const void *data, unsigned int len);

// Steps 4 to 6 of the command pattern over the reply of `len` bytes in the
// reply buffer: 2 when it fails its policy (the connection is then closed:
// the reply may belong to another request), 4 with the server's errno and
// text stored, else 0 with the server errno cleared and tb filled.
int cli_reply_check(zvsd_cli_ctx *ctx, const blobmsg_policy *policy, int count, blob_attr **tb, int len);
// Steps 2 to 6: sends the request built in ctx->req as command `cmd`,
// receives and checks the reply against the first `count` rows of `policy`
// (a count chosen at run time: the short status form). The result code.
int cli_request(zvsd_cli_ctx *ctx, int cmd, const blobmsg_policy *policy, int count, blob_attr **tb);
// The same for a command's whole reply policy (sd_policy.h): its row count
// is the table's own, and tb has a slot for every row.
template <size_t N, size_t M>
inline int cli_request(zvsd_cli_ctx *ctx, zvsd_cmd cmd, const blobmsg_policy (&policy)[N], blob_attr *(&tb)[M])
{
    static_assert(M >= N, "a reply slot for every policy row");
    return cli_request(ctx, (int)cmd, policy, (int)N, tb);
}
// Starts a request body in the session's buffer, the frame's first four bytes
// kept free before it (the frame then goes out in one write); 0 or
// ZVSD_ERR_MEM.
int cli_begin(zvsd_cli_ctx *ctx);
// Whether the names (b may be NULL) are names of a remote volume. TAB
// separates the fields of a control call's text and of a listing line, CR
// and LF end their records: a name holding one would hand the server other
// fields than the caller's (another file's name, another mode), and a
// listing cannot show it. Every call that sends a path or a name refuses
// such a name, whether it travels in a separated text or in a field of its
// own (opens, status, listings, attributes), so that nothing the listing
// leaves out is made, found or changed. false with -2 (EINVAL) recorded;
// nothing is sent.
bool cli_names_ok(zvsd_cli_ctx *ctx, const char *a, const char *b);
// Copies a text of the server into a fixed field when it fits (nothing is
// logged otherwise); false, with dst emptied, when it does not.
bool cli_copy_text(char *dst, size_t size, const char *src);
// Commands 3 and 4: one text answer (the policy's third row) copied into
// buf; a text that does not fit is refused with status -41
// (ZVSD_ERR_RECORDED).
int cli_text_cmd(zvsd_cli_ctx *ctx, zvsd_cmd cmd, const blobmsg_policy (&policy)[3], char *buf, size_t size);
// A decimal answer of a control call: digits only, within 64 bits (the
// server's answers are never trusted as numbers). false for anything else.
bool cli_dec_answer(const char *text, uint64_t *v);
// Whether a wait of the session's connection is being cancelled: its abort
// word (zvsd_cli_abort) or its owner's hook flag is set.
bool cli_cancelled(const zvsd_cli_ctx *ctx);
// Closes the session's connection after a failure that leaves the stream
// out of step; errno is kept.
void cli_conn_drop(zvsd_cli_ctx *ctx, const char *why);
// Whether the session's connection is open.
bool cli_conn_open(const zvsd_cli_ctx *ctx);
