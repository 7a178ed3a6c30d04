// The blob codec against the byte layouts written out by hand: the golden
// bodies, the reader's refusals of malformed fields, and the writer's growth
// and failure contract.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/libpal.h"
#include "libzvsd/blobmsg.h"
#include "support/log_capture.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes body(const blob_buf &b)
{
    const uint8_t *p = (const uint8_t *)b.head;
    return bytes(p, p + blob_pad_len(b.head));
}

std::string hex(const bytes &v)
{
    std::string s;
    char t[4];
    for (uint8_t c : v) {
        snprintf(t, sizeof t, "%02x ", c);
        s += t;
    }
    return s;
}

class Blob : public ::testing::Test {
protected:
    void SetUp() override { pl_init(); }
    void TearDown() override { blob_buf_free(&b); }
    blob_buf b{};
};

// "errno" = 0, "errno_str" = "": the reply every command begins with.
const bytes k_errno_reply = {
    0x02, 0x00, 0x00, 0x28,                                           // root, raw 40
    0x86, 0x00, 0x00, 0x10,                                           // int32, raw 16
    0x00, 0x05, 'e', 'r', 'r', 'n', 'o', 0x00,                        //
    0x00, 0x00, 0x00, 0x00,                                           // 0
    0x84, 0x00, 0x00, 0x11,                                           // string, raw 17
    0x00, 0x09, 'e', 'r', 'r', 'n', 'o', '_', 's', 't', 'r', 0x00,    //
    0x00, 0x00, 0x00, 0x00,                                           // "" and 3 pad
};

const bytes k_fd5 = {0x85, 0x00, 0x00, 0x14, 0x00, 0x02, 'f', 'd', 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05};

TEST_F(Blob, GoldenBodies)
{
    ASSERT_EQ(blob_buf_init(&b, 2), 0);
    EXPECT_EQ(hex(body(b)), hex({0x02, 0x00, 0x00, 0x04}));

    ASSERT_EQ(blobmsg_add_u32(&b, "errno", 0), 0);
    ASSERT_EQ(blobmsg_add_string(&b, "errno_str", ""), 0);
    EXPECT_EQ(hex(body(b)), hex(k_errno_reply));

    ASSERT_EQ(blob_buf_init(&b, 2), 0);
    ASSERT_EQ(blobmsg_add_u64(&b, "fd", 5), 0);
    const bytes all = body(b);
    bytes fd(all.begin() + 4, all.end());
    EXPECT_EQ(hex(fd), hex(k_fd5));
}

TEST_F(Blob, ReaderIndexesTheGoldenReply)
{
    const blobmsg_policy pol[] = {{"errno", BLOBMSG_TYPE_INT32}, {"errno_str", BLOBMSG_TYPE_STRING}};
    blob_attr *tb[2];
    ASSERT_EQ(blobmsg_parse(pol, 2, tb, k_errno_reply.data() + 4, k_errno_reply.size() - 4), 0);
    ASSERT_TRUE(tb[0] && tb[1]);
    EXPECT_EQ(blobmsg_get_u32(tb[0]), 0u);
    EXPECT_STREQ(blobmsg_get_string(tb[1]), "");
    EXPECT_EQ(blobmsg_data_len(tb[1]), 1u);
    // Slots point into the data: nothing is copied.
    EXPECT_EQ((const uint8_t *)tb[0], k_errno_reply.data() + 4);
}

TEST_F(Blob, NameHeaderLengths)
{
    EXPECT_EQ(blobmsg_hdrlen(2), 8u);
    EXPECT_EQ(blobmsg_hdrlen(5), 8u);
    EXPECT_EQ(blobmsg_hdrlen(9), 12u);
    EXPECT_EQ(blobmsg_hdrlen(0), 4u);
}

