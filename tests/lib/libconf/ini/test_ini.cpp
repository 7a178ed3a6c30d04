#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

#include "../conf_fixture.h"
#include "libconf/conf.h"
#include "libconf/ini/dictionary.h"
#include "libconf/ini/ini_conf.h"
#include "libconf/ini/iniparser.h"
#include "support/log_capture.h"

namespace {

std::string get(dictionary *d, const char *key)
{
    const char *v = iniparser_getstring(d, key, "<absent>");
    return v ? v : "<null>";
}

class Ini : public ConfDir {};

} // namespace

TEST(IniDictionary, HashAndGrowth)
{
    // One-at-a-time hash values.
    EXPECT_EQ(dictionary_hash(""), 0u);
    EXPECT_EQ(dictionary_hash("a"), 0xca2e9442u);
    dictionary *d = dictionary_new(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->size, 128);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(dictionary_set(d, ("k" + std::to_string(i)).c_str(), std::to_string(i).c_str()), 0);
    EXPECT_EQ(d->count, 300);
    EXPECT_EQ(d->size, 512);
    for (int i = 0; i < 300; i++)
        ASSERT_STREQ(dictionary_get(d, ("k" + std::to_string(i)).c_str(), nullptr), std::to_string(i).c_str());
    // Replacing keeps the comment; unset frees the slot.
    dictionary_set_cmt(d, "c", "1", "# note\n");
    dictionary_set_cmt(d, "c", "2", "# other\n");
    EXPECT_STREQ(dictionary_get(d, "c", nullptr), "2");
    EXPECT_STREQ(dictionary_get_comment(d, "c"), "# note\n");
    EXPECT_EQ(dictionary_unset(d, "c"), 0);
    EXPECT_EQ(dictionary_unset(d, "c"), -1);
    EXPECT_EQ(dictionary_unset(nullptr, "c"), -1);
    EXPECT_EQ(dictionary_set(nullptr, "c", "x"), -1);
    dictionary_del(d);
}

TEST(IniDictionary, FailedGrowthKeepsEntries)
{
    dictionary *d = dictionary_new(0);
    for (int i = 0; i < 128; i++)
        dictionary_set(d, ("k" + std::to_string(i)).c_str(), "v");
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(dictionary_set(d, "one-more", "v"), -1);
    }
    EXPECT_EQ(d->count, 128);
    EXPECT_EQ(d->size, 128);
    EXPECT_STREQ(dictionary_get(d, "k127", nullptr), "v");
    dictionary_del(d);
}

TEST(IniDictionary, SectionRenameAndDelete)
{
    dictionary *d = iniparser_load_str("[a]\nx=1\ny=2\n[ab]\nz=3\n[b]\nw=4\n");
    ASSERT_NE(d, nullptr);
    {
        LogCapture cap;
        EXPECT_EQ(dictionary_secrename(d, "a", "b"), -1);
        EXPECT_TRUE(cap.has("nsec=b exist error"));
    }
    EXPECT_EQ(get(d, "a\tx"), "1");
    EXPECT_EQ(dictionary_secrename(d, "nope", "c"), -2);
    EXPECT_EQ(dictionary_secrename(d, "a", "c"), 0);
    EXPECT_EQ(get(d, "c\tx"), "1");
    EXPECT_EQ(get(d, "c\ty"), "2");
    EXPECT_EQ(get(d, "ab\tz"), "3");  // a prefix of another section is not touched
    EXPECT_EQ(iniparser_find_entry(d, "c"), 1);
    EXPECT_EQ(iniparser_find_entry(d, "a"), 0);
    EXPECT_EQ(dictionary_del_section(d, "c"), 0);
    EXPECT_EQ(dictionary_del_section(d, "c"), -2);
    EXPECT_EQ(get(d, "ab\tz"), "3");
    EXPECT_EQ(iniparser_getnsec(d), 2);
    dictionary_del(d);
}

