// Which proxy a connection uses (URL, proxy file, environment), the proxy
// file itself, and the masking of proxy credentials in logs and errors.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "libnet/net_sock.h"
#include "libnet/proxy_conf.h"
#include "libpal/comm/err_info.h"
#include "libpal/string/str_vector.h"
#include "libpal/string/url.h"
#include "libzvcli/client.h"
#include "net_test_util.h"
#include "proxy_peers.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

class ProxyConf : public ::testing::Test {
protected:
    void SetUp() override
    {
        nettest::init();
        memset(&pc_, 0, sizeof pc_);
        file_ = dir_ / "zv_proxy.ini";
    }
    int get(const char *url, const char *name)
    {
        e_ = {};
        return conf_proxy_get(url, name, &pc_, &e_);
    }
    TmpDir dir_;
    std::string file_;
    proxy_conf pc_;
    err_info e_ = {};
    EnvVar no_env_{"http_proxy", nullptr};
    EnvVar no_file_{"ZV_PROXY_FILE", nullptr};
};

TEST_F(ProxyConf, ProtocolNames)
{
    EXPECT_EQ(conf_proxy_2_id("http", nullptr), PROXY_TYPE_HTTP);
    EXPECT_EQ(conf_proxy_2_id("socks4", nullptr), PROXY_TYPE_SOCKS4);
    EXPECT_EQ(conf_proxy_2_id("socks5", nullptr), PROXY_TYPE_SOCKS5);
    err_info e = {};
    EXPECT_EQ(conf_proxy_2_id("HTTP", &e), -1);
    EXPECT_EQ(e.code, -2);
    EXPECT_STREQ(e.msg, "proxy protocol [HTTP] Unsupported\n");
    EXPECT_EQ(conf_proxy_2_id("socks", nullptr), -1);
}

TEST_F(ProxyConf, FromAUrl)
{
    ASSERT_EQ(get("socks5://bob:pw@proxy.example:1080", ""), 0) << err_msg(&e_);
    EXPECT_EQ(pc_.type, PROXY_TYPE_SOCKS5);
    EXPECT_STREQ(pc_.proto, "socks5");
    EXPECT_STREQ(pc_.ip, "proxy.example");
    EXPECT_EQ(pc_.port, 1080);
    EXPECT_STREQ(pc_.user, "bob");
    EXPECT_STREQ(pc_.pwd, "pw");
}

struct bad_url {
    const char *url;
    const char *text;
};

class ProxyUrlRefusals : public ProxyConf, public ::testing::WithParamInterface<bad_url> {};

TEST_P(ProxyUrlRefusals, Refused)
{
    EXPECT_EQ(get(GetParam().url, ""), -1);
    EXPECT_EQ(e_.code, -2);
    EXPECT_STREQ(e_.msg, GetParam().text);
    EXPECT_EQ(pc_.type, 0);
}

INSTANTIATE_TEST_SUITE_P(Url, ProxyUrlRefusals,
                         ::testing::Values(bad_url{"HTTP://p:8080", "proxy protocol [HTTP] Unsupported\n"},
                                           bad_url{"ftp://p:21", "proxy protocol [ftp] Unsupported\n"},
                                           bad_url{"http://p", "proxy port is empty"},
                                           bad_url{"socks5://:1080", "proxy ip is empty"}));

TEST_F(ProxyConf, EnvironmentWhenNothingElse)
{
    EXPECT_EQ(get("", ""), 1);
    EXPECT_EQ(pc_.type, 0);
    {
        // Set but empty: no proxy either.
        EnvVar empty("http_proxy", "");
        EXPECT_EQ(get("", ""), 1) << err_msg(&e_);
        EXPECT_EQ(pc_.type, 0);
    }
    EnvVar env("http_proxy", "http://ann:s3cret@10.9.8.7:3128");
    LogCapture log;
    ASSERT_EQ(get("", ""), 0);
    EXPECT_EQ(pc_.type, PROXY_TYPE_HTTP);
    EXPECT_STREQ(pc_.ip, "10.9.8.7");
    EXPECT_EQ(pc_.port, 3128);
    EXPECT_STREQ(pc_.pwd, "s3cret");
    EXPECT_TRUE(log.has("use http_proxy="));
    EXPECT_FALSE(log.has("s3cret"));
    // The URL's proxy wins over the environment.
    ASSERT_EQ(get("socks4://1.2.3.4:1080", "corp"), 0);
    EXPECT_EQ(pc_.type, PROXY_TYPE_SOCKS4);
}

