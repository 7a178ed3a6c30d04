// Every allocation of the file layer's opening paths failed in turn: each
// failure gives a clean error (no crash, no leak under the sanitizer), and
// the operation works once allocation works again.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <functional>
#include <string>

#include "file_test_util.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_dir.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file_util.h"
#include "support/log_capture.h"

namespace {

// Walks the failing allocation over op until op succeeds with no failure
// left in its way; op answers whether it succeeded.
void walk(const std::function<bool()> &op)
{
    LogCapture quiet;
    for (long n = 0; n < 200; n++) {
        bool ok;
        long calls;
        {
            AllocFail fail(n);
            ok = op();
            calls = fail.calls();
        }
        if (calls <= n) {
            EXPECT_TRUE(ok) << "no allocation failed at step " << n;
            return;
        }
    }
    ADD_FAILURE() << "the operation never got through";
}

TEST(FileAlloc, OpenReadClose)
{
    TmpDir d;
    write_file(d / "f", "content");
    walk([&] {
        os_file *f = os_file_open((d / "f").c_str(), OS_PF_READ);
        if (!f)
            return false;
        char buf[8];
        const bool ok = os_file_read(f, buf, sizeof buf) == 7;
        os_file_close(f);
        return ok;
    });
}

TEST(FileAlloc, AttributeHandle)
{
    TmpDir d;
    const std::string f = d / "f";
    write_file(f, "x");
    std::string name = "user.w";
    if (setxattr(f.c_str(), name.c_str(), "abc", 3, 0) != 0) {
        name = "trusted.w";
        ASSERT_EQ(setxattr(f.c_str(), name.c_str(), "abc", 3, 0), 0);
    }
    const std::string zz = f + '\0' + "X" + '\0' + name + '\0' + '\0';
    walk([&] {
        os_file *h = os_file_open(zz.c_str(), OS_PF_READ | OS_PF_STREAM);
        if (!h)
            return false;
        const bool ok = os_file_size(h) == 3;
        os_file_close(h);
        return ok;
    });
}

TEST(FileAlloc, DirectoryListing)
{
    TmpDir d;
    write_file(d / "a", "");
    walk([&] {
        os_dir *dir = os_dir_open(d.path().c_str(), "a", OS_DIR_XATTR);
        if (!dir)
            return false;
        int n = 0;
        while (os_dir_read(dir))
            n++;
        os_dir_close(dir);
        return n == 1;
    });
}

TEST(FileAlloc, LoadAndKeepNewest)
{
    TmpDir d;
    write_file(d / "f", std::string(10000, 'l'));
    walk([&] {
        size_t len = 0;
        void *p = os_file_load((d / "f").c_str(), &len);
        os_free(p);
        return p && len == 10000;
    });
    // A listing cut short by a failed allocation must not remove a newer
    // file in place of an older one.
    walk([&] {
        for (const char *n : {"k1", "k2", "k3", "k4"})
            write_file(d / n, "");
        const bool ok = os_dir_keep_newest(d.path().c_str(), "k*", 2) == 0;
        EXPECT_TRUE(exists(d / "k3") && exists(d / "k4"));
        return ok && !exists(d / "k1") && !exists(d / "k2");
    });
}

} // namespace
