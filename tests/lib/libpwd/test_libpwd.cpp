// Password forms and login keys, checked against published SHA-1 values and
// against an independent computation (Python's hashlib and base64, and RC4
// written out in the script), and the accepting side with its lock-out.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/libpal.h"
#include "libpal/os/posix/os_popen.h"
#include "libpwd/ipchk.h"
#include "libpwd/libpwd.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

class Pwd : public ::testing::Test {
protected:
    void SetUp() override { pl_init(); }
    void TearDown() override
    {
        libpwd_exit();
        ipcheck_set_clock(nullptr);
    }
};

std::string sha_form(const char *pwd)
{
    char out[LIBPWD_SHA_SIZE];
    return libpwd_sha_pwd(pwd, out, sizeof out);
}

std::string login_key(const char *user, const char *pwd, const char *cert)
{
    char out[LIBPWD_KEY_SIZE];
    libpwd_build_key(user, pwd, 1, cert, out, sizeof out);
    return out;
}

std::string scrambled(const char *text, const char *key)
{
    char out[512];
    EXPECT_EQ(libpwd_encrypt(text, key, out, sizeof out), 0);
    return out;
}

TEST_F(Pwd, ShaFormOfKnownDigests)
{
    // SHA-1("abc") = a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d (FIPS 180).
    EXPECT_EQ(sha_form("abc"), "{SHA}qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    // SHA-1("") is never used: the empty password has the empty form.
    EXPECT_EQ(sha_form(""), "");
    EXPECT_EQ(sha_form(nullptr), "");
    EXPECT_EQ(sha_form("secret").size(), 33u);
    char small[LIBPWD_SHA_SIZE - 1];
    EXPECT_STREQ(libpwd_sha_pwd("abc", small, sizeof small), "");
    char *dup = libpwd_sha_pwd_dup("abc");
    ASSERT_TRUE(dup);
    EXPECT_STREQ(dup, "{SHA}qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    os_free(dup);
}

// Runs a Python script with the arguments; its standard output, or nullopt
// when Python is not there.
bool run_python(const std::string &script, const std::vector<std::string> &args, std::string *out)
{
    TmpDir dir;
    const std::string py = dir / "check.py";
    write_file(py, script);
    std::string cmd = "python3 '" + py + "'";
    for (const auto &a : args) {
        std::string q;
        for (char c : a)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += " '" + q + "'";
    }
    if (system("command -v python3 >/dev/null 2>&1") != 0)
        return false;
    char *text = nullptr, *err = nullptr;
    const int rc = os_system_capture(cmd.c_str(), 1, &text, &err);
    if (text)
        out->append(text);
    if (rc != 0 && err)
        fprintf(stderr, "%s", err);
    os_free(text);
    os_free(err);
    return rc == 0;
}

const char *k_script = R"(import base64, hashlib, sys
def rc4(key, data):
    s = list(range(256)); j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256; s[i], s[j] = s[j], s[i]
    i = j = 0; out = bytearray()
    for b in data:
        i = (i + 1) % 256; j = (j + s[i]) % 256; s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) % 256])
    return bytes(out)
user, pwd, cert, text = (a.encode('utf-8', 'surrogateescape') for a in sys.argv[1:5])
print('{SHA}' + base64.b64encode(hashlib.sha1(pwd).digest()).decode())
key = hashlib.sha1(b'VEMKO' + user + pwd + cert).hexdigest()
print(key)
print(base64.b64encode(rc4(key.encode(), text)).decode())
)";

TEST_F(Pwd, FormsMatchAnIndependentComputation)
{
    struct row {
        const char *user, *pwd, *cert, *text;
    } rows[] = {
        {"admin", "secret", "00ff", "user=admin"},
        {"u", "p\xc3\xa4ss w\xc3\xb6rd", "", "x"},
        {"", "a", "0123456789abcdef0123456789abcdef", "passwd=\xe2\x82\xac uro"},
        {"long", "0123456789012345678901234567890123456789012345678901234567890123456789", "c", "t"},
    };
    for (const auto &r : rows) {
        std::string got;
        if (!run_python(k_script, {r.user, r.pwd, r.cert, r.text}, &got))
            GTEST_SKIP() << "python3 is needed for the independent digest check";
        const std::string key = login_key(r.user, r.pwd, r.cert);
        EXPECT_EQ(got, sha_form(r.pwd) + "\n" + key + "\n" + scrambled(r.text, key.c_str()) + "\n")
            << r.user;
    }
}