TEST(IniParser, QueriesAndTypedReaders)
{
    dictionary *d = iniparser_load_str(
        "[Main]\nhex=0x1f\noct=010\nneg=-5\npi=3.5\nyes=Yes\nno=false\nodd=maybe\n[Other]\nk=v\n");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(iniparser_getnsec(d), 2);
    EXPECT_STREQ(iniparser_getsecname(d, 0), "Main");
    EXPECT_STREQ(iniparser_getsecname(d, 1), "Other");
    EXPECT_EQ(iniparser_getsecname(d, 2), nullptr);
    EXPECT_EQ(iniparser_getnsec(nullptr), -1);
    EXPECT_EQ(iniparser_getsecnkeys(d, "Main"), 7);
    EXPECT_EQ(iniparser_getsecnkeys(d, "main"), 0);  // case kept
    std::vector<const char *> keys(7);
    ASSERT_NE(iniparser_getseckeys(d, "Main", keys.data()), nullptr);
    EXPECT_STREQ(keys[0], "hex");
    EXPECT_STREQ(keys[6], "odd");
    EXPECT_EQ(iniparser_getseckeys(d, "none", keys.data()), nullptr);
    EXPECT_EQ(iniparser_getint(d, "Main\thex", 0), 31);
    EXPECT_EQ(iniparser_getint(d, "Main\toct", 0), 8);
    EXPECT_EQ(iniparser_getlongint(d, "Main\tneg", 0), -5);
    EXPECT_EQ(iniparser_getint(d, "Main\tmissing", 77), 77);
    EXPECT_DOUBLE_EQ(iniparser_getdouble(d, "Main\tpi", 0), 3.5);
    EXPECT_EQ(iniparser_getboolean(d, "Main\tyes", -1), 1);
    EXPECT_EQ(iniparser_getboolean(d, "Main\tno", -1), 0);
    EXPECT_EQ(iniparser_getboolean(d, "Main\todd", -1), -1);
    // Query keys are cut to 1024 characters.
    std::string longkey = "Other\tk" + std::string(2000, 'x');
    EXPECT_EQ(get(d, longkey.c_str()), "<absent>");
    iniparser_freedict(d);
}

namespace {
struct parse_case {
    const char *line;
    const char *key;   // nullptr: the line is skipped
    const char *want;
};
const parse_case k_lines[] = {
    {"a = \"x;y # z\"", "a", "x;y # z"},
    {"a = 'x;y'", "a", "x;y"},
    {"a = x;y", "a", "x"},
    {"a = x # c", "a", "x"},
    {"a=", "a", ""},
    {"a = ;c", "a", ""},
    {"a = \"\"", "a", ""},
    {"a = ''", "a", ""},
    {"  spaced key  =  v v  ", "spaced key", "v v"},
    {"a = \"  kept  \"", "a", "  kept  "},
    {"a = b = c", "a", "b = c"},
    {"no equals", nullptr, nullptr},
    {"[open", nullptr, nullptr},
};
} // namespace

TEST(IniParser, LineForms)
{
    for (const auto &c : k_lines) {
        std::string text = std::string("[s]\n") + c.line + "\n";
        LogCapture cap;
        dictionary *d = iniparser_load_str(text.c_str());
        ASSERT_NE(d, nullptr) << c.line;
        if (c.key) {
            EXPECT_EQ(get(d, ("s\t" + std::string(c.key)).c_str()), c.want) << c.line;
        } else {
            EXPECT_EQ(d->count, 1) << c.line;
            EXPECT_TRUE(cap.has("syntax error in (2):")) << c.line;
        }
        dictionary_del(d);
    }
}

TEST(IniParser, BomContinuationAndTopKeys)
{
    const char *plain = "top=1\n[s]\nk=a\\\n  b\n";
    std::string bom = std::string("\xEF\xBB\xBF") + plain;
    dictionary *d1 = iniparser_load_str(plain);
    dictionary *d2 = iniparser_load_str(bom.c_str());
    ASSERT_TRUE(d1 && d2);
    for (dictionary *d : {d1, d2}) {
        EXPECT_EQ(get(d, "\ttop"), "1");
        EXPECT_EQ(get(d, "s\tk"), "a  b");
        EXPECT_EQ(iniparser_getnsec(d), 1);
    }
    dictionary_del(d1);
    dictionary_del(d2);
}

