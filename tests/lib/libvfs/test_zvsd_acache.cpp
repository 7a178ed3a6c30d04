// The remote-volume driver's attribute cache on its own, on a clock of the
// test's: freshness, keys, what a change drops, records it must not keep,
// "no data" answers, its bound, and allocation failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "libvfs/zvsd/zvsd_acache.h"
#include "support/log_capture.h"

namespace {

uint64_t g_now = 0;
uint64_t fake_now() { return g_now; }

// A record of that size (the one the cache is handed; it keeps a copy).
const pl_stat_rec *rec(uint64_t size, uint32_t mode = S_IFREG | 0644, uint64_t nlink = 1)
{
    static pl_stat_rec st;
    st = {};
    st.kind = S_ISDIR(mode) ? 1 : 2;
    st.mode = mode;
    st.size = size;
    st.nlink = nlink;
    return &st;
}

class Acache : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 5000;
        zvsd_acache_set_clock(fake_now);
        c = zvsd_acache_new();
        ASSERT_NE(c, nullptr);
    }
    void TearDown() override
    {
        zvsd_acache_free(c);
        zvsd_acache_set_clock(nullptr);
    }
    // The size held for path, -1 when nothing fresh is held.
    int64_t size_of(const char *path)
    {
        pl_stat_rec st;
        return zvsd_acache_get(c, path, &st) ? static_cast<int64_t>(st.size) : -1;
    }
    zvsd_acache *c = nullptr;
};

TEST_F(Acache, AnAnswerIsFreshForLessThanASecondAfterItArrived)
{
    zvsd_acache_put(c, "/f", rec(7), g_now - 200);  // asked for 200 ms ago
    EXPECT_EQ(size_of("/f"), 7);
    g_now += 799;
    EXPECT_EQ(size_of("/f"), 7);
    g_now += 1;
    EXPECT_EQ(size_of("/f"), -1) << "1000 ms after it arrived";
    // A time ahead of the clock is no fresher than any other.
    zvsd_acache_put(c, "/g", rec(1), g_now + 10);
    EXPECT_EQ(size_of("/g"), -1);
}

TEST_F(Acache, ListingEntriesAreKeyedUnderTheirDirectory)
{
    zvsd_acache_put_entry(c, "/", "top", rec(1), g_now);
    zvsd_acache_put_entry(c, "/d/e", "f", rec(2), g_now);
    EXPECT_EQ(size_of("/top"), 1);
    EXPECT_EQ(size_of("/d/e/f"), 2);
    // Names a sound listing never holds, and directories that are no key.
    const char *bad[][2] = {{"/d", "."}, {"/d", ".."}, {"/d", "a/b"}, {"/d", ""}, {"d", "x"}, {"/d/", "x"}};
    for (const auto &b : bad)
        zvsd_acache_put_entry(c, b[0], b[1], rec(3), g_now);
    EXPECT_EQ(zvsd_acache_count(c), 2u);
}

// Only the form the file system names paths in is a key: any other names
// a file the cache could not drop on a change, so a change through one
// drops everything.
TEST_F(Acache, OnlyFileSystemPathsAreKeys)
{
    const char *good[] = {"/", "/a", "/a/b", "/.hidden", "/a/...", "/a b/c\\d"};
    const char *bad[] = {"", "a", "a/b", "/a/", "//a", "/a//b", "/./a", "/a/.", "/a/../b", "/..", nullptr};
    for (const char *p : good)
        EXPECT_TRUE(zvsd_acache_key_ok(p)) << p;
    for (const char *p : bad) {
        EXPECT_FALSE(zvsd_acache_key_ok(p)) << (p ? p : "(null)");
        zvsd_acache_put(c, p, rec(1), g_now);
        EXPECT_EQ(zvsd_acache_count(c), 0u) << (p ? p : "(null)");
    }
    zvsd_acache_put(c, "/a", rec(1), g_now);
    zvsd_acache_drop(c, "a");
    EXPECT_EQ(size_of("/a"), -1);
    zvsd_acache_put(c, "/a", rec(1), g_now);
    zvsd_acache_drop_tree(c, "/x/../a");
    EXPECT_EQ(size_of("/a"), -1);
}

