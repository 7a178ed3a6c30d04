#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/string/path.h"
#include "support/log_capture.h"

namespace {

struct io_case {
    const char *in;
    const char *out;
};

std::string fixed(char *(*fn)(char *), const char *in)
{
    std::vector<char> buf(PL_MAX_PATH);
    strcpy(buf.data(), in);
    return fn(buf.data());
}

} // namespace

TEST(Path, Fix)
{
    const io_case cases[] = {
        {"file:///a//b\\c", "/a/b/c"},
        {"///", "/"},
        {"\\\\\\", "/"},
        {"/", "/"},
        {"", ""},
        {"a//b", "a/b"},
        {"\\\\server\\share\\", "/server/share/"},
        {"file://rel/x", "rel/x"},
        {"C:\\dir\\\\x", "C:/dir/x"},
        {"a/../b", "a/../b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fixed(path_fix, c.in), c.out) << c.in;

    char small[8];
    EXPECT_STREQ(path_fix_buf("a//b", small, sizeof small), "a/b");
    LogCapture cap;
    EXPECT_STREQ(path_fix_buf("abcdefgh", small, sizeof small), "");
}

TEST(Path, SetSepAndWide)
{
    char p[32] = "a\\\\b//c";
    EXPECT_STREQ(path_fix_sep(p), "a/b/c");
    strcpy(p, "a//b\\\\c");
    EXPECT_STREQ(path_set_sep(p, '\\'), "a\\b\\c");
    wchar_t w[16] = L"a//b\\/c";
    EXPECT_STREQ(path_wfix_sep_win(w) == w ? "ok" : "moved", "ok");
    EXPECT_EQ(std::wstring(w), L"a\\b\\c");
}

TEST(Path, Portable)
{
    const io_case cases[] = {
        {"C:\\dir\\", "/C_/dir"},
        {"c:/dir", "/c_/dir"},
        {"/C:/dir", "/C_/dir"},
        {"/", "/"},
        {"///", "/"},
        {"a//b///", "a/b"},
        {"C:", "/C_"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fixed(path_portable, c.in), c.out) << c.in;

    char exact[8];
    EXPECT_STREQ(path_portable_buf("C:\\dir", exact, sizeof exact), "/C_/dir");
    LogCapture cap;
    char short_by_one[7];
    EXPECT_STREQ(path_portable_buf("C:\\dir", short_by_one, sizeof short_by_one), "");

    char d[8] = "C:dir";
    EXPECT_STREQ(path_drive_to_dir(d, sizeof d), "/C_dir");
    char d2[6] = "C:dir";
    EXPECT_STREQ(path_drive_to_dir(d2, sizeof d2), "");
}

TEST(Path, Classify)
{
    for (const char *p : {"\\\\.\\", "//./", "\\\\?\\", "\\\\\\", "\\\\", "\\", "/"})
        EXPECT_EQ(path_is_special_root(p), 1) << p;
    for (const char *p : {"", "\\\\.", "\\\\.\\x", "a", "///."})
        EXPECT_EQ(path_is_special_root(p), 0) << p;

    for (const char *p : {"/a", "\\a", "c:", "Z:x", "http://h/x", "x:\\y", "a:\\"})
        EXPECT_EQ(path_is_absolute(p), 1) << p;
    for (const char *p : {"", "a/b", "1:x", "./a", "a:/"})
        EXPECT_EQ(path_is_absolute(p), p[0] == 'a' && p[1] == ':' ? 1 : 0) << p;
    LogCapture cap;
    EXPECT_EQ(path_is_absolute(nullptr), 0);
    EXPECT_TRUE(cap.has("expr[path]: assert failed")) << cap.text();

    EXPECT_EQ(path_is_name("a.txt"), 1);
    EXPECT_EQ(path_is_name("a/b"), 0);
    EXPECT_EQ(path_is_name("a\\b"), 0);
    EXPECT_EQ(path_has_sep_head("\\a"), 1);
    EXPECT_EQ(path_has_sep_head(""), 0);
    EXPECT_EQ(path_has_sep_tail("a/"), 1);
    EXPECT_EQ(path_has_sep_tail("a\\"), 1);
    EXPECT_EQ(path_has_sep_tail(""), 0);
    EXPECT_EQ(path_sep_count("/a\\b/c"), 3);
    EXPECT_EQ(path_sep_count(""), 0);

    EXPECT_EQ(path_equal("file:///a//b", "\\a\\b"), 1);
    EXPECT_EQ(path_equal("/a/b", "/a/c"), 0);
    EXPECT_EQ(path_same_dir("/a//b/x", "\\a\\b\\y"), 1);
    EXPECT_EQ(path_same_dir("/a/x", "/b/x"), 0);
    // Paths beyond the buffer size still compare by content.
    std::string a(5000, 'a'), b = a;
    b.back() = 'b';
    EXPECT_EQ(path_equal(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(path_equal(a.c_str(), a.c_str()), 1);
}

TEST(Path, Cutting)
{
    EXPECT_STREQ(path_basename("/a/b.txt"), "b.txt");
    EXPECT_STREQ(path_basename("a\\b"), "b");
    EXPECT_STREQ(path_basename("name"), "name");
    EXPECT_STREQ(path_basename("/a/"), "");

    const io_case dirname[] = {{"/a/b", "/a"}, {"name", "name"}, {"/a", ""}, {"a\\b", "a"}, {"", ""}};
    for (const auto &c : dirname)
        EXPECT_EQ(fixed(path_dirname, c.in), c.out) << c.in;
    const io_case dirname_sep[] = {{"/a/b", "/a/"}, {"name", ""}, {"/a", "/"}, {"a\\b", "a\\"}};
    for (const auto &c : dirname_sep)
        EXPECT_EQ(fixed(path_dirname_sep, c.in), c.out) << c.in;
    EXPECT_STREQ(path_dirname_static("/x/y/z"), "/x/y/");

    const io_case ext[] = {{"a/b.tar.gz", "a/b.tar"}, {"a.b/c", "a.b/c"}, {".bashrc", ""},
                           {"/d/.x", "/d/"}, {"noext", "noext"}};
    for (const auto &c : ext)
        EXPECT_EQ(fixed(path_del_ext, c.in), c.out) << c.in;

    const io_case tail[] = {{"a/", "a"}, {"a//", "a/"}, {"/", "/"}, {"", ""}, {"a\\", "a"}, {"a", "a"}};
    for (const auto &c : tail)
        EXPECT_EQ(fixed(path_del_sep_tail, c.in), c.out) << c.in;
}

TEST(Path, AddSepTail)
{
    char p[8] = "";
    EXPECT_STREQ(path_add_sep_not_exist_tail(p, sizeof p), "/");
    strcpy(p, "a\\");
    EXPECT_STREQ(path_add_sep_not_exist_tail(p, sizeof p), "a\\");
    strcpy(p, "abcdef");
    EXPECT_STREQ(path_add_sep_not_exist_tail(p, sizeof p), "abcdef/");
}

TEST(PathDeathTest, AddSepTailWithoutRoomIsFatal)
{
    char p[8] = "abcdefg";
    EXPECT_DEATH(path_add_sep_not_exist_tail(p, sizeof p), "len\\+2<=PL_MAX_PATH");
}

TEST(Path, BuildAndJoin)
{
    struct {
        const char *dir;
        const char *name;
        const char *out;
    } cases[] = {
        {"/a", "b", "/a/b"},
        {"/a/", "b", "/a/b"},
        {"/a", "/b", "/a/b"},
        {"/a/", "//b", "/a//b"},
        {"/a\\", "\\b", "/a\\b"},
        {"", "b", "/b"},
        {"a", "", "a/"},
    };
    for (const auto &c : cases) {
        char out[PL_MAX_PATH];
        EXPECT_STREQ(path_build(out, c.dir, c.name), c.out) << c.dir << " + " << c.name;
        char dir[PL_MAX_PATH];
        strcpy(dir, c.dir);
        EXPECT_STREQ(path_join(dir, c.name), c.out);
    }
    LogCapture cap;
    char out[6];
    EXPECT_STREQ(path_build2(out, sizeof out, "/a", "bc"), "/a/bc");   // exact fit
    EXPECT_STREQ(path_build2(out, sizeof out, "/a", "bcd"), "");       // one byte short
    EXPECT_STREQ(path_build2(out, sizeof out, "/a/", "bcd"), "");
    // A directory that does not fit must not turn into a rooted name.
    EXPECT_STREQ(path_build2(out, sizeof out, "/abcdef", "x"), "");
    EXPECT_STREQ(path_build2(out, sizeof out, "/abcd", "x"), "");
}

TEST(PathDeathTest, BuildNullArgumentsAreFatal)
{
    char out[16];
    EXPECT_DEATH(path_build2(nullptr, 16, "a", "b"), "opath!=NULL");
    EXPECT_DEATH(path_build2(out, sizeof out, nullptr, "b"), "path!=NULL");
    EXPECT_DEATH(path_build2(out, sizeof out, "a", nullptr), "file!=NULL");
}

TEST(Path, Absolute)
{
    struct {
        const char *path;
        const char *base;
        const char *out;
    } cases[] = {
        {"a/./b/../c", "/x", "/x/a/c"},
        {"../../a", "/x", "/a"},
        {"a/..", ".", "./"},
        {"/a/b/", nullptr, "/a/b/"},
        {"/..", nullptr, "/"},
        {"//a//b//", nullptr, "/a/b/"},
        {"\\a\\.\\b", nullptr, "/a/b"},
        {"file:///a/../b", nullptr, "/b"},
        {"C:\\x\\..\\y", nullptr, "C:/y"},
        {"C:..", nullptr, "C:../"},
        {"../a", "..", "../../a"},
        {"x/../../y", "rel", "y"},
        {"x/../../../y", "rel", "../y"},
        {"..", "..", "../../"},
        {"a/../..", "b", "./"},
        {"a/../../..", "b", "../"},
    };
    for (const auto &c : cases) {
        char out[PL_MAX_PATH];
        EXPECT_STREQ(path_absolute(c.path, c.base, out), c.out) << c.path << " @ " << (c.base ? c.base : "cwd");
    }
    char cwd[PL_MAX_PATH];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    char out[PL_MAX_PATH], want[PL_MAX_PATH];
    path_absolute("sub/./f", nullptr, out);
    snprintf(want, sizeof want, "%s/sub/f", strcmp(cwd, "/") ? cwd : "");
    EXPECT_STREQ(out, want);
}

TEST(Path, AbsoluteOverlongPaths)
{
    LogCapture cap;
    char out[PL_MAX_PATH];
    // The longest path that fits normalises in place.
    std::string longest = "/" + std::string(PL_MAX_PATH - 2, 'a');
    EXPECT_EQ(std::string(path_absolute(longest.c_str(), nullptr, out)), longest);
    // One byte more does not fit the copy: empty, never cut.
    std::string over = longest + "b";
    EXPECT_STREQ(path_absolute(over.c_str(), nullptr, out), "");
    // A trailing ".." of a relative path grows by one byte ("C:.." ->
    // "C:../"); the longest such path still ends inside the buffer.
    std::string dots = "C:";
    while (dots.size() + 3 + 2 < PL_MAX_PATH - 1)
        dots += "../";
    dots += "..";
    std::vector<char> guard(PL_MAX_PATH + 16, '#');
    EXPECT_EQ(std::string(path_absolute(dots.c_str(), nullptr, guard.data())), dots + "/");
    EXPECT_LT(strlen(guard.data()), (size_t)PL_MAX_PATH);
    for (size_t i = PL_MAX_PATH; i < guard.size(); i++)
        EXPECT_EQ(guard[i], '#');
    // Many components.
    std::string many;
    for (int i = 0; i < 2000; i++)
        many += "/a";
    EXPECT_EQ(std::string(path_absolute(many.c_str(), nullptr, out)), many);
}

TEST(Path, RealpathAndQuotes)
{
    char out[PL_MAX_PATH];
    EXPECT_STREQ(path_realpath("/", out), "/");
    EXPECT_EQ(path_realpath("/nonexistent-zv-dir/x", out), nullptr);

    char p[PL_MAX_PATH] = "/a b/c";
    EXPECT_STREQ(path_dquote_if(p), "\"/a b/c\"");
    strcpy(p, "/a;b");
    EXPECT_STREQ(path_dquote_if(p), "\"/a;b\"");
    strcpy(p, "/plain");
    EXPECT_STREQ(path_dquote_if(p), "/plain");
    EXPECT_STREQ(path_dquote_buf("x\ty", out), "\"x\ty\"");
    EXPECT_STREQ(path_dquote_buf("xy", out), "xy");
    // A path whose quoted form does not fit stays as it was.
    LogCapture cap;
    std::string full(PL_MAX_PATH - 2, 'a');
    full[0] = ' ';
    strcpy(p, full.c_str());
    EXPECT_EQ(std::string(path_dquote_if(p)), full);
}

TEST(Path, TmpName)
{
    char out[PL_MAX_PATH];
    path_tmp_name("/tmp", out);
    ASSERT_EQ(strlen(out), 38u) << out;
    EXPECT_EQ(out[0], '{');
    EXPECT_EQ(out[37], '}');
}

TEST(Path, BuildUnescapeName)
{
    char out[PL_MAX_PATH];
    EXPECT_STREQ(path_build_unescape_name(out, "/d", "a\\\\b"), "/d/a\\b");
    EXPECT_STREQ(path_build_unescape_name(out, "/d/", "a\\x41"), "/d/aA");
    EXPECT_STREQ(path_build_unescape_name(out, "/d", "tab\\t"), "/d/tab\t");
    // A decoded NUL ends the text there.
    EXPECT_STREQ(path_build_unescape_name(out, "/d", "x\\0y"), "/d/x");
    EXPECT_STREQ(path_build_unescape_name(out, "", "n"), "/n");

    LogCapture cap;
    // dir + '/' + name + 2 must stay within the buffer: 4096 exactly is fine.
    std::string dir = "/" + std::string(100, 'd');
    std::string name(PL_MAX_PATH - 2 - dir.size() - 1, 'n');
    EXPECT_EQ(std::string(path_build_unescape_name(out, dir.c_str(), name.c_str())), dir + "/" + name);
    name += "n";
    EXPECT_STREQ(path_build_unescape_name(out, dir.c_str(), name.c_str()), "");
    EXPECT_TRUE(cap.has("error: too long!!")) << cap.text();
    // The escaped form may be longer than the buffer while its decoding fits.
    std::string esc;
    for (int i = 0; i < 1500; i++)
        esc += "\\x41";
    EXPECT_EQ(std::string(path_build_unescape_name(out, "/d", esc.c_str())), "/d/" + std::string(1500, 'A'));
    std::string longdir(PL_MAX_PATH + 10, 'd');
    EXPECT_STREQ(path_build_unescape_name(out, longdir.c_str(), "n"), "");
}
