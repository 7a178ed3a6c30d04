#include <gtest/gtest.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_map.h"
#include "libpal/string/url.h"
#include "support/log_capture.h"

namespace {

struct ParseCase {
    const char *text;
    const char *protocol, *user, *passwd, *host;
    uint16_t port;
    const char *path, *query, *hash;
};

void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.text;
}

class UrlParse : public ::testing::TestWithParam<ParseCase> {};

}  // namespace

TEST_P(UrlParse, Fields)
{
    const ParseCase &c = GetParam();
    // A heap store of exactly the described size: any write behind it is seen.
    std::vector<char> store(URL_STORE_SIZE);
    str_url u;
    LogCapture cap;
    EXPECT_EQ(url_parser(&u, store.data(), c.text), 0);
    EXPECT_EQ(u.store, store.data());
    EXPECT_STREQ(u.protocol, c.protocol);
    EXPECT_STREQ(u.user, c.user);
    EXPECT_STREQ(u.passwd, c.passwd);
    EXPECT_STREQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_STREQ(u.path, c.path);
    EXPECT_STREQ(u.query, c.query);
    EXPECT_STREQ(u.hash, c.hash);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UrlParse,
    ::testing::Values(
        ParseCase{"zvp://bob:secret@srv.example:6688/vol/dir?a=1&b=2#x", "zvp", "bob", "secret",
                  "srv.example", 6688, "/vol/dir", "a=1&b=2", "x"},
        ParseCase{"zvps://[::1]:6686", "zvps", "", "", "::1", 6686, "/", "", ""},
        ParseCase{"zvp://[fe80::1%eth0]:1/x", "zvp", "", "", "fe80::1%eth0", 1, "/x", "", ""},
        ParseCase{"zvp://[::1", "zvp", "", "", "::1", 0, "/", "", ""},  // no ']'
        ParseCase{"/mnt/data?ro=1", "file", "", "", "", 0, "/mnt/data", "ro=1", ""},
        ParseCase{"/mnt/a#b?x=1", "file", "", "", "", 0, "/mnt/a#b", "x=1", ""},
        ParseCase{"file:///etc/x", "file", "", "", "", 0, "/etc/x", "", ""},
        ParseCase{"C:\\dir\\f", "file", "", "", "", 0, "C:/dir/f", "", ""},
        ParseCase{"", "file", "", "", "", 0, "", "", ""},
        ParseCase{"///mysess/dir", "name", "", "", "mysess", 0, "/dir", "", ""},
        ParseCase{"///mysess", "name", "", "", "mysess", 0, "/", "", ""},
        ParseCase{"zvp://h#x", "zvp", "", "", "h#x", 0, "/", "", ""},
        ParseCase{"zvp://h/p#f?x", "zvp", "", "", "h", 0, "/p", "", "f?x"},
        ParseCase{"zvp://h/p?q#f", "zvp", "", "", "h", 0, "/p", "q", "f"},
        ParseCase{"zvp://h/p??  q=1", "zvp", "", "", "h", 0, "/p", "q=1", ""},
        ParseCase{"zvp://h:65537/", "zvp", "", "", "h", 1, "/", "", ""},  // low 16 bits
        ParseCase{"zvp://h:65535", "zvp", "", "", "h", 65535, "/", "", ""},
        // At most 12 digits; beyond the range of str_atoi the port reads as 0.
        ParseCase{"zvp://h:1234567890123/", "zvp", "", "", "h", 0, "3/", "", ""},
        ParseCase{"zvp://h:/x", "zvp", "", "", "h", 0, "/x", "", ""},
        ParseCase{"zvp://h:12ab/x", "zvp", "", "", "h", 12, "ab/x", "", ""},
        ParseCase{"zvp://h  /p", "zvp", "", "", "h", 0, "/p", "", ""},
        ParseCase{"zvp://h&x", "zvp", "", "", "h", 0, "&x", "", ""},
        ParseCase{"zvp://user@h/p", "zvp", "user", "", "h", 0, "/p", "", ""},
        ParseCase{"ftp://u:p:w@h", "ftp", "u", "p:w", "h", 0, "/", "", ""},
        // The '@' is searched in the whole rest, query included.
        ParseCase{"zvp://h/p?e=a@b", "zvp", "h/p?e=a", "", "b", 0, "/", "", ""},
        // A password may hold a raw '@': the user information ends at the
        // last '@' before the host's end; encoded, it stays as written.
        ParseCase{"zvp://bob:p@ss@h:7/v", "zvp", "bob", "p@ss", "h", 7, "/v", "", ""},
        ParseCase{"zvp://bob:p:w@2@h/v?x=a@b", "zvp", "bob", "p:w@2", "h", 0, "/v", "x=a@b", ""},
        ParseCase{"zvp://bob:p%3Aw%402@h/", "zvp", "bob", "p%3Aw%402", "h", 0, "/", "", ""},
        ParseCase{"zvp://bob:a#b@h/", "zvp", "bob", "a#b", "h", 0, "/", "", ""},
        ParseCase{"\"zvp://h/p\"", "zvp", "", "", "h", 0, "/p", "", ""},
        ParseCase{"ZVPS://H", "ZVPS", "", "", "H", 0, "/", "", ""}),
    [](const auto &info) { return std::to_string(info.index); });

