#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "libbsv/bsv_type.h"
#include "libbsv/value.h"
#include "support/log_capture.h"

namespace {

struct Layout {
    bsv_value_t *v;
    Layout(const char *desc, int endian) : v(bsv_value_init(desc, endian)) {}
    ~Layout()
    {
        if (v)
            bsv_value_exit(v);
    }
};

std::string str(bsv_value_t *v, const std::string &rec, int idx)
{
    const char *s = bsv_value_get_str(v, rec.data(), rec.size(), idx);
    return s ? s : "<null>";
}

TEST(Value, FixedFieldsPackWithoutPaddingAndTextsFollow)
{
    Layout l("a-u8,b-u32,first|second-str", 0);
    ASSERT_NE(l.v, nullptr);
    ASSERT_EQ(bsv_value_get_count(l.v), 4);
    EXPECT_EQ(l.v->val[0].offset, 0);
    EXPECT_EQ(l.v->val[0].size, 1);
    EXPECT_EQ(l.v->val[1].offset, 1);
    EXPECT_EQ(l.v->val[1].size, 4);
    EXPECT_EQ(l.v->val[2].offset, 5);
    EXPECT_EQ(l.v->val[2].type, (uint32_t)VALUE_TYPE_STRING);
    EXPECT_STREQ(bsv_value_get_name(l.v, 3), "second");
    for (std::string first : {std::string(), std::string("x"), std::string(300, 'y')}) {
        std::string rec("\x09\x01\x02\x03\x04", 5);
        rec += first + '\0' + "two" + '\0';
        EXPECT_EQ(bsv_value_get_u8(l.v, rec.data(), rec.size(), 0), 9);
        EXPECT_EQ(bsv_value_get_u32(l.v, rec.data(), rec.size(), 1), 0x04030201u);
        EXPECT_EQ(str(l.v, rec, 2), first);
        EXPECT_EQ(str(l.v, rec, 3), "two");
    }
}

TEST(Value, BadDescriptorsAreRefused)
{
    LogCapture cap;
    EXPECT_EQ(bsv_value_init("a-u8,b-i32", 0), nullptr);
    EXPECT_TRUE(cap.has("type=[i32] error"));
    EXPECT_EQ(bsv_value_init("a-u8,bu32", 0), nullptr);
    EXPECT_TRUE(cap.has("buf=[bu32] info=[a-u8,bu32] error"));
    EXPECT_EQ(bsv_value_init("t-str,a-u8", 0), nullptr);  // a fixed field behind the texts
    EXPECT_EQ(bsv_value_init((std::string(40, 'n') + "-u8").c_str(), 0), nullptr);
    EXPECT_EQ(value_get_info(nullptr, BSV_LOG_DESC), 11);
}

TEST(Value, BigEndianRecordsReadTheSameValues)
{
    Layout le("sec-u64,usec-u32,pid-u32,tid-u32,level-u8,tag|msg-str", 0);
    Layout be("sec-u64,usec-u32,pid-u32,tid-u32,level-u8,tag|msg-str", 1);
    uint8_t a[64] = {}, b[64] = {};
    bsv_put_u64(0, a, 0, 0x55667788, 0x11223344);
    bsv_put_u64(1, b, 0, 0x55667788, 0x11223344);
    bsv_put_u32(0, a, 8, 123456);
    bsv_put_u32(1, b, 8, 123456);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(a[0], 0x88);
    EXPECT_EQ(bsv_value_get_u64(le.v, a, sizeof a, 0), 0x1122334455667788ull);
    EXPECT_EQ(bsv_value_get_u64(be.v, b, sizeof b, 0), 0x1122334455667788ull);
    EXPECT_EQ(bsv_value_get_u32(be.v, b, sizeof b, 1), 123456u);
    EXPECT_EQ(bsv_get_u32(1, 8, b), 123456u);
    EXPECT_EQ(bsv_get_u16(1, "\x01\x02", 0), 0x0102);
    EXPECT_EQ(bsv_get_u16(0, "\x01\x02", 0), 0x0201);
}

TEST(Value, FieldsByName)
{
    Layout l(BSV_LOG_DESC, 0);
    std::string rec(21, '\0');
    rec[20] = 6;
    for (const char *t : {"zvue", "main_1234", "src/x.cpp", "12", "fn", "the message"})
        rec += std::string(t) + '\0';
    bsv_value_res r;
    ASSERT_EQ(bsv_value_get_by_name(l.v, rec.data(), rec.size(), "msg", &r), 0);
    EXPECT_EQ(r.type, (uint32_t)VALUE_TYPE_STRING);
    EXPECT_STREQ(reinterpret_cast<const char *>((uintptr_t)r.value), "the message");
    ASSERT_EQ(bsv_value_get_by_name(l.v, rec.data(), rec.size(), "level", &r), 0);
    EXPECT_EQ(r.value, 6u);
    EXPECT_EQ(bsv_value_get_by_name(l.v, rec.data(), rec.size(), "nope", &r), -1);
}

TEST(Value, ShortAndUnterminatedRecordsAreReadInsideTheirLength)
{
    Layout l(BSV_LOG_DESC, 0);
    std::string full(21, '\x01');
    full += std::string("tag\0name\0file", 13); // the file text is not terminated
    // Every prefix of the record, as a heap block of exactly that size, so
    // that a read past its end is caught by the address sanitizer.
    for (size_t n = 0; n <= full.size(); n++) {
        std::unique_ptr<char[]> rec(new char[n ? n : 1]);
        memcpy(rec.get(), full.data(), n);
        for (int i = 0; i < 11; i++) {
            uint64_t v = 7;
            EXPECT_EQ(bsv_value_get(&v, l.v, rec.get(), n, i), 0);
        }
        EXPECT_EQ(bsv_value_get_u64(l.v, rec.get(), n, 0), n >= 8 ? 0x0101010101010101ull : 0u);
        EXPECT_STREQ(bsv_value_get_str(l.v, rec.get(), n, 5), n >= 25 ? "tag" : "");
        EXPECT_STREQ(bsv_value_get_str(l.v, rec.get(), n, 7), ""); // never terminated
        EXPECT_STREQ(bsv_value_get_str(l.v, rec.get(), n, 10), "");
    }
}

TEST(Value, BadIndexesAndKindsAreChecked)
{
    Layout l(BSV_LOG_DESC, 0);
    LogCapture cap;
    uint64_t v = 5;
    EXPECT_EQ(bsv_value_get(&v, l.v, "", 0, 11), -1);
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(cap.has("idx<ctx->count_idx"));
    EXPECT_EQ(bsv_value_get_u8(l.v, "", 0, 5), 0);
    EXPECT_TRUE(cap.has("ctx->val[idx].type!=VALUE_TYPE_STRING"));
    EXPECT_EQ(bsv_value_get_str(l.v, "", 0, 0), nullptr);
    EXPECT_TRUE(cap.has("ctx->val[idx].type==VALUE_TYPE_STRING"));
    EXPECT_EQ(bsv_value_clear(&v), 0);
}

TEST(ValueDeathTest, ANullLayoutStopsTheProcess)
{
    EXPECT_DEATH(bsv_value_exit(nullptr), "");
}

TEST(BsvType, LayoutsEndiannessAndIds)
{
    for (int type : {1, 2, 3, 5, 6}) {
        bsv_value_t *v = bsv_type_open_value(type);
        ASSERT_NE(v, nullptr) << type;
        EXPECT_EQ(v->endian, type == 2 || type == 6 ? 1 : 0);
        EXPECT_EQ(bsv_value_get_count(v), type == 3 ? 13 : type >= 5 ? 10 : 11);
        bsv_value_exit(v);
    }
    LogCapture cap;
    EXPECT_EQ(bsv_type_open_value(4), nullptr);
    EXPECT_TRUE(cap.has("type=4 error: not found"));
    EXPECT_EQ(bsv_type_get_os_endian(2), 1);
    EXPECT_EQ(bsv_type_get_os_endian(3), 0);
    EXPECT_EQ(bsv_type_get_os_endian(5), 0);
    EXPECT_TRUE(cap.has("type=5 error: not found"));
    EXPECT_EQ(bsv_app_id("zvue"), 7);
    EXPECT_EQ(bsv_app_id("zvuex"), 0);
    EXPECT_EQ(bsv_app_id(""), 0);
    EXPECT_STREQ(bsv_app_name("7"), "zvue");
    EXPECT_STREQ(bsv_os_name("2"), "linux");
    EXPECT_STREQ(bsv_arch_name("21"), "unkown(21)");
    EXPECT_STREQ(bsv_arch_name("25"), "loongarch64");
}

TEST(BsvLv, ItemsStayInsideTheBuffer)
{
    const uint8_t buf[] = {2, 0, 'a', 'b', 1, 0, 'c', 9, 0, 'x'};
    bsv_lv_cursor c{buf, sizeof buf, 0};
    uint16_t n = 0;
    const void *p = bsv_lv_next(&c, &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(memcmp(p, "ab", 2), 0);
    ASSERT_NE(bsv_lv_next(&c, &n), nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(bsv_lv_next(&c, &n), nullptr); // claims 9 bytes, 1 left
    EXPECT_EQ(c.pos, 7u);
}

} // namespace
