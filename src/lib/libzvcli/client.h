// Client configuration: the configuration directory with "zv_client.ini"
// (section "conf": time-outs and the cache directory; one section
// "session/%s" per named remote-volume session) and "zv_proxy.ini", the
// environment variables that export them, and the expansion of
// "///name/path" mount texts into real URLs. Every call loads and closes the
// file afresh; nothing here locks (start-up and mount run on the main thread).
// The directory is searched in ZV_ENV_CONF_DIR, the current directory, then
// the program's directory; a file there that someone else could have written
// (libpal/os/os_conf_trust.h) is skipped with a warning, and the search goes
// on.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct err_info;

#define ZV_CLIENT_INI "zv_client.ini"
#define ZV_PROXY_INI "zv_proxy.ini"
#define ZV_CONF_PATH_SIZE 4096

// Paths of the client file and the proxy file; empty until a directory is found.
extern char g_zv_client_ini[ZV_CONF_PATH_SIZE];
extern char g_zv_proxy_ini[ZV_CONF_PATH_SIZE];

// The time-outs of section "conf" (seconds) with their defaults, in the order
// connect, read, write.
struct conf_timeout_default {
    int def;
    const char *key;
};
extern const conf_timeout_default conf_timeout_defaults[3];

enum {
    CONF_PROT_LOC = 2,  // "loc"
    CONF_PROT_NET = 3,  // "net"
    CONF_PROT_ZVP = 4,  // "zvp"
};

// One named session.
struct conf_client_info {
    int32_t prot;
    char name[256];
    uint8_t use_ssl;
    char ip[256];      // '_' stands for ':' (IPv6 addresses)
    char port[32];
    char user[256];
    char pwd[256];     // plain text
    char bs[8];        // block size text
    char fmod[4];      // file mode text
    char dmod[4];      // directory mode text
    char proxy[256];   // a proxy name of the proxy file
};

int conf_client_init(void);
// What the last conf_client_init searched: each client file looked for and
// whether it was read, absent or skipped (with why), joined by ", ".
const char *conf_client_search(void);
int conf_client_try_dir(const char *dir);
int zv_conf_set_path(const char *dir);
// Adds the three time-outs of section "conf" to the URL's query (8192-byte
// buffer) unless the URL has them already.
int zv_conf_timeouts_to_url(char *url);
int zv_conf_get_timeout(const char *key);
int conf_client_get_str(const char *key, char *out, size_t size);
int zv_conf_set_int(const char *key, int value);
int zv_conf_set_str(const char *key, const char *value);

int conf_client_get_info(const char *name, conf_client_info *info, err_info *err);
int conf_client_set_info(void *ignored, const conf_client_info *info);
int conf_client_is_exist(const char *name);
int conf_client_del(const char *name);
int conf_client_copy_move(const char *old_name, const char *new_name);
typedef int (*conf_walk_fn)(void *arg, const char *name, int prot);
int conf_walk_item(conf_walk_fn fn, void *arg);
// The session's URL. Its values come from a file and are checked before
// they become one: the host a host name or an address (an IPv6 one goes in
// brackets), the port a number from 1 to 65535 or none; user and password
// are percent-encoded, so that '@', ':' and '/' in them cannot end the user
// information early. A session that fails gives an empty text (warned).
char *conf_client_info_to_url(const conf_client_info *info, char *out, size_t size);
// out: 8192 bytes. -1 with the reason in err when the session is missing or
// one of its values fails the checks above.
int conf_client_get_url(const char *name, char *out, err_info *err);
int conf_client_get_url_opt(const char *name, char *out, err_info *err);
// "///name/path?query" into the session's URL with the path and query
// appended; any other text unchanged (after the URL text fix). out: 8192 bytes.
int url_conf_2_real(const char *in, char *out, err_info *err);
int url_conf_2_real_inplace(char *text, err_info *err);
// Placeholder operation; always -1.
int conf_client_noimpl(void);
