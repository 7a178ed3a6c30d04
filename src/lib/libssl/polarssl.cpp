#include "libssl/polarssl.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <mutex>

// version.h pulls in the library's configuration in both the 2.x and the
// 3.x line (config.h there, build_info.h here).
#include "mbedtls/version.h"

#include "mbedtls/ctr_drbg.h"
#include "mbedtls/entropy.h"
#include "mbedtls/error.h"
#include "mbedtls/pk.h"
#include "mbedtls/platform.h"
#include "mbedtls/rsa.h"
#include "mbedtls/ssl.h"
#include "mbedtls/ssl_ciphersuites.h"
#include "mbedtls/x509_crt.h"
#if MBEDTLS_VERSION_NUMBER >= 0x03000000 && defined(MBEDTLS_USE_PSA_CRYPTO)
#include "psa/crypto.h"
#endif

#include "libnet/net_imp.h"
#include "libnet/net_sock.h"
#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/hash/pl_random.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "sslcli"
#define LOG_SRC "src/lib/libssl/polarssl"

struct ssl_conf {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ssl_config conf;
    // server form only
    mbedtls_x509_crt cert;
    mbedtls_pk_context key;
};

static ssl_conf *g_cli_conf;

// Offered alone for "aes_256_ecb"; the configuration keeps a pointer to it.
static const int g_forced_suites[2] = {MBEDTLS_TLS_RSA_WITH_AES_256_CBC_SHA, 0};

// ---- platform hooks ------------------------------------------------------------------

#if defined(MBEDTLS_PLATFORM_MEMORY) && !defined(MBEDTLS_PLATFORM_CALLOC_MACRO) && \
    !defined(MBEDTLS_PLATFORM_FREE_MACRO) && !defined(MBEDTLS_PLATFORM_STD_CALLOC)
#define ZV_SSL_ROUTE_MEMORY 1
static void *tls_calloc(size_t n, size_t size)
{
    return os_calloc(n, size);
}
static void tls_free(void *p)
{
    os_free(p);
}
#endif

#if defined(MBEDTLS_PLATFORM_PRINTF_ALT)
#define ZV_SSL_ROUTE_PRINTF 1
static int tls_printf(const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    LOGD("%s", text);
    return n;
}
#endif

int libssl_platform_routes(void)
{
    int routes = 0;
#ifdef ZV_SSL_ROUTE_MEMORY
    routes |= SSL_ROUTE_MEMORY;
#endif
#ifdef ZV_SSL_ROUTE_PRINTF
    routes |= SSL_ROUTE_PRINTF;
#endif
    return routes;
}

// Once, before the library's first allocation.
static void route_platform()
{
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef ZV_SSL_ROUTE_MEMORY
        mbedtls_platform_set_calloc_free(tls_calloc, tls_free);
#endif
#ifdef ZV_SSL_ROUTE_PRINTF
        mbedtls_platform_set_printf(tls_printf);
#endif
#if MBEDTLS_VERSION_NUMBER >= 0x03000000 && defined(MBEDTLS_USE_PSA_CRYPTO)
        psa_crypto_init();
#endif
    });
}

static const char *tls_strerror(int code, char *buf, size_t size)
{
    mbedtls_strerror(code, buf, size);
    return buf;
}

// ---- configurations ----------------------------------------------------------------------

static ssl_conf *conf_alloc()
{
    route_platform();
    auto *c = static_cast<ssl_conf *>(os_zalloc(sizeof(ssl_conf)));
    if (!c)
        return nullptr;
    mbedtls_ssl_config_init(&c->conf);
    mbedtls_ctr_drbg_init(&c->drbg);
    mbedtls_entropy_init(&c->entropy);
    mbedtls_x509_crt_init(&c->cert);
    mbedtls_pk_init(&c->key);
    return c;
}

static void conf_release(ssl_conf *c)
{
    if (!c)
        return;
    mbedtls_ssl_config_free(&c->conf);
    mbedtls_ctr_drbg_free(&c->drbg);
    mbedtls_entropy_free(&c->entropy);
    mbedtls_x509_crt_free(&c->cert);
    mbedtls_pk_free(&c->key);
    os_free(c);
}

