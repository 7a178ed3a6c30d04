// The ISO 9660 reader on images laid out here record by record: names of
// the three kinds, files in several extents, Rock Ridge entries, and the
// broken or hostile records a reader must refuse.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "libvfs/physfs/iso9660.h"

namespace {

constexpr uint32_t kSec = 2048;

void put16(uint8_t *p, uint16_t v)  // both-byte orders
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = uint8_t(v >> (8 * i));
        p[7 - i] = uint8_t(v >> (8 * i));
    }
}

using bytes = std::vector<uint8_t>;

// One directory record.
bytes rec(const bytes &id, uint32_t lba, uint32_t len, uint8_t flags, const bytes &su = {})
{
    const size_t pad = id.size() % 2 == 0 ? 1 : 0;
    bytes r(33 + id.size() + pad + su.size(), 0);
    r[0] = uint8_t(r.size());
    put32(&r[2], lba);
    put32(&r[10], len);
    const uint8_t date[7] = {120, 1, 2, 3, 4, 5, 4};  // 2020-01-02 03:04:05 +01:00
    memcpy(&r[18], date, 7);
    r[25] = flags;
    put16(&r[28], 1);
    r[32] = uint8_t(id.size());
    memcpy(&r[33], id.data(), id.size());
    if (!su.empty())
        memcpy(&r[33 + id.size() + pad], su.data(), su.size());
    return r;
}

bytes name(const std::string &s) { return bytes(s.begin(), s.end()); }
bytes ucs2(const std::u16string &s)
{
    bytes b;
    for (char16_t c : s) {
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c));
    }
    return b;
}

bytes entry(const char *sig, const bytes &data)
{
    bytes e = {uint8_t(sig[0]), uint8_t(sig[1]), uint8_t(4 + data.size()), 1};
    e.insert(e.end(), data.begin(), data.end());
    return e;
}
bytes nm(const std::string &s, uint8_t flags = 0)
{
    bytes d = {flags};
    d.insert(d.end(), s.begin(), s.end());
    return entry("NM", d);
}
bytes px(uint32_t mode)
{
    bytes d(32, 0);
    put32(&d[0], mode);
    return entry("PX", d);
}
bytes with_lba(const char *sig, uint32_t lba)
{
    bytes d(8, 0);
    put32(&d[0], lba);
    return entry(sig, d);
}
bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An image of `sectors` sectors; directories are filled record by record.
struct image {
    bytes img;
    explicit image(uint32_t sectors = 40) : img(size_t(sectors) * kSec, 0) {}
    uint8_t *sec(uint32_t n) { return &img[size_t(n) * kSec]; }
    void descriptor(uint32_t at, uint8_t type, const bytes &root, const char *escape = nullptr)
    {
        uint8_t *d = sec(at);
        d[0] = type;
        memcpy(d + 1, "CD001", 5);
        d[6] = 1;
        put32(d + 80, uint32_t(img.size() / kSec));
        put16(d + 128, kSec);
        if (escape)
            memcpy(d + 88, escape, 3);
        memcpy(d + 156, root.data(), root.size());
    }
    void end(uint32_t at)
    {
        uint8_t *d = sec(at);
        d[0] = 255;
        memcpy(d + 1, "CD001", 5);
        d[6] = 1;
    }
    // Writes the records one after another from sector `at`; a record that
    // would cross a sector starts the next one.
    void dir(uint32_t at, const std::vector<bytes> &recs)
    {
        size_t pos = size_t(at) * kSec;
        for (const bytes &r : recs) {
            if (pos % kSec + r.size() > kSec)
                pos = (pos / kSec + 1) * kSec;
            memcpy(&img[pos], r.data(), r.size());
            pos += r.size();
        }
    }
    void data(uint32_t at, const std::string &s) { memcpy(sec(at), s.data(), s.size()); }
};

const bytes kSelf = {0}, kParent = {1};

int read_mem(void *ctx, uint64_t off, void *buf, size_t len)
{
    auto *b = static_cast<bytes *>(ctx);
    if (off > b->size() || len > b->size() - off)
        return -1;
    memcpy(buf, b->data() + off, len);
    return 0;
}

