#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/network/ipaddr.h"
#include "libpal/os/posix/os_info.h"
#include "support/fork_child.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

// A scratch directory removed at the end of the test.
struct InfoFiles : ::testing::Test {
    TmpDir tmp;
    std::string dir = tmp.path();
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    std::string put(const std::string &rel, const std::string &text)
    {
        std::string path = dir + rel;
        std::string cmd = "mkdir -p \"$(dirname '" + path + "')\"";
        EXPECT_EQ(system(cmd.c_str()), 0);
        FILE *f = fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (f) {
            fputs(text.c_str(), f);
            fclose(f);
        }
        return path;
    }
};

// Every number is a real address: the all-zero one of loopback is dropped.
void expect_real_macs(const vec_t *v)
{
    for (uint32_t i = 0; i < v->count; i++) {
        uint64_t n = 0;
        vec_u64_get(v, i, &n);
        EXPECT_GE(n, 0x1000000u);
    }
}

TEST(FsType, NamesMagicNumbers)
{
    struct {
        uint32_t magic;
        const char *name;
    } rows[] = {
        {0xEF53, "EXT4"},        {0x137F, "MINIX"},   {0x138F, "MINIX"}, {0x2468, "MINIX2"},
        {0x2478, "MINIX2"},      {0x28CD3D45, "CRAMFS"}, {0x453DCD28, "CRAMFS"}, {0x4D44, "MSDOS"},
        {0x65735546, "VMHGFS-FUSE"}, {0x564F4654, "vfat"}, {0x5346544E, "ntfs"}, {0x2011BAB0, "exfat"},
        {0x01021994, "TMPFS"},   {0x9fa0, "PROC"},    {0x794c7630, "OVERLAYFS"},
    };
    for (const auto &r : rows)
        EXPECT_STREQ(os_fs_type(r.magic), r.name) << std::hex << r.magic;
    LogCapture cap;
    EXPECT_STREQ(os_fs_type(0x12345678), "UNKOWN");
    EXPECT_TRUE(cap.has("unkown fs_type=0x12345678\n"));
}