static void pin_tls12(mbedtls_ssl_config *conf)
{
#if MBEDTLS_VERSION_NUMBER >= 0x03020000
    mbedtls_ssl_conf_min_tls_version(conf, MBEDTLS_SSL_VERSION_TLS1_2);
    mbedtls_ssl_conf_max_tls_version(conf, MBEDTLS_SSL_VERSION_TLS1_2);
#else
    mbedtls_ssl_conf_min_version(conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_max_version(conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
#endif
}

// Seeds the generator and loads the endpoint's defaults; 0 or -1 (logged).
static int conf_setup(ssl_conf *c, int endpoint, const char *pers)
{
    if (mbedtls_ctr_drbg_seed(&c->drbg, mbedtls_entropy_func, &c->entropy,
                              reinterpret_cast<const unsigned char *>(pers), strlen(pers)) != 0) {
        LOGE("mbedtls_ctr_drbg_seed failed\n");
        return -1;
    }
    if (mbedtls_ssl_config_defaults(&c->conf, endpoint, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) != 0) {
        LOGE("mbedtls_ssl_config_defaults failed\n");
        return -1;
    }
    pin_tls12(&c->conf);
    mbedtls_ssl_conf_ciphersuites(&c->conf, mbedtls_ssl_list_ciphersuites());
    mbedtls_ssl_conf_rng(&c->conf, mbedtls_ctr_drbg_random, &c->drbg);
    // Nothing about the peer is verified.
    mbedtls_ssl_conf_authmode(&c->conf, MBEDTLS_SSL_VERIFY_NONE);
    return 0;
}

ssl_conf *ssl_cli_conf_new(void)
{
    LOGV("==>\n");
    ssl_conf *c = conf_alloc();
    if (!c)
        return nullptr;
    if (conf_setup(c, MBEDTLS_SSL_IS_CLIENT, "ssl_client") != 0) {
        conf_release(c);
        return nullptr;
    }
    return c;
}

int ssl_cli_conf_free(ssl_conf *conf)
{
    conf_release(conf);
    return 0;
}

int libssl_init(void)
{
    if (!g_cli_conf) {
        g_cli_conf = ssl_cli_conf_new();
        if (!g_cli_conf)
            LOGE("ssl_cli_conf_new failed\n");
    }
    return 0;
}

int libssl_exit(void)
{
    ssl_cli_conf_free(g_cli_conf);
    g_cli_conf = nullptr;
    return 0;
}

// ---- transport callbacks ---------------------------------------------------------------------

// The deadline (monotonic ms) of the record transfer running on this
// thread, 0 outside one: the library may call a callback several times for
// one record, and together they must not outlast the handle's time-out.
static thread_local uint64_t t_deadline;

// The time-out left for one socket call: the handle's own outside a record
// transfer, else what remains of the transfer's (0: none left).
static int32_t left_of(int32_t own)
{
    if (!t_deadline)
        return own;
    const uint64_t now = os_mono_ms();
    return now >= t_deadline ? 0 : static_cast<int32_t>(t_deadline - now);
}

int ssl_bio_send(void *ctx, const unsigned char *buf, size_t len)
{
    auto *nc = static_cast<net_conn *>(ctx);
    const int32_t saved = nc->write_timeout;
    const int32_t left = left_of(net_write_timeout(nc));
    if (left <= 0)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    nc->write_timeout = left;
    ssize_t r = net_sock_write(nc, buf, len);
    nc->write_timeout = saved;
    if (r < 0)
        return -1;
    if (r == 0)
        return MBEDTLS_ERR_SSL_WANT_WRITE; // the write time-out passed
    return static_cast<int>(r);
}

int ssl_bio_recv(void *ctx, unsigned char *buf, size_t len)
{
    auto *nc = static_cast<net_conn *>(ctx);
    if (nc->disconnected)
        return 0; // the peer closed earlier: end of stream
    const int32_t saved = nc->read_timeout;
    const int32_t left = left_of(saved);
    if (left <= 0)
        return MBEDTLS_ERR_SSL_WANT_READ;
    nc->read_timeout = left;
    ssize_t r = net_sock_read(nc, buf, len);
    nc->read_timeout = saved;
    if (r < 0)
        return -1;
    if (r == 0)
        // 0 with the flag: the peer closed; without: the read time-out
        // passed, which is not the end of the stream.
        return nc->disconnected ? 0 : MBEDTLS_ERR_SSL_WANT_READ;
    return static_cast<int>(r);
}

// Sets the transfer deadline of this thread for its lifetime.
class transfer_deadline {
public:
    explicit transfer_deadline(int32_t timeout_ms)
    {
        t_deadline = os_mono_ms() + static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : 0);
        if (!t_deadline)
            t_deadline = 1;
    }
    ~transfer_deadline() { t_deadline = 0; }
    transfer_deadline(const transfer_deadline &) = delete;
    transfer_deadline &operator=(const transfer_deadline &) = delete;
    bool passed() const { return os_mono_ms() >= t_deadline; }
};

// ---- records -----------------------------------------------------------------------------------

static bool want_more(int r)
{
    return r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE;
}

ssize_t ssl_recv_proc(net_conn *nc, void *buf, size_t len)
{
    auto *ssl = static_cast<mbedtls_ssl_context *>(nc->ssl);
    PL_CHECK(ssl != NULL, -1);
    if (nc->disconnected) {
        LOGD("_disconnect!!\n");
        return -1;
    }
    auto *p = static_cast<unsigned char *>(buf);
    const transfer_deadline deadline(nc->read_timeout);
    size_t got = 0;
    while (got < len) {
        int r = mbedtls_ssl_read(ssl, p + got, len - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
            continue;
        }
        if (r == 0 || r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || r == MBEDTLS_ERR_SSL_CONN_EOF) {
            // The peer closed: the stream ends now, not at the time-out.
            nc->disconnected = 1;
            return static_cast<ssize_t>(got);
        }
        if (!want_more(r)) {
            LOGV("mbedtls_ssl_read = %d\n", r);
            return -1;
        }
        if (deadline.passed())
            return static_cast<ssize_t>(got); // time-out: the count so far
    }
    return static_cast<ssize_t>(got);
}

ssize_t ssl_send_proc(net_conn *nc, const void *buf, size_t len)
{
    auto *ssl = static_cast<mbedtls_ssl_context *>(nc->ssl);
    PL_CHECK(ssl != NULL, -1);
    if (nc->disconnected) {
        LOGD("_disconnect!!\n");
        return -1;
    }
    auto *p = static_cast<const unsigned char *>(buf);
    const transfer_deadline deadline(net_write_timeout(nc));
    size_t put = 0;
    while (put < len) {
        int r = mbedtls_ssl_write(ssl, p + put, len - put);
        if (r > 0) {
            put += static_cast<size_t>(r);
            continue;
        }
        if (r != 0 && !want_more(r)) {
            LOGV("mbedtls_ssl_write = %d\n", r);
            return -1;
        }
        if (deadline.passed())
            return static_cast<ssize_t>(put);
    }
    return static_cast<ssize_t>(put);
}

// ---- why a handshake failed -------------------------------------------------------------------

// Codes whose names changed from the 2.28 line to the 3.x line (same values).
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
#define TLS_ERR_PROTOCOL_VERSION MBEDTLS_ERR_SSL_BAD_PROTOCOL_VERSION
#define TLS_ERR_CERTIFICATE MBEDTLS_ERR_SSL_BAD_CERTIFICATE
#define TLS_FIELD(ssl, f) ((ssl)->MBEDTLS_PRIVATE(f))
#else
#define TLS_ERR_PROTOCOL_VERSION MBEDTLS_ERR_SSL_BAD_HS_PROTOCOL_VERSION
#define TLS_ERR_CERTIFICATE MBEDTLS_ERR_SSL_BAD_HS_CERTIFICATE
#define TLS_FIELD(ssl, f) ((ssl)->f)
#endif

// Records or handshake messages of the peer that do not parse. The 3.x
// line folds the 2.28 line's one code per message into a few codes of the
// alert they send (-0x7300 is a decode error there, an unknown cipher in
// 2.28: a value alone does not tell).
static const int k_record_errors[] = {MBEDTLS_ERR_SSL_INVALID_RECORD, MBEDTLS_ERR_SSL_UNEXPECTED_RECORD,
                                      MBEDTLS_ERR_SSL_INVALID_MAC};
static const int k_message_errors[] = {
    MBEDTLS_ERR_SSL_UNEXPECTED_MESSAGE,
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    MBEDTLS_ERR_SSL_DECODE_ERROR,
    MBEDTLS_ERR_SSL_ILLEGAL_PARAMETER,
    MBEDTLS_ERR_SSL_UNSUPPORTED_EXTENSION,
#else
    MBEDTLS_ERR_SSL_BAD_HS_SERVER_HELLO,
    MBEDTLS_ERR_SSL_BAD_HS_CERTIFICATE_REQUEST,
    MBEDTLS_ERR_SSL_BAD_HS_SERVER_KEY_EXCHANGE,
    MBEDTLS_ERR_SSL_BAD_HS_SERVER_HELLO_DONE,
    MBEDTLS_ERR_SSL_BAD_HS_CHANGE_CIPHER_SPEC,
    MBEDTLS_ERR_SSL_BAD_HS_FINISHED,
    MBEDTLS_ERR_SSL_BAD_HS_NEW_SESSION_TICKET,
#endif
};
static const int k_cipher_errors[] = {
    MBEDTLS_ERR_SSL_NO_USABLE_CIPHERSUITE,
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    MBEDTLS_ERR_SSL_HANDSHAKE_FAILURE,
#else
    MBEDTLS_ERR_SSL_NO_CIPHER_CHOSEN,
#endif
};

template <size_t N> static bool one_of(int r, const int (&codes)[N])
{
    for (int c : codes)
        if (c == r)
            return true;
    return false;
}

// The name of a TLS alert (RFC 5246 7.2.2, RFC 8446 6), or NULL.
static const char *alert_name(unsigned a)
{
    static const struct {
        unsigned char code;
        const char *name;
    } names[] = {
        {0, "close notify"},           {10, "unexpected message"},       {20, "bad record mac"},
        {21, "decryption failed"},     {22, "record overflow"},          {30, "decompression failure"},
        {40, "handshake failure"},     {41, "no certificate"},           {42, "bad certificate"},
        {43, "unsupported certificate"}, {44, "certificate revoked"},    {45, "certificate expired"},
        {46, "certificate unknown"},   {47, "illegal parameter"},        {48, "unknown ca"},
        {49, "access denied"},         {50, "decode error"},             {51, "decrypt error"},
        {60, "export restriction"},    {70, "protocol version"},         {71, "insufficient security"},
        {80, "internal error"},        {86, "inappropriate fallback"},   {90, "user canceled"},
        {100, "no renegotiation"},     {109, "missing extension"},       {110, "unsupported extension"},
        {112, "unrecognized name"},    {115, "unknown psk identity"},    {116, "certificate required"},
        {120, "no application protocol"},
    };
    for (const auto &n : names)
        if (n.code == a)
            return n.name;
    return nullptr;
}

// Words for the failure r of a client handshake that ran within
// timeout_ms, with the library's own text where it says more: what the
// peer sent (an alert, a record, a message or a certificate that does not
// parse, a protocol version), or that it closed or kept silent.
static void handshake_cause(const mbedtls_ssl_context *ssl, int r, int32_t timeout_ms, char *out, size_t size)
{
    char lib[256];
    tls_strerror(r, lib, sizeof lib);
    // A code is a high-level part (the SSL or X.509 module) plus a
    // low-level one (ASN.1, big numbers ...).
    const int high = r < 0 ? -((-r) & 0xFF80) : r;
    if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE || r == MBEDTLS_ERR_SSL_TIMEOUT) {
        snprintf(out, size, "handshake time-out: not done within %d ms", (int)timeout_ms);
    } else if (r == MBEDTLS_ERR_SSL_CONN_EOF || r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
        snprintf(out, size, "the peer closed the connection during the handshake");
    } else if (r == MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE) {
        const unsigned char *msg = TLS_FIELD(ssl, in_msg);
        if (msg && TLS_FIELD(ssl, in_msgtype) == MBEDTLS_SSL_MSG_ALERT && TLS_FIELD(ssl, in_msglen) >= 2) {
            const char *name = alert_name(msg[1]);
            snprintf(out, size, "alert received: %s (%u)", name ? name : "unknown alert", (unsigned)msg[1]);
        } else {
            snprintf(out, size, "alert received");
        }
    } else if (r == TLS_ERR_PROTOCOL_VERSION) {
        snprintf(out, size, "protocol version: the peer offers no TLS 1.2 (%s)", lib);
    } else if (one_of(r, k_record_errors)) {
        snprintf(out, size, "a record that does not parse, the peer may not speak TLS (%s)", lib);
    } else if (r == TLS_ERR_CERTIFICATE ||
               (high <= MBEDTLS_ERR_X509_FEATURE_UNAVAILABLE && high >= MBEDTLS_ERR_X509_FATAL_ERROR)) {
        snprintf(out, size, "a certificate that does not parse (%s)", lib);
    } else if (one_of(r, k_message_errors)) {
        snprintf(out, size, "a handshake message that does not parse (%s)", lib);
    } else if (one_of(r, k_cipher_errors)) {
        snprintf(out, size, "no cipher suite in common (%s)", lib);
    } else if (r == -1) {
        // The transport callbacks' own failure.
        snprintf(out, size, "the connection failed during the handshake");
    } else {
        snprintf(out, size, "%s", lib);
    }
}