TEST(IniParser, MalformedInputGivesClearErrors)
{
    struct {
        std::string text;
        const char *log;  // nullptr: loads
    } cases[] = {
        {"[s]\nk=" + std::string(1100, 'v') + "\nz=1\n", "input line too long in (2)"},
        {"[s]\nk=" + std::string(1020, 'v') + "\n", nullptr},  // 1022 characters and the line feed
        {"[s]\nk=" + std::string(1022, 'v') + "\n", "input line too long in (2)"},
        {"[s]\nk=v", nullptr},  // last line without line feed
        {std::string("[s]\nk=a\0b\nz=1\n", 14), "binary data in line (2)"},
        {"\x01\x02\xff\xfe=\x80\n[\xc3\xa9]\n", nullptr},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        // The string stream stops at the first NUL, so feed the binary case
        // through a temporary file stream holding all its bytes.
        ZVFILE *f = zvfile_tmpfile();
        ASSERT_NE(f, nullptr);
        zvfile_fwrite(c.text.data(), 1, c.text.size(), f);
        zvfile_rewind(f);
        dictionary *d = iniparser_load_all(f);
        zvfile_fclose(f);
        if (c.log) {
            EXPECT_EQ(d, nullptr) << c.log;
            EXPECT_TRUE(cap.has(c.log)) << cap.text();
        } else {
            EXPECT_NE(d, nullptr);
        }
        dictionary_del(d);
    }
}

TEST(IniParser, AllocationFailureNeverGivesAPartialDictionary)
{
    std::string text = "# head\n[a]\nx=1\n; c\ny=2\n[b]\nz=3\n# tail\n";
    dictionary *full = iniparser_load_str(text.c_str());
    ASSERT_NE(full, nullptr);
    int full_count = full->count;
    dictionary_del(full);
    int failures = 0;
    for (long n = 0; n < 200; n++) {
        dictionary *d;
        {
            AllocFail fail(n);
            d = iniparser_load_str(text.c_str());
        }
        if (!d) {
            failures++;
            continue;
        }
        EXPECT_EQ(d->count, full_count) << n;
        EXPECT_EQ(get(d, "b\tz"), "3") << n;
        EXPECT_STREQ(d->tail, "# tail\n") << n;
        dictionary_del(d);
    }
    EXPECT_GT(failures, 5);
}

TEST(IniParser, DumpFormats)
{
    dictionary *d = iniparser_load_str("[s]\nk=v\n");
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    iniparser_dump(d, mem);
    dictionary_set(d, "s\tu", nullptr);
    iniparser_dump(d, mem);
    dictionary *empty = dictionary_new(0);
    dictionary_dump(empty, mem);
    dictionary_dump(d, mem);
    fclose(mem);
    std::string out(buf, len);
    free(buf);
    EXPECT_EQ(out, "[s]=UNDEF\n[s\tk]=[v]\n"
                   "[s]=UNDEF\n[s\tk]=[v]\n[s\tu]=UNDEF\n"
                   "empty dictionary\n"
                   "                   s\t[UNDEF]\n"
                   "                 s\tk\t[v]\n"
                   "                 s\tu\t[UNDEF]\n");
    dictionary_del(empty);
    dictionary_del(d);
}