// A sequence of named fields laid out by hand, for the reader cases.
struct seq {
    bytes v;
    seq &field(int type, const std::string &name, const bytes &value, bool extended = true)
    {
        const uint32_t hdr = (uint32_t)(2 + name.size() + 1 + 3) & ~3u;
        const uint32_t raw = 4 + hdr + (uint32_t)value.size();
        put32((extended ? 0x80000000u : 0) | (uint32_t)type << 24 | raw);
        v.push_back((uint8_t)(name.size() >> 8));
        v.push_back((uint8_t)name.size());
        v.insert(v.end(), name.begin(), name.end());
        v.resize(v.size() + hdr - 2 - name.size(), 0);
        v.insert(v.end(), value.begin(), value.end());
        v.resize((v.size() + 3) & ~size_t(3), 0);
        return *this;
    }
    seq &raw(const bytes &b)
    {
        v.insert(v.end(), b.begin(), b.end());
        return *this;
    }
    void put32(uint32_t w)
    {
        for (int s = 24; s >= 0; s -= 8)
            v.push_back((uint8_t)(w >> s));
    }
};

const bytes be32(uint32_t w)
{
    return {(uint8_t)(w >> 24), (uint8_t)(w >> 16), (uint8_t)(w >> 8), (uint8_t)w};
}

TEST_F(Blob, ValueRulesByType)
{
    struct row {
        int type;
        bytes value;
        bool ok;
    } rows[] = {
        {BLOBMSG_TYPE_STRING, {0}, true},          // "" has value length 1
        {BLOBMSG_TYPE_STRING, {}, false},          // no NUL at all
        {BLOBMSG_TYPE_STRING, {'a', 'b'}, false},  // last byte not NUL
        {BLOBMSG_TYPE_BINARY, {}, true},           // binary of length 0
        {BLOBMSG_TYPE_BINARY, {1, 2, 3}, true},
        {BLOBMSG_TYPE_INT32, {0, 0, 1}, false},    // int32 of 3 bytes
        {BLOBMSG_TYPE_INT32, {0, 0, 0, 1}, true},
        {BLOBMSG_TYPE_INT64, {0, 0, 0, 0, 0, 0, 0}, false},
        {BLOBMSG_TYPE_INT16, {0, 1}, true},
        {BLOBMSG_TYPE_INT8, {1}, true},
        {BLOBMSG_TYPE_INT8, {1, 2}, false},
        {9, {1}, false},                           // no type above 8
        {BLOBMSG_TYPE_TABLE, {}, true},
    };
    for (const auto &r : rows) {
        seq s;
        s.field(r.type, "x", r.value);
        EXPECT_EQ(blobmsg_check_attr((const blob_attr *)s.v.data(), true), r.ok)
            << "type " << r.type << " len " << r.value.size();
    }
}

TEST_F(Blob, ParseChoosesByNameAndType)
{
    seq s;
    s.field(BLOBMSG_TYPE_INT32, "a", be32(1))
        .field(BLOBMSG_TYPE_INT32, "a", be32(2))   // the first one keeps the slot
        .field(BLOBMSG_TYPE_STRING, "b", {'x', 0})
        .field(BLOBMSG_TYPE_INT64, "c", {0, 0, 0, 0, 0, 0, 0, 9});
    const blobmsg_policy pol[] = {
        {"a", BLOBMSG_TYPE_INT32},
        {"b", BLOBMSG_TYPE_INT32},  // wrong type: not taken
        {"c", BLOBMSG_TYPE_UNSPEC}, // any type
        {nullptr, 0},
        {"missing", BLOBMSG_TYPE_INT32},
    };
    blob_attr *tb[5];
    ASSERT_EQ(blobmsg_parse(pol, 5, tb, s.v.data(), s.v.size()), 0);
    ASSERT_TRUE(tb[0]);
    EXPECT_EQ(blobmsg_get_u32(tb[0]), 1u);
    EXPECT_EQ(tb[1], nullptr);
    ASSERT_TRUE(tb[2]);
    EXPECT_EQ(blobmsg_get_u64(tb[2]), 9u);
    EXPECT_EQ(tb[3], nullptr);
    EXPECT_EQ(tb[4], nullptr);
    EXPECT_EQ(blobmsg_parse_all(pol, 3, tb, s.v.data(), s.v.size()), -1);
    EXPECT_EQ(blobmsg_parse_all(pol, 1, tb, s.v.data(), s.v.size()), 0);
}