// ---- client handshake ------------------------------------------------------------------------

void *ssl_cli_connect2(ssl_conf *conf, net_conn *nc, const char *cipher, int timeout_ms, int *code)
{
    return ssl_cli_connect3(conf, nc, cipher, timeout_ms, code, nullptr, 0);
}

void *ssl_cli_connect3(ssl_conf *conf, net_conn *nc, const char *cipher, int timeout_ms, int *code, char *cause,
                       size_t size)
{
    if (code)
        *code = SSL_CONNECT_FAILED;
    if (cause && size)
        snprintf(cause, size, "%s", "no TLS session could be set up");
    PL_CHECK(nc != NULL, nullptr);
    if (!conf) {
        libssl_init();
        conf = g_cli_conf;
        if (!conf)
            return nullptr;
    }
    if (cipher && !strcasecmp(cipher, "aes_256_ecb")) {
        LOGD("force_ciphersuite=%d", g_forced_suites[0]);
        mbedtls_ssl_conf_ciphersuites(&conf->conf, g_forced_suites);
    } else {
        mbedtls_ssl_conf_ciphersuites(&conf->conf, mbedtls_ssl_list_ciphersuites());
    }
    auto *ssl = static_cast<mbedtls_ssl_context *>(os_zalloc(sizeof(mbedtls_ssl_context)));
    if (!ssl)
        return nullptr;
    mbedtls_ssl_init(ssl);
    if (mbedtls_ssl_setup(ssl, &conf->conf) != 0) {
        LOGE("mbedtls_ssl_setup failed\n");
        mbedtls_ssl_free(ssl);
        os_free(ssl);
        return nullptr;
    }
    mbedtls_ssl_set_bio(ssl, nc, ssl_bio_send, ssl_bio_recv, nullptr);
    int r;
    {
        // The handshake as a whole within one read time-out, as a transfer:
        // each socket call alone would start its time-out afresh, and a
        // peer dripping its records would hold the connect for hours.
        const transfer_deadline deadline(nc->read_timeout);
        r = mbedtls_ssl_handshake(ssl);
    }
    if (r == 0) {
        net_set_ssl_procs(nc, ssl_recv_proc, ssl_send_proc);
        return ssl;
    }
    if (code)
        *code = r == MBEDTLS_ERR_SSL_CONN_EOF ? SSL_CONNECT_PEER_CLOSED : SSL_CONNECT_FAILED;
    char text[512];
    LOGD("mbedtls_ssl_handshake eno=%d err=[%s]", r, tls_strerror(r, text, sizeof text));
    if (cause && size)
        handshake_cause(ssl, r, nc->read_timeout, cause, size);
    mbedtls_ssl_free(ssl);
    os_free(ssl);
    return nullptr;
}

