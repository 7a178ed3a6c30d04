// Proxy records: which proxy a TCP connection uses (the URL's "proxy_url", a
// proxy name of the proxy file "zv_proxy.ini" named by ZV_PROXY_FILE, or the
// environment's "http_proxy"), and the proxy file itself. The handshakes are
// in sock_proxy.h.
//
// Every failure leaves its status and text in the caller's err_info (a NULL
// record is accepted where noted). Proxy URLs are logged masked only.
#pragma once

#include <stdint.h>

struct err_info;
struct str_vector;

enum {
    PROXY_TYPE_NONE = 0,
    PROXY_TYPE_HTTP = 1,
    PROXY_TYPE_SOCKS4 = 2,  // SOCKS4 and SOCKS4a
    PROXY_TYPE_SOCKS5 = 3,
};

#define PROXY_NAME_SIZE 256  // proxy names, and the "proxy"/"proxy_url" query values
#define PROXY_PWD_HEX_SIZE 256

// One proxy, kept inside the connect options of a TCP connection.
struct proxy_conf {
    int32_t type;       // PROXY_TYPE_*
    char proto[32];     // "http", "socks4", "socks5" (filled from the proxy file)
    char ip[1024];      // proxy host, name or address
    int32_t port;
    char user[4096];    // empty: no authentication
    char pwd[4096];     // plain text
    uint8_t from_env;   // taken from the environment's "http_proxy"
};

// "http" 1, "socks4" 2, "socks5" 3 (exact, case-sensitive); any other name
// -1, with status -2 "proxy protocol [%s] Unsupported\n" when err is given.
int conf_proxy_2_id(const char *proto, err_info *err);

// Which proxy: a non-empty proxy URL, else a non-empty proxy name looked up
// in the proxy file, else "http_proxy" of the environment (logged at info
// level when it applies). 0 with the record filled, 1 when no proxy applies
// (record untouched), -1 (status in err). The user and password of a proxy
// URL are percent-decoded ("%40" for '@'); a port must be 1 to 65535.
int conf_proxy_get(const char *proxy_url, const char *proxy_name, proxy_conf *pc, err_info *err);

// ---- The proxy file ------------------------------------------------------------

// The section `name` of `file` into the record, and the proxy's URL into
// url_out (8192 bytes; may be NULL): "%s://%s:%s@%s:%d" with credentials,
// else "%s://%s:%d". 0, or -1 (with err NULL silently).
int conf_proxy_load(const char *file, const char *name, proxy_conf *pc, char *url_out, err_info *err);
// conf_proxy_load on the client configuration's proxy file, into a scratch
// record, without an error record.
int conf_proxy_load_default(const char *name, char *url_out);
// The proxy names (section names) of the client configuration's proxy file;
// NULL when it cannot be loaded. Free with str_vector_free.
str_vector *conf_proxy_list(void);
// The n-th proxy name counted from 1 into name (PROXY_NAME_SIZE bytes); n 0
// or beyond the list leaves it empty.
void conf_proxy_name_at(int n, char *name);
// The n-th name, then its section into pc when pc is given; 0 when the name
// is empty, else the load's result.
int conf_proxy_load_at(int n, char *name, proxy_conf *pc);
// Writes the record as section `name` (password as hex; at most 127
// characters); 0 or -1.
int conf_proxy_save(const char *file, const char *name, const proxy_conf *pc);
// Renames old_name to new_name first when both differ and old_name is set,
// then saves the record under new_name, in the client configuration's proxy
// file; 0 or -1.
int conf_proxy_set(const char *old_name, const char *new_name, const proxy_conf *pc);