namespace {
std::string g_err;
int capture_err(const char *fmt, ...)
{
    char b[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    g_err += b;
    return 0;
}
} // namespace

TEST_F(Ini, OpenFailuresAndProbe)
{
    iniparser_set_error_callback(capture_err);
    std::string missing = path("missing.ini");
    EXPECT_EQ(iniparser_load(missing.c_str()), nullptr);
    EXPECT_EQ(g_err, "iniparser: cannot open " + missing + "\n");
    iniparser_set_error_callback(nullptr);
    EXPECT_EQ(ini_conf_open(missing.c_str(), 0), nullptr);
    write_file(path("x.dat"), "[s]\nk=v\n");
    EXPECT_EQ(iniparser_load(path("x.dat").c_str()), nullptr);

    struct {
        const char *name;
        int rc;
    } probes[] = {{"a.ini", 0}, {"A.INI", 0}, {"b.zvi", 0}, {"c.Inf", 0}, {"d.cfg", 0},
                  {"e.dat", 0}, {"f.txt", 1}, {"ini", 1}, {"a.ini.bak", 1}};
    for (const auto &p : probes)
        EXPECT_EQ(ini_conf_probe(p.name), p.rc) << p.name;
}

TEST_F(Ini, SaveKeepsCommentsBomAndTail)
{
    std::string p = path("c.ini");
    write_file(p, "\xEF\xBB\xBF# file head\n\n[First]\n; about k\nk=v\n\n# before second\n[Second]\nx=1\n# the end\n");
    void *ctx = ini_conf_open(p.c_str(), 0);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ini_conf_save(ctx), 0);
    EXPECT_EQ(read_file(p),
              "\xEF\xBB\xBF# file head\n\n[First]\n; about k\nk=v\n\n# before second\n[Second]\nx=1\n# the end\n");
    ini_conf_close(ctx);
}

TEST_F(Ini, SavedFileReadsBackIdentically)
{
    // Values that the plain "key=value" form would lose: comment characters,
    // white space at the ends, leading quotes, a trailing backslash.
    const std::vector<std::string> values = {
        "plain", "a;b", "x # not a comment", "#lead", ";lead", "  padded  ", "\"quoted\"",
        "'single'", "C:\\dir\\", "both \"and' ;", "", "=eq=", "tab\tinside",
    };
    std::string p = path("round.ini");
    void *ctx = ini_conf_open(p.c_str(), 1);
    ASSERT_NE(ctx, nullptr);
    for (size_t i = 0; i < values.size(); i++)
        ASSERT_EQ(ini_conf_set(ctx, "Vals", ("k" + std::to_string(i)).c_str(), values[i].c_str()), 0);
    ASSERT_EQ(ini_conf_save(ctx), 0);
    ini_conf_close(ctx);
    ctx = ini_conf_open(p.c_str(), 0);
    ASSERT_NE(ctx, nullptr);
    for (size_t i = 0; i < values.size(); i++) {
        if (values[i] == "both \"and' ;")
            continue;  // holds both quote characters and ';': not representable
        EXPECT_STREQ(ini_conf_get(ctx, "Vals", ("k" + std::to_string(i)).c_str(), "<absent>"), values[i].c_str())
            << read_file(p);
    }
    ini_conf_close(ctx);
}

TEST_F(Ini, KeysBeforeTheFirstSectionSurviveSave)
{
    std::string p = path("top.ini");
    write_file(p, "# top comment\ntop=1\nother = two\n[s]\nk=v\n");
    void *ctx = ini_conf_open(p.c_str(), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(ini_conf_get(ctx, "", "top", nullptr), "1");
    ASSERT_EQ(ini_conf_save(ctx), 0);
    ini_conf_close(ctx);
    ctx = ini_conf_open(p.c_str(), 0);
    EXPECT_STREQ(ini_conf_get(ctx, "", "top", nullptr), "1");
    EXPECT_STREQ(ini_conf_get(ctx, "", "other", nullptr), "two");
    EXPECT_STREQ(ini_conf_get(ctx, "s", "k", nullptr), "v");
    // Setting a key of the empty section adds no "[]" section.
    ASSERT_EQ(ini_conf_set(ctx, "", "new", "n"), 0);
    str_vector *secs = ini_conf_get_sections(ctx);
    ASSERT_NE(secs, nullptr);
    EXPECT_EQ(secs->count, 1);
    str_vector_free(secs);
    ASSERT_EQ(ini_conf_save(ctx), 0);
    EXPECT_EQ(read_file(p).find("[]"), std::string::npos);
    ini_conf_close(ctx);
}

TEST_F(Ini, RenameKey)
{
    void *ctx = ini_conf_load_str("[s]\n# about a\na=1\nb=2\n");
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ini_conf_rename_key(ctx, "s", "a", "c"), 0);
    EXPECT_EQ(ini_conf_get(ctx, "s", "a", nullptr), nullptr);
    EXPECT_STREQ(ini_conf_get(ctx, "s", "c", nullptr), "1");
    EXPECT_STREQ(dictionary_get_comment(((ini_conf_ctx *)ctx)->dict, "s\tc"), "# about a\n");
    EXPECT_EQ(ini_conf_rename_key(ctx, "s", "c", "b"), -1);  // target exists
    EXPECT_STREQ(ini_conf_get(ctx, "s", "b", nullptr), "2");
    EXPECT_EQ(ini_conf_rename_key(ctx, "s", "zz", "y"), -2);
    EXPECT_EQ(ini_conf_save(ctx), -1);  // made from text: no file
    ini_conf_close(ctx);
}

