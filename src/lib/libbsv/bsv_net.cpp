#include "libbsv/bsv_net.h"

#include <string.h>

#include <atomic>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_type.h"
#include "libpal/hash/crc.h"
#include "libpal/hash/rc4.h"
#include "libpal/os/os_assert.h"
#include "libpal/tframe/app.h"

#define LOG_TAG "bsv"
#define LOG_SRC "src/lib/libbsv/bsv_net"

const uint8_t bsv_net_key[BSV_NET_KEY_SIZE] = {'Z', 'v', 'u', 'e', '-', 'b', 's', 'v',
                                               '-', 'k', 'e', 'y', '-', '0', '1', '!'};

static std::atomic<int> g_scramble{0};
static std::atomic<int> g_app_id{0};

void bsv_net_set_scramble(int on)
{
    g_scramble.store(on ? 1 : 0);
}

int bsv_net_get_scramble(void)
{
    return g_scramble.load();
}

int bsv_net_head(uint8_t *pkt, int type)
{
    PL_CHECK(pkt != NULL, -1);
    pkt[0] = 'b';
    pkt[1] = 's';
    pkt[2] = 'v';
    pkt[3] = (uint8_t)(BSV_NET_F_CRC | (g_scramble.load() ? BSV_NET_F_SCRAMBLE : 0));
    bsv_put_u16(0, pkt, 4, 0);
    bsv_put_u16(0, pkt, 6, (uint16_t)type);
    return 0;
}

void bsv_net_scramble(uint8_t *pkt, int len)
{
    if (!pkt || len <= 4)
        return;
    rc4_ctx rc;
    rc4_setup(&rc, bsv_net_key, sizeof bsv_net_key);
    rc4_crypt(&rc, pkt + 4, pkt + 4, (size_t)len - 4);
}

int bsv_net_finish(uint8_t *pkt, int len)
{
    PL_CHECK(pkt != NULL && len >= BSV_NET_HEAD, -1);
    int flags = pkt[3];
    int be = flags & BSV_NET_F_BE;
    int total = len;
    if (flags & BSV_NET_F_CRC) {
        if (len >= BSV_NET_MAX)
            return -1;
        total = len + 1;
        bsv_put_u16(be, pkt, 4, (uint16_t)total);
        pkt[len] = hash_crc8(pkt + 3, (size_t)len - 3, 0);
    } else {
        if (len > BSV_NET_MAX)
            return -1;
        bsv_put_u16(be, pkt, 4, (uint16_t)total);
    }
    if (flags & BSV_NET_F_SCRAMBLE)
        bsv_net_scramble(pkt, total);
    return total;
}

int bsv_net_session_pack(uint8_t *pkt, int type, const void *rec, int rec_len)
{
    PL_CHECK(pkt != NULL && (rec != NULL || rec_len == 0) && rec_len >= 0, -1);
    if (type == 0)
        type = bsv_log_type();
    // Looked up once the application has named itself, then kept.
    int app = g_app_id.load();
    if (app <= 0) {
        app = bsv_app_id(g_app.app_name);
        g_app_id.store(app);
    }
    bsv_net_head(pkt, BSV_TYPE_SESSION);
    uint8_t *s = pkt + BSV_NET_HEAD;
    bsv_put_u64(0, s, BSV_SES_SID, (uint32_t)g_app.mac_id, (uint32_t)(g_app.mac_id >> 32));
    bsv_put_u64(0, s, BSV_SES_BID, (uint32_t)g_app.boot_time, (uint32_t)(g_app.boot_time >> 32));
    bsv_put_u64(0, s, BSV_SES_STIME, g_app.start_time.sec, 0);
    bsv_put_u32(0, s, BSV_SES_VER, g_app.app_ver_id);
    bsv_put_u16(0, s, BSV_SES_APP, (uint16_t)app);
    s[BSV_SES_OS] = g_app.os_id;
    s[BSV_SES_ARCH] = g_app.arch_id;
    bsv_put_u16(0, s, BSV_SES_TYPE, (uint16_t)type);

    // Host name and record share what is left before the CRC byte; a long
    // record loses the end of its last text (the message), which stays
    // terminated.
    const int room = BSV_NET_MAX - 1 - BSV_NET_SES_HEAD;
    const char *host = g_app.host_name[0] ? g_app.host_name : "none";
    size_t host_len = strnlen(host, sizeof g_app.host_name - 1);
    uint8_t *p = pkt + BSV_NET_SES_HEAD;
    memcpy(p, host, host_len);
    p[host_len] = '\0';
    int used = (int)host_len + 1;
    int take = rec_len <= room - used ? rec_len : room - used;
    if (take > 0) {
        memcpy(p + used, rec, (size_t)take);
        if (take < rec_len)
            p[used + take - 1] = '\0';
    }
    return bsv_net_finish(pkt, BSV_NET_SES_HEAD + used + (take > 0 ? take : 0));
}

