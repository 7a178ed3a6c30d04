#include "libbsv/bsv_type.h"

#include <stdlib.h>
#include <string.h>

#include "libpal/os/os_assert.h"

#define LOG_TAG "bsv"
#define LOG_SRC "src/lib/libbsv/bsv_type"

const code_table_t bsv_app_table[] = {
    {1, "zvsd"},     {2, "zvbd"}, {3, "zvdk"}, {4, "zvdk-gui"}, {5, "zvdk-mnt"},  {6, "zvdk-setup"},
    {7, "zvue"},     {8, "zvai"}, {9, "zvvl"}, {10, "zvpplug"}, {11, "zvdd"},
};
const size_t bsv_app_rows = sizeof bsv_app_table / sizeof bsv_app_table[0];

const code_table_t bsv_os_table[] = {
    {1, "windows"}, {2, "linux"}, {3, "macosx"}, {4, "iphone"}, {5, "freebsd"},
};
const size_t bsv_os_rows = sizeof bsv_os_table / sizeof bsv_os_table[0];

const code_table_t bsv_arch_table[] = {
    {1, "x86"},      {2, "x64"},          {10, "arm64"},       {12, "armv4tl"},
    {20, "mips"},    {24, "loongarch32"}, {25, "loongarch64"},
};
const size_t bsv_arch_rows = sizeof bsv_arch_table / sizeof bsv_arch_table[0];

namespace {

struct TypeRow {
    int type;
    const char *desc;
    int endian;
};
constexpr TypeRow k_types[] = {
    {BSV_TYPE_LOG, BSV_LOG_DESC, 0},         {BSV_TYPE_LOG_BE, BSV_LOG_DESC, 1},
    {BSV_TYPE_LOG3, BSV_LOG3_DESC, 0},       {BSV_TYPE_SESSION, BSV_SESSION_DESC, 0},
    {BSV_TYPE_SESSION_BE, BSV_SESSION_DESC, 1},
};

const char *id_name(const char *id, const code_table_t *table, size_t rows)
{
    int n = id ? (int)strtol(id, nullptr, 10) : 0;
    return code_to_str(n, table, rows);
}

} // namespace

bsv_value_t *bsv_type_open_value(int type)
{
    for (const TypeRow &t : k_types)
        if (t.type == type)
            return bsv_value_init(t.desc, t.endian);
    LOGE("type=%d error: not found\n", type);
    return nullptr;
}

int bsv_type_get_os_endian(int type)
{
    switch (type) {
    case BSV_TYPE_LOG:
    case BSV_TYPE_LOG3:
        return 0;
    case BSV_TYPE_LOG_BE:
        return 1;
    default:
        LOGE("type=%d error: not found\n", type);
        return 0;
    }
}

int bsv_app_id(const char *name)
{
    if (!name || !*name)
        return 0;
    int id = str_to_code(name, bsv_app_table, bsv_app_rows);
    return id < 0 ? 0 : id;
}

const char *bsv_app_name(const char *id)
{
    return id_name(id, bsv_app_table, bsv_app_rows);
}

const char *bsv_os_name(const char *id)
{
    return id_name(id, bsv_os_table, bsv_os_rows);
}

const char *bsv_arch_name(const char *id)
{
    return id_name(id, bsv_arch_table, bsv_arch_rows);
}

// Byte composition keeps these independent of the machine's own order.
static uint64_t load(int flag, const void *buf, size_t off, int n)
{
    auto *p = static_cast<const uint8_t *>(buf) + off;
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v |= (uint64_t)p[flag ? n - 1 - i : i] << (8 * i);
    return v;
}

static void store(int flag, void *buf, size_t off, int n, uint64_t v)
{
    auto *p = static_cast<uint8_t *>(buf) + off;
    for (int i = 0; i < n; i++)
        p[flag ? n - 1 - i : i] = (uint8_t)(v >> (8 * i));
}

uint16_t bsv_get_u16(int flag, const void *buf, size_t off)
{
    return (uint16_t)load(flag, buf, off, 2);
}

uint32_t bsv_get_u32(int flag, size_t off, const void *buf)
{
    return (uint32_t)load(flag, buf, off, 4);
}

uint64_t bsv_get_u64(int flag, const void *buf, size_t off)
{
    return load(flag, buf, off, 8);
}

void bsv_put_u16(int flag, void *buf, size_t off, uint16_t v)
{
    store(flag == 1, buf, off, 2, v);
}

void bsv_put_u32(int flag, void *buf, size_t off, uint32_t v)
{
    store(flag == 1, buf, off, 4, v);
}

void bsv_put_u64(int flag, void *buf, size_t off, uint32_t low, uint32_t high)
{
    store(flag == 1, buf, off, 8, (uint64_t)high << 32 | low);
}