void *ssl_cli_connect(ssl_conf *conf, net_conn *nc, const char *cipher, int timeout_ms)
{
    return ssl_cli_connect3(conf, nc, cipher, timeout_ms, nullptr, nullptr, 0);
}

int ssl_free(void *session)
{
    auto *ssl = static_cast<mbedtls_ssl_context *>(session);
    if (!ssl)
        return 0;
    mbedtls_ssl_close_notify(ssl);
    mbedtls_ssl_free(ssl);
    os_free(ssl);
    return 0;
}

int ssl_cli_free(void *session)
{
    return ssl_free(session);
}

void my_debug(void *ctx, int level, const char *file, int line, const char *text)
{
    LOGD("%s:%04d: %s", file, line, text);
}

// ---- server side -------------------------------------------------------------------------------

ssl_conf *ssl_srv_conf_new(const char *cert_file, const char *key_file)
{
    PL_CHECK(cert_file != NULL && key_file != NULL, nullptr);
    ssl_conf *c = conf_alloc();
    if (!c)
        return nullptr;
    int r;
    if (conf_setup(c, MBEDTLS_SSL_IS_SERVER, "zvsd_srv") != 0)
        goto fail;
    if (mbedtls_x509_crt_parse_file(&c->cert, cert_file) != 0) {
        LOGE("mbedtls_x509_crt_parse_file %s failed\n", cert_file);
        goto fail;
    }
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    r = mbedtls_pk_parse_keyfile(&c->key, key_file, nullptr, mbedtls_ctr_drbg_random, &c->drbg);
#else
    r = mbedtls_pk_parse_keyfile(&c->key, key_file, nullptr);
#endif
    if (r != 0) {
        LOGE("mbedtls_pk_parse_keyfile %s failed\n", key_file);
        goto fail;
    }
    if (c->cert.next)
        mbedtls_ssl_conf_ca_chain(&c->conf, c->cert.next, nullptr);
    r = mbedtls_ssl_conf_own_cert(&c->conf, &c->cert, &c->key);
    if (r != 0) {
        LOGE("mbedtls_ssl_conf_own_cert returned %d\n", r);
        goto fail;
    }
    return c;
fail:
    conf_release(c);
    return nullptr;
}