TEST_F(Acache, AChangeDropsTheNameAndItsDirectory)
{
    for (const char *p : {"/", "/d", "/d/f", "/d/g", "/d/f/x", "/e"})
        zvsd_acache_put(c, p, rec(1), g_now);
    zvsd_acache_drop(c, "/d/f");
    EXPECT_EQ(size_of("/d/f"), -1);
    EXPECT_EQ(size_of("/d"), -1);
    for (const char *p : {"/", "/d/g", "/d/f/x", "/e"})
        EXPECT_EQ(size_of(p), 1) << p;
    zvsd_acache_drop(c, "/e");
    EXPECT_EQ(size_of("/"), -1) << "the root is the directory of /e";
    // A name put again after its drop is answered again.
    zvsd_acache_put(c, "/d/f", rec(9), g_now);
    EXPECT_EQ(size_of("/d/f"), 9);
}

TEST_F(Acache, AMovedDirectoryTakesEverythingBelowIt)
{
    for (const char *p : {"/", "/a", "/a/b", "/a/b/c", "/a/bc", "/ab", "/x"})
        zvsd_acache_put(c, p, rec(1), g_now);
    zvsd_acache_put_no_data(c, "/a/b/c", "user.x", g_now);
    zvsd_acache_drop_tree(c, "/a/b");
    for (const char *p : {"/a/b", "/a", "/a/b/c"})
        EXPECT_EQ(size_of(p), -1) << p;
    EXPECT_FALSE(zvsd_acache_no_data(c, "/a/b/c", "user.x"));
    for (const char *p : {"/", "/a/bc", "/ab", "/x"})
        EXPECT_EQ(size_of(p), 1) << p;
    zvsd_acache_drop_tree(c, "/");
    EXPECT_EQ(zvsd_acache_count(c), 0u);
}

// A change through one name of a file with several would leave the others
// stale: such records are not kept (directories count their entries).
TEST_F(Acache, RecordsOfFilesWithSeveralNamesAreNotKept)
{
    zvsd_acache_put(c, "/f", rec(1), g_now);
    zvsd_acache_put(c, "/f", rec(2, S_IFREG | 0644, 2), g_now);
    EXPECT_EQ(size_of("/f"), -1) << "the newer answer says two names: the older record goes";
    zvsd_acache_put_entry(c, "/", "g", rec(3, S_IFREG | 0644, 3), g_now);
    EXPECT_EQ(size_of("/g"), -1);
    zvsd_acache_put(c, "/d", rec(4096, S_IFDIR | 0755, 5), g_now);
    EXPECT_EQ(size_of("/d"), 4096);
}

TEST_F(Acache, AnOlderAnswerDoesNotReplaceANewerOne)
{
    zvsd_acache_put(c, "/f", rec(2), g_now - 10);
    zvsd_acache_put_entry(c, "/", "f", rec(1), g_now - 50);  // a listing block asked for before
    EXPECT_EQ(size_of("/f"), 2);
    zvsd_acache_put(c, "/f", rec(3), g_now);
    EXPECT_EQ(size_of("/f"), 3);
}

TEST_F(Acache, NoDataAnswersByNameUnderTheSameRules)
{
    zvsd_acache_put_no_data(c, "/f", "security.selinux", g_now);
    EXPECT_TRUE(zvsd_acache_no_data(c, "/f", "security.selinux"));
    EXPECT_FALSE(zvsd_acache_no_data(c, "/f", "system.posix_acl_access"));
    EXPECT_FALSE(zvsd_acache_no_data(c, "/g", "security.selinux"));
    EXPECT_EQ(size_of("/f"), -1) << "no stat record came with it";
    // Two answers held together count from the earlier one.
    g_now += 600;
    zvsd_acache_put_no_data(c, "/f", "system.posix_acl_access", g_now);
    g_now += 400;
    EXPECT_FALSE(zvsd_acache_no_data(c, "/f", "security.selinux"));
    EXPECT_FALSE(zvsd_acache_no_data(c, "/f", "system.posix_acl_access"));
    // A stat record and an answer on one name, dropped together.
    zvsd_acache_put(c, "/f", rec(5), g_now);
    zvsd_acache_put_no_data(c, "/f", "user.a", g_now);
    EXPECT_EQ(size_of("/f"), 5);
    zvsd_acache_drop(c, "/f");
    EXPECT_EQ(size_of("/f"), -1);
    EXPECT_FALSE(zvsd_acache_no_data(c, "/f", "user.a"));
}

