// TLS on a connected socket of a net_conn, through mbedtls: the TLS 1.2
// client that "zvps", "tcps" and "https" connections use, and a server side
// beside it. The client verifies nothing about the server (neither the
// certificate chain nor the host name): servers in the field use
// self-signed certificates. One process-wide client configuration, created
// at the first TLS connection, serves every connection; handshakes run on
// one thread at a time.
//
// Builds against mbedtls 2.28 and 3.x.
#pragma once

#include <stddef.h>
#include <sys/types.h>

struct net_conn;
struct ssl_conf;
struct mbedtls_rsa_context;

// Handshake failure codes of ssl_cli_connect2.
enum {
    SSL_CONNECT_PEER_CLOSED = -52,  // the peer closed during the handshake: retry once
    SSL_CONNECT_FAILED = -1,
};

// The client configuration (entropy, CTR-DRBG seeded with "ssl_client",
// client defaults pinned to TLS 1.2, default suites, no verification), or NULL.
ssl_conf *ssl_cli_conf_new(void);
int ssl_cli_conf_free(ssl_conf *conf);
// Creates the process-wide client configuration when there is none; 0.
int libssl_init(void);
// Frees it; 0.
int libssl_exit(void);

// Runs one handshake on nc's connected socket. conf NULL: the process-wide
// configuration (created when missing). cipher "aes_256_ecb" (any case)
// offers only TLS_RSA_WITH_AES_256_CBC_SHA (0x0035); any other name the
// library's defaults. On success the TLS procs of nc are set and the session
// is returned (nc owns it from then on: net_close frees it). On failure NULL
// and, when code is given, SSL_CONNECT_PEER_CLOSED or SSL_CONNECT_FAILED.
// The handshake as a whole is bounded by nc's read time-out; timeout_ms is
// unused.
void *ssl_cli_connect2(ssl_conf *conf, net_conn *nc, const char *cipher, int timeout_ms, int *code);
// As ssl_cli_connect2; on failure, when cause is given, the words for what
// went wrong as the library tells it (the handshake time-out, the peer's
// close, an alert received and its name, a protocol version, a record, a
// handshake message or a certificate that does not parse, else the
// library's text), cut to size.
void *ssl_cli_connect3(ssl_conf *conf, net_conn *nc, const char *cipher, int timeout_ms, int *code, char *cause,
                       size_t size);
void *ssl_cli_connect(ssl_conf *conf, net_conn *nc, const char *cipher, int timeout_ms);

// The net_conn TLS procs, each bounded as a whole by the handle's time-out.
// Read: the count, short (or 0) when the read time-out passed first; on a
// peer close at once the count so far with the disconnected flag set; -1 on
// an error. Write: the count, short when the write time-out passed first (a
// record may then be half sent: the session is to be closed); -1 on an error.
ssize_t ssl_send_proc(net_conn *nc, const void *buf, size_t len);
ssize_t ssl_recv_proc(net_conn *nc, void *buf, size_t len);

// The library's transport callbacks over net_sock_write / net_sock_read of
// the handle ctx: a time-out is the library's "want write/read", a peer close
// its end of stream, any other failure -1.
int ssl_bio_send(void *ctx, const unsigned char *buf, size_t len);
int ssl_bio_recv(void *ctx, unsigned char *buf, size_t len);

// Sends close-notify and frees the session; 0.
int ssl_free(void *ssl);
int ssl_cli_free(void *ssl);

// Debug callback of the library's form, logging "%s:%04d: %s" at debug level.
void my_debug(void *ctx, int level, const char *file, int line, const char *text);

// ---- Server side ----------------------------------------------------------------

// Server configuration from a PEM certificate file (the first certificate is
// the server's, the others its chain) and an unencrypted key file, or NULL.
ssl_conf *ssl_srv_conf_new(const char *cert_file, const char *key_file);
int ssl_srv_conf_free(ssl_conf *conf);
// Accept-side handshake on nc's connected socket (within nc's read
// time-out); the session with nc's TLS procs set, or NULL.
void *ssl_srv_new(ssl_conf *conf, net_conn *nc);

// ---- Library glue ----------------------------------------------------------------

// Which of the library's platform hooks this build routes to the platform
// (bit 0 allocation, bit 1 printing); what the installed library allows.
enum {
    SSL_ROUTE_MEMORY = 1,
    SSL_ROUTE_PRINTF = 2,
};
int libssl_platform_routes(void);

// A random generator of the library's callback form from the platform's
// 32-bit generator; not cryptographic. 0.
int rsa_rand_rng(void *ignored, unsigned char *buf, size_t len);
// Logs the name of every ciphersuite the library defines, one "[%s]" line each.
void mbedtls_ssl_ciphersuite_dump(void);

// Raw PKCS #1 v1.5 operations for an RSA key of k bytes. *olen holds the
// output capacity on entry (below k: -1) and the output length on return.
// -1 on a bad length or padding; a failing RSA operation's code unchanged.
int rsa_pkcs1_public_encrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen,
                             const unsigned char *in, size_t ilen);
int rsa_pkcs1_private_encrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen,
                              const unsigned char *in, size_t ilen);
int rsa_pkcs1_public_decrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen,
                             const unsigned char *in, size_t ilen);
int rsa_pkcs1_private_decrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen,
                              const unsigned char *in, size_t ilen);