int ssl_srv_conf_free(ssl_conf *conf)
{
    conf_release(conf);
    return 0;
}

void *ssl_srv_new(ssl_conf *conf, net_conn *nc)
{
    PL_CHECK(conf != NULL && nc != NULL, nullptr);
    auto *ssl = static_cast<mbedtls_ssl_context *>(os_zalloc(sizeof(mbedtls_ssl_context)));
    if (!ssl)
        return nullptr;
    mbedtls_ssl_init(ssl);
    int r = mbedtls_ssl_setup(ssl, &conf->conf);
    if (r != 0) {
        LOGE("mbedtls_ssl_setup returned %d\n", r);
        goto fail;
    }
    mbedtls_ssl_session_reset(ssl);
    mbedtls_ssl_set_bio(ssl, nc, ssl_bio_send, ssl_bio_recv, nullptr);
    {
        // The socket calls wait at most a time-out each; a silent client
        // is given up once a whole read time-out has passed.
        const uint64_t start = os_mono_ms();
        while ((r = mbedtls_ssl_handshake(ssl)) != 0) {
            if (!want_more(r) ||
                os_mono_ms() - start >= static_cast<uint64_t>(nc->read_timeout > 0 ? nc->read_timeout : 0)) {
                char text[512];
                LOGE("mbedtls_ssl_handshake eno=%d err=[%s]", r, tls_strerror(r, text, sizeof text));
                goto fail;
            }
        }
    }
    LOGD("Proto=[%s] Cipher=[%s]", mbedtls_ssl_get_version(ssl), mbedtls_ssl_get_ciphersuite(ssl));
    net_set_ssl_procs(nc, ssl_recv_proc, ssl_send_proc);
    return ssl;
fail:
    mbedtls_ssl_free(ssl);
    os_free(ssl);
    return nullptr;
}