struct loaded {
    iso_tree t{};
    int r;
    explicit loaded(image &im) { r = iso_tree_load(&t, read_mem, &im.img, im.img.size()); }
    ~loaded() { iso_tree_free(&t); }
    const iso_node *at(const char *path) const
    {
        const int64_t i = iso_tree_find(&t, path);
        return i < 0 ? nullptr : &t.nodes[i];
    }
    std::vector<std::string> kids(const char *path) const
    {
        std::vector<std::string> out;
        const iso_node *d = at(path);
        for (uint32_t k = d ? d->kids : 0; d && k < d->kids + d->nkids; k++)
            out.push_back(iso_node_name(&t, &t.nodes[k]));
        return out;
    }
    std::string read(image &im, const char *path) const
    {
        const iso_node *n = at(path);
        std::string out;
        for (uint64_t off = 0; n && off < n->size;) {
            uint64_t img_off, run;
            if (iso_file_locate(&t, n, off, &img_off, &run) != 0)
                return "<locate failed>";
            out.append(reinterpret_cast<const char *>(&im.img[img_off]), size_t(run));
            off += run;
        }
        return out;
    }
};

using names = std::vector<std::string>;

// Root at sector 20: "A.TXT;1", "SUB" (sector 21, its record at kSub)
// holding "B.;1" and a hidden "DOT.;1"; an associated file is left out.
constexpr size_t kSub = 34 + 34 + 40 + 40;
image plain()
{
    image im;
    im.descriptor(16, 1, rec(kSelf, 20, kSec, 2));
    im.end(17);
    im.dir(20, {rec(kSelf, 20, kSec, 2), rec(kParent, 20, kSec, 2), rec(name("A.TXT;1"), 30, 5, 0),
                rec(name("ASSOC;1"), 30, 5, 4), rec(name("SUB"), 21, kSec, 2)});
    im.dir(21, {rec(kSelf, 21, kSec, 2), rec(kParent, 20, kSec, 2), rec(name("B.;1"), 31, 3, 0),
                rec(name("DOT.;1"), 31, 3, 1), rec(name("X;Y;2"), 31, 3, 0)});
    im.data(30, "hello");
    im.data(31, "bee");
    return im;
}

TEST(Iso9660, PlainNamesAsALinuxMountShowsThem)
{
    image im = plain();
    loaded l(im);
    ASSERT_EQ(l.r, ISO_OK);
    EXPECT_EQ(l.t.names_kind, ISO_NAMES_PLAIN);
    EXPECT_EQ(l.kids(""), (names{"a.txt", "sub"}));
    EXPECT_EQ(l.kids("sub"), (names{"b", "dot", "x.y.2"}));
    EXPECT_EQ(l.read(im, "a.txt"), "hello");
    EXPECT_EQ(l.read(im, "sub/b"), "bee");
    ASSERT_NE(l.at("sub"), nullptr);
    EXPECT_TRUE(l.at("sub")->dir);
    EXPECT_EQ(l.at("/sub//b"), l.at("sub/b"));
    EXPECT_EQ(l.at("sub/b/c"), nullptr);
    EXPECT_EQ(l.at("a.tx"), nullptr);
    EXPECT_EQ(l.at("A.TXT"), nullptr);
    EXPECT_EQ(l.at("a.txt")->mtime, 1577934245 - 3600);
}

