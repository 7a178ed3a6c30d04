#include "libpal/string/str_number.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include <math.h>
#include <stdlib.h>

#include <limits>

#include "libpal/comm/err_info.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/str_vector.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_number"

namespace {

constexpr size_t NUM_TEXT_SIZE = 4096;

// Copies and trims the text into buf; false (logged) when nothing is left.
bool load_text(const char *s, char (&buf)[NUM_TEXT_SIZE])
{
    str_safecopy(buf, sizeof buf, s);
    str_trim(buf);
    if (!buf[0]) {
        LOGW("null str [%s]", s);
        return false;
    }
    return true;
}

// Signed decimal reader shared by str_atoi and str_atoll. Digits accumulate
// as a negative number so that the most negative value can be read.
template <typename T>
T read_signed(const char *s)
{
    char buf[NUM_TEXT_SIZE];
    if (!load_text(s, buf))
        return 0;
    const char *p = buf;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    for (const char *q = p; *q; q++) {
        if (!isdigit((unsigned char)*q)) {
            LOGW("illegal char [%s]", buf);
            return 0;
        }
    }
    constexpr T lo = std::numeric_limits<T>::min();
    T acc = 0;
    for (; *p; p++) {
        int d = *p - '0';
        if (acc < lo / 10 || acc * 10 < lo + d) {
            LOGE("overflow [%s]", buf);
            pl_dump_stack();
            return 0;
        }
        acc = acc * 10 - d;
    }
    if (neg)
        return acc;
    if (acc == lo) {
        LOGE("overflow [%s]", buf);
        pl_dump_stack();
        return 0;
    }
    return -acc;
}

// Unsigned decimal or hex reader; `bits` is the width of the result.
uint64_t read_unsigned(const char *s, int hex, unsigned bits)
{
    PL_CHECK_FATAL_TXT(s != NULL, "s!=NULL");
    char buf[NUM_TEXT_SIZE];
    if (!load_text(s, buf))
        return 0;
    for (char *q = buf; *q; q++) {
        if (hex ? !isxdigit((unsigned char)*q) : !isdigit((unsigned char)*q)) {
            LOGW("illegal char [%s]", buf);
            return 0;
        }
        if (hex)
            *q = (char)tolower((unsigned char)*q);
    }
    const uint64_t max = bits == 64 ? UINT64_MAX : (UINT64_C(1) << bits) - 1;
    const char *p = buf;
    while (p[0] == '0' && p[1])
        p++;
    if (hex) {
        size_t width = bits / 4;
        if (strlen(p) > width) {
            // A non-zero digit beyond the type's width: the low digits alone
            // would be a different, smaller number; the type's maximum is the
            // nearest value it can hold.
            LOGE("overlimit [%s]", buf);
            pl_dump_stack();
            return max;
        }
        uint64_t v = 0;
        for (; *p; p++)
            v = (v << 4) | (uint64_t)(isdigit((unsigned char)*p) ? *p - '0' : *p - 'a' + 10);
        return v;
    }
    uint64_t v = 0;
    if (!str_dec_u64(p, &v) || v > max) {
        LOGE("overflow [%s]", buf);
        pl_dump_stack();
        return 0;
    }
    return v;
}

} // namespace