TEST_F(Acache, OnlyAFewAttributeNamesAreRemembered)
{
    std::string names[20];
    for (int i = 0; i < 20; i++) {
        names[i] = "user.n" + std::to_string(i);
        zvsd_acache_put_no_data(c, "/f", names[i].c_str(), g_now);
    }
    int held = 0;
    for (const auto &n : names)
        held += zvsd_acache_no_data(c, "/f", n.c_str());
    EXPECT_EQ(held, ZVSD_ACACHE_NAMES - 4) << "the four names probed on every file are remembered from the start";
    EXPECT_TRUE(zvsd_acache_no_data(c, "/f", names[0].c_str()));
    EXPECT_FALSE(zvsd_acache_no_data(c, "/f", names[19].c_str()));
    const std::string long_name(300, 'x');
    zvsd_acache_put_no_data(c, "/g", long_name.c_str(), g_now);
    EXPECT_FALSE(zvsd_acache_no_data(c, "/g", long_name.c_str()));
}

// A listxattr answer tells which remembered names a file lacks ("no data")
// and which it has, under the same freshness and dropping rules; the name
// asked for is remembered with it.
TEST_F(Acache, TheNamesAFileHasAnswerForTheNamesItLacks)
{
    const char list[] = "user.a\0security.selinux\0user.b";  // the last one without its NUL
    const size_t len = sizeof list - 1;
    EXPECT_TRUE(zvsd_acache_put_names(c, "/f", "user.asked", list, len, g_now - 100));
    EXPECT_TRUE(zvsd_acache_no_data(c, "/f", "user.asked"));
    EXPECT_TRUE(zvsd_acache_no_data(c, "/f", "system.posix_acl_access"));
    EXPECT_TRUE(zvsd_acache_no_data(c, "/f", "system.posix_acl_default"));
    EXPECT_TRUE(zvsd_acache_no_data(c, "/f", "security.capability"));
    EXPECT_FALSE(zvsd_acache_no_data(c, "/f", "security.selinux"));
    EXPECT_TRUE(zvsd_acache_has_name(c, "/f", "security.selinux"));
    EXPECT_FALSE(zvsd_acache_no_data(c, "/f", "user.a")) << "not remembered: asked for";
    EXPECT_FALSE(zvsd_acache_has_name(c, "/f", "user.a"));
    EXPECT_FALSE(zvsd_acache_put_names(c, "/f", "user.b", list, len, g_now));
    EXPECT_TRUE(zvsd_acache_has_name(c, "/f", "user.b"));
    EXPECT_FALSE(zvsd_acache_put_names(c, "/f", "user.a", list, len, g_now));
    EXPECT_TRUE(zvsd_acache_has_name(c, "/f", "user.a"));
    EXPECT_TRUE(zvsd_acache_no_data(c, "/f", "user.asked"));
    EXPECT_TRUE(zvsd_acache_put_names(c, "/g", "user.a", "", 0, g_now)) << "no names at all";
    EXPECT_TRUE(zvsd_acache_no_data(c, "/g", "user.a"));
    EXPECT_FALSE(zvsd_acache_has_name(c, "/g", "user.b"));
    EXPECT_TRUE(zvsd_acache_no_data(c, "/g", "user.b"));

    // A "no data" answer of a name the list had takes its place.
    zvsd_acache_put_no_data(c, "/f", "user.b", g_now);
    EXPECT_FALSE(zvsd_acache_has_name(c, "/f", "user.b"));
    EXPECT_TRUE(zvsd_acache_no_data(c, "/f", "user.b"));
    // Counted from the earliest answer held.
    g_now += 899;
    EXPECT_TRUE(zvsd_acache_has_name(c, "/f", "security.selinux"));
    g_now += 1;
    EXPECT_FALSE(zvsd_acache_has_name(c, "/f", "security.selinux"));
    EXPECT_FALSE(zvsd_acache_no_data(c, "/f", "user.asked"));
    zvsd_acache_put_names(c, "/d/f", "user.x", list, len, g_now);
    zvsd_acache_drop(c, "/d/f");
    EXPECT_FALSE(zvsd_acache_has_name(c, "/d/f", "security.selinux"));
    EXPECT_FALSE(zvsd_acache_no_data(c, "/d/f", "user.x"));
    zvsd_acache_put_names(c, "/d/f", "user.x", list, len, g_now);
    zvsd_acache_drop_tree(c, "/d");
    EXPECT_FALSE(zvsd_acache_has_name(c, "/d/f", "security.selinux"));
    EXPECT_FALSE(zvsd_acache_no_data(c, "/d/f", "user.x"));
    EXPECT_TRUE(zvsd_acache_put_names(c, "d/f", "user.y", "", 0, g_now)) << "no key: answered, not kept";
    EXPECT_FALSE(zvsd_acache_no_data(c, "d/f", "user.y"));
}