TEST_F(ProxyConf, EnvironmentWithCapitalProtocolIsRefused)
{
    EnvVar env("http_proxy", "HTTP://10.9.8.7:3128");
    EXPECT_EQ(get("", ""), -1);
    EXPECT_STREQ(e_.msg, "proxy protocol [HTTP] Unsupported\n");
}

TEST_F(ProxyConf, NamedProxyFromTheFile)
{
    // "pr0xy pw" as hex.
    write_file(file_, "[corp]\nproto=socks5\nip=10.1.1.1\nport=1081\nuser=bob\npwd=7072307879207077\n"
                      "[plain]\nproto=http\nip=10.2.2.2\nport=8080\n"
                      "[badhex]\nproto=http\nip=h\nport=1\npwd=zz\n"
                      "[noport]\nproto=http\nip=h\n"
                      "[badproto]\nproto=gopher\nip=h\nport=1\n");
    EXPECT_EQ(get("", "corp"), -1);
    EXPECT_STREQ(e_.msg, "%ZV_ENV_PROXY_FILE% Is NULL: proxy [corp] is looked up in the zv_proxy.ini beside the "
                         "zv_client.ini in use, and no zv_client.ini was found");
    EnvVar env("ZV_PROXY_FILE", file_.c_str());
    LogCapture log;
    ASSERT_EQ(get("", "corp"), 0) << err_msg(&e_);
    EXPECT_EQ(pc_.type, PROXY_TYPE_SOCKS5);
    EXPECT_STREQ(pc_.ip, "10.1.1.1");
    EXPECT_EQ(pc_.port, 1081);
    EXPECT_STREQ(pc_.user, "bob");
    EXPECT_STREQ(pc_.pwd, "pr0xy pw");
    EXPECT_TRUE(log.has("use proxy=corp [socks5://bob:***@10.1.1.1:1081/]\n")) << log.text();
    EXPECT_FALSE(log.has("pr0xy"));

    ASSERT_EQ(get("", "plain"), 0);
    EXPECT_EQ(pc_.type, PROXY_TYPE_HTTP);
    EXPECT_STREQ(pc_.user, "");

    EXPECT_EQ(get("", "missing"), -1);
    EXPECT_EQ(std::string(e_.msg), "proxy name [missing] does not exist: " + file_ + " has no section [missing]");
    EXPECT_EQ(get("", "badhex"), -1);
    EXPECT_STREQ(e_.msg, "proxy pwd [***] invalid");
    EXPECT_EQ(get("", "noport"), -1);
    EXPECT_STREQ(e_.msg, "proxy port is empty");
    EXPECT_EQ(get("", "badproto"), -1);
    EXPECT_STREQ(e_.msg, "proxy protocol [gopher] Unsupported\n");
}

TEST_F(ProxyConf, LoadReportsTheFileAndBuildsTheUrl)
{
    const std::string missing = dir_ / "none.ini";
    err_info e = {};
    char url[URL_BUF_SIZE];
    EXPECT_EQ(conf_proxy_load(missing.c_str(), "x", &pc_, url, &e), -1);
    EXPECT_EQ(std::string(e.msg), "conf_load [" + missing + "] failed");
    EXPECT_EQ(conf_proxy_load(missing.c_str(), "x", &pc_, url, nullptr), -1);
    write_file(file_, "[a]\nproto=http\nip=h\nport=3\nuser=u\npwd=7077\n[b]\nproto=socks4\nip=h\nport=4\nuser=u\n");
    ASSERT_EQ(conf_proxy_load(file_.c_str(), "a", &pc_, url, nullptr), 0);
    EXPECT_STREQ(url, "http://u:pw@h:3");
    ASSERT_EQ(conf_proxy_load(file_.c_str(), "b", &pc_, url, nullptr), 0);
    EXPECT_STREQ(url, "socks4://h:4");
}

// A proxy file that someone else could have written names no proxy (its
// proxy would see every connection), and nothing is saved into it.
TEST_F(ProxyConf, AProxyFileOthersCouldWriteIsNotUsed)
{
    const std::string text = "[corp]\nproto=socks5\nip=10.1.1.1\nport=1081\n";
    write_file(file_, text);
    ASSERT_EQ(chmod(file_.c_str(), 0666), 0);
    EnvVar env("ZV_PROXY_FILE", file_.c_str());
    LogCapture log;
    EXPECT_EQ(get("", "corp"), -1);
    EXPECT_EQ(std::string(e_.msg), "conf_load [" + file_ + "] failed");
    EXPECT_EQ(log.count("configuration file [" + file_ + "] not used: writable by group or others (mode 0666)"), 1u)
        << log.text();
    proxy_conf pc = {};
    pc.type = PROXY_TYPE_HTTP;
    strcpy(pc.ip, "10.2.2.2");
    pc.port = 8080;
    EXPECT_EQ(conf_proxy_save(file_.c_str(), "other", &pc), -1);
    EXPECT_EQ(read_file(file_), text);
}

