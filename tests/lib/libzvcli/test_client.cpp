#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "libconf/conf.h"
#include "libpal/comm/err_info.h"
#include "libpal/libpal.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/url.h"
#include "libzvcli/client.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

const char *k_sessions =
    "[conf]\nread_timeout=30\ncache_dir=/var//cache\\zv\n"
    "[session/office]\nprot=zvp\nip=10.0.0.5\nport=6688\n"
    "[session/proxied]\nprot=zvp\nip=10.0.0.5\nport=6688\nproxy=corp\n"
    "[session/tls]\nprot=zvp\nip=fe80__1\nuse_ssl=1\nuser=ann\npwd=secret\n"
    "[session/odd]\nprot=zvp\nip=h\nuser=a@b:c/d\npwd=p@ss:w/rd%\n"
    "[session/home]\nprot=loc\n"
    "[session/lan]\nprot=net\n"
    "[session/noip]\nprot=zvp\n"
    "[session/bad]\nprot=ftp\n";

class Client : public ::testing::Test {
protected:
    void SetUp() override
    {
        pl_init();
        ASSERT_FALSE(dir_.empty());
        unsetenv("ZV_ENV_CONF_DIR");
        unsetenv("ZV_CACHE");
        unsetenv("ZV_PROXY_FILE");
        g_zv_client_ini[0] = '\0';
        g_zv_proxy_ini[0] = '\0';
    }
    void write(const std::string &rel, const std::string &text)
    {
        std::string p = dir_ + "/" + rel;
        std::string mk = "mkdir -p \"$(dirname '" + p + "')\"";
        ASSERT_EQ(system(mk.c_str()), 0);
        std::ofstream(p) << text;
        // Whatever the creation mask: files open to others are not read.
        ASSERT_EQ(chmod(p.c_str(), 0644), 0);
    }
    void use_sessions()
    {
        write("zv_client.ini", k_sessions);
        ASSERT_EQ(conf_client_try_dir(dir_.c_str()), 0);
    }
    std::string real(const char *in, int *rc = nullptr)
    {
        char out[URL_BUF_SIZE];
        err_info err{};
        int r = url_conf_2_real(in, out, &err);
        if (rc)
            *rc = r;
        last_err_ = err.msg;
        return out;
    }
    TmpDir tmp_;
    std::string dir_ = tmp_.path();
    std::string last_err_;
};

} // namespace

TEST_F(Client, DirectorySearchPrefersTheEnvironment)
{
    write("env/zv_client.ini", "[conf]\n");
    write("cwd/zv_client.ini", "[conf]\n");
    std::string env = dir_ + "/env", cwd = dir_ + "/cwd";
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    setenv("ZV_ENV_CONF_DIR", env.c_str(), 1);
    EXPECT_EQ(conf_client_init(), 0);
    EXPECT_EQ(std::string(g_zv_client_ini), env + "/zv_client.ini");
    EXPECT_EQ(std::string(getenv("ZV_PROXY_FILE")), env + "/zv_proxy.ini");
    EXPECT_EQ(conf_client_init(), 0);  // found once
    // Without the variable the current directory is taken.
    unsetenv("ZV_ENV_CONF_DIR");
    g_zv_client_ini[0] = '\0';
    EXPECT_EQ(conf_client_init(), 0);
    EXPECT_EQ(std::string(g_zv_client_ini), cwd + "/zv_client.ini");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(conf_client_try_dir((dir_ + "/none").c_str()), -1);
}