TEST_F(Ini, SetCreatesSectionAndRenameRefusesExisting)
{
    void *ctx = ini_conf_load_str("[a]\nx=1\n[b]\ny=2\n");
    ASSERT_EQ(ini_conf_set(ctx, "New", "k", "v"), 0);
    str_vector *secs = ini_conf_get_sections(ctx);
    ASSERT_EQ(secs->count, 3);
    EXPECT_STREQ(secs->items[2], "New");
    str_vector_free(secs);
    str_vector *keys = ini_conf_get_keys(ctx, "nosuch");
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->count, 0);
    str_vector_free(keys);
    EXPECT_EQ(ini_conf_rename_section(ctx, "a", "b"), -1);
    EXPECT_STREQ(ini_conf_get(ctx, "a", "x", nullptr), "1");
    EXPECT_EQ(ini_conf_del_key(ctx, "a", "x"), 0);
    EXPECT_EQ(ini_conf_del_key(ctx, "a", "x"), -1);
    EXPECT_EQ(ini_conf_del_section(ctx, "b"), 0);
    EXPECT_EQ(ini_conf_del_section(ctx, "b"), -2);
    ini_conf_close(ctx);
}

TEST_F(Ini, SaveFailureReportsAndKeepsData)
{
    std::string p = path("gone/x.ini");
    write_file(path("ok.ini"), "[s]\nk=v\n");
    void *ctx = ini_conf_open(path("ok.ini").c_str(), 0);
    ASSERT_NE(ctx, nullptr);
    ini_conf_ctx *c = (ini_conf_ctx *)ctx;
    char *keep = c->name;
    c->name = (char *)p.c_str();
    EXPECT_EQ(ini_conf_save(ctx), -1);
    c->name = keep;
    EXPECT_STREQ(ini_conf_get(ctx, "s", "k", nullptr), "v");
    EXPECT_EQ(ini_conf_save(ctx), 0);
    ini_conf_close(ctx);
}

TEST_F(Ini, LineBreaksCannotInjectEntries)
{
    std::string p = path("inj.ini");
    void *ctx = ini_conf_open(p.c_str(), 1);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ini_conf_set(ctx, "s", "user", "ann\n[admin]\nrole=root"), -1);
    EXPECT_EQ(ini_conf_set(ctx, "s\n[x]", "k", "v"), -1);
    EXPECT_EQ(ini_conf_set(ctx, "s", "k\r", "v"), -1);
    EXPECT_EQ(ini_conf_set(ctx, "s", "user", "ann"), 0);
    ASSERT_EQ(ini_conf_save(ctx), 0);
    ini_conf_close(ctx);
    ctx = ini_conf_open(p.c_str(), 0);
    str_vector *secs = ini_conf_get_sections(ctx);
    ASSERT_NE(secs, nullptr);
    EXPECT_EQ(secs->count, 1);
    str_vector_free(secs);
    EXPECT_STREQ(ini_conf_get(ctx, "s", "user", nullptr), "ann");
    ini_conf_close(ctx);
}