TEST(Mac, NumbersAndTexts)
{
    const uint8_t six[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(os_mac_to_u64(six, 6), 0x001122334455ull);
    EXPECT_EQ(os_mac_to_u64(six, 5), 0u);
    EXPECT_EQ(os_mac_to_u64(six, 9), 0u);
    uint8_t out[6];
    ASSERT_EQ(os_mac_parse("02:fc:0a:0B:00:01\n", out), 0);
    EXPECT_EQ(os_mac_to_u64(out, 6), 0x02fc0a0b0001ull);
    EXPECT_EQ(os_mac_parse("02:fc:0a", out), -1);

    vec_t *v = os_mac_list();
    ASSERT_NE(v, nullptr);
    expect_real_macs(v);
    uint64_t first = 0;
    if (v->count)
        vec_u64_get(v, 0, &first);
    EXPECT_EQ(os_info_get_mac_id(), first);
    vec_u64_free(v);
}

TEST(Info, KernelDistributionArchitectureAndHost)
{
    char buf[1024];
    ASSERT_EQ(os_get_info(buf, sizeof buf), 0);
    EXPECT_EQ(strncmp(buf, "Linux ", 6), 0);
    EXPECT_EQ(buf[strlen(buf) - 1], ' ');
    EXPECT_NE(os_get_distribution()[0], '\0');
    EXPECT_EQ(os_get_distribution(), os_get_distribution());

    char arch[16];
    EXPECT_STREQ(os_arch_map("i686", arch, sizeof arch), "x86");
    EXPECT_STREQ(os_arch_map("i386", arch, sizeof arch), "x86");
    EXPECT_STREQ(os_arch_map("x86_64", arch, sizeof arch), "x86_64");
    EXPECT_STREQ(os_arch_map("mips", arch, sizeof arch), "mips");
    EXPECT_NE(os_get_arch()[0], '\0');

    char host[256];
    EXPECT_NE(os_get_hostname(host, sizeof host)[0], '\0');
    EXPECT_GT(os_get_boot_time(), 1000000000u);
    EXPECT_GT(os_get_phys_mem(), 0);
    EXPECT_NE(strstr(os_mem_info_str(), " PS="), nullptr);
    EXPECT_EQ(os_get_free_mem(), 0u);
}

TEST(Info, HostNamedNoneIsShownAsNone)
{
    // In a UTS namespace of its own, a child can rename its host freely.
    int st = zvtest::run_child([] {
        if (unshare(CLONE_NEWUTS) != 0)
            return 77;
        if (sethostname("(none)", 6) != 0)
            return 10;
        char buf[64];
        if (strcmp(os_get_hostname(buf, sizeof buf), "none") != 0)
            return 11;
        if (sethostname("zvhost", 6) != 0)
            return 12;
        return strcmp(os_get_hostname(buf, sizeof buf), "zvhost") == 0 ? 0 : 13;
    });
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77)
        GTEST_SKIP() << "no UTS namespace here";
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST_F(InfoFiles, DistributionFromReleaseFiles)
{
    std::string lsb = put("/lsb", "DISTRIB_ID=Zv\nDISTRIB_DESCRIPTION=\"Zv Linux 1.0\"\n");
    std::string rh = put("/redhat", "  Red Hat Linux 9  \n");
    std::string longer = put("/long", "DISTRIB_DESCRIPTION=" + std::string(64, 'x') + "\n");
    char buf[64];
    EXPECT_STREQ(os_distribution_read(lsb.c_str(), rh.c_str(), buf, sizeof buf), "Zv Linux 1.0");
    EXPECT_STREQ(os_distribution_read(longer.c_str(), rh.c_str(), buf, sizeof buf), "Red Hat Linux 9");
    EXPECT_STREQ(os_distribution_read("/nonexistent", nullptr, buf, sizeof buf), "unkown linux");
}

TEST_F(InfoFiles, WhichSearchesThePathInOrder)
{
    put("/a/other", "#!/bin/sh\n");
    put("/b/zvprog", "#!/bin/sh\n");
    put("/a/zvprog", "not executable\n");
    chmod((dir + "/b/zvprog").c_str(), 0755);
    chmod((dir + "/a/other").c_str(), 0755);
    std::string old = getenv("PATH") ? getenv("PATH") : "";
    std::string path = dir + "/a:" + dir + "/b";
    setenv("PATH", path.c_str(), 1);
    char buf[PATH_MAX];
    int r = os_which("zvprog", buf);
    std::string got = buf;
    int r2 = os_which("zvnowhere", buf);
    std::string miss = buf;
    char cmd[PATH_MAX];
    int r3 = os_cmd_resolve("\"zvprog\" -x 'a b'", cmd);
    setenv("PATH", old.c_str(), 1);
    char real[PATH_MAX];
    ASSERT_NE(realpath((dir + "/b/zvprog").c_str(), real), nullptr);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(got, real);
    EXPECT_EQ(r2, -1);
    EXPECT_EQ(miss, "zvnowhere");
    EXPECT_EQ(r3, 0);
    EXPECT_EQ(std::string(cmd), std::string(real) + " -x 'a b'");
    EXPECT_EQ(os_cmd_resolve("/bin/true --now", cmd), 0);
    EXPECT_STREQ(cmd, "/bin/true --now");
}

TEST_F(InfoFiles, PathsVolumesAndMounts)
{
    char buf[PATH_MAX];
    EXPECT_EQ(os_path_existing("/tmp/zv_no_a/zv_no_b/zv_no_c", buf), 0);
    EXPECT_STREQ(buf, "/tmp");
    EXPECT_EQ(os_path_existing((dir + "//x/y/").c_str(), buf), 0);
    EXPECT_EQ(std::string(buf), dir);
    EXPECT_EQ(os_path_existing("/zv_no_such_top", buf), 0);
    EXPECT_STREQ(buf, "/");

    ASSERT_EQ(os_path_mount_dir((dir + "/missing/file").c_str(), buf), 0);
    struct stat a, b;
    ASSERT_EQ(stat(dir.c_str(), &a), 0);
    ASSERT_EQ(stat(buf, &b), 0);
    EXPECT_EQ(a.st_dev, b.st_dev);

    os_volume_info vi;
    ASSERT_EQ(os_get_volume_info(dir.c_str(), &vi), 0);
    EXPECT_GT(vi.total_bytes, 0u);
    EXPECT_GE(vi.free_bytes, vi.avail_bytes);
    EXPECT_GE(vi.total_bytes, vi.free_bytes);
    EXPECT_GT(vi.max_name, 0u);
    EXPECT_NE(vi.type[0], '\0');

    os_statvfs_rec sv;
    EXPECT_EQ(os_statvfs(dir.c_str(), &sv), 0);
    EXPECT_GT(sv.bsize, 0u);
    EXPECT_NE(os_statvfs("/zv_no_such_top", &sv), 0);

    EXPECT_EQ(os_dev_get_mount("proc", "mnt_type", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "proc");
    EXPECT_EQ(os_dev_get_mount("proc", "mnt_opts", buf, sizeof buf), -1);
    EXPECT_EQ(os_dev_get_mount("/dev/zv_no_such_dev", "mnt_dir", buf, sizeof buf), -1);
}

TEST_F(InfoFiles, DeviceModelQueriesFallThrough)
{
    char model[128];
    // Exactly these names are memory; no device is asked.
    EXPECT_EQ(os_dev_get_model(-1, model, sizeof model, "/dev/ram"), 0);
    EXPECT_STREQ(model, "PhysicalMemory");
    EXPECT_EQ(os_dev_get_model(-1, model, sizeof model, "/dev/mem"), 0);
    EXPECT_STREQ(model, "PhysicalMemory");

    put("/sys/block/ram0/device/model", "  ZvRamDisk \n");
    put("/sys/block/sdz/device/model", "   \n");
    put("/proc/mtd", "dev:    size   erasesize  name\nmtd0: 00040000 00020000 \"u-boot\"\n"
                     "mtd1: 00400000 00020000 \"kernel image\"\n");
    put("/proc/cmdline", "console=ttyS0 mtdparts=spi0.0:256k(boot),64k(env),-(rootfs) quiet\n");
    os_dev_info_set_root(dir.c_str());
    int fd = open((dir + "/proc/mtd").c_str(), O_RDONLY);  // a file: the ATA and SCSI requests fail
    struct {
        const char *dev;
        const char *model;
    } cases[] = {
        {"/dev/ram0", "ZvRamDisk"},         // a numbered RAM disk is asked like any device
        {"/dev/sdz", ""},                   // blank sysfs model: nothing further matches
        {"/dev/mtdblock1", "kernel image"},
        {"/dev/mtdblock0", "u-boot"},
        {"/dev/mtdblock7", ""},
        {"/dev/mmcblk1p2", "env"},
        {"/dev/bml3", "rootfs"},
        {"/dev/mmcblk1p9", ""},
        {"/dev/zvnone", ""},
    };
    LogCapture cap;
    for (const auto &c : cases) {
        memset(model, 'x', sizeof model);
        EXPECT_EQ(os_dev_get_model(fd, model, sizeof model, c.dev), 0) << c.dev;
        EXPECT_STREQ(model, c.model) << c.dev;
    }
    EXPECT_TRUE(cap.has("HDIO_GET_IDENTITY ret=-1"));
    EXPECT_TRUE(cap.has("SG_GET_VERSION_NUM ret=-1"));
    close(fd);
    os_dev_info_set_root(nullptr);
}

TEST_F(InfoFiles, ByteRangeLocksBetweenProcesses)
{
    std::string path = put("/lockfile", "0123456789");
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(os_file_lock(fd, 0, 0, 5), 0);
    auto try_lock = [&](unsigned flags, uint64_t start) {
        int st = zvtest::run_child([&] {
            int cfd = open(path.c_str(), O_RDWR);
            return os_file_lock(cfd, flags | OS_FILE_LOCK_NOWAIT, start, 2) == 0 ? 0 : 1;
        });
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    EXPECT_EQ(try_lock(0, 0), 1);                  // held range
    EXPECT_EQ(try_lock(OS_FILE_LOCK_READ, 3), 1);  // shared against exclusive
    EXPECT_EQ(try_lock(0, 6), 0);                  // outside the range
    ASSERT_EQ(os_file_unlock(fd, 0, 5), 0);
    EXPECT_EQ(try_lock(0, 0), 0);
    ASSERT_EQ(os_file_lock(fd, OS_FILE_LOCK_READ, 0, 5), 0);
    EXPECT_EQ(try_lock(OS_FILE_LOCK_READ, 0), 0);  // two readers
    close(fd);
}

TEST(Info, LocalTimeHelpers)
{
    os_systemtime_rec rec;
    int wday = os_systemtime(&rec);
    EXPECT_EQ(wday, rec.day_of_week);
    EXPECT_GE(rec.year, 2020);
    EXPECT_GE(rec.month, 1);
    EXPECT_LE(rec.month, 12);
    EXPECT_LT(rec.milliseconds, 1000);
    uint32_t d = os_date_u32();
    EXPECT_EQ(d >> 16, (uint32_t)(rec.year - 1900));
    struct tm *tm = os_localtime(0);
    ASSERT_NE(tm, nullptr);
    struct tm copy = *tm;
    EXPECT_EQ(os_mktime(&copy), 0);
    struct tm utc = {};
    utc.tm_year = 70;
    utc.tm_mday = 2;
    EXPECT_EQ(os_timegm(&utc), 86400);
}

} // namespace

namespace {

TEST(Adapter, InterfaceAddressesAndMacNumbers)
{
    char ip[64] = "";
    int r = os_adapter_get_active_ip(ip, sizeof ip);
    if (r == 0) {
        EXPECT_TRUE(os_ipaddr_is_ipv4_text(ip)) << ip;
        EXPECT_STRNE(ip, "127.0.0.1");
    } else {
        EXPECT_EQ(r, -1);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(os_adapter_show(), 0);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_NE(shown.find("lo       AF_INET (2)\n\t\taddress: <127.0.0.1>\n"), std::string::npos) << shown;

    LogCapture cap;
    vec_t *up = os_mac_get_all2();
    ASSERT_NE(up, nullptr);
    expect_real_macs(up);
    vec_u64_free(up);
    EXPECT_TRUE(cap.has("interface num is intrface="));
    EXPECT_TRUE(cap.has("net device lo\n"));
}

} // namespace