// ---- own additions ------------------------------------------------------------------------------

int rsa_rand_rng(void *, unsigned char *buf, size_t len)
{
    while (len) {
        uint32_t v = pl_rand32();
        size_t n = len < sizeof v ? len : sizeof v;
        memcpy(buf, &v, n);
        buf += n;
        len -= n;
    }
    return 0;
}

void mbedtls_ssl_ciphersuite_dump(void)
{
    for (const int *id = mbedtls_ssl_list_ciphersuites(); *id; id++) {
        const char *name = mbedtls_ssl_get_ciphersuite_name(*id);
        log2_printf(nullptr, L_DBG, "tag", LOG_SRC, __LINE__, __func__, "[%s]\n", name ? name : "");
    }
}

// The key's length k, or 0 when the capacity or the length is unusable.
static size_t rsa_len_for(mbedtls_rsa_context *rsa, const size_t *olen)
{
    if (!rsa || !olen)
        return 0;
    const size_t k = mbedtls_rsa_get_len(rsa);
    if (k < 11 || k > MBEDTLS_MPI_MAX_SIZE || *olen < k)
        return 0;
    return k;
}

static int pkcs1_encrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen, const unsigned char *in,
                         size_t ilen, bool priv)
{
    const size_t k = rsa_len_for(rsa, olen);
    if (!k || !out || (!in && ilen) || ilen + 11 > k)
        return -1;
    unsigned char block[MBEDTLS_MPI_MAX_SIZE];
    block[0] = 0x00;
    block[1] = priv ? 0x01 : 0x02;
    const size_t pad = k - ilen - 3;
    for (size_t i = 0; i < pad; i++) {
        if (priv) {
            block[2 + i] = 0xFF;
        } else {
            unsigned char b = 0;
            while (b == 0)
                rsa_rand_rng(nullptr, &b, 1);
            block[2 + i] = b;
        }
    }
    block[2 + pad] = 0x00;
    if (ilen)
        memcpy(block + 3 + pad, in, ilen);
    int r = priv ? mbedtls_rsa_private(rsa, rsa_rand_rng, nullptr, block, out) : mbedtls_rsa_public(rsa, block, out);
    mbedtls_platform_zeroize(block, sizeof block);
    if (r != 0)
        return r;
    *olen = k;
    return 0;
}

