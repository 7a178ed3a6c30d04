#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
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
    struct {
        const char *name;
        const char *msg;
    } bad[] = {
        {"nosuch", "'nosuch' does not exist"},
        {"noip", "Failed to get ip"},
        {"bad", "Unsupported protocol [ftp]"},
    };
    for (const auto &b : bad) {
        err_info e{};
        EXPECT_EQ(conf_client_get_info(b.name, &info, &e), -1) << b.name;
        EXPECT_STREQ(e.msg, b.msg);
        EXPECT_EQ(e.code, -1);
    }
    g_zv_client_ini[0] = '\0';
    err_info e{};
    EXPECT_EQ(conf_client_get_info("office", &info, &e), -1);
    EXPECT_STREQ(e.msg, "conf_load [] failed");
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
    EXPECT_EQ(last_err_, "'nosuch' does not exist");

    char text[URL_BUF_SIZE] = "///office/z";
    err_info err{};
    EXPECT_EQ(url_conf_2_real_inplace(text, &err), 0);
    EXPECT_STREQ(text, "zvp://10.0.0.5:6688/z");
    char out[URL_BUF_SIZE] = "x";
    EXPECT_EQ(conf_client_get_url_opt("", out, &err), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(Client, UserInformationIsPercentEncoded)
{
    // '@', ':' and '/' in a user or password must not end the user
    // information: the parsed URL gives the host and both texts back.
    use_sessions();
    std::string u = real("///odd/vol");
    char store[URL_STORE_SIZE];
    str_url rec;
    url_parser(&rec, store, u.c_str());
    EXPECT_STREQ(rec.host, "h") << u;
    EXPECT_STREQ(rec.path, "/vol") << u;
    char user[256], pwd[256];
    ASSERT_EQ(str_unescape_url_args(rec.user, user, sizeof user), 0);
    ASSERT_EQ(str_unescape_url_args(rec.passwd, pwd, sizeof pwd), 0);
    EXPECT_STREQ(user, "a@b:c/d");
    EXPECT_STREQ(pwd, "p@ss:w/rd%");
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