TEST_F(Blob, ParseRefusesMalformedFieldsAndStopsAtTheEnd)
{
    const blobmsg_policy pol[] = {{"", BLOBMSG_TYPE_INT32}, {"n", BLOBMSG_TYPE_INT32}};
    blob_attr *tb[2];
    {   // a field named "" matches the empty row by length, and is refused
        seq s;
        s.field(BLOBMSG_TYPE_INT32, "", be32(1));
        EXPECT_EQ(blobmsg_parse(pol, 2, tb, s.v.data(), s.v.size()), -1);
    }
    {   // the last field claims more than remains: the walk ends before it
        seq s;
        s.field(BLOBMSG_TYPE_INT32, "n", be32(7)).raw(be32(0x86000100)).raw({0, 1, 'n', 0});
        ASSERT_EQ(blobmsg_parse(pol + 1, 1, tb, s.v.data(), s.v.size()), 0);
        ASSERT_TRUE(tb[0]);
        EXPECT_EQ(blobmsg_get_u32(tb[0]), 7u);
    }
    {   // an int32 of 3 bytes matching a row fails the parse
        seq s;
        s.field(BLOBMSG_TYPE_INT32, "n", {0, 0, 1});
        EXPECT_EQ(blobmsg_parse(pol + 1, 1, tb, s.v.data(), s.v.size()), -1);
    }
}