// The RSA operation reads k bytes: a shorter input is taken as the number
// it stands for, with leading zero bytes, never read past its end.
static int pkcs1_decrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen, const unsigned char *in,
                         size_t ilen, bool priv)
{
    const size_t k = rsa_len_for(rsa, olen);
    if (!k || !out || !in || ilen > k)
        return -1;
    unsigned char input[MBEDTLS_MPI_MAX_SIZE];
    unsigned char block[MBEDTLS_MPI_MAX_SIZE];
    memset(input, 0, k - ilen);
    memcpy(input + (k - ilen), in, ilen);
    int r = priv ? mbedtls_rsa_private(rsa, rsa_rand_rng, nullptr, input, block) : mbedtls_rsa_public(rsa, input, block);
    if (r != 0)
        return r;
    int result = -1;
    size_t i = 2;
    if (block[0] == 0x00 && block[1] == (priv ? 0x02 : 0x01)) {
        if (priv) {
            while (i < k && block[i] != 0x00)
                i++;
        } else {
            while (i < k - 1 && block[i] == 0xFF)
                i++;
        }
        if (i < k && block[i] == 0x00) {
            i++;
            const size_t mlen = k - i;
            if (mlen + 11 <= k) {
                if (mlen)
                    memcpy(out, block + i, mlen);
                *olen = mlen;
                result = 0;
            }
        }
    }
    mbedtls_platform_zeroize(block, sizeof block);
    return result;
}

int rsa_pkcs1_public_encrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen, const unsigned char *in,
                             size_t ilen)
{
    return pkcs1_encrypt(rsa, out, olen, in, ilen, false);
}

int rsa_pkcs1_private_encrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen, const unsigned char *in,
                              size_t ilen)
{
    return pkcs1_encrypt(rsa, out, olen, in, ilen, true);
}

int rsa_pkcs1_public_decrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen, const unsigned char *in,
                             size_t ilen)
{
    return pkcs1_decrypt(rsa, out, olen, in, ilen, false);
}

int rsa_pkcs1_private_decrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen, const unsigned char *in,
                              size_t ilen)
{
    return pkcs1_decrypt(rsa, out, olen, in, ilen, true);
}