TEST_F(Pwd, LoginKeyLogKeepsThePasswordOut)
{
    LogCapture log;
    const std::string key = login_key("ann", "hunter2", "c0ffee");
    EXPECT_EQ(key.size(), 40u);
    EXPECT_TRUE(log.has("user=[ann] pwd=[***] cert=[c0ffee]\n"));
    EXPECT_TRUE(log.has("lkey=[" + key + "]\n"));
    EXPECT_FALSE(log.has("hunter2"));
}

TEST_F(Pwd, LoginKeyNeedsItsWholeOutput)
{
    EXPECT_DEATH(
        {
            char out[LIBPWD_KEY_SIZE - 1];
            libpwd_build_key("u", "p", 1, "c", out, sizeof out);
        },
        "");
}

TEST_F(Pwd, ScrambledCredentialsComeBack)
{
    const char *key = "0123456789abcdef0123456789abcdef01234567";
    const std::string s = scrambled("pass word", key);
    char out[64];
    ASSERT_EQ(libpwd_decrypt(s.c_str(), key, out, sizeof out), 0);
    EXPECT_STREQ(out, "pass word");
    // An output the decoded bytes fill completely has no room for the NUL.
    char nine[9];
    EXPECT_EQ(libpwd_decrypt(s.c_str(), key, nine, sizeof nine), -1);
    EXPECT_STREQ(nine, "");
    EXPECT_EQ(libpwd_decrypt("", key, out, sizeof out), -1);
    EXPECT_EQ(libpwd_decrypt("*not base64*", key, out, sizeof out), -1);
    EXPECT_EQ(libpwd_encrypt("x", "", out, sizeof out), -1);
    char tiny[4];
    EXPECT_EQ(libpwd_encrypt("abcd", key, tiny, sizeof tiny), -1);
}

// ---- the accepting side ----

uint64_t g_now;
uint64_t fake_now(void)
{
    return g_now;
}

class Accept : public Pwd {
protected:
    void start(int limit, int minutes, int table, const char *log_path = nullptr)
    {
        g_now = 1000;
        ipcheck_set_clock(fake_now);
        const libpwd_conf_t conf = {"ann", "secret", log_path, 0, limit, minutes, table};
        ASSERT_EQ(libpwd_init(&conf), 0);
    }
    int login(const char *addr, const char *user, const char *pwd)
    {
        err[0] = '\0';
        return libpwd_check_user_pwd(addr, user, pwd, err);
    }
    char err[LIBPWD_ERR_SIZE];
};

TEST_F(Accept, PlainAndShaPasswordsAreAccepted)
{
    start(0, 0, 0);
    EXPECT_EQ(login("10.0.0.1", "ann", "secret"), 0);
    EXPECT_EQ(login("10.0.0.1", "ann", sha_form("secret").c_str()), 0);
    LogCapture log;
    EXPECT_EQ(login("10.0.0.1", "ann", "secreT"), 1);
    EXPECT_STREQ(err, "Wrong user or password");
    EXPECT_TRUE(log.has("ip=[10.0.0.1] wrong pwd [***]\n"));
    EXPECT_FALSE(log.has("secreT"));
    EXPECT_EQ(login("10.0.0.1", "bob", "secret"), 1);
    EXPECT_TRUE(log.has("ip=[10.0.0.1] wrong user [bob]\n"));
}

TEST_F(Accept, UserAndPasswordCharacters)
{
    start(0, 0, 0);
    char e[LIBPWD_ERR_SIZE];
    EXPECT_EQ(libpwd_set_user_pwd("bob", "two words", e), -1);
    EXPECT_STREQ(e, "passwd is invalid, Cannot use [;/\\\"'?:@# ]");
    EXPECT_EQ(libpwd_set_user_pwd("b@b", "x", e), -1);
    EXPECT_STREQ(e, "user is invalid, Cannot use [;/\\\"'?:@# ]");
    EXPECT_EQ(login("h", "ann", "secret"), 0); // unchanged by the refusals
    EXPECT_EQ(libpwd_set_user_pwd("bob", "pw", e), 0);
    EXPECT_EQ(login("h", "bob", "pw"), 0);
    EXPECT_EQ(login("h", "ann", "secret"), 1);
}

