#include "libpal/value/value.h"

#include "libpal/os/os_assert.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/value/value2"

static void bad_type(const value2 *val)
{
    LOGE("unsupport type=%d\n", (int)val->type);
    pl_dump_stack();
}

// The integer a VALUE2_INT or VALUE2_INT_PTR value refers to, or NULL.
static int *int_slot(value2 *val)
{
    if (val->type == VALUE2_INT)
        return &val->v.i32;
    if (val->type == VALUE2_INT_PTR)
        return val->v.pint;
    return nullptr;
}

int value2_set_str(value2 *val, const char *text)
{
    PL_CHECK(val != NULL && text != NULL, -1);
    int *slot = int_slot(val);
    if (!slot) {
        LOGE("unsupport type=%d\n", (int)val->type);
        return -1;
    }
    *slot = str_atoi(text);
    return 0;
}

int value2_get_str(const value2 *val, char *buf, size_t size)
{
    PL_CHECK(val != NULL && buf != NULL && size > 0, -1);
    const int *slot = int_slot(const_cast<value2 *>(val));
    if (!slot) {
        LOGE("unsupport type=%d\n", (int)val->type);
        return -1;
    }
    str_sprintf_s(buf, size, "%d", *slot);
    return 0;
}

uint64_t value2_get_u64(const value2 *val)
{
    switch (val->type) {
    case VALUE2_I32: return (uint64_t)(int64_t)val->v.i32;
    case VALUE2_U32: return val->v.u32;
    case VALUE2_I64:
    case VALUE2_U64: return val->v.u64;
    case VALUE2_DOUBLE: return (uint64_t)(int64_t)val->v.d;
    default: bad_type(val); return UINT64_MAX;
    }
}

int64_t value2_get_i64(const value2 *val)
{
    switch (val->type) {
    case VALUE2_I32: return val->v.i32;
    case VALUE2_U32: return val->v.u32;
    case VALUE2_I64:
    case VALUE2_U64: return val->v.i64;
    case VALUE2_DOUBLE: return (int64_t)val->v.d;
    default: bad_type(val); return -1;
    }
}

double value2_get_double(const value2 *val)
{
    switch (val->type) {
    case VALUE2_I32: return val->v.i32;
    case VALUE2_U32: return val->v.u32;
    case VALUE2_I64: return (double)val->v.i64;
    case VALUE2_U64: return (double)val->v.u64;
    case VALUE2_DOUBLE: return val->v.d;
    default: bad_type(val); return -1.0;
    }
}

int value2_minus(value2 *val)
{
    switch (val->type) {
    case VALUE2_I32: {
        int32_t x = val->v.i32;
        val->v.u64 = 0;
        val->v.u32 = 0u - (uint32_t)x;
        return x < 0 ? -2 : 0;
    }
    case VALUE2_U32: {
        uint32_t x = val->v.u32;
        val->v.u64 = 0;
        val->v.u32 = 0u - x;
        return 0;
    }
    case VALUE2_I64: {
        int64_t x = val->v.i64;
        val->v.u64 = 0 - (uint64_t)x;
        return x < 0 ? -2 : 0;
    }
    case VALUE2_U64:
        val->v.u64 = 0 - val->v.u64;
        return 0;
    case VALUE2_DOUBLE: {
        double x = val->v.d;
        val->v.d = -x;
        return x < 0 ? -2 : 0;
    }
    default:
        bad_type(val);
        return -1;
    }
}