TEST_F(ProxyConf, SaveListRenameAndLoadBack)
{
    char saved_path[sizeof g_zv_proxy_ini];
    memcpy(saved_path, g_zv_proxy_ini, sizeof saved_path);
    snprintf(g_zv_proxy_ini, sizeof g_zv_proxy_ini, "%s", file_.c_str());

    proxy_conf a = {};
    a.type = PROXY_TYPE_SOCKS5;
    snprintf(a.ip, sizeof a.ip, "10.0.0.1");
    a.port = 1080;
    snprintf(a.user, sizeof a.user, "bob");
    snprintf(a.pwd, sizeof a.pwd, "p@ss:w/rd");
    EXPECT_EQ(conf_proxy_save(file_.c_str(), "first", &a), 0);
    proxy_conf b = a;
    b.type = PROXY_TYPE_HTTP;
    b.pwd[0] = '\0';
    EXPECT_EQ(conf_proxy_set("", "second", &b), 0);

    str_vector *names = conf_proxy_list();
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->count, 2);
    str_vector_free(names);
    char name[PROXY_NAME_SIZE];
    conf_proxy_name_at(2, name);
    EXPECT_STREQ(name, "second");
    conf_proxy_name_at(3, name);
    EXPECT_STREQ(name, "");
    conf_proxy_name_at(0, name);
    EXPECT_STREQ(name, "");

    proxy_conf got = {};
    ASSERT_EQ(conf_proxy_load_at(1, name, &got), 0);
    EXPECT_STREQ(name, "first");
    EXPECT_EQ(got.type, PROXY_TYPE_SOCKS5);
    EXPECT_STREQ(got.proto, "socks5");
    EXPECT_STREQ(got.pwd, "p@ss:w/rd");
    EXPECT_NE(read_file(file_).find(std::string("pwd=704073733a772f7264")), std::string::npos) << read_file(file_);

    // Renamed, then saved under the new name.
    EXPECT_EQ(conf_proxy_set("first", "renamed", &a), 0);
    char url[URL_BUF_SIZE];
    EXPECT_EQ(conf_proxy_load_default("first", url), -1);
    EXPECT_EQ(conf_proxy_load_default("renamed", url), 0);
    EXPECT_STREQ(url, "socks5://bob:p@ss:w/rd@10.0.0.1:1080");

    // A password of more than 127 characters does not fit the file.
    std::string long_pw(128, 'x');
    snprintf(a.pwd, sizeof a.pwd, "%s", long_pw.c_str());
    LogCapture log;
    EXPECT_EQ(conf_proxy_save(file_.c_str(), "long", &a), -1);
    EXPECT_TRUE(log.has("encode data failed\n"));

    memcpy(g_zv_proxy_ini, saved_path, sizeof saved_path);
}

// net_open3 resolves the proxy before any connect and says why it failed.
TEST_F(ProxyConf, OpenReportsAProxyFailure)
{
    LogCapture log;
    net_conn nc = {};
    err_info e = {};
    EXPECT_EQ(net_open3(&nc, "zvp://127.0.0.1:1/?proxy=corp", nullptr, &e), -1);
    EXPECT_EQ(std::string(e.msg).rfind("%ZV_ENV_PROXY_FILE% Is NULL: proxy [corp] is looked up", 0), 0u) << e.msg;
    EXPECT_TRUE(log.has("conf_proxy_get [corp] error: %ZV_ENV_PROXY_FILE% Is NULL"));
    e = {};
    std::string too_long = "zvp://127.0.0.1:1/?proxy_url=http%3A%2F%2F" + std::string(300, 'h') + "%3A1";
    EXPECT_EQ(net_open3(&nc, too_long.c_str(), nullptr, &e), -1);
    EXPECT_EQ(e.code, -2);
}

TEST_F(ProxyConf, OpenThroughANamedProxy)
{
    proxytest::ScriptedProxy p({{0, "\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"}});
    write_file(file_, "[office]\nproto=http\nip=127.0.0.1\nport=" + std::to_string(p.port()) + "\n");
    EnvVar env("ZV_PROXY_FILE", file_.c_str());
    net_conn nc = {};
    err_info e = {};
    ASSERT_EQ(net_open3(&nc, "zvp://files.example:6688/vol?proxy=office", nullptr, &e), 0) << err_msg(&e);
    EXPECT_EQ(p.received(), "CONNECT files.example:6688 HTTP/1.1\r\nHost: files.example:6688\r\n\r\n");
    net_close(&nc);
}

} // namespace