TEST_F(Accept, ThirdFailureLocksTheAddressForItsTime)
{
    TmpDir dir;
    start(3, 60, 0, (dir / "login.log").c_str());
    LogCapture log;
    // The client's probe is refused quietly and not counted.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(login("1.2.3.4", ":", ""), 1);
    EXPECT_FALSE(log.has("wrong user"));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(login("1.2.3.4", "ann", "bad"), 1) << i;
    g_now += 15 * 60000; // a quarter of an hour later
    EXPECT_EQ(login("1.2.3.4", "ann", "secret"), 2);
    EXPECT_STREQ(err, "Login failed 3 times, Please try again in 45.00 minutes");
    EXPECT_EQ(login("5.6.7.8", "ann", "secret"), 0); // other addresses are not locked
    g_now += 45 * 60000;
    EXPECT_EQ(login("1.2.3.4", "ann", "secret"), 0);
    libpwd_exit();
    const std::string text = read_file(dir / "login.log");
    EXPECT_NE(text.find("\twarn\tann\tlogin\tlogin failed form 1.2.3.4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tinfo\tann\tlogin\tlogin from 5.6.7.8\n"), std::string::npos) << text;
}

TEST_F(Accept, FullTableEvictsTheOldestFailures)
{
    start(2, 1, 2);
    EXPECT_EQ(login("a", "ann", "bad"), 1); // a: failed at 1000
    g_now = 2000;
    EXPECT_EQ(login("b", "ann", "bad"), 1); // b: failed at 2000
    EXPECT_EQ(login("a", "ann", "bad"), 1); // a: locked, failed at 2000
    EXPECT_EQ(login("a", "ann", "secret"), 2);
    // c evicts every record with the oldest failure time: a and b (both 2000).
    EXPECT_EQ(login("c", "ann", "bad"), 1);
    EXPECT_EQ(login("a", "ann", "secret"), 0);
}

TEST_F(Accept, ChallengeLogin)
{
    start(2, 60, 0);
    int ver = -1;
    char cert[LIBPWD_CERT_SIZE], key[LIBPWD_KEY_SIZE];
    ASSERT_EQ(libpwd_user_get_cert("h", 5, &ver, "ann", cert, sizeof cert, key, sizeof key, err), 0);
    EXPECT_EQ(ver, 1);
    EXPECT_EQ(strlen(cert), 256u);
    EXPECT_EQ(strspn(cert, "0123456789abcdef"), 256u);
    EXPECT_EQ(std::string(key), login_key("ann", "secret", cert));
    EXPECT_EQ(libpwd_check_key("h", "0000", key, err), 1);
    EXPECT_STREQ(err, "Wrong user or password");
    // Without an issued challenge there is no key to match.
    EXPECT_EQ(libpwd_check_key("h", "", "", err), 1);
    // Both failures count: the challenge login obeys the lock-out too.
    EXPECT_EQ(libpwd_user_get_cert("h", 1, &ver, "ann", cert, sizeof cert, key, sizeof key, err), 2);
    ASSERT_EQ(libpwd_user_get_cert("i", 1, &ver, "ann", cert, sizeof cert, key, sizeof key, err), 0);
    EXPECT_EQ(libpwd_check_key("i", key, key, err), 0);
    EXPECT_EQ(libpwd_user_get_cert("g", 0, &ver, "bob", cert, sizeof cert, key, sizeof key, err), 1);
    EXPECT_EQ(ver, 0);
    EXPECT_DEATH(
        {
            char small[LIBPWD_CERT_SIZE - 1];
            libpwd_user_get_cert("g", 1, &ver, "ann", small, sizeof small, key, sizeof key, err);
        },
        "");
}

} // namespace