// A port the parser would cut to 16 bits, or whose trailing characters it
// would take for the path, is refused by the check the mount makes.
TEST(Url, PortCheck)
{
    const struct {
        const char *text;
        bool ok;
    } rows[] = {
        {"zvp://h:6688/v", true},        {"zvp://h/v", true},
        {"zvp://h:/v", true},            {"zvp://h:65535", true},
        {"zvp://[::1]:1?q=1", true},     {"zvp://u:p:99999@h:1/", true},
        {"zvp://h:7#x", true},           {"/local:99999", true},
        {"file:///a:99999", true},       {"///sess:99999/x", true},
        {"zvp://h:99999/", false},       {"zvp://h:65536", false},
        {"zvp://h:31001abc/", false},    {"zvp://h:0/", false},
        {"zvp://h:000001/", false},      {"zvp://[::1]:70000/", false},
        {"zvp://h:80 /x", false},        {"zvp://h:-1/", false},
        {"ftp://u@h:1234567890123/", false},
    };
    for (const auto &r : rows) {
        char msg[128] = "unset";
        EXPECT_EQ(url_port_check(r.text, msg, sizeof msg), r.ok ? 0 : -1) << r.text;
        if (r.ok)
            EXPECT_STREQ(msg, "") << r.text;
        else
            EXPECT_NE(strstr(msg, "a port is a number from 1 to 65535"), nullptr) << r.text << ": " << msg;
    }
    char msg[128];
    ASSERT_EQ(url_port_check("zvp://h:31001abc/", msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "invalid port [31001abc] in the url: a port is a number from 1 to 65535");
}

// The password is overwritten where it stands; everything else parses as before.
TEST(Url, PasswordWipe)
{
    const struct {
        const char *text, *want;
    } rows[] = {
        {"zvp://bob:secret@h:1/v?x=1", "zvp://bob:xxxxxx@h:1/v?x=1"},
        {"zvp://bob:p%40w@h/", "zvp://bob:xxxxx@h/"},
        {"zvps://bob:p@ss@h/", "zvps://bob:xxxx@h/"},
        {"zvp://bob@h/", "zvp://bob@h/"},
        {"zvp://h/v?proxy_url=a%3Ab", "zvp://h/v?proxy_url=a%3Ab"},
        {"/local/u:p@h", "/local/u:p@h"},
        {"///sess/u:p@x", "///sess/u:p@x"},
        {"\"zvp://u:pw@h\"", "\"zvp://u:xx@h\""},
    };
    for (const auto &r : rows) {
        std::string t = r.text;
        url_passwd_wipe(t.data());
        EXPECT_EQ(t, r.want) << r.text;
    }
}

// The fields of a proxy URL as the connection layer reads it from a query.
struct ProxyFields {
    std::string user, passwd, host;
    uint16_t port = 0;
};

ProxyFields proxy_fields(const std::string &text)
{
    char value[URL_BUF_SIZE];
    url_query_val(text.c_str(), "proxy_url", "", value, sizeof value);
    char store[URL_STORE_SIZE];
    str_url u;
    url_parser(&u, store, value);
    return {u.user, u.passwd, u.host, u.port};
}

// The password of a proxy URL in a query (that of -u, or -r's items alone)
// is overwritten where it stands, however it is encoded; the proxy is read
// from the text as before, with a password of 'x' only.
TEST(Url, ProxyPasswordWipe)
{
    const struct {
        const char *text, *want;
        bool items_only; // -r's text: query items without a URL
    } rows[] = {
        {"zvp://h/?proxy_url=http%3A%2F%2Fpu%3APw0rd%40p%3A8", "zvp://h/?proxy_url=http%3A%2F%2Fpu%3Axxxxx%40p%3A8"},
        {"zvp://bob:s@h/?proxy_url=socks5://pu:pp@p:8&x=1", "zvp://bob:x@h/?proxy_url=socks5://pu:xx@p:8&x=1"},
        // '@' encoded twice: once for the proxy URL, once for the query.
        {"zvp://h/?proxy_url=http%3A%2F%2Fpu%3Ap%2540w%40p%3A8", "zvp://h/?proxy_url=http%3A%2F%2Fpu%3Axxxxxxx%40p%3A8"},
        {"zvp://h/?proxy_url=socks4%3A%2F%2Fpu%3Ap%%w%40p%3A8", "zvp://h/?proxy_url=socks4%3A%2F%2Fpu%3Axxxx%40p%3A8"},
        {"zvp://h/?proxy_url=http%3A%2F%2Fa%3As1%40p%3A1&proxy_url=http%3A%2F%2Fb%3As2%40p%3A1",
         "zvp://h/?proxy_url=http%3A%2F%2Fa%3Axx%40p%3A1&proxy_url=http%3A%2F%2Fb%3Axx%40p%3A1"},
        {"zvp://h/?a=1& proxy_url = http%3A%2F%2Fa%3As1%40p%3A1 ", "zvp://h/?a=1& proxy_url = http%3A%2F%2Fa%3Axx%40p%3A1 "},
        {"zvp://h/?proxy_url=http%3A%2F%2Fpu%40p%3A1", "zvp://h/?proxy_url=http%3A%2F%2Fpu%40p%3A1"},
        {"zvp://h/?proxy_url=", "zvp://h/?proxy_url="},
        {"zvp://h/?proxy=office&proxy_urls=http%3A%2F%2Fa%3As%40p%3A1",
         "zvp://h/?proxy=office&proxy_urls=http%3A%2F%2Fa%3As%40p%3A1"},
        {"debug=1&proxy_url=http%3A%2F%2Fpu%3Apw%40p%3A1", "debug=1&proxy_url=http%3A%2F%2Fpu%3Axx%40p%3A1", true},
        {"proxy_url=socks5://pu:p@w@p:1&options=rw", "proxy_url=socks5://pu:xxx@p:1&options=rw", true},
        {"proxy_url=http://pu:pw@p:1/?x=1", "proxy_url=http://pu:xx@p:1/?x=1", true},
        {"options=rw", "options=rw", true},
    };
    for (const auto &r : rows) {
        std::string t = r.text;
        const size_t n = r.items_only ? url_query_passwd_wipe(t.data()) : url_passwd_wipe(t.data());
        EXPECT_EQ(t, r.want) << r.text;
        size_t changed = 0;
        for (size_t i = 0; i < t.size(); i++)
            changed += t[i] != r.text[i];
        EXPECT_LE(changed, n) << r.text;
        const std::string before = r.items_only ? std::string("zvp://h/?") + r.text : r.text;
        const std::string after = r.items_only ? "zvp://h/?" + t : t;
        const ProxyFields was = proxy_fields(before), is = proxy_fields(after);
        EXPECT_EQ(is.user, was.user) << r.text;
        EXPECT_EQ(is.host, was.host) << r.text;
        EXPECT_EQ(is.port, was.port) << r.text;
        EXPECT_EQ(is.passwd.find_first_not_of('x'), std::string::npos) << r.text << ": " << is.passwd;
    }
    // Without memory to decode the value, the whole value is overwritten.
    std::string t = "a=1&proxy_url=http%3A%2F%2Fpu%3Apw%40p%3A1&b=2";
    {
        AllocFail fail(0, -1);
        url_query_passwd_wipe(t.data());
    }
    EXPECT_EQ(t, "a=1&proxy_url=" + std::string(strlen("http%3A%2F%2Fpu%3Apw%40p%3A1"), 'x') + "&b=2");
}

// The volume's password and the proxies' are each found in the text as
// given, even where a proxy's, once overwritten, would change where the
// volume's seems to stand; the count is the sum of their lengths.
TEST(Url, PasswordWipeReadsTheTextAsGiven)
{
    const struct {
        const char *text, *want;
        size_t count;
    } rows[] = {
        {"zvp://bob:s@h/?proxy_url=socks5://pu:pp@p:8", "zvp://bob:x@h/?proxy_url=socks5://pu:xx@p:8", 3},
        // The volume's user runs into the query up to the proxy's ':' and its
        // password "c@d%2Fe" past the proxy's, "b:c", to the last '@'.
        {"zvp://h?proxy_url=zvp%3A%2F%2Fa%3Ab:c@d%2Fe@f", "zvp://h?proxy_url=zvp%3A%2F%2Fa%3Axxxxxxxxx@f", 10},
        // No password of the volume: the proxy's "b/c" overwritten would make one.
        {"zvp://h?x=@&proxy_url=zvp%3A%2F%2Fa:b/c@d", "zvp://h?x=@&proxy_url=zvp%3A%2F%2Fa:xxx@d", 3},
    };
    for (const auto &r : rows) {
        std::string t = r.text;
        EXPECT_EQ(url_passwd_wipe(t.data()), r.count) << r.text;
        EXPECT_EQ(t, r.want) << r.text;
    }
}

TEST(Url, StoreIsNeverOverrun)
{
    LogCapture cap;
    std::vector<char> store(URL_STORE_SIZE);
    str_url u;
    // Local form: "file" is added in front of 8190 characters of path and query.
    std::string text = std::string(4000, 'p') + "?" + std::string(4190, 'q');
    ASSERT_EQ(text.size(), 8191u);
    url_parser(&u, store.data(), text.c_str());
    EXPECT_STREQ(u.protocol, "file");
    EXPECT_EQ(strlen(u.path), 4000u);
    // The query no longer fits behind "file" and the path: logged, left empty.
    EXPECT_STREQ(u.query, "");
    EXPECT_TRUE(cap.has("does not fit the store"));

    // A network URL whose fields fill the store to the last byte.
    text = "zvp://" + std::string(8185, 'h');
    url_parser(&u, store.data(), text.c_str());
    EXPECT_EQ(strlen(u.host), 8185u);
    EXPECT_STREQ(u.path, "/");  // the last two bytes of the store

    // A text of 8192 characters or more is parsed as the empty text.
    text.assign(8192, 'a');
    url_parser(&u, store.data(), text.c_str());
    EXPECT_STREQ(u.protocol, "file");
    EXPECT_STREQ(u.path, "");
    url_parser(&u, store.data(), nullptr);
    EXPECT_STREQ(u.path, "");
}

TEST(Url, Classification)
{
    struct {
        const char *text;
        int type;
    } types[] = {
        {"/x", 1},          {"file:///x", 1}, {"http://h", 3},  {"HTTPS://h", 3}, {"zvp://h", 4},
        {"ZVPS://h", 4},    {"ftp://h", 5},   {"ftps://h", 5},  {"dev://sda", 8}, {"net://h", 9},
        {"///sess/p", 16},  {"udp://h", 0},   {"tcp://h", 0},
    };
    for (auto &t : types)
        EXPECT_EQ(url_get_type(t.text), t.type) << t.text;

    struct {
        const char *text;
        int port, net, tls;
    } nets[] = {
        {"http://h", 80, 1, 0},      {"HTTP://h", 80, 0, 0},  {"https://h", 443, 1, 1},
        {"https://h:8443", 8443, 1, 1}, {"zvp://h", 0, 1, 0}, {"zvps://h", 0, 1, 1},
        {"tcps://h:1", 1, 1, 1},     {"tcp://h", 0, 1, 0},    {"ftp://h", 0, 0, 0},
        {"/local", 0, 0, 0},
    };
    for (auto &n : nets) {
        char store[URL_STORE_SIZE];
        str_url u;
        url_parser(&u, store, n.text);
        EXPECT_EQ(url_get_port(&u), n.port) << n.text;
        EXPECT_EQ(url_is_net(&u), n.net) << n.text;
        EXPECT_EQ(url_is_tls(&u), n.tls) << n.text;
    }

    char out[URL_PART_SIZE];
    EXPECT_EQ(url_get_protocol("zvps://h/p", out), 0);
    EXPECT_STREQ(out, "zvps");
    EXPECT_STREQ(url_get_protocol_fmt("zvps://u:p@h/p", out), "zvps://...");
    EXPECT_EQ(url_get_host("zvp://[::1]:5/x", out), 0);
    EXPECT_STREQ(out, "::1");
    EXPECT_EQ(url_get_host("/local/p", out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(url_get_path("zvp://h/a/b?x=1", out), 0);
    EXPECT_STREQ(out, "/a/b");
    EXPECT_EQ(url_get_path("", out), -1);
    EXPECT_STREQ(url_get_basename("zvp://h/a/b.txt?x=1", out), "b.txt");
    EXPECT_STREQ(url_get_basename("", out), "");

    EXPECT_EQ(str_is_digit_colon("1:x"), 1);
    EXPECT_EQ(str_is_digit_colon("12:"), 0);
    EXPECT_EQ(str_is_digit_colon(""), 0);
    EXPECT_EQ(url_is_absolute("zvp://h"), 1);
    EXPECT_EQ(url_is_absolute("/a"), 1);
    EXPECT_EQ(url_is_absolute("\\a"), 1);
    EXPECT_EQ(url_is_absolute("c:x"), 1);
    EXPECT_EQ(url_is_absolute("a/b"), 0);
    EXPECT_EQ(url_is_plain_path("a/b"), 1);
    EXPECT_EQ(url_is_plain_path("zvp:\\\\h"), 0);
}

// A scheme zvue knows with its "//" missing reads as a local path to the
// parser: it is told apart from paths that merely hold a colon.
TEST(Url, MistypedScheme)
{
    struct {
        const char *text;
        const char *scheme;  // "" when the text is no mistyped URL
    } cases[] = {
        {"zvp:/127.0.0.1:6688/", "zvp"}, {"ZVPS:host/", "ZVPS"},    {"ftp:h", "ftp"},
        {"Ftps:/h", "Ftps"},             {"file:/srv", "file"},      {"http:/h", "http"},
        {"zvp:", "zvp"},                 {"zvp:\\host", "zvp"},      {"zvp:\\\\host", ""},
        {"zvp://h/", ""},                {"file:///srv", ""},
        {"./zvp:/x", ""},                {"/srv/zvp:/x", ""},        {"zvpx:/h", ""},
        {"zv:/h", ""},                   {"c:/x", ""},               {"udp:/h", ""},
        {"///sess/p", ""},               {":/x", ""},                {"", ""},
        {"\"zvp:/h\"", "zvp"},
    };
    for (auto &c : cases) {
        char scheme[16] = "junk";
        EXPECT_EQ(url_scheme_mistyped(c.text, scheme, sizeof scheme), c.scheme[0] ? 1 : 0) << c.text;
        EXPECT_STREQ(scheme, c.scheme) << c.text;
    }
    EXPECT_EQ(url_scheme_mistyped(nullptr, nullptr, 0), 0);
    EXPECT_EQ(url_scheme_mistyped("zvp:/h", nullptr, 0), 1);
}

TEST(Url, BuildAndHide)
{
    struct {
        const char *text, *build, *safe, *secret;
    } cases[] = {
        {"zvp://bob:secret@h:6688/v?a=1#x", "zvp://bob:secret@h:6688/v?a=1#x",
         "zvp://bob:***@h:6688/v?a=1#x", "zvp://bob@h:6688/v?a=1#x"},
        {"zvp://bob@h/v", "zvp://bob@h/v", "zvp://bob@h/v", "zvp://bob@h/v"},
        {"zvps://[::1]:6686", "zvps://[::1]:6686/", "zvps://[::1]:6686/", "zvps://[::1]:6686/"},
        {"/mnt/x?ro=1", "file:///mnt/x", "/mnt/x?ro=1", "/mnt/x?ro=1"},
        {"///sess/p", "name://sess/p", "///sess/p", "///sess/p"},
        {"zvp://h/v?alg=aes&key=k1&x=2", "zvp://h/v?alg=aes&key=k1&x=2",
         "zvp://h/v?alg=aes&key=k1&x=2", "zvp://h/v?alg=_&key=_&x=2"},
        // A proxy URL of the query shows no password either, encoded or not.
        {"zvp://bob:secret@h/v?proxy_url=http%3A%2F%2Fpu%3Asecret%40p%3A8&x=1",
         "zvp://bob:secret@h/v?proxy_url=http%3A%2F%2Fpu%3Asecret%40p%3A8&x=1",
         "zvp://bob:***@h/v?proxy_url=http://pu:***@p:8/&x=1", "zvp://bob@h/v?proxy_url=http://pu@p:8/&x=1"},
        {"zvp://bob:secret@h/v?proxy_url=socks5://pu:secret@p:8", "zvp://bob:secret@h/v?proxy_url=socks5://pu:secret@p:8",
         "zvp://bob:***@h/v?proxy_url=socks5://pu:***@p:8/", "zvp://bob@h/v?proxy_url=socks5://pu@p:8/"},
        {"/srv/x?a=1&proxy_url=socks4%3A%2F%2Fpu%3Ap%2540secret%40p%3A8",
         "file:///srv/x", "/srv/x?a=1&proxy_url=socks4://pu:***@p:8/", "/srv/x?a=1&proxy_url=socks4://pu@p:8/"},
    };
    for (auto &c : cases) {
        char store[URL_STORE_SIZE];
        char out[URL_BUF_SIZE];
        str_url u;
        url_parser(&u, store, c.text);
        EXPECT_STREQ(url_build(&u, out), c.build) << c.text;
        // A built text parses back to the same record.
        char store2[URL_STORE_SIZE];
        str_url v;
        url_parser(&v, store2, out);
        EXPECT_STREQ(v.host, u.host) << c.text;
        EXPECT_EQ(v.port, u.port) << c.text;
        EXPECT_STREQ(url_safe_hide_fmt(c.text, out), c.safe) << c.text;
        EXPECT_EQ(strstr(out, "secret"), nullptr);
        EXPECT_STREQ(url_hide_secret_fmt(c.text, out), c.secret) << c.text;
    }
    char out[URL_BUF_SIZE] = "x";
    EXPECT_STREQ(url_safe_hide_fmt(nullptr, out), "");
    EXPECT_DEATH(url_safe_hide_fmt("zvp://h", nullptr), "");
}

// A proxy URL whose loggable form no longer fits, or that finds no memory
// for it, is cut off rather than shown.
TEST(Url, HiddenProxyUrlIsCutWhenItCannotBeShown)
{
    const std::string head = "zvp://h/?proxy_url=http%3A%2F%2Fu%3AQ9%40p%3A1&x=";
    const std::string text = head + std::string(URL_BUF_SIZE - 1 - head.size(), 'a');
    char out[URL_BUF_SIZE];
    url_safe_hide_fmt(text.c_str(), out);
    EXPECT_EQ(std::string(out).find("Q9"), std::string::npos);
    EXPECT_LT(strlen(out), (size_t)URL_BUF_SIZE);
    EXPECT_EQ(std::string(out).rfind("zvp://h/?proxy_url=", 0), 0u) << out;
    {
        AllocFail fail(0, -1);
        url_safe_hide_fmt("zvp://h/?a=1&proxy_url=http%3A%2F%2Fu%3AQ9%40p%3A1&b=2", out);
    }
    EXPECT_STREQ(out, "zvp://h/?a=1&proxy_url=");
}

// A command line in a log line: the words that hold URLs show no password,
// the rest stands as typed.
TEST(Url, WordsHide)
{
    const struct {
        const char *line, *want;
    } rows[] = {
        {"mount zvp://bob:S1@h/?proxy_url=http%3A%2F%2Fu%3AS2%40p%3A1",
         "mount zvp://bob:***@h/?proxy_url=http://u:***@p:1/"},
        {"mount '/srv/a b?proxy_url=socks5%3A%2F%2Fu%3AS2%40p%3A1'  -x",
         "mount /srv/a b?proxy_url=socks5://u:***@p:1/  -x"},
        {"http_proxy=http://u:S3@p:8\techo x", "http_proxy=http://u:***@p:8/\techo x"},
        {"echo plain  words\tstay ", "echo plain  words\tstay "},
        {"", ""},
    };
    char out[URL_BUF_SIZE];
    for (const auto &r : rows)
        EXPECT_STREQ(url_words_hide_fmt(r.line, out), r.want) << r.line;
    EXPECT_STREQ(url_words_hide_fmt(nullptr, out), "");
    const std::string long_word = "x zvp://u:S4@h/" + std::string(URL_BUF_SIZE, 'a') + " y";
    EXPECT_STREQ(url_words_hide_fmt(long_word.c_str(), out), "x ... y");
    // Words beyond the buffer are cut off, never shown in part.
    const std::string many = std::string(URL_BUF_SIZE - 20, 'w') + " zvp://u:S5@h:1/";
    EXPECT_STREQ(url_words_hide_fmt(many.c_str(), out), (std::string(URL_BUF_SIZE - 20, 'w') + " zvp://u:***@h:1/").c_str());
    const std::string cut = std::string(URL_BUF_SIZE - 5, 'w') + " zvp://u:S5@h:1/";
    EXPECT_STREQ(url_words_hide_fmt(cut.c_str(), out), (std::string(URL_BUF_SIZE - 5, 'w') + " ").c_str());
}

// The line of a refused query edit shows neither the URL's passwords nor
// a proxy URL's given as the value.
TEST(Url, SetQueryFailureLineHidesPasswords)
{
    LogCapture cap;
    char url[URL_BUF_SIZE] = "zvp://bob:S1@h/v?proxy_url=http%3A%2F%2Fu%3AS2%40p%3A1";
    EXPECT_EQ(url_set_query(url, "a", "x&y", 0, URL_QUERY_SET_ALWAYS), -1);
    EXPECT_EQ(url_set_query(url, "proxy_url", "socks5://u:S3@p:1&", 0, URL_QUERY_SET_ALWAYS), -1);
    EXPECT_TRUE(cap.has("url=[zvp://bob:***@h/v?proxy_url=http://u:***@p:1/] key=[a]")) << cap.text();
    EXPECT_TRUE(cap.has("key=[proxy_url] val=[socks5://u:***@p:1&]")) << cap.text();
    for (const char *secret : {"S1", "S2", "S3"})
        EXPECT_FALSE(cap.has(secret)) << cap.text();
}

TEST(Url, Dump)
{
    char store[URL_STORE_SIZE];
    str_url u;
    url_parser(&u, store, "zvp://bob@h:7/p?q=1");
    testing::internal::CaptureStdout();
    url_dump(&u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "protocol=zvp\nuser=bob\nhost=h\nport=7\npath=/p\nquery=q=1\n");
}

TEST(Url, QueryRead)
{
    const char *url = "zvp://h/v?a=1&b=%20x&e=& n = 12 &big=99999999999&sz=2m";
    char out[64];
    EXPECT_STREQ(url_query_val(url, "a", "d", out, sizeof out), "1");
    EXPECT_STREQ(url_query_val(url, "b", "d", out, sizeof out), " x");  // decoded after trim
    EXPECT_STREQ(url_query_val(url, "zz", "d", out, sizeof out), "d");
    EXPECT_STREQ(url_query_val(nullptr, "a", "d", out, sizeof out), "d");
    EXPECT_EQ(url_query_int(url, "n", 5), 12);
    EXPECT_EQ(url_query_int(url, "zz", 5), 5);  // absent
    EXPECT_EQ(url_query_int(url, "e", 5), 5);   // empty
    EXPECT_EQ(url_query_int64(url, "big", 1), 99999999999LL);
    EXPECT_EQ(url_query_int64(url, "zz", -7), -7);
    EXPECT_EQ(url_query_size(url, "sz", 1), 2097152u);
    EXPECT_EQ(url_query_size(url, "zz", 1), 1u);
    EXPECT_EQ(url_query_has(url, "e"), 1);
    EXPECT_EQ(url_query_has(url, "zz"), 0);
    // Without '?' the whole text is the query; has2 wants a real query.
    EXPECT_EQ(url_query_int("a=3&b=4", "b", 0), 4);
    EXPECT_EQ(url_query_has("a=3", "a"), 1);
    EXPECT_EQ(url_query_has2("a=3", "a"), 0);
    EXPECT_EQ(url_query_has2("/p?a=3", "a"), 1);
    char *dup = url_query_val_dup(url, "a", "d");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "1");
    os_free(dup);
    // A value that does not fit the caller's buffer: strict copy, out empty.
    LogCapture cap;
    char small[2];
    EXPECT_NE(url_query_val_imp(url, "n", "d", small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

namespace {
struct EditCase {
    const char *url, *key, *val;
    int escape, mode, ret;
    const char *want;
    const char *msg;  // failure line part, or NULL
};
void PrintTo(const EditCase &c, std::ostream *os)
{
    *os << c.url << " key=" << (c.key ? c.key : "NULL") << " val=" << (c.val ? c.val : "NULL")
        << " mode=" << c.mode;
}
class UrlSetQuery : public ::testing::TestWithParam<EditCase> {};
}  // namespace

TEST_P(UrlSetQuery, Modes)
{
    const EditCase &c = GetParam();
    char url[URL_BUF_SIZE];
    strcpy(url, c.url);
    LogCapture cap;
    EXPECT_EQ(url_set_query(url, c.key, c.val, c.escape, c.mode), c.ret);
    EXPECT_STREQ(url, c.want);
    if (c.msg) {
        EXPECT_TRUE(cap.has(c.msg)) << cap.text();
        EXPECT_TRUE(cap.has("error: ")) << cap.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlSetQuery,
    ::testing::Values(
        EditCase{"zvp://h/v?a=1&a=1", "a", "2", 1, 1, 0, "zvp://h/v?a=2", nullptr},
        EditCase{"zvp://h/v?a=1&a=1", "a", "", 1, 4, 0, "zvp://h/v", nullptr},
        EditCase{"zvp://h/v?a=1&b=2&a=3", "a", "", 1, 4, 0, "zvp://h/v?b=2", nullptr},
        EditCase{"zvp://h/v", "k", "x y", 1, 2, 0, "zvp://h/v?k=x%20y", nullptr},
        EditCase{"zvp://h/v", "k", "v", 1, 3, 0, "zvp://h/v", nullptr},
        EditCase{"zvp://h/v", "k", "", 1, 4, 0, "zvp://h/v", nullptr},
        EditCase{"zvp://h/v?", "k", "v", 1, 1, 0, "zvp://h/v?k=v", nullptr},
        EditCase{"zvp://h/v?a=1&b=2", "b", "3", 1, 1, 0, "zvp://h/v?a=1&b=3", nullptr},
        EditCase{"zvp://h/v?a=1&b=2", "b", "3", 1, 2, 0, "zvp://h/v?a=1&b=2", nullptr},
        EditCase{"zvp://h/v?a=1&b=2", "c", "3", 1, 2, 0, "zvp://h/v?a=1&b=2&c=3", nullptr},
        EditCase{"zvp://h/v?a=1&b=2", "c", "3", 1, 3, 0, "zvp://h/v?a=1&b=2", nullptr},
        EditCase{"zvp://h/v?a=1&b=2", "b", "3", 1, 3, 0, "zvp://h/v?a=1&b=3", nullptr},
        EditCase{"zvp://h/v?ab=1&a=2", "a", "5", 1, 1, 0, "zvp://h/v?ab=1&a=5", nullptr},
        EditCase{"zvp://h/v?a=1", "c", "x&y", 0, 1, -1, "zvp://h/v?a=1",
                 "escape_val cannot contain [&]"},
        EditCase{"zvp://h/v?a=1", "c", "x&y", 1, 1, 0, "zvp://h/v?a=1&c=x%26y", nullptr},
        EditCase{"zvp://h/v?a=1", "a b", "1", 1, 1, -1, "zvp://h/v?a=1",
                 "key cannot contain [;/\\\"'?:@# &=]"},
        EditCase{"zvp://h/v?a=1", "a=", "1", 1, 1, -1, "zvp://h/v?a=1", "key cannot contain"},
        EditCase{"zvp://h/v?a=1", "", "1", 1, 1, -1, "zvp://h/v?a=1", "key cannot be empty"},
        EditCase{"zvp://h/v?a=1", "a", "", 1, 1, -1, "zvp://h/v?a=1", "val cannot be empty"},
        EditCase{"zvp://h/v?a=1", "a", nullptr, 1, 1, -1, "zvp://h/v?a=1",
                 "key or val cannot be null"},
        EditCase{"zvp://h/v?a=1", nullptr, "1", 1, 1, -1, "zvp://h/v?a=1",
                 "key or val cannot be null"}),
    [](const auto &info) { return std::to_string(info.index); });

TEST(Url, SetQueryFailureLine)
{
    char url[URL_BUF_SIZE] = "zvp://h/v";
    LogCapture cap;
    EXPECT_EQ(url_set_query(url, "a", "x&y", 0, 2), -1);
    EXPECT_TRUE(cap.has("url=[zvp://h/v] key=[a] val=[x&y] escape=[0] mode=[set_not_exist] error: "
                        "escape_val cannot contain [&]"))
        << cap.text();
    EXPECT_STREQ(url_query_mode_str(1), "set_always");
    EXPECT_STREQ(url_query_mode_str(4), "del_exist");
    EXPECT_STREQ(url_query_mode_str(9), "unkown(9)");
}

TEST(Url, SetQueryNeverGrowsPastBuffer)
{
    LogCapture cap;
    for (std::string base : {"zvp://h/v?a=1", "zvp://h/v"}) {
        char url[URL_BUF_SIZE];
        std::string text = base + std::string(URL_BUF_SIZE - 1 - base.size() - 3, 'x');
        strcpy(url, text.c_str());
        EXPECT_EQ(url_set_query(url, "k", "12345", 1, 1), -1);
        EXPECT_EQ(text, url);  // unchanged, not emptied
        EXPECT_EQ(url_append_query(url, "k=12345"), -1);
        EXPECT_EQ(text, url);
        EXPECT_EQ(url_append_path(url, "/12345"), -1);
        EXPECT_EQ(text, url);
    }
}

TEST(Url, SetQueryHelpers)
{
    char url[URL_BUF_SIZE] = "zvp://h/v";
    char out[URL_PART_SIZE];
    EXPECT_EQ(url_set_query_int(url, "n", -5, 1), 0);
    EXPECT_EQ(url_set_query_int64_always(url, "big", 1LL << 40), 0);
    EXPECT_EQ(url_set_query_int_always(url, "n", 7), 0);
    EXPECT_STREQ(url, "zvp://h/v?n=7&big=1099511627776");
    EXPECT_EQ(url_set_query_raw(url, "r", "a%20b"), 0);
    EXPECT_STREQ(url_query_val(url, "r", "", out, sizeof out), "a b");
    EXPECT_EQ(url_set_query_str(url, "s", "a b"), 0);
    EXPECT_STREQ(url_query_val(url, "s", "", out, sizeof out), "a b");
    // The value keeps every '=' behind the first one.
    EXPECT_EQ(url_set_query_item(url, "pw=abc=="), 0);
    EXPECT_STREQ(url_query_val(url, "pw", "", out, sizeof out), "abc==");
    EXPECT_EQ(url_set_query_item_raw(url, "raw=1"), 0);
    EXPECT_STREQ(url_query_val(url, "raw", "", out, sizeof out), "1");
    {
        LogCapture cap;
        EXPECT_EQ(url_set_query_item(url, "novalue"), -1);
        EXPECT_EQ(url_set_query_item(url, "=x"), -1);
    }
    // Base64 of the text and its NUL.
    EXPECT_EQ(url_set_query_base64(url, "b", "hi"), 0);
    EXPECT_STREQ(url_query_val(url, "b", "", out, sizeof out), "aGkA");
    EXPECT_EQ(url_set_query_base64url(url, "u", "\xfb\xff"), 0);
    EXPECT_STREQ(url_query_val(url, "u", "", out, sizeof out), "-_8A");
    EXPECT_EQ(url_del_query(url, "n"), 0);
    EXPECT_EQ(url_query_has(url, "n"), 0);
    EXPECT_EQ(url_set_query_escape(url, "e", "1", 2), 0);
    EXPECT_EQ(url_query_int(url, "e", 0), 1);

    strcpy(url, "zvp://h/v");
    EXPECT_EQ(url_append_query(url, "a=1"), 0);
    EXPECT_EQ(url_append_query(url, "b=2"), 0);
    EXPECT_STREQ(url, "zvp://h/v?a=1&b=2");
    EXPECT_EQ(url_append_path(url, "x"), 0);
    EXPECT_STREQ(url, "zvp://h/v/x?a=1&b=2");
    EXPECT_EQ(url_append_path(url, "/y"), 0);
    EXPECT_STREQ(url, "zvp://h/v/x/y?a=1&b=2");
    strcpy(url, "zvp://h/v");
    EXPECT_EQ(url_append_path(url, "w"), 0);
    EXPECT_STREQ(url, "zvp://h/vw");

    EXPECT_EQ(url_key_is_valid("abc"), 1);
    EXPECT_EQ(url_key_is_valid("a:b"), 0);
    EXPECT_EQ(url_key_is_valid(""), 0);
    EXPECT_EQ(url_val_is_valid("a=b"), 1);
    EXPECT_EQ(url_val_is_valid("a&b"), 0);
}

TEST(Url, QueryMap)
{
    str_map *m = url_get_query_map("zvp://h/v?a=1&b=x%20y&a=1");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 2);
    EXPECT_STREQ(str_map_get(m, "a"), "1");
    EXPECT_STREQ(str_map_get(m, "b"), "x y");
    str_map_free(m);

    LogCapture cap;
    m = url_get_query_map("zvp://h/v?a=1&bad&c=3");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 1);
    EXPECT_TRUE(cap.has("str_get_key_and_val [bad] failed"));
    str_map_free(m);

    EXPECT_EQ(url_get_query_map("zvp://h/v"), nullptr);
    EXPECT_EQ(url_get_query_map("zvp://h/v?"), nullptr);

    // Every allocation failure gives NULL or a smaller map, never a crash or a leak.
    for (long n = 0; n < 12; n++) {
        AllocFail fail(n);
        str_map *p = url_get_query_map("zvp://h/v?a=1&b=2&c=3");
        if (p)
            str_map_free(p);
    }
}

TEST(Url, SplitNamePath)
{
    struct {
        const char *text;
        int keep;
        const char *name, *path;
    } cases[] = {
        {"///sess/dir/f", 1, "sess", "/dir/f"},
        {"///sess/dir/f", 0, "sess", "dir/f"},
        {"///sess", 1, "sess", ""},
        {"///sess", 0, "sess", "/"},
        {"\\\\\\sess\\d", 1, "sess", "/d"},
        {"/plain/p", 1, "", "/plain/p"},
        {"zvp://h/p", 0, "", "zvp://h/p"},
    };
    for (auto &c : cases) {
        char name[URL_BUF_SIZE], path[URL_BUF_SIZE];
        EXPECT_EQ(url_split_name_path(c.text, name, path, c.keep), 0);
        EXPECT_STREQ(name, c.name) << c.text;
        EXPECT_STREQ(path, c.path) << c.text;
    }
}

TEST(Url, MemUrl)
{
    char buf[64] = "";
    char out[URL_BUF_SIZE];
    EXPECT_EQ(std::string(url_mem_fmt(out, buf, sizeof buf)).rfind("mem://", 0), 0u);
    void *p = nullptr;
    size_t n = 0;
    EXPECT_EQ(url_mem_parse(out, &p, &n), 0);
    EXPECT_EQ(p, buf);
    EXPECT_EQ(n, sizeof buf);
    EXPECT_EQ(url_mem_parse("mem://zz", &p, &n), -1);
    EXPECT_EQ(url_mem_parse("file:///x", &p, &n), -1);
}

TEST(Url, CharChecks)
{
    struct {
        const char *text;
        int flags, ok;
        const char *msg;
    } cases[] = {
        {"", 1, 0, "Can't be empty"},
        {nullptr, 1, 0, "Can't be empty"},
        {"", 2, 1, ""},
        {"a b", 2, 0, "Can't Contain [;/\\\"'?:@# ]"},
        {"a&b", 2, 1, ""},
        {"a=b", 4, 0, "Can't Contain [&=]"},
        {"a=b", 8, 1, ""},
        {"a&b", 8, 0, "Can't Contain [&]"},
        {"a[0]", 16, 0, "Can't Contain [[]]"},
        {"name", 31, 1, ""},
    };
    for (auto &c : cases) {
        char msg[URL_PART_SIZE];
        EXPECT_EQ(str_check_chars(c.text, c.flags, msg), c.ok) << (c.text ? c.text : "NULL");
        EXPECT_STREQ(msg, c.msg);
    }
    EXPECT_EQ(str_no_url_chr(nullptr), 1);
    EXPECT_EQ(str_no_url_chr("a&b=c"), 1);
    EXPECT_EQ(str_no_url_chr("a#b"), 0);
}
