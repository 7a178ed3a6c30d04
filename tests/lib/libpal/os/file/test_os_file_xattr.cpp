// Extended attributes opened as files through the "xattr" backend.
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>
#include <sys/xattr.h>

#include <string>

#include "file_test_util.h"
#include "libpal/os/os_file.h"
#include "support/log_capture.h"

namespace {

struct Xattr : ::testing::Test {
    TmpDir d;
    std::string file;
    std::string name;
    os_file *f = nullptr;
    void SetUp() override
    {
        file = d / "f";
        write_file(file, "body");
        name = "user.a";
        if (setxattr(file.c_str(), name.c_str(), "0123456789", 10, 0) != 0) {
            name = "trusted.a";
            ASSERT_EQ(setxattr(file.c_str(), name.c_str(), "0123456789", 10, 0), 0);
        }
    }
    void TearDown() override
    {
        if (f)
            os_file_close(f);
    }
    std::string zz(const std::string &kind, const std::string &attr) const
    {
        return file + '\0' + kind + '\0' + attr + '\0' + '\0';
    }
    std::string value() const
    {
        char buf[64];
        ssize_t n = getxattr(file.c_str(), name.c_str(), buf, sizeof buf);
        return n < 0 ? "<none>" : std::string(buf, (size_t)n);
    }
};

TEST_F(Xattr, ReadsASnapshotInPieces)
{
    const std::string path = zz("X", name);
    f = os_file_open(path.c_str(), OS_PF_READ | OS_PF_STREAM);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->ops->name, "xattr");
    EXPECT_EQ(memcmp(os_file_path(f), path.data(), path.size()), 0) << "the whole zz list is kept";
    EXPECT_EQ(os_file_size(f), 10u);
    char buf[8] = {};
    EXPECT_EQ(os_file_read(f, buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "012345");
    ASSERT_EQ(setxattr(file.c_str(), name.c_str(), "changed", 7, 0), 0);
    EXPECT_EQ(os_file_read(f, buf, 6), 4);
    EXPECT_EQ(std::string(buf, 4), "6789") << "the value read at open";
    EXPECT_EQ(os_file_read(f, buf, 6), 0);
    EXPECT_EQ(os_file_pread(f, buf, 8, 4), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(os_file_offset(f), 10);
    EXPECT_EQ(os_file_seek(f, 0, SEEK_SET), -1);
    EXPECT_EQ(os_file_fsync(f), 0);
    EXPECT_EQ(os_file_ftruncate(f, 0), 0);

    struct os_file_info info = {};
    EXPECT_EQ(os_file_ioctl(f, OS_FILE_GET_INFO, &info, sizeof info), 1);
    EXPECT_EQ(info.type, (uint32_t)OS_FILE_TYPE_FILE);
    EXPECT_EQ(info.size, 10u);
    EXPECT_EQ(info.offset, 10u);
    EXPECT_EQ(info.blksize, 512u);
    EXPECT_EQ(os_file_ioctl(f, OS_FILE_FLOCK, nullptr, 0), 0);
}

// Offsets behind the value and beyond 32 bits read nothing: no unsigned
// wrap-around into a huge copy, no offset cut to its low half.
TEST_F(Xattr, ReadsBehindTheValueGiveNothing)
{
    f = os_file_open(zz("X", name).c_str(), OS_PF_READ | OS_PF_STREAM);
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(os_file_pread(f, buf, sizeof buf, 20), 0);
    EXPECT_EQ(os_file_read(f, buf, sizeof buf), 0);
    EXPECT_EQ(os_file_pread(f, buf, sizeof buf, (1ll << 32) + 4), 0);
    EXPECT_EQ(os_file_offset(f), (1ll << 32) + 4);
    EXPECT_EQ(os_file_pread(f, buf, sizeof buf, 8), 2);
}

TEST_F(Xattr, EveryWriteReplacesTheValue)
{
    f = os_file_open(zz("X", name).c_str(), OS_PF_WRITE | OS_PF_STREAM);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(os_file_write(f, "abc", 3), 3);
    EXPECT_EQ(value(), "abc");
    EXPECT_EQ(os_file_write(f, "de", 2), 2);
    EXPECT_EQ(value(), "de");
    EXPECT_EQ(os_file_pwrit(f, "xyz", 3, 100), 3);
    EXPECT_EQ(value(), "xyz") << "the offset does not shape the value";
    EXPECT_EQ(os_file_write(f, "q", 0), 0);
    EXPECT_EQ(value(), "xyz");
    LogCapture log;
    EXPECT_EQ(os_file_write(f, nullptr, 3), -1);
    EXPECT_TRUE(log.has("h && buf"));
}

TEST_F(Xattr, MissingAttributesAndOtherKinds)
{
    errno = 0;
    EXPECT_EQ(os_file_open(zz("X", "user.none").c_str(), OS_PF_READ | OS_PF_STREAM), nullptr);
    EXPECT_EQ(errno, ENODATA);
    for (const char *kind : {"S", "A", "Z"}) {
        errno = 0;
        EXPECT_EQ(os_file_open(zz(kind, name).c_str(), OS_PF_READ | OS_PF_STREAM), nullptr) << kind;
        EXPECT_EQ(errno, verr_2_posix(VERR_NOT_SUPPORTED)) << kind;
    }
    // A write handle of an attribute that does not exist yet creates it.
    f = os_file_open(zz("X", name + "2").c_str(), OS_PF_WRITE | OS_PF_STREAM);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(os_file_write(f, "new", 3), 3);
    char buf[8];
    EXPECT_EQ(getxattr(file.c_str(), (name + "2").c_str(), buf, sizeof buf), 3);
}

} // namespace
