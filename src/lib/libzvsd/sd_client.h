// The remote-volume session record. One session is one logged-in connection
// to a volume server; it owns its request and reply buffers, its codec
// context and its lists of open files and directories. One thread uses a
// session at a time (the volume driver's mutex).
#pragma once

#include <stdint.h>

#include "libnet/net_sock.h"
#include "libpack/pack_ex.h"
#include "libpal/comm/err_info.h"
#include "libpal/memory/mem_mgr.h"
#include "libpwd/libpwd.h"
#include "libzvsd/blob.h"

#define ZVSD_URL_SIZE 8192
#define ZVSD_TEXT_SIZE 4096
#define ZVSD_VER_SIZE 32

// Handle types: every object handed out by the client begins with one.
enum {
    ZVSD_HANDLE_SESSION = 0,
    ZVSD_HANDLE_FILE = 1,
    ZVSD_HANDLE_DIR = 2,
};

struct zvsd_cli_ctx {
    int32_t type;                      // ZVSD_HANDLE_SESSION
    net_conn conn;                     // its read time-out is the session's
    uint8_t proto;                     // the server's protocol byte, from the first reply
    char login_key[LIBPWD_KEY_SIZE];   // challenge login
    char url[ZVSD_URL_SIZE];           // rebuilt session URL (the reconnect uses it)
    char log_file[ZVSD_TEXT_SIZE];     // the server's "log_file"
    char *host;
    int32_t port;
    int32_t read_timeout;              // ms
    int32_t write_timeout;             // ms
    err_info *err;                     // the caller's record: every public operation fills it
    char *user;
    char *pwd;
    int32_t os_type;                   // 1: Windows server
    int32_t srv_errno;                 // "errno" of the last reply
    char srv_errstr[ZVSD_TEXT_SIZE];   // its "errno_str"
    blob_buf req;                      // request body, reused for every command
    uint8_t *resp;                     // reply buffer: the root attribute of the last reply
    int32_t resp_cap;
    int32_t block_size;                // largest data chunk per request
    sdcomp_ctx comp;                   // the agreed payload codec
    char ver[ZVSD_VER_SIZE];           // the server's "ver"
    uint8_t v182;                      // server at least 1.8.2
    uint8_t ext;                       // at least 1.5.3
    uint8_t v164;                      // at least 1.6.4
    uint8_t windows;                   // "plat" is "windows"
    uint8_t fix_running;               // a recovery is in progress
    uint8_t fix_failed;                // a recovery failed: the session is lost
    int32_t last_cmd;                  // code of the last command sent
    uint64_t cmd_count;                // commands sent
    uint64_t ctx_addr;                 // the server's identifier of this session's context
    mem_ptrvec files;                  // open cli_file_ctx records
    mem_ptrvec dirs;                   // open cli_dir_ctx records
    int32_t state;                     // 0 normal; see zvsd_cli_set_state
    int32_t auto_reconnect;            // automatic recovery is on
};