TEST_F(Client, ConfSectionValues)
{
    use_sessions();
    EXPECT_STREQ(getenv("ZV_CACHE"), "/var/cache/zv");
    EXPECT_EQ(zv_conf_get_timeout("connect_timeout"), 6);
    EXPECT_EQ(zv_conf_get_timeout("read_timeout"), 30);
    EXPECT_EQ(zv_conf_get_timeout("write_timeout"), 8);
    EXPECT_EQ(zv_conf_get_timeout("other"), 0);
    char url[URL_BUF_SIZE] = "zvp://h/v?write_timeout=2";
    EXPECT_EQ(zv_conf_timeouts_to_url(url), 0);
    EXPECT_EQ(url_query_int(url, "write_timeout", 0), 2);
    EXPECT_EQ(url_query_int(url, "read_timeout", 0), 30);
    EXPECT_EQ(url_query_int(url, "connect_timeout", 0), 6);

    EXPECT_EQ(zv_conf_set_int("connect_timeout", 9), 0);
    EXPECT_EQ(zv_conf_get_timeout("connect_timeout"), 9);
    EXPECT_EQ(zv_conf_set_str("cache_dir", "/tmp/c"), 0);
    EXPECT_STREQ(getenv("ZV_CACHE"), "/tmp/c");
    unsetenv("ZV_CACHE");
    char buf[256];
    EXPECT_EQ(conf_client_get_str("cache_dir", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/tmp/c");
    EXPECT_EQ(conf_client_get_str("missing", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(Client, TimeoutsWithoutAFile)
{
    char url[URL_BUF_SIZE] = "zvp://h/v?read_timeout=30";
    EXPECT_EQ(zv_conf_timeouts_to_url(url), 0);
    EXPECT_EQ(url_query_int(url, "read_timeout", 0), 30);
    EXPECT_EQ(url_query_int(url, "connect_timeout", 0), 6);
    EXPECT_EQ(url_query_int(url, "write_timeout", 0), 8);
    LogCapture cap;
    EXPECT_EQ(zv_conf_set_int("read_timeout", 1), -1);
    EXPECT_TRUE(cap.has("conf_create_load [] fail"));
}

TEST_F(Client, ReadingSessions)
{
    use_sessions();
    conf_client_info info;
    err_info err{};
    ASSERT_EQ(conf_client_get_info("office", &info, &err), 0);
    EXPECT_EQ(info.prot, CONF_PROT_ZVP);
    EXPECT_STREQ(info.ip, "10.0.0.5");
    EXPECT_STREQ(info.port, "6688");
    EXPECT_STREQ(info.bs, "2M");
    EXPECT_STREQ(info.fmod, "644");
    EXPECT_STREQ(info.dmod, "755");
    EXPECT_EQ(info.use_ssl, 0);
    const std::string file = dir_ + "/zv_client.ini";
    // The described text first, then what the file lacks.
    struct {
        const char *name;
        std::string msg;
    } bad[] = {
        {"nosuch", "'nosuch' does not exist: " + file + " has no section [session/nosuch]"},
        {"noip", "Failed to get ip: section [session/noip] of " + file + " has no ip"},
        {"bad", "Unsupported protocol [ftp]"},
    };
    for (const auto &b : bad) {
        err_info e{};
        EXPECT_EQ(conf_client_get_info(b.name, &info, &e), -1) << b.name;
        EXPECT_EQ(std::string(e.msg).rfind(b.msg, 0), 0u) << e.msg;
        EXPECT_EQ(e.code, -1);
    }
    g_zv_client_ini[0] = '\0';
    err_info e{};
    EXPECT_EQ(conf_client_get_info("office", &info, &e), -1);
    EXPECT_EQ(std::string(e.msg).rfind("'office' does not exist: no zv_client.ini was found", 0), 0u) << e.msg;
}

// A section that is nearly a session says what it lacks: the "session/"
// before its name, or a prot.
TEST_F(Client, NearlyASession)
{
    write("zv_client.ini", "[mysrv]\nprot=zvp\nip=h\n[session/bare]\nip=h\nport=1\n");
    ASSERT_EQ(conf_client_try_dir(dir_.c_str()), 0);
    const std::string file = dir_ + "/zv_client.ini";
    conf_client_info info;
    const struct {
        const char *name;
        std::string msg;
    } cases[] = {
        {"mysrv", "'mysrv' does not exist: " + file + " has a section [mysrv], but a session's section is named "
                  "[session/mysrv]"},
        {"bare", "'bare' does not exist: section [session/bare] of " + file + " has no prot"},
    };
    for (const auto &c : cases) {
        err_info e{};
        EXPECT_EQ(conf_client_get_info(c.name, &info, &e), -1);
        EXPECT_EQ(std::string(e.msg).rfind(c.msg, 0), 0u) << e.msg;
        EXPECT_EQ(e.code, -1);
    }
}

// A session not found names every client file the search looked for, and
// what became of each: absent, skipped as untrusted (and why), or read.
TEST_F(Client, AMissingSessionNamesTheFilesSearched)
{
    write("env/zv_client.ini", "[session/a]\nprot=zvp\nip=h\n");
    ASSERT_EQ(chmod((dir_ + "/env/zv_client.ini").c_str(), 0666), 0);
    write("cwd/keep", "");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir((dir_ + "/cwd").c_str()), 0);
    setenv("ZV_ENV_CONF_DIR", (dir_ + "/env").c_str(), 1);
    LogCapture log;
    conf_client_init();
    ASSERT_EQ(chdir(old), 0);
    const std::string searched = conf_client_search();
    EXPECT_EQ(searched.rfind(dir_ + "/env/zv_client.ini (skipped: writable by group or others (mode 0666)), " + dir_ +
                                 "/cwd/zv_client.ini (absent)",
                             0),
              0u)
        << searched;
    conf_client_info info;
    err_info e{};
    EXPECT_EQ(conf_client_get_info("a", &info, &e), -1);
    EXPECT_NE(std::string(e.msg).find("'a' does not exist: no zv_client.ini was found (searched " + searched + ")"),
              std::string::npos)
        << e.msg;
    // Without the variable, the search says it was not set.
    unsetenv("ZV_ENV_CONF_DIR");
    g_zv_client_ini[0] = '\0';
    conf_client_init();
    EXPECT_EQ(std::string(conf_client_search()).rfind("ZV_ENV_CONF_DIR (not set), ", 0), 0u) << conf_client_search();
}

TEST_F(Client, SessionUrls)
{
    use_sessions();
    struct {
        const char *in;
        const char *want;
    } cases[] = {
        {"///office/docs/a.txt", "zvp://10.0.0.5:6688/docs/a.txt"},
        {"///proxied/docs/a.txt", "zvp://10.0.0.5:6688/docs/a.txt?proxy=corp"},
        {"///home/docs?pack=none", "/docs?pack=none"},
        {"///office", "zvp://10.0.0.5:6688"},
        {"///office/d?pack=none", "zvp://10.0.0.5:6688/d?pack=none"},
        {"///tls/x", "zvps://ann:secret@[fe80::1]/x"},
        {"///lan/p", "net://lan/p"},
        {"zvp://h:1/v?a=1", "zvp://h:1/v?a=1"},
        {"\"/mnt\\data\"", "/mnt/data"},
    };
    for (const auto &c : cases) {
        int rc = -9;
        EXPECT_EQ(real(c.in, &rc), c.want) << c.in;
        EXPECT_EQ(rc, 0) << c.in;
    }
    int rc = 0;
    real("///nosuch/x", &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(last_err_.rfind("'nosuch' does not exist: ", 0), 0u) << last_err_;

    char text[URL_BUF_SIZE] = "///office/z";
    err_info err{};
    EXPECT_EQ(url_conf_2_real_inplace(text, &err), 0);
    EXPECT_STREQ(text, "zvp://10.0.0.5:6688/z");
    char out[URL_BUF_SIZE] = "x";
    EXPECT_EQ(conf_client_get_url_opt("", out, &err), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(Client, WritingAndListingSessions)
{
    use_sessions();
    conf_client_info info{};
    info.prot = CONF_PROT_ZVP;
    strcpy(info.name, "new");
    strcpy(info.ip, "192.168.1.2");
    strcpy(info.port, "6686");
    info.use_ssl = 1;
    strcpy(info.bs, "1M");
    strcpy(info.fmod, "600");
    strcpy(info.dmod, "700");
    ASSERT_EQ(conf_client_set_info(nullptr, &info), 0);
    conf_client_info back;
    err_info err{};
    ASSERT_EQ(conf_client_get_info("new", &back, &err), 0);
    EXPECT_EQ(back.use_ssl, 1);
    EXPECT_STREQ(back.ip, "192.168.1.2");
    EXPECT_STREQ(back.bs, "1M");
    EXPECT_EQ(conf_client_is_exist("new"), 1);
    EXPECT_EQ(conf_client_copy_move("new", "renamed"), 0);
    EXPECT_EQ(conf_client_is_exist("new"), 0);
    EXPECT_EQ(conf_client_is_exist("renamed"), 1);
    EXPECT_EQ(conf_client_copy_move("renamed", "office"), -1);  // exists
    EXPECT_EQ(conf_client_del("renamed"), 0);
    EXPECT_EQ(conf_client_is_exist("renamed"), 0);
    {
        LogCapture cap;
        info.prot = 7;
        EXPECT_EQ(conf_client_set_info(nullptr, &info), 0);
        EXPECT_TRUE(cap.has("cc->prot=7 error"));
    }

    std::vector<std::pair<std::string, int>> seen;
    auto cb = [](void *arg, const char *name, int prot) {
        static_cast<std::vector<std::pair<std::string, int>> *>(arg)->emplace_back(name, prot);
        return 0;
    };
    EXPECT_EQ(conf_walk_item(cb, &seen), 0);
    std::vector<std::pair<std::string, int>> want = {
        {"office", 4}, {"proxied", 4}, {"tls", 4}, {"odd", 4}, {"home", 2}, {"lan", 3}, {"localhost", 2},
    };
    EXPECT_EQ(seen, want);
    EXPECT_EQ(conf_client_noimpl(), -1);
}

TEST_F(Client, SetPathDirectly)
{
    write("zv_client.ini", "[conf]\n");
    EXPECT_EQ(zv_conf_set_path((dir_ + "//").c_str()), 0);
    EXPECT_EQ(std::string(g_zv_client_ini), dir_ + "/zv_client.ini");
    EXPECT_EQ(std::string(g_zv_proxy_ini), dir_ + "/zv_proxy.ini");
    EXPECT_STREQ(getenv("ZV_CACHE"), "");
    EXPECT_EQ(std::string(getenv("ZV_PROXY_FILE")), dir_ + "/zv_proxy.ini");
    write("zvdk-gui-user.ini", "[conf]\n");
    write("env/zv_client.ini", "[conf]\n");
    setenv("ZV_ENV_CONF_DIR", (dir_ + "/env").c_str(), 1);
    LogCapture cap;
    EXPECT_EQ(zv_conf_set_path(dir_.c_str()), 0);
    EXPECT_TRUE(cap.has("use env_conf_dir=[" + dir_ + "/env]"));
    EXPECT_EQ(std::string(g_zv_client_ini), dir_ + "/env/zv_client.ini");
    unsetenv("ZV_ENV_CONF_DIR");
    EXPECT_EQ(zv_conf_set_path(dir_.c_str()), 0);
    EXPECT_EQ(std::string(g_zv_client_ini), dir_ + "/zvdk-gui-user.ini");
}

// A client file that someone else could have written is skipped with one
// warning naming it, and the search goes on to the next directory.
TEST_F(Client, TheSearchSkipsFilesOthersCouldWrite)
{
    const bool root = geteuid() == 0;
    const struct {
        const char *name;
        std::function<int(const std::string &file)> plant;
        bool needs_root;
        const char *why;
    } cases[] = {
        {"writable by others", [](const std::string &f) { return chmod(f.c_str(), 0666); }, false,
         "writable by group or others (mode 0666)"},
        {"group-writable", [](const std::string &f) { return chmod(f.c_str(), 0664); }, false,
         "writable by group or others (mode 0664)"},
        {"another user's", [](const std::string &f) { return chown(f.c_str(), 65534, 65534); }, true,
         "file owned by uid 65534, neither root nor the effective user"},
        {"a link to a file writable by others",
         [](const std::string &f) {
             return rename(f.c_str(), (f + ".target").c_str()) || chmod((f + ".target").c_str(), 0666) ||
                    symlink((f + ".target").c_str(), f.c_str());
         },
         false, "writable by group or others (mode 0666)"},
        {"a directory", [](const std::string &f) { return unlink(f.c_str()) || mkdir(f.c_str(), 0755); }, false,
         "not a regular file"},
    };
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    int n = 0;
    for (const auto &c : cases) {
        if (c.needs_root && !root)
            continue;
        const std::string env = "env" + std::to_string(n), cwd = "cwd" + std::to_string(n++);
        write(env + "/zv_client.ini", "[session/prod]\nprot=zvp\nip=10.9.9.9\n[conf]\nread_timeout=99\n");
        write(cwd + "/zv_client.ini", "[session/prod]\nprot=zvp\nip=10.0.0.1\n");
        const std::string planted = dir_ + "/" + env + "/zv_client.ini";
        ASSERT_EQ(c.plant(planted), 0) << c.name << ": " << strerror(errno);
        ASSERT_EQ(chdir((dir_ + "/" + cwd).c_str()), 0);
        setenv("ZV_ENV_CONF_DIR", (dir_ + "/" + env).c_str(), 1);
        g_zv_client_ini[0] = '\0';
        LogCapture cap;
        EXPECT_EQ(conf_client_init(), 0) << c.name;
        EXPECT_EQ(std::string(g_zv_client_ini), dir_ + "/" + cwd + "/zv_client.ini") << c.name;
        EXPECT_EQ(cap.count("configuration file [" + planted + "] not used: " + c.why), 1u) << c.name << "\n"
                                                                                           << cap.text();
        EXPECT_EQ(real("///prod/x"), "zvp://10.0.0.1/x") << c.name;
        EXPECT_EQ(zv_conf_get_timeout("read_timeout"), 15) << c.name;
        EXPECT_EQ(cap.count("not used"), 1u) << c.name << "\n" << cap.text();
    }
    ASSERT_EQ(chdir(old), 0);
}

// The form that takes a directory: a user file open to others gives way to
// the client file; a client file open to others is neither read nor written.
TEST_F(Client, SetPathSkipsFilesOthersCouldWrite)
{
    write("zvdk-gui-user.ini", "[conf]\nread_timeout=99\n");
    write("zv_client.ini", "[conf]\nread_timeout=30\n");
    ASSERT_EQ(chmod((dir_ + "/zvdk-gui-user.ini").c_str(), 0666), 0);
    LogCapture cap;
    EXPECT_EQ(zv_conf_set_path(dir_.c_str()), 0);
    EXPECT_EQ(std::string(g_zv_client_ini), dir_ + "/zv_client.ini");
    EXPECT_EQ(zv_conf_get_timeout("read_timeout"), 30);
    EXPECT_TRUE(cap.has("configuration file [" + dir_ + "/zvdk-gui-user.ini] not used")) << cap.text();
    ASSERT_EQ(chmod((dir_ + "/zv_client.ini").c_str(), 0646), 0);
    EXPECT_EQ(zv_conf_set_path(dir_.c_str()), 0);
    EXPECT_EQ(std::string(g_zv_client_ini), "");
    EXPECT_EQ(zv_conf_get_timeout("read_timeout"), 15);
    EXPECT_EQ(zv_conf_set_int("read_timeout", 1), -1);
    EXPECT_TRUE(cap.has("configuration file [" + dir_ + "/zv_client.ini] not used")) << cap.text();
    EXPECT_EQ(read_file(dir_ + "/zv_client.ini"), "[conf]\nread_timeout=30\n");
}

// Nothing is written into a client file that became open to others after
// it was found: a session saved, renamed or deleted, a setting changed.
TEST_F(Client, NothingIsWrittenIntoAFileOthersCouldWrite)
{
    use_sessions();
    const std::string file = dir_ + "/zv_client.ini";
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    conf_client_info info{};
    info.prot = CONF_PROT_ZVP;
    strcpy(info.name, "new");
    strcpy(info.ip, "192.168.1.2");
    LogCapture cap;
    EXPECT_EQ(conf_client_set_info(nullptr, &info), -1);
    EXPECT_EQ(conf_client_copy_move("office", "renamed"), -1);
    EXPECT_EQ(conf_client_del("office"), -1);
    EXPECT_EQ(zv_conf_set_int("read_timeout", 1), -1);
    EXPECT_EQ(read_file(file), k_sessions);
    EXPECT_EQ(cap.count("configuration file [" + file + "] not used: writable by group or others (mode 0666)"), 1u)
        << cap.text();
}

// The values of a session that become its URL: the host a name or an
// address (IPv6 in brackets), the port a number from 1 to 65535, user and
// password percent-encoded; anything else refuses the session, never adding
// a path, a query (mount options) or another host to the URL.
TEST_F(Client, SessionValuesAreCheckedBeforeTheyBecomeAUrl)
{
    const struct {
        const char *ip, *port;
        const char *want;  // the URL of "///s/v", or the refusal's text
        bool ok;
    } hosts[] = {
        {"10.0.0.5", "6688", "zvp://10.0.0.5:6688/v", true},
        {"files.example.com", "", "zvp://files.example.com/v", true},
        {"files.example.com.", "1", "zvp://files.example.com.:1/v", true},
        {"a-b.c0", "65535", "zvp://a-b.c0:65535/v", true},
        {"fe80__1", "", "zvp://[fe80::1]/v", true},
        {"::1", "", "zvp://[::1]/v", true},
        {"[2001:db8::7]", "", "zvp://[2001:db8::7]/v", true},
        {"::ffff:10.0.0.1", "", "zvp://[::ffff:10.0.0.1]/v", true},
        {"127.0.0.1/?options=suid,dev,allow_other&x=", "", "ip [127.0.0.1/?options=suid,dev,allow_other&x=]", false},
        {"127.0.0.1?options=suid", "", "ip [127.0.0.1?options=suid]", false},
        {"127.0.0.1/etc", "", "ip [127.0.0.1/etc]", false},
        {"evil@127.0.0.1", "", "ip [evil@127.0.0.1]", false},
        {"127.0.0.1:22", "", "ip [127.0.0.1:22]", false},
        {"h%2F", "", "ip [h%2F]", false},
        {"h h", "", "ip [h h]", false},
        {"-h", "", "ip [-h]", false},
        {"h-", "", "ip [h-]", false},
        {"a..b", "", "ip [a..b]", false},
        {".", "", "ip [.]", false},
        {"my_host", "", "ip [my_host]", false},
        {"[h]", "", "ip [[h]]", false},
        {"[::1", "", "ip [[::1]", false},
        {"fe80::1%eth0", "", "ip [fe80::1%eth0]", false},
        {"", "", "ip []", false},
        {"10.0.0.5", "0", "port [0] is not a number from 1 to 65535", false},
        {"10.0.0.5", "65536", "port [65536]", false},
        {"10.0.0.5", "6688/?options=suid", "port [6688/?options=suid]", false},
        {"10.0.0.5", "+80", "port [+80]", false},
        {"10.0.0.5", "0x50", "port [0x50]", false},
        {"10.0.0.5", "99999999999999999999999", "port [99999999999999999999999]", false},
    };
    std::string label(64, 'a'), ini;
    for (size_t i = 0; i < sizeof hosts / sizeof hosts[0]; i++)
        ini += "[session/s" + std::to_string(i) + "]\nprot=zvp\nip=" + hosts[i].ip + "\nport=" + hosts[i].port + "\n";
    ini += "[session/long]\nprot=zvp\nip=" + label + ".com\n";
    ini += "[session/longest]\nprot=zvp\nip=" + label.substr(1) + ".com\n";
    write("zv_client.ini", ini);
    ASSERT_EQ(conf_client_try_dir(dir_.c_str()), 0);
    for (size_t i = 0; i < sizeof hosts / sizeof hosts[0]; i++) {
        const auto &h = hosts[i];
        int rc = 9;
        const std::string url = real(("///s" + std::to_string(i) + "/v").c_str(), &rc);
        if (h.ok) {
            EXPECT_EQ(rc, 0) << h.ip << " " << h.port << ": " << last_err_;
            EXPECT_EQ(url, h.want) << h.ip << " " << h.port;
        } else {
            EXPECT_EQ(rc, -1) << h.ip << " " << h.port << ": " << url;
            EXPECT_EQ(url, "");
            EXPECT_EQ(last_err_.rfind("session 's" + std::to_string(i) + "': " + h.want, 0), 0u)
                << h.ip << " " << h.port << ": " << last_err_;
        }
    }
    int rc = 9;
    real("///long/v", &rc);
    EXPECT_EQ(rc, -1) << "a label of 64 bytes";
    EXPECT_EQ(real("///longest/v", &rc), "zvp://" + label.substr(1) + ".com/v");
    EXPECT_EQ(rc, 0);

    // The same checks where a session record is turned into a URL directly.
    conf_client_info info{};
    info.prot = CONF_PROT_ZVP;
    strcpy(info.name, "direct");
    strcpy(info.ip, "127.0.0.1/?options=suid,dev,allow_other&x=");
    char out[URL_BUF_SIZE] = "x";
    LogCapture cap;
    EXPECT_STREQ(conf_client_info_to_url(&info, out, sizeof out), "");
    EXPECT_TRUE(cap.has("session 'direct': ip [127.0.0.1/?options=suid,dev,allow_other&x=] is neither a host name nor "
                        "an address"))
        << cap.text();
}

// User and password, whatever they hold ('@', ':' and '/' included), come
// back from the URL as they were and add nothing to it: they cannot end the
// user information early, and host, path and query stay the session's.
TEST_F(Client, UserInformationIsPercentEncoded)
{
    const char *texts[] = {"a@b:c/d", "p@ss:w/rd%", "x?options=suid&y", "[::1]", "100%25", "sp ace", "\xc3\xbc"};
    std::string ini;
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++)
        ini += "[session/u" + std::to_string(i) + "]\nprot=zvp\nip=h\nport=7\nuser=" + texts[i] + "\npwd=" +
               texts[i] + "\n";
    write("zv_client.ini", ini);
    ASSERT_EQ(conf_client_try_dir(dir_.c_str()), 0);
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; i++) {
        int rc = 9;
        const std::string u = real(("///u" + std::to_string(i) + "/vol").c_str(), &rc);
        ASSERT_EQ(rc, 0) << texts[i] << ": " << last_err_;
        char store[URL_STORE_SIZE];
        str_url rec;
        ASSERT_EQ(url_parser(&rec, store, u.c_str()), 0) << u;
        EXPECT_STREQ(rec.host, "h") << u;
        EXPECT_EQ(url_get_port(&rec), 7) << u;
        EXPECT_STREQ(rec.path, "/vol") << u;
        EXPECT_EQ(u.find('?'), std::string::npos) << u;
        char user[256], pwd[256];
        ASSERT_EQ(str_unescape_url_args(rec.user, user, sizeof user), 0);
        ASSERT_EQ(str_unescape_url_args(rec.passwd, pwd, sizeof pwd), 0);
        EXPECT_STREQ(user, texts[i]);
        EXPECT_STREQ(pwd, texts[i]);
    }
}