int bsv_parse_net_type(uint8_t *pkt, int len)
{
    if (!pkt || len < BSV_NET_MIN) {
        LOGD("len=%d error: len<16 \n", len);
        return -1;
    }
    if (pkt[0] != 'b' || pkt[1] != 's' || pkt[2] != 'v') {
        LOGD("magic 0x%x-0x%x-0x%x error\n", pkt[0], pkt[1], pkt[2]);
        return -1;
    }
    int flags = pkt[3];
    if (flags > 15) {
        LOGD("ver=%d not supportd\n", flags >> 4);
        return -1;
    }
    if (flags & BSV_NET_F_SCRAMBLE)
        bsv_net_scramble(pkt, len);
    if ((flags & BSV_NET_F_CRC) && hash_crc8(pkt + 3, (size_t)len - 4, 0) != pkt[len - 1]) {
        LOGD("crc check failed\n");
        return -1;
    }
    int be = flags & BSV_NET_F_BE;
    int dlen = bsv_get_u16(be, pkt, 4);
    if (dlen != len) {
        LOGD("len=%d dlen=%d endian=%d error: len!=dlen\n", dlen, len, be);
        return -1;
    }
    return bsv_get_u16(be, pkt, 6);
}

int bsv_net_session_parse(const uint8_t *pkt, int len, bsv_value_t *ses, bsv_net_session *out)
{
    PL_CHECK(pkt != NULL && ses != NULL && out != NULL, -1);
    memset(out, 0, sizeof *out);
    int crc = len > 3 && (pkt[3] & BSV_NET_F_CRC) ? 1 : 0;
    int rec_len = len - BSV_NET_HEAD - crc;
    if (rec_len < BSV_SES_HOST + 1)
        return -1;
    const uint8_t *rec = pkt + BSV_NET_HEAD;
    const char *host = static_cast<const char *>(memchr(rec + BSV_SES_HOST, 0, (size_t)rec_len - BSV_SES_HOST));
    if (!host)
        return -1;
    size_t n = (size_t)rec_len;
    out->sid = bsv_value_get_u64(ses, rec, n, 0);
    out->bid = bsv_value_get_u64(ses, rec, n, 1);
    out->stime = bsv_value_get_u64(ses, rec, n, 2);
    out->ver_id = bsv_value_get_u32(ses, rec, n, 3);
    out->app_id = bsv_value_get_u16(ses, rec, n, 4);
    out->os_id = bsv_value_get_u8(ses, rec, n, 5);
    out->arch_id = bsv_value_get_u8(ses, rec, n, 6);
    out->type_id = bsv_value_get_u16(ses, rec, n, 7);
    out->hostname = bsv_value_get_str(ses, rec, n, 8);
    out->data = reinterpret_cast<const uint8_t *>(host) + 1;
    out->data_len = (int)(rec + rec_len - out->data);
    return 0;
}