// Raw lengths below 4 wrap the payload length; payloads shorter than their
// name header put the value outside the field. Neither reaches a caller.
TEST_F(Blob, ShortRawLengthsAndNameHeadersAreRefused)
{
    for (uint32_t raw : {0u, 1u, 2u, 3u}) {
        const bytes a = be32(0x86000000u | raw);
        bytes v = a;
        v.resize(8, 0);
        const blob_attr *attr = (const blob_attr *)v.data();
        EXPECT_FALSE(blobmsg_check_attr(attr, false)) << raw;
        if (raw) {
            EXPECT_EQ(blob_pad_len(attr), 4u) << raw;
        }
    }
    // The walk steps over such a header by 4 and finds the field behind it.
    seq s;
    s.raw(be32(0x83000001)).field(BLOBMSG_TYPE_INT32, "n", be32(3));
    const blobmsg_policy pol[] = {{"n", BLOBMSG_TYPE_INT32}};
    blob_attr *tb[1];
    ASSERT_EQ(blobmsg_parse(pol, 1, tb, s.v.data(), s.v.size()), 0);
    ASSERT_TRUE(tb[0]);
    EXPECT_EQ(blobmsg_get_u32(tb[0]), 3u);
    // One whose type a row takes makes the parse fail instead of reading it.
    seq t;
    t.raw(be32(0x86000002)).field(BLOBMSG_TYPE_INT32, "n", be32(3));
    EXPECT_EQ(blobmsg_parse(pol, 1, tb, t.v.data(), t.v.size()), -1);
    // Fewer than 4 bytes left: no header is read from them.
    for (size_t tail = 1; tail < 4; tail++) {
        bytes v = s.v;
        v.resize(v.size() + tail, 0x86);
        ASSERT_EQ(blobmsg_parse(pol, 1, tb, v.data(), v.size()), 0);
        EXPECT_TRUE(tb[0]);
    }
    // A lone header of raw length 4 at the very end: no name length to read.
    bytes lone = be32(0x86000004);
    EXPECT_EQ(blobmsg_parse(pol, 1, tb, lone.data(), lone.size()), -1);

    struct row {
        const char *what;
        bytes field;
    } rows[] = {
        // name length 1 in a payload of 3: the name header needs 4
        {"name header past payload", {0x86, 0, 0, 7, 0, 1, 'n', 0, 0, 0, 0, 0}},
        // name length 2 in a payload of 4: its NUL would sit outside
        {"NUL past payload", {0x86, 0, 0, 8, 0, 2, 'n', 'n', 0, 0, 0, 0}},
        // name length 0x100 in a payload of 8
        {"name longer than payload", {0x86, 0, 0, 12, 1, 0, 'n', 0, 0, 0, 0, 1}},
        // name without its NUL
        {"name without NUL", {0x86, 0, 0, 12, 0, 1, 'n', 'x', 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &r : rows)
        EXPECT_FALSE(blobmsg_check_attr((const blob_attr *)r.field.data(), false)) << r.what;
}

TEST_F(Blob, WriterGrowsInWholeStepsAndKeepsContentOnFailure)
{
    ASSERT_EQ(blob_buf_init(&b, 2), 0);
    EXPECT_EQ(b.buflen, 256);
    std::string big(300, 'x');
    // 4 (root) + 4 + 4 (name header "s") + 301 = 313 (padded 316): one step.
    ASSERT_EQ(blobmsg_add_string(&b, "s", big.c_str()), 0);
    EXPECT_EQ(b.buflen, 512);
    const bytes before = body(b);
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(blobmsg_add_field(&b, BLOBMSG_TYPE_BINARY, "d", big.data(), 300), -1);
        EXPECT_EQ(blobmsg_reserve_field(&b, "d", 1000, nullptr), nullptr);
    }
    EXPECT_EQ(body(b), before);
    // A nested field that cannot be placed leaves the current container as it was.
    ASSERT_EQ(blobmsg_add_field(&b, BLOBMSG_TYPE_BINARY, "fill", big.data(), 512 - 316 - 12), 0);
    ASSERT_EQ(blob_pad_len(b.head), 512u); // full to the last byte
    blob_attr *head = b.head;
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(blob_nest_start(&b, 1), nullptr);
    }
    EXPECT_EQ(b.head, head);
    // init reuses the buffer from its start without shrinking it.
    ASSERT_EQ(blob_buf_init(&b, 2), 0);
    EXPECT_EQ(b.buflen, 512);
    EXPECT_EQ(blob_raw_len(b.head), 4u);
    // Nothing may exceed the 24-bit raw length.
    EXPECT_EQ(blobmsg_reserve_field(&b, "d", 0xFFFFFF, nullptr), nullptr);
    EXPECT_EQ(blob_raw_len(b.head), 4u);
}

TEST_F(Blob, ReservedFieldShrinksToItsData)
{
    ASSERT_EQ(blob_buf_init(&b, 2), 0);
    ASSERT_EQ(blobmsg_add_u32(&b, "len", 10), 0);
    void *data = nullptr;
    blob_attr *f = blobmsg_reserve_field(&b, "data", 100, &data);
    ASSERT_TRUE(f && data);
    memset(data, 0xAB, 100);
    ASSERT_EQ(blobmsg_set_data_len(&b, f, 10), 0);
    EXPECT_EQ(blobmsg_data_len(f), 10u);
    // root 4 + "len" 16 + "data" (4 + 8 + 10 = 22, padded 24)
    EXPECT_EQ(blob_raw_len(b.head), 44u);
    const uint8_t *pad = (const uint8_t *)blobmsg_data(f) + 10;
    EXPECT_EQ(pad[0], 0);
    EXPECT_EQ(pad[1], 0);
    EXPECT_EQ(blobmsg_set_data_len(&b, f, 11), -1);

    const blobmsg_policy pol[] = {{"len", BLOBMSG_TYPE_INT32}, {"data", BLOBMSG_TYPE_BINARY}};
    blob_attr *tb[2];
    ASSERT_EQ(blobmsg_parse_all(pol, 2, tb, blob_data(b.head), blob_len(b.head)), 0);
    EXPECT_EQ(blobmsg_data_len(tb[1]), 10u);
}