TEST(Iso9660, AFileInSeveralExtentsReadsAsOne)
{
    image im;
    im.descriptor(16, 1, rec(kSelf, 20, kSec, 2));
    im.end(17);
    im.dir(20, {rec(kSelf, 20, kSec, 2), rec(kParent, 20, kSec, 2), rec(name("BIG;1"), 30, 4096, 0x80),
                rec(name("BIG;1"), 25, 10, 0x80), rec(name("BIG;1"), 33, 3, 0), rec(name("Z;1"), 33, 3, 0)});
    const std::string a(4096, 'a');
    im.data(30, a);
    im.data(25, "0123456789");
    im.data(33, "end");
    loaded l(im);
    ASSERT_EQ(l.r, ISO_OK);
    const iso_node *big = l.at("big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size, 4109u);
    EXPECT_EQ(l.read(im, "big"), a + "0123456789end");
    uint64_t off, run;
    ASSERT_EQ(iso_file_locate(&l.t, big, 4100, &off, &run), 0);
    EXPECT_EQ(off, 25u * kSec + 4);
    EXPECT_EQ(run, 6u);
    EXPECT_EQ(iso_file_locate(&l.t, big, 4109, &off, &run), -1);
    EXPECT_EQ(l.kids(""), (names{"big", "z"}));
}

TEST(Iso9660, JolietNamesInUtf8)
{
    image im;
    im.descriptor(16, 1, rec(kSelf, 20, kSec, 2));
    im.descriptor(17, 2, rec(kSelf, 22, kSec, 2), "%/E");
    im.end(18);
    im.dir(20, {rec(kSelf, 20, kSec, 2), rec(kParent, 20, kSec, 2), rec(name("PLAIN;1"), 30, 1, 0)});
    im.dir(22, {rec(kSelf, 22, kSec, 2), rec(kParent, 22, kSec, 2),
                rec(ucs2(u"Bl\u00e4nk name.txt;1"), 30, 1, 0), rec(ucs2(u"\U0001F600 smile"), 30, 1, 0),
                rec(ucs2(u"dots..."), 30, 1, 0), rec(ucs2(u"Mixed Case"), 23, kSec, 2)});
    im.dir(23, {rec(kSelf, 23, kSec, 2), rec(kParent, 22, kSec, 2)});
    loaded l(im);
    ASSERT_EQ(l.r, ISO_OK);
    EXPECT_EQ(l.t.names_kind, ISO_NAMES_JOLIET);
    EXPECT_EQ(l.kids(""), (names{"Bl\xc3\xa4nk name.txt", "Mixed Case", "dots", "\xf0\x9f\x98\x80 smile"}));
    EXPECT_TRUE(l.at("Mixed Case")->dir);
    EXPECT_EQ(l.kids("Mixed Case"), names{});
}

// Rock Ridge: names from NM entries (one continued in a continuation area),
// links, devices and relocated directories left out, a child link placing
// a relocated directory where it belongs.
TEST(Iso9660, RockRidgeNamesAndRelocations)
{
    image im;
    const bytes sp = entry("SP", {0xbe, 0xef, 0});
    im.descriptor(16, 1, rec(kSelf, 20, kSec, 2));
    im.end(17);
    bytes ce(24, 0);
    put32(&ce[0], 26);    // block
    put32(&ce[8], 100);   // offset
    put32(&ce[16], 40);   // length
    im.dir(20, {rec(kSelf, 20, kSec, 2, sp), rec(kParent, 20, kSec, 2),
                rec(name("LONG000.TXT;1"), 30, 2, 0, nm("a very ", 1) + entry("CE", ce)),
                rec(name("LINK;1"), 0, 0, 0, nm("link") + entry("SL", {0, 0})),
                rec(name("DEV;1"), 0, 0, 0, nm("dev") + px(0020644)),
                rec(name("FILE;1"), 30, 2, 0, nm("file") + px(0100644)),
                rec(name("PLACE;1"), 0, 0, 0, nm("moved dir") + with_lba("CL", 24)),
                rec(name("RR_MOVED"), 23, kSec, 2, nm("rr_moved"))});
    im.dir(23, {rec(kSelf, 23, kSec, 2), rec(kParent, 20, kSec, 2),
                rec(name("MOVED"), 24, kSec, 2, nm("moved dir") + entry("RE", {}))});
    im.dir(24, {rec(kSelf, 24, kSec, 2), rec(kParent, 23, kSec, 2), rec(name("IN;1"), 31, 2, 0, nm("inside"))});
    const bytes more = nm("long name.txt");
    memcpy(im.sec(26) + 100, more.data(), more.size());
    im.data(30, "ok");
    im.data(31, "in");
    loaded l(im);
    ASSERT_EQ(l.r, ISO_OK);
    EXPECT_EQ(l.t.names_kind, ISO_NAMES_ROCK_RIDGE);
    EXPECT_EQ(l.kids(""), (names{"a very long name.txt", "file", "moved dir", "rr_moved"}));
    EXPECT_EQ(l.kids("rr_moved"), names{});
    EXPECT_EQ(l.read(im, "moved dir/inside"), "in");
    EXPECT_EQ(l.read(im, "a very long name.txt"), "ok");
}

TEST(Iso9660, EqualNamesKeepTheFirst)
{
    image im;
    im.descriptor(16, 1, rec(kSelf, 20, kSec, 2));
    im.end(17);
    im.dir(20, {rec(kSelf, 20, kSec, 2), rec(kParent, 20, kSec, 2), rec(name("SAME;1"), 30, 3, 0),
                rec(name("SAME;2"), 31, 3, 0), rec(name("SAME.;1"), 31, 3, 0)});
    im.data(30, "one");
    im.data(31, "two");
    loaded l(im);
    ASSERT_EQ(l.r, ISO_OK);
    // "SAME;2" keeps its version (only ";1" goes), the others both read "same".
    EXPECT_EQ(l.kids(""), (names{"same", "same.2"}));
    EXPECT_EQ(l.read(im, "same"), "one");
}

// Broken and hostile images: each is refused with the reason (for a
// corrupted one, the check it failed), nothing held.
TEST(Iso9660, BrokenImagesAreRefused)
{
    struct row {
        const char *what;
        int want;
        void (*spoil)(image &);
        const char *why;
    } rows[] = {
        {"no descriptor", ISO_ERR_NOT_ISO, [](image &im) { memset(im.sec(16), 0, kSec); }, nullptr},
        {"no primary descriptor", ISO_ERR_CORRUPT, [](image &im) { im.sec(16)[0] = 2; },
         "no primary volume descriptor"},
        {"block size 0", ISO_ERR_CORRUPT, [](image &im) { put16(im.sec(16) + 128, 0); },
         "the logical block size is not 512, 1024 or 2048"},
        {"record shorter than its header", ISO_ERR_CORRUPT, [](image &im) { im.sec(20)[34 + 34] = 20; },
         "a directory record runs past its sector or its directory"},
        {"record across a sector", ISO_ERR_CORRUPT,
         [](image &im) {
             // Eight long "." records lead to a record that would end in the
             // next sector.
             std::vector<bytes> recs(8, rec(kSelf, 21, kSec, 2, bytes(216, 0)));
             im.dir(21, recs);
             im.sec(21)[2000] = 60;
         },
         "a directory record runs past its sector or its directory"},
        {"name beyond its record", ISO_ERR_CORRUPT, [](image &im) { im.sec(20)[34 + 34 + 32] = 200; },
         "a file identifier runs past its directory record"},
        {"directory beyond the image", ISO_ERR_CORRUPT, [](image &im) { put32(im.sec(20) + kSub + 10, 1000000); },
         "a record lies beyond the end of the image"},
        {"directory that holds itself", ISO_ERR_CORRUPT,
         [](image &im) { im.dir(21, {rec(kSelf, 21, kSec, 2), rec(kParent, 20, kSec, 2), rec(name("UP"), 20, kSec, 2)}); },
         "a directory is reached twice (a loop or a shared extent)"},
        {"directory of 100 MiB", ISO_ERR_TOO_BIG, [](image &im) { put32(im.sec(20) + kSub + 10, 100u << 20); },
         nullptr},
    };
    for (auto &r : rows) {
        image im = plain();
        r.spoil(im);
        loaded l(im);
        EXPECT_EQ(l.r, r.want) << r.what;
        EXPECT_EQ(l.t.nodes, nullptr) << r.what;
        EXPECT_STREQ(l.t.why, r.why) << r.what;
    }
    image tiny(10);
    loaded l(tiny);
    EXPECT_EQ(l.r, ISO_ERR_NOT_ISO);
}

TEST(Iso9660, ChildLinksCannotLoop)
{
    image im;
    im.descriptor(16, 1, rec(kSelf, 20, kSec, 2));
    im.end(17);
    im.dir(20, {rec(kSelf, 20, kSec, 2, entry("SP", {0xbe, 0xef, 0})), rec(kParent, 20, kSec, 2),
                rec(name("LOOP;1"), 0, 0, 0, nm("loop") + with_lba("CL", 20))});
    loaded l(im);
    EXPECT_EQ(l.r, ISO_ERR_CORRUPT);
}

} // namespace