// The entries of the last listings only: beyond the bound the oldest go,
// and once everything is stale the next answer gives the memory back.
TEST_F(Acache, MemoryIsBounded)
{
    const int n = ZVSD_ACACHE_MAX + 3000;
    for (int i = 0; i < n; i++)
        zvsd_acache_put_entry(c, "/big", ("entry_" + std::to_string(i)).c_str(), rec(i), g_now);
    EXPECT_LE(zvsd_acache_count(c), uint32_t(ZVSD_ACACHE_MAX));
    EXPECT_GE(zvsd_acache_count(c), uint32_t(ZVSD_ACACHE_MAX) - 512);
    EXPECT_EQ(size_of("/big/entry_0"), -1);
    EXPECT_EQ(size_of(("/big/entry_" + std::to_string(n - 1)).c_str()), n - 1);
    // Long keys fill a chunk's key space before its entries.
    const std::string dir = "/" + std::string(2000, 'd');
    for (int i = 0; i < 100; i++)
        zvsd_acache_put_entry(c, dir.c_str(), std::to_string(i).c_str(), rec(i), g_now);
    EXPECT_EQ(size_of((dir + "/99").c_str()), 99);
    g_now += ZVSD_ACACHE_FRESH_MS;
    zvsd_acache_put(c, "/new", rec(1), g_now);
    EXPECT_EQ(zvsd_acache_count(c), 1u) << "the stale chunks went";
    EXPECT_EQ(size_of("/new"), 1);
}

TEST_F(Acache, ClearDropsEverything)
{
    zvsd_acache_put(c, "/a", rec(1), g_now);
    zvsd_acache_put_no_data(c, "/a", "user.x", g_now);
    zvsd_acache_clear(c);
    EXPECT_EQ(size_of("/a"), -1);
    EXPECT_FALSE(zvsd_acache_no_data(c, "/a", "user.x"));
    zvsd_acache_put(c, "/a", rec(2), g_now);
    EXPECT_EQ(size_of("/a"), 2) << "usable after a clear";
}

// Each allocation that fails leaves nothing held and nothing broken: the
// answers are asked for again.
TEST_F(Acache, FailedAllocationsKeepNothing)
{
    for (long k = 0; k < 3; k++) {
        zvsd_acache_clear(c);
        {
            AllocFail fail(k, 1);
            for (int i = 0; i < 300; i++)
                zvsd_acache_put_entry(c, "/d", std::to_string(i).c_str(), rec(i), g_now);
        }
        for (int i = 0; i < 300; i++) {
            const int64_t got = size_of(("/d/" + std::to_string(i)).c_str());
            EXPECT_TRUE(got == -1 || got == i) << k << " " << i;
        }
        zvsd_acache_put(c, "/after", rec(1), g_now);
        EXPECT_EQ(size_of("/after"), 1) << k;
    }
    AllocFail none(0, -1);
    EXPECT_EQ(zvsd_acache_new(), nullptr);
    zvsd_acache_put(nullptr, "/a", rec(1), g_now);
    EXPECT_FALSE(zvsd_acache_no_data(nullptr, "/a", "user.x"));
    zvsd_acache_drop(nullptr, "/a");
}

} // namespace