bool str_dec_u64n(const char *p, size_t n, uint64_t *out)
{
    if (n == 0)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        const uint64_t d = (uint64_t)(p[i] - '0');
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

bool str_dec_u64(const char *s, uint64_t *out)
{
    return str_dec_u64n(s, strlen(s), out);
}

int str_atoi(const char *s)
{
    return read_signed<int32_t>(s);
}

int64_t str_atoll(const char *s)
{
    return read_signed<int64_t>(s);
}

uint64_t str_ato64u(const char *s) { return read_unsigned(s, 0, 64); }
uint32_t str_ato32u(const char *s) { return (uint32_t)read_unsigned(s, 0, 32); }
uint16_t str_ato16u(const char *s) { return (uint16_t)read_unsigned(s, 0, 16); }
uint8_t str_ato8u(const char *s) { return (uint8_t)read_unsigned(s, 0, 8); }
uint64_t str_ato64x(const char *s) { return read_unsigned(s, 1, 64); }
uint32_t str_ato32x(const char *s) { return (uint32_t)read_unsigned(s, 1, 32); }
uint16_t str_ato16x(const char *s) { return (uint16_t)read_unsigned(s, 1, 16); }
uint8_t str_ato8x(const char *s) { return (uint8_t)read_unsigned(s, 1, 8); }

int var_int_check(int value, const char *name, int min, int max, int fix)
{
    if (value < min) {
        if (name)
            LOGW("[%s]=%d < min=%d fix=%d", name, value, min, fix);
        return fix;
    }
    if (max != 0 && value > max) {
        if (name)
            LOGW("[%s]=%d > max=%d fix=%d", name, value, max, fix);
        return fix;
    }
    return value;
}

int var_chk_none(void *, const char *)
{
    return 0;
}

// ---- Typed value lists --------------------------------------------------------

namespace {

enum class vtype { u64, x64, u32, x32, i32, str, estr, bad };

vtype type_of(const char *w)
{
    static const struct {
        const char *word;
        vtype t;
    } words[] = {{"u64", vtype::u64}, {"x64", vtype::x64}, {"u32", vtype::u32}, {"x32", vtype::x32},
                 {"int", vtype::i32}, {"str", vtype::str}, {"estr", vtype::estr}};
    for (const auto &w2 : words) {
        if (strcmp(w, w2.word) == 0)
            return w2.t;
    }
    return vtype::bad;
}

int invalid_param(const char *word)
{
    LOGE("invalid param [%s]", word);
    verr_set_errno(VERR_INVALID_PARAMETER);
    return -1;
}

// Stores one value; 0 or -1.
int scan_one(vtype t, const char *word, char *val, int copy, void *dst, bool with_size, size_t vlen)
{
    auto size_ok = [&](size_t want, const char *text) {
        if (with_size && vlen != want) {
            PL_ASSERT_LOG(text);
            pl_dump_stack();
            return false;
        }
        return true;
    };
    switch (t) {
    case vtype::u64:
    case vtype::x64:
        if (!size_ok(sizeof(uint64_t), "vlen==sizeof(uint64_t)"))
            return -1;
        *(uint64_t *)dst = t == vtype::u64 ? str_ato64u(val) : str_ato64x(val);
        return 0;
    case vtype::u32:
    case vtype::x32:
        if (!size_ok(sizeof(uint32_t), "vlen==sizeof(uint32_t)"))
            return -1;
        *(uint32_t *)dst = t == vtype::u32 ? str_ato32u(val) : str_ato32x(val);
        return 0;
    case vtype::i32:
        if (!size_ok(sizeof(int), "vlen==sizeof(int)"))
            return -1;
        *(int *)dst = str_atoi(val);
        return 0;
    case vtype::str:
    case vtype::estr: {
        // Copy mode works on an own copy; "estr" decodes it in place (never
        // longer than the value), so an empty value gives an empty text and
        // only a failed allocation gives none.
        char *s = val;
        if (copy && !(s = os_strdup(val)))
            return -1;
        *(char **)dst = t == vtype::estr ? str_unescape_cstr(s, nullptr) : s;
        return 0;
    }
    case vtype::bad:
        break;
    }
    return invalid_param(word);
}

} // namespace

int str_scanf_sep_val_imp(char *text, int copy, const char *seps, int with_size, const char *types,
                          va_list ap)
{
    PL_CHECK(text != NULL && seps != NULL && types != NULL, -1);
    str_vector vals, tv;
    str_vector_init(&vals, 0);
    str_vector_init(&tv, 0);
    int rc = copy ? str_split(text, seps, &vals) : str_split_inplace(text, seps, &vals);
    if (rc == 0)
        rc = str_split(types, "|", &tv);
    int n = vals.count < tv.count ? vals.count : tv.count;
    for (int i = 0; rc == 0 && i < n; i++) {
        void *dst = va_arg(ap, void *);
        size_t vlen = with_size ? va_arg(ap, size_t) : 0;
        if (!dst) {
            verr_set_errno(VERR_INVALID_PARAMETER);
            rc = -1;
            break;
        }
        rc = scan_one(type_of(tv.items[i]), tv.items[i], vals.items[i], copy, dst, with_size, vlen);
    }
    str_vector_exit(&vals);
    str_vector_exit(&tv);
    return rc == 0 ? n : -1;
}

int str_scanf_sep_val(const char *text, const char *seps, int with_size, const char *types, ...)
{
    va_list ap;
    va_start(ap, types);
    // Copy mode splits the vector's own copy; the text itself is not written.
    int n = str_scanf_sep_val_imp((char *)text, 1, seps, with_size, types, ap);
    va_end(ap);
    return n;
}

int str_scanf_sep_val_inplace(char *text, const char *seps, int with_size, const char *types, ...)
{
    va_list ap;
    va_start(ap, types);
    int n = str_scanf_sep_val_imp(text, 0, seps, with_size, types, ap);
    va_end(ap);
    return n;
}

int str_sprintf_sep_val_imp(char *out, size_t size, const char *sep, const char *types, va_list ap)
{
    PL_CHECK(out != NULL && size > 0 && sep != NULL && types != NULL, -1);
    str_vector tv;
    str_vector_init(&tv, 0);
    str_buf *b = str_buf_new();
    int rc = b && str_split(types, "|", &tv) == 0 ? 0 : -1;
    int n = 0;
    for (int i = 0; rc == 0 && i < tv.count; i++) {
        int r;
        switch (type_of(tv.items[i])) {
        case vtype::u64: r = str_buf_printf(b, "%llu%s", va_arg(ap, unsigned long long), sep); break;
        case vtype::x64: r = str_buf_printf(b, "%llx%s", va_arg(ap, unsigned long long), sep); break;
        case vtype::u32: r = str_buf_printf(b, "%u%s", va_arg(ap, unsigned), sep); break;
        case vtype::x32: r = str_buf_printf(b, "%x%s", va_arg(ap, unsigned), sep); break;
        case vtype::i32: r = str_buf_printf(b, "%d%s", va_arg(ap, int), sep); break;
        case vtype::str: {
            const char *s = va_arg(ap, const char *);
            r = str_buf_printf(b, "%s%s", s ? s : "", sep);
            break;
        }
        default: r = invalid_param(tv.items[i]); break;
        }
        if (r < 0)
            rc = -1;
        else
            n++;
    }
    if (rc == 0 && b->len) {
        str_del_suffix(b->data, sep);
        b->len = strlen(b->data);
    }
    // The row is stored only when the whole of it fits: a cut row would look
    // like one with fewer values.
    if (rc == 0 && b->len + 1 > size) {
        LOGE("need_size=%d buf_size=%u\n", (int)(b->len + 1), (unsigned)size);
        pl_dump_stack();
        rc = -1;
    }
    if (rc == 0)
        memcpy(out, b->data, b->len + 1);
    str_buf_free(b);
    str_vector_exit(&tv);
    return rc == 0 ? n : -1;
}

int str_sprintf_sep_val(char *out, size_t size, const char *sep, const char *types, ...)
{
    va_list ap;
    va_start(ap, types);
    int n = str_sprintf_sep_val_imp(out, size, sep, types, ap);
    va_end(ap);
    return n;
}

// ---- C-literal numbers ----------------------------------------------------------

namespace {

constexpr size_t NUM_LITERAL_SIZE = 8192; // working copy of the text
constexpr size_t NUM_DIGITS_SIZE = 1024;  // one run of digits

int digit_value(char c)
{
    return hex_chr_val_tab((unsigned char)c);
}

struct literal_reader {
    const char *text; // trimmed copy, for the messages
    bool log;

    bool fail(const char *fmt)
    {
        if (log) {
            log2_printf(nullptr, L_ERR, LOG_TAG, LOG_SRC, __LINE__, "str_parse_all_number_imp", fmt, text);
            pl_dump_stack();
        }
        return false;
    }

    // Collects the digit run at *pp into digits (bounded); 'e'/'E' end a
    // decimal run, where they begin an exponent.
    bool run(const char **pp, int base, char (&digits)[NUM_DIGITS_SIZE], size_t *n)
    {
        const char *p = *pp;
        size_t k = 0;
        for (; digit_value(*p) >= 0; p++) {
            if (base != 16 && (*p == 'e' || *p == 'E'))
                break;
            if (k + 1 >= sizeof digits)
                return fail("[%s] number too long\n");
            digits[k++] = *p;
        }
        digits[k] = '\0';
        *n = k;
        *pp = p;
        return true;
    }

    // Exponent digits behind 'e' or 'p' (with an optional sign).
    bool exponent(const char **pp, long *exp)
    {
        const char *p = *pp;
        bool neg = false;
        if (*p == '+' || *p == '-')
            neg = *p++ == '-';
        if (!(*p >= '0' && *p <= '9'))
            return fail("[%s] exponent digits\n");
        long e = 0;
        for (; *p >= '0' && *p <= '9'; p++) {
            if (e < 100000)
                e = e * 10 + (*p - '0'); // far beyond any double's range already
        }
        *exp = neg ? -e : e;
        *pp = p;
        return true;
    }
};

value2 *number_failed(value2 *out)
{
    out->type = VALUE2_U64;
    out->v.u64 = 0;
    return out;
}

} // namespace

value2 *str_parse_all_number_imp(value2 *out, const char *text, int base, int log)
{
    PL_CHECK(out != NULL, out);
    if (!text)
        return number_failed(out);
    char buf[NUM_LITERAL_SIZE];
    if (strlen(text) >= sizeof buf) {
        if (log) {
            LOGE("[%.64s] number too long\n", text);
            pl_dump_stack();
        }
        return number_failed(out);
    }
    memcpy(buf, text, strlen(text) + 1);
    str_trim(buf);
    literal_reader rd{buf, log != 0};

    const char *p = buf;
    if (base == 0) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
            base = 16;
        else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B'))
            base = 2;
        else
            base = 10; // a leading '0' makes an integer octal below, not a float
    }
    const bool neg = *p == '-';
    if (neg)
        p++;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        base = 2;
        p += 2;
    }

    const char *start = p;
    char digits[NUM_DIGITS_SIZE];
    size_t nd = 0;
    if (!rd.run(&p, base, digits, &nd))
        return number_failed(out);

    // Floating point.
    if (base == 10 && (*p == '.' || *p == 'e' || *p == 'E')) {
        for (size_t i = 0; i < nd; i++) {
            if (digit_value(digits[i]) >= 10)
                return rd.fail("[%s] invalid digit\n"), number_failed(out);
        }
        const char *q = p;
        size_t frac = 0;
        if (*q == '.')
            while (*++q >= '0' && *q <= '9')
                frac++;
        if (nd + frac == 0) // "." or "e5": no mantissa digit at all
            return rd.fail("[%s] invalid digit\n"), number_failed(out);
        long exp = 0;
        if ((*q == 'e' || *q == 'E') && (++q, !rd.exponent(&q, &exp)))
            return number_failed(out);
        out->type = VALUE2_DOUBLE;
        out->v.d = strtod(start, nullptr);
    } else if ((base == 16 || base == 2) && (*p == '.' || *p == 'p' || *p == 'P')) {
        const int bits = base == 16 ? 4 : 1;
        double mant = 0;
        for (size_t i = 0; i < nd; i++) {
            int d = digit_value(digits[i]);
            if (d >= base)
                return rd.fail("[%s] invalid digit\n"), number_failed(out);
            mant = mant * base + d;
        }
        long frac_bits = 0;
        if (*p == '.') {
            for (p++; digit_value(*p) >= 0 && (base == 16 || (*p != 'p' && *p != 'P')); p++) {
                int d = digit_value(*p);
                if (d >= base)
                    return rd.fail("[%s] invalid digit\n"), number_failed(out);
                mant = mant * base + d;
                frac_bits += bits;
            }
            if (*p != 'p' && *p != 'P')
                return rd.fail("[%s] exponent\n"), number_failed(out);
        }
        p++;
        long exp = 0;
        if (!rd.exponent(&p, &exp))
            return number_failed(out);
        out->type = VALUE2_DOUBLE;
        out->v.d = ldexp(mant, (int)(exp - frac_bits));
    } else {
        // Integers: a decimal run with a leading zero is octal.
        if (nd == 0)
            return rd.fail("[%s] invalid digit\n"), number_failed(out);
        if (base == 10 && digits[0] == '0' && nd > 1)
            base = 8;
        uint64_t v = 0;
        for (size_t i = 0; i < nd; i++) {
            int d = digit_value(digits[i]);
            if (d >= base)
                return rd.fail("[%s] invalid digit\n"), number_failed(out);
            // A value beyond 64 bits is refused, not wrapped.
            if (v > (UINT64_MAX - (uint64_t)d) / (uint64_t)base)
                return rd.fail("[%s] integer constant overflow\n"), number_failed(out);
            v = v * (uint64_t)base + (uint64_t)d;
        }
        uint32_t type = v < 0x80000000u ? VALUE2_I32
                        : v <= UINT32_MAX ? VALUE2_U32
                        : v <= (uint64_t)INT64_MAX ? VALUE2_I64
                                                   : VALUE2_U64;
        int nu = 0, nl = 0;
        for (;; p++) {
            if (*p == 'u' || *p == 'U') {
                if (++nu > 1)
                    return rd.fail("[%s] invalid suffix\n"), number_failed(out);
                if (type == VALUE2_I32 || type == VALUE2_I64)
                    type += 2;
            } else if (*p == 'l' || *p == 'L') {
                if (++nl > 2)
                    return rd.fail("[%s] invalid suffix\n"), number_failed(out);
                if (nl == 2 && (type == VALUE2_I32 || type == VALUE2_U32))
                    type += 4;
            } else {
                break; // other characters end the number
            }
        }
        out->type = type;
        out->v.u64 = v;
        if (neg) {
            // A negative value is signed whatever its magnitude's type: the
            // smallest signed type that holds it, or an overflow.
            if (v <= 0x80000000u && (type == VALUE2_I32 || type == VALUE2_U32)) {
                out->type = VALUE2_I32;
                out->v.u64 = 0;
                out->v.i32 = (int32_t)(0u - (uint32_t)v);
            } else if (v <= (uint64_t)INT64_MAX + 1) {
                out->type = VALUE2_I64;
                out->v.i64 = (int64_t)(0 - v);
            } else {
                if (log) {
                    LOGE("overflow [%s]", buf);
                    pl_dump_stack();
                }
                return number_failed(out);
            }
            return out;
        }
        return out;
    }
    if (neg)
        value2_minus(out);
    return out;
}

uint64_t str_parse_number_u64(const char *text)
{
    value2 v;
    return value2_get_u64(str_parse_all_number_imp(&v, text, 10, 0));
}

int64_t str_parse_number_i64(const char *text)
{
    value2 v;
    return value2_get_i64(str_parse_all_number_imp(&v, text, 10, 0));
}

double str_parse_number_double(const char *text)
{
    value2 v;
    return value2_get_double(str_parse_all_number_imp(&v, text, 10, 0));
}

uint64_t str_parse_hex_u64(const char *text)
{
    value2 v;
    return value2_get_u64(str_parse_all_number_imp(&v, text, 16, 0));
}