TEST_F(Blob, NestedFieldsStringBuffersAndPlainAttributes)
{
    ASSERT_EQ(blob_buf_init(&b, 2), 0);
    void *arr = blobmsg_open_array(&b, "list");
    ASSERT_TRUE(arr);
    ASSERT_EQ(blobmsg_add_u32(&b, nullptr, 1), 0);
    ASSERT_EQ(blobmsg_add_u32(&b, nullptr, 2), 0);
    blobmsg_close_nested(&b, arr);
    void *tbl = blobmsg_open_table(&b, "map");
    ASSERT_TRUE(tbl);
    ASSERT_EQ(blobmsg_add_string(&b, "k", "v"), 0);
    blobmsg_close_nested(&b, tbl);
    ASSERT_EQ(blobmsg_printf(&b, "msg", "%s-%d", "ab", 42), 5);

    const blobmsg_policy pol[] = {{"list", BLOBMSG_TYPE_ARRAY}, {"map", BLOBMSG_TYPE_TABLE}, {"msg", BLOBMSG_TYPE_STRING}};
    blob_attr *tb[3];
    ASSERT_EQ(blobmsg_parse_all(pol, 3, tb, blob_data(b.head), blob_len(b.head)), 0);
    EXPECT_TRUE(blobmsg_check_array(tb[0], BLOBMSG_TYPE_INT32));
    EXPECT_FALSE(blobmsg_check_array(tb[0], BLOBMSG_TYPE_INT64));
    EXPECT_TRUE(blobmsg_check_array(tb[1], BLOBMSG_TYPE_STRING));
    EXPECT_FALSE(blobmsg_check_array(tb[2], BLOBMSG_TYPE_STRING));
    EXPECT_STREQ(blobmsg_get_string(tb[2]), "ab-42");

    const blobmsg_policy apol[] = {{nullptr, BLOBMSG_TYPE_INT32}, {nullptr, BLOBMSG_TYPE_INT32}};
    blob_attr *el[2];
    ASSERT_EQ(blobmsg_parse_array(apol, 2, el, blobmsg_data(tb[0]), blobmsg_data_len(tb[0])), 0);
    ASSERT_TRUE(el[0] && el[1]);
    EXPECT_EQ(blobmsg_get_u32(el[1]), 2u);

    // Plain attributes by id with class and length rules.
    blob_buf p{};
    ASSERT_EQ(blob_buf_init(&p, 0), 0);
    uint32_t v = 7;
    ASSERT_TRUE(blob_put(&p, 1, &v, 4));
    ASSERT_TRUE(blob_put(&p, 2, "hi", 3));
    ASSERT_TRUE(blob_put(&p, 2, "x", 1));   // not a string: refused for id 2
    ASSERT_TRUE(blob_put(&p, 5, &v, 4));    // id beyond the table
    const blob_attr_info info[3] = {{BLOB_ATTR_LAST, 0, 0, nullptr},
                                    {BLOB_ATTR_INT32, 0, 0, nullptr},
                                    {BLOB_ATTR_STRING, 2, 8, nullptr}};
    blob_attr *data[3];
    EXPECT_EQ(blob_parse(p.head, data, info, 3), 2);
    ASSERT_TRUE(data[1] && data[2]);
    EXPECT_STREQ((const char *)blob_data(data[2]), "hi");
    blob_attr *copy = blob_memdup(data[2]);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(blob_attr_equal(copy, data[2]));
    EXPECT_FALSE(blob_attr_equal(copy, data[1]));
    EXPECT_TRUE(blob_attr_equal(nullptr, nullptr));
    EXPECT_FALSE(blob_attr_equal(copy, nullptr));
    os_free(copy);
    blob_buf_free(&p);
}

} // namespace
