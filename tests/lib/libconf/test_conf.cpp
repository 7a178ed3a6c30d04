#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "conf_fixture.h"
#include "libconf/conf.h"
#include "support/log_capture.h"

namespace {

class Conf : public ConfDir {};

std::vector<std::string> items(str_vector *v)
{
    std::vector<std::string> out;
    if (v) {
        for (int i = 0; i < v->count; i++)
            out.push_back(v->items[i]);
        str_vector_free(v);
    }
    return out;
}

using strs = std::vector<std::string>;

} // namespace

TEST_F(Conf, LoadByNameAndCreate)
{
    write_file(path("a.txt"), "[s]\nk=v\n");
    EXPECT_EQ(conf_load(path("a.txt").c_str()), nullptr);  // no backend takes it
    EXPECT_EQ(conf_load(path("absent.ini").c_str()), nullptr);
    conf_t *c = conf_create_load(path("new.ini").c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(items(conf_get_sections(c)), strs{});
    EXPECT_EQ(conf_close(c), 0);
    EXPECT_EQ(read_file(path("new.ini")), "");
    {
        LogCapture cap;
        EXPECT_EQ(conf_load(nullptr), nullptr);
        EXPECT_TRUE(cap.has("expr[name != NULL]: assert failed"));
    }
    EXPECT_EQ(conf_load_str("[s]\n", 1), nullptr);
    c = conf_load_str("[s]\nk=v\n", 0);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(conf_get(c, "s", "k", nullptr), "v");
    EXPECT_EQ(conf_save(c), -1);
    conf_close(c);
}

TEST_F(Conf, TypedReadersAndPaths)
{
    conf_t *c = conf_load_str("[net]\nport=6688\nempty=\nbs=2m\n[other]\nn=5\n", 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(conf_get_int(c, "net", "port", -1), 6688);
    EXPECT_EQ(conf_get_int(c, "net", "n", 0), 0);  // exists only in another section
    EXPECT_EQ(conf_get_int(c, "net", "n", 42), 42);
    {
        // A blank value names no number: the default, without a warning.
        LogCapture cap;
        EXPECT_EQ(conf_get_int(c, "net", "empty", 42), 42);
        EXPECT_EQ(conf_get_size(c, "net", "empty", 7), 7u);
        EXPECT_EQ(cap.text(), "");
    }
    EXPECT_EQ(conf_get_size(c, "net", "bs", 0), 2u * 1024 * 1024);
    EXPECT_EQ(conf_get_size(c, "net", "none", 7), 7u);
    EXPECT_STREQ(conf_get_path(c, "net:port", nullptr), "6688");
    EXPECT_STREQ(conf_get_path(c, "net\tport", nullptr), "6688");
    EXPECT_STREQ(conf_get_path(c, "netport", "dflt"), "dflt");
    EXPECT_EQ(conf_get_path_int(c, "other:n", 0), 5);
    EXPECT_EQ(conf_get_path_size(c, "net\tbs", 0), 2u * 1024 * 1024);
    EXPECT_EQ(conf_set_path(c, "nosep", "x"), -1);
    EXPECT_EQ(conf_set_path(c, "new:a:b", "x"), 0);  // the key is everything behind the first ':'
    EXPECT_STREQ(conf_get(c, "new", "a:b", nullptr), "x");
    EXPECT_EQ(conf_set_path_int(c, "new\tn", -3), 0);
    EXPECT_EQ(conf_get_int(c, "new", "n", 0), -3);
    EXPECT_EQ(conf_set_int(c, "net", "port", 1), 0);
    EXPECT_EQ(conf_get_int(c, "net", "port", 0), 1);
    EXPECT_EQ(conf_section_exist(c, "net"), 1);
    EXPECT_EQ(conf_section_exist(c, "Net"), 0);
    EXPECT_EQ(conf_key_exist(c, "net", "empty"), 1);
    EXPECT_EQ(conf_key_exist(c, "net", "n"), 0);
    str_map *m = conf_get_section_map(c, "net");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 3);
    EXPECT_STREQ(str_map_get(m, "bs"), "2m");
    EXPECT_STREQ(str_map_get(m, "empty"), "");
    str_map_free(m);
    conf_close(c);
}

TEST_F(Conf, SectionsMatch)
{
    conf_t *c = conf_load_str("[session/a]\n[log]\n[session/b]\n[x]\n", 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(items(conf_get_sections_match(c, "session/*")), (strs{"session/a", "session/b"}));
    EXPECT_EQ(items(conf_get_sections_match(c, "x|log")), (strs{"log", "x"}));
    EXPECT_EQ(items(conf_get_sections_match(c, "LOG")), strs{});
    conf_close(c);
}

TEST_F(Conf, NumberedLists)
{
    conf_t *c = conf_load_str("[l]\nname=keep\n", 0);
    ASSERT_EQ(conf_list_add(c, "l", "a"), 0);
    ASSERT_EQ(conf_list_add(c, "l", "a"), 0);
    ASSERT_EQ(conf_list_add(c, "l", "b"), 0);
    EXPECT_EQ(items(conf_get_list(c, "l")), (strs{"a", "b"}));
    EXPECT_EQ(conf_list_del(c, "l", "a"), 0);
    EXPECT_EQ(items(conf_get_list(c, "l")), (strs{"b"}));
    EXPECT_EQ(items(conf_get_keys(c, "l")), (strs{"name", "0"}));
    EXPECT_EQ(conf_list_del(c, "l", "b"), 0);
    EXPECT_EQ(items(conf_get_keys(c, "l")), (strs{"name"}));
    EXPECT_EQ(conf_list_clear(c, "l"), 0);
    EXPECT_STREQ(conf_get(c, "l", "name", nullptr), "keep");
    conf_close(c);
}

TEST_F(Conf, ListDeleteLeavesNoStaleKeys)
{
    // Duplicate items and gaps: removing "a" must not leave the old key "2".
    conf_t *c = conf_load_str("[l]\n0=a\n1=a\n2=b\n", 0);
    EXPECT_EQ(items(conf_get_list(c, "l")), (strs{"a", "b"}));
    EXPECT_EQ(conf_list_del(c, "l", "a"), 0);
    EXPECT_EQ(items(conf_get_keys(c, "l")), (strs{"0"}));
    EXPECT_STREQ(conf_get(c, "l", "0", nullptr), "b");
    conf_close(c);

    c = conf_load_str("[l]\n0=a\n5=b\n7=c\n", 0);
    EXPECT_EQ(conf_list_del(c, "l", "b"), 0);
    EXPECT_EQ(items(conf_get_list(c, "l")), (strs{"a", "c"}));
    EXPECT_EQ(items(conf_get_keys(c, "l")), (strs{"0", "1"}));
    conf_close(c);
}

TEST_F(Conf, FileShortcutsAndUpdate)
{
    std::string t = path("t.ini"), s = path("s.ini");
    write_file(t, "[a]\nx=1\ny=2\n[b]\nz=3\n");
    write_file(s, "[a]\nx=10\nnew=5\n[b]\nz=30\n[c]\nq=1\n");
    char buf[64];
    EXPECT_STREQ(conf_file_get_str(t.c_str(), "a:y", "d", buf, sizeof buf), "2");
    EXPECT_STREQ(conf_file_get_str(path("none.ini").c_str(), "a:y", "d", buf, sizeof buf), "d");
    EXPECT_EQ(conf_file_get_int(t.c_str(), "b\tz", 0), 3);
    EXPECT_EQ(conf_file_get_int(path("none.ini").c_str(), "b\tz", 9), 9);
    EXPECT_EQ(conf_file_update(t.c_str(), s.c_str()), 0);
    conf_t *c = conf_load(t.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(conf_get_int(c, "a", "x", 0), 10);
    EXPECT_EQ(conf_get_int(c, "a", "y", 0), 2);
    EXPECT_EQ(conf_get_int(c, "b", "z", 0), 30);
    EXPECT_EQ(conf_key_exist(c, "a", "new"), 0);
    EXPECT_EQ(conf_section_exist(c, "c"), 0);
    conf_close(c);
    EXPECT_EQ(conf_file_update(t.c_str(), path("none.ini").c_str()), -1);
}

TEST_F(Conf, RenameAndDeleteThroughTheStore)
{
    std::string p = path("r.ini");
    write_file(p, "[old]\nk=v\n[s]\na=1\n");
    conf_t *c = conf_load(p.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(conf_rename_section(c, "old", "new"), 0);
    EXPECT_EQ(conf_rename_key(c, "s", "a", "b"), 0);
    EXPECT_EQ(conf_del_key(c, "new", "missing"), -1);
    ASSERT_EQ(conf_save(c), 0);
    conf_close(c);
    c = conf_load(p.c_str());
    EXPECT_STREQ(conf_get(c, "new", "k", nullptr), "v");
    EXPECT_STREQ(conf_get(c, "s", "b", nullptr), "1");
    EXPECT_EQ(conf_get(c, "s", "a", nullptr), nullptr);
    EXPECT_EQ(conf_del_section(c, "new"), 0);
    EXPECT_EQ(items(conf_get_sections(c)), strs{"s"});
    conf_close(c);
}

// A file someone else could have written is neither read nor rewritten: the
// load and the create-load refuse it (warned once); a save refuses a file
// that became so since the load, a symbolic link and a file of two names. A
// file the store creates is private, and never made through a dangling link.
TEST_F(Conf, FilesOthersCouldWriteAreNeitherReadNorRewritten)
{
    const std::string open_ini = path("open.ini");
    write_file(open_ini, "[s]\nk=planted\n");
    ASSERT_EQ(chmod(open_ini.c_str(), 0666), 0);
    {
        LogCapture cap;
        EXPECT_EQ(conf_load(open_ini.c_str()), nullptr);
        EXPECT_EQ(conf_create_load(open_ini.c_str()), nullptr);
        char buf[32];
        EXPECT_STREQ(conf_file_get_str(open_ini.c_str(), "s:k", "default", buf, sizeof buf), "default");
        EXPECT_EQ(cap.count("configuration file [" + open_ini + "] not used: writable by group or others (mode 0666)"),
                  1u)
            << cap.text();
    }
    EXPECT_EQ(read_file(open_ini), "[s]\nk=planted\n");

    const std::string good = path("good.ini");
    write_file(good, "[s]\nk=v\n");
    ASSERT_EQ(chmod(good.c_str(), 0644), 0);
    conf_t *c = conf_load(good.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(conf_set(c, "s", "k", "new"), 0);
    ASSERT_EQ(chmod(good.c_str(), 0646), 0);
    {
        LogCapture cap;
        EXPECT_EQ(conf_save(c), -1);
        EXPECT_TRUE(cap.has("configuration file [" + good + "] not written: writable by group or others (mode 0646)"))
            << cap.text();
    }
    EXPECT_EQ(read_file(good), "[s]\nk=v\n");
    ASSERT_EQ(chmod(good.c_str(), 0644), 0);
    EXPECT_EQ(conf_save(c), 0);
    conf_close(c);

    const struct {
        const char *name;
        int (*make)(const char *target, const char *name);
        const char *why;
    } names[] = {
        {"link.ini", symlink, "a symbolic link is not written through"},
        {"hard.ini", link, "it has 2 links"},
    };
    for (const auto &n : names) {
        ASSERT_EQ(n.make(good.c_str(), path(n.name).c_str()), 0) << n.name;
        c = conf_load(path(n.name).c_str());
        ASSERT_NE(c, nullptr) << n.name;
        EXPECT_STREQ(conf_get(c, "s", "k", nullptr), "new") << n.name;
        EXPECT_EQ(conf_set(c, "s", "k", n.name), 0);
        LogCapture cap;
        EXPECT_EQ(conf_save(c), -1) << n.name;
        EXPECT_TRUE(cap.has("configuration file [" + path(n.name) + "] not written: " + n.why)) << cap.text();
        conf_close(c);
        ASSERT_EQ(unlink(path(n.name).c_str()), 0);
    }
    char buf[32];
    EXPECT_STREQ(conf_file_get_str(good.c_str(), "s:k", "", buf, sizeof buf), "new");

    c = conf_create_load(path("made.ini").c_str());
    ASSERT_NE(c, nullptr);
    conf_close(c);
    struct stat st;
    ASSERT_EQ(stat(path("made.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
    ASSERT_EQ(symlink(path("target.ini").c_str(), path("dangling.ini").c_str()), 0);
    EXPECT_EQ(conf_create_load(path("dangling.ini").c_str()), nullptr);
    EXPECT_FALSE(exists(path("target.ini")));
}
