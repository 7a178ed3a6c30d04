// Archives through the kernel: archives made here by the real tools (zip,
// Python's zipfile, 7z, genisoimage, xorriso) mounted by zvue, every file
// compared with the source tree and with the tool's own extraction (for ISO
// images also with the kernel's iso9660 mount where the kernel has one),
// reads at any offset, changes refused, broken archives refused.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/mount_fixture.h"
#include "support/text.h"
#include "support/zip_writer.h"

namespace e2e {
namespace {

// What a tree holds: relative path -> "d" for a directory, "f<size>" for a file.
using listing = std::map<std::string, std::string>;

listing list_tree(const std::string &top)
{
    listing out;
    std::vector<std::string> todo = {""};
    while (!todo.empty()) {
        const std::string rel = todo.back();
        todo.pop_back();
        DIR *d = opendir((top + "/" + rel).c_str());
        if (!d) {
            out["<opendir failed: " + rel + ">"] = strerror(errno);
            continue;
        }
        while (struct dirent *e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                continue;
            const std::string p = rel.empty() ? e->d_name : rel + "/" + e->d_name;
            struct stat st;
            if (lstat((top + "/" + p).c_str(), &st) != 0) {
                out[p] = std::string("<lstat failed: ") + strerror(errno) + ">";
            } else if (S_ISDIR(st.st_mode)) {
                out[p] = "d";
                todo.push_back(p);
            } else {
                out[p] = "f" + std::to_string(st.st_size);
            }
        }
        closedir(d);
    }
    return out;
}

listing lower_names(const listing &in)
{
    listing out;
    for (auto &[k, v] : in) {
        std::string l = k;
        std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        out[l] = v;
    }
    return out;
}

std::string pread_all(int fd, off_t off, size_t len)
{
    std::string s(len, '\0');
    size_t got = 0;
    while (got < len) {
        const ssize_t r = pread(fd, &s[got], len - got, off + off_t(got));
        if (r <= 0)
            break;
        got += size_t(r);
    }
    s.resize(got);
    return s;
}

// Text lines: deflate squeezes them, so a member is really compressed.
std::string lines(size_t n, unsigned seed)
{
    std::string s;
    for (size_t i = 0; s.size() < n; i++)
        s += "line " + std::to_string(i * seed) + " of a compressible member\n";
    s.resize(n);
    return s;
}

// Skips a test whose tool is missing (scripts/deps.sh installs them all).
#define NEED(tool, package)                                                                         \
    do {                                                                                            \
        if (tool_path(tool).empty())                                                                \
            GTEST_SKIP() << "the program " << (tool) << " is missing (package " << (package) << ")"; \
    } while (0)

class E2eArchive : public MountTest {
protected:
    void SetUp() override
    {
        MountTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        src_ = root_ + "/src";
        files_ = {
            {"top.txt", "at the top\n"},
            {"big.txt", lines(3 << 20, 7)},
            {"dir one/sub dir/nested.bin", pattern(200000, 3)},
            {"\xc3\xbcn\xc3\xaf c\xc3\xb6" "d\xc3\xa9/\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt", "utf-8 names\n"},
            {"empty.txt", ""},
            {"q?x#y.txt", "a query and a hash in the name\n"},
            {"a/b/c/d/e/f/g/h/i/j/leaf.txt", "ten levels down\n"},
        };
        for (auto &[rel, data] : files_) {
            const std::string p = src_ + "/" + rel;
            ASSERT_EQ(system(("mkdir -p '" + p.substr(0, p.rfind('/')) + "'").c_str()), 0);
            ASSERT_TRUE(write_file(p, data)) << p;
        }
    }

    // Starts zvue on an archive (a path or URL) and awaits the mount.
    ::testing::AssertionResult mount_archive(const std::string &url, const std::string &query = "")
    {
        backing_ = url;
        return start_zvue(query);
    }
    // Unmounted from outside, as a user does: the kernel's releases of what
    // the test closed are served before the loop ends (a stop signal may
    // overtake them), and zvue ends with status 0.
    void unmount_archive()
    {
        ASSERT_EQ(run({tool_path("fusermount"), "-u", mnt_}, SpawnOptions{}, kStopMs), 0);
        EXPECT_EQ(wait_exit(pid_, kStopMs), 0);
        pid_ = -1;
        EXPECT_TRUE(no_zvue_mount());
    }

    // The mount holds the source tree: the same names, kinds and sizes, the
    // same bytes.
    // Rock Ridge writers may add "rr_moved", where they keep relocated
    // deep directories; it is shown as the kernel shows it.
    void expect_source_tree(bool rr_moved = false)
    {
        listing mine = list_tree(mnt_);
        if (rr_moved)
            mine.erase("rr_moved");
        EXPECT_EQ(mine, list_tree(src_));
        for (auto &[rel, data] : files_)
            EXPECT_TRUE(same_bytes(read_file(m(rel)), data)) << rel;
    }

    // The zvue run on `url` that must not mount: its status, and its output.
    int refused(const std::string &url, const std::string &query, std::string *out)
    {
        note_mounts_before();
        std::vector<std::string> argv = {ZVUE_BIN, "-u", url, "-m", mnt_};
        if (!query.empty())
            argv.insert(argv.end(), {"-r", query});
        SpawnOptions o = zvue_options();
        o.log = root_ + "/refused.log";
        unlink(o.log.c_str());
        const int st = run(argv, o, kStartMs);
        *out = read_file(o.log);
        return st;
    }

    std::string src_;
    std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(E2eArchive, ZipFromTheZipProgramMatchesTheSourceAndUnzip)
{
    NEED("zip", "zip");
    NEED("unzip", "unzip");
    const std::string zip = root_ + "/pack.zip";
    ASSERT_EQ(sh("cd src && zip -qr -9 '" + zip + "' ."), 0);
    ASSERT_EQ(chmod(zip.c_str(), 0644), 0);  // whatever the creation mask
    ASSERT_TRUE(mount_archive(zip));
    expect_source_tree();
    for (auto &[rel, data] : files_)
        EXPECT_TRUE(same_bytes(read_file(m(rel)), sh_out("unzip -p '" + zip + "' '" + rel + "'"))) << rel;
    struct stat st;
    ASSERT_EQ(stat(mnt_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    ASSERT_EQ(stat(m("big.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    unmount_archive();
}

// An archive shared with other users (allow_other) shows its members with
// the archive file's own owner and at most the read and search it grants:
// a user who may not read the archive (root's, mode 0600) reads no member
// of it through the mount, also where the archive was named by a link of
// the user's; one who may read it reads them all.
TEST_F(E2eArchive, MembersKeepTheArchiveFilesAccess)
{
    NEED("zip", "zip");
    uid_t uid;
    gid_t gid;
    nobody_ids(&uid, &gid);
    const std::string zip = root_ + "/pack.zip";
    ASSERT_EQ(sh("cd src && zip -qr '" + zip + "' ."), 0);
    ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
    // The user's link to root's archive, in a directory of the user's.
    const std::string users = root_ + "/users";
    ASSERT_EQ(mkdir(users.c_str(), 0755), 0);
    ASSERT_EQ(chown(users.c_str(), uid, gid), 0);
    ASSERT_EQ(symlink(zip.c_str(), (users + "/link.zip").c_str()), 0);
    ASSERT_EQ(lchown((users + "/link.zip").c_str(), uid, gid), 0);
    struct Case {
        const char *what;
        std::string archive;
        mode_t mode;
        mode_t member, dir;  // what the mount shows
        bool user_reads;
    } cases[] = {
        {"root's 0600 archive", zip, 0600, 0400, 0500, false},
        {"through the user's link to it", users + "/link.zip", 0600, 0400, 0500, false},
        {"root's 0640 archive", zip, 0640, 0440, 0550, false},
        {"an archive all may read", zip, 0644, 0444, 0555, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(zip.c_str(), c.mode), 0);
        ASSERT_TRUE(mount_archive(c.archive, "options=allow_other"));
        struct stat st;
        ASSERT_EQ(stat(m("top.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.member);
        EXPECT_EQ(st.st_uid, 0u);
        ASSERT_EQ(stat(m("dir one").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.dir);
        EXPECT_EQ(read_file(m("top.txt")), "at the top\n");  // root reads all
        const std::string top = m("top.txt"), nested = m("dir one/sub dir/nested.bin");
        const int r = run_as(uid, gid, [&] {
            const int fd = open(top.c_str(), O_RDONLY);
            if (fd >= 0)
                close(fd);
            const int nested_fd = open(nested.c_str(), O_RDONLY);
            if (nested_fd >= 0)
                close(nested_fd);
            return (fd >= 0) + (nested_fd >= 0);
        });
        EXPECT_EQ(r, c.user_reads ? 2 : 0);
        unmount_archive();
    }
}

// Stored members, the extension in capitals, the archive named relative to
// the working directory.
TEST_F(E2eArchive, StoredZipWithACapitalExtensionByARelativePath)
{
    NEED("zip", "zip");
    ASSERT_EQ(sh("mkdir rel && cd src && zip -qr -0 ../rel/PACK.ZIP ."), 0);
    ASSERT_TRUE(mount_archive("rel/PACK.ZIP"));
    expect_source_tree();
    unmount_archive();
}

TEST_F(E2eArchive, ZipFromPythonsZipfile)
{
    NEED("python3", "python3");
    // Stored and deflated members, no entries for directories, UTF-8 names.
    const std::string script =
        "import os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for d, _, fs in os.walk('src'):\n"
        "        for i, f in enumerate(sorted(fs)):\n"
        "            p = os.path.join(d, f)\n"
        "            z.write(p, os.path.relpath(p, 'src'),\n"
        "                    zipfile.ZIP_STORED if i % 2 else zipfile.ZIP_DEFLATED)\n";
    ASSERT_TRUE(write_file(root_ + "/mk.py", script));
    ASSERT_EQ(sh("python3 mk.py '" + root_ + "/py.zip'"), 0);
    ASSERT_TRUE(mount_archive(root_ + "/py.zip"));
    expect_source_tree();
    unmount_archive();
}

TEST_F(E2eArchive, SolidSevenZipMatchesTheSourceAnd7z)
{
    NEED("7z", "p7zip-full");
    const std::string a = root_ + "/solid.7z";
    ASSERT_EQ(sh("cd src && 7z a -bd -ms=on '" + a + "' ."), 0);
    ASSERT_TRUE(mount_archive(a));
    expect_source_tree();
    for (auto &[rel, data] : files_)
        EXPECT_TRUE(same_bytes(read_file(m(rel)), sh_out("7z x -so '" + a + "' '" + rel + "' 2>/dev/null")))
            << rel;
    unmount_archive();
}

// The reference for an ISO image: the kernel's own iso9660 mount where the
// kernel has one, and always xorriso's extraction of the image.
class E2eIso : public E2eArchive {
protected:
    static bool kernel_has_iso9660()
    {
        std::ifstream in("/proc/filesystems");
        std::string line;
        while (std::getline(in, line))
            if (line.find("iso9660") != std::string::npos)
                return true;
        return false;
    }

    // Compares the mounted image with each reference; plain ISO names are
    // compared without case (the kernel shows them in lower case, xorriso as
    // recorded).
    void expect_like_references(const std::string &iso, bool plain_names)
    {
        const std::string ex = root_ + "/extracted";
        ASSERT_EQ(sh("rm -rf '" + ex + "' && xorriso -osirrox on -indev '" + iso + "' -extract / '" + ex + "'"), 0);
        std::vector<std::pair<std::string, std::string>> refs = {{"xorriso", ex}};
        const std::string kref = root_ + "/kernel";
        bool kernel = false;
        if (kernel_has_iso9660()) {
            mkdir(kref.c_str(), 0755);
            kernel = sh("mount -o loop,ro,iocharset=utf8 '" + iso + "' '" + kref + "'") == 0;
            if (kernel)
                refs.push_back({"kernel", kref});
        }
        const listing mine = list_tree(mnt_);
        for (auto &[who, dir] : refs) {
            const listing ref = list_tree(dir);
            if (plain_names)
                EXPECT_EQ(lower_names(mine), lower_names(ref)) << who;
            else
                EXPECT_EQ(mine, ref) << who;
            for (auto &[rel, kind] : ref) {
                if (kind[0] != 'f')
                    continue;
                std::string mine_rel = rel;
                if (plain_names)
                    std::transform(mine_rel.begin(), mine_rel.end(), mine_rel.begin(),
                                   [](unsigned char c) { return char(std::tolower(c)); });
                EXPECT_TRUE(same_bytes(read_file(m(mine_rel)), read_file(dir + "/" + rel))) << who << ": " << rel;
            }
        }
        if (kernel)
            sh("umount '" + kref + "'");
    }
};

TEST_F(E2eIso, ImagesOfGenisoimageAndXorrisoMatchTheReferences)
{
    NEED("genisoimage", "genisoimage");
    NEED("xorriso", "xorriso");
    struct Case {
        const char *name;
        std::string make;
        bool plain;
        bool whole_source;  // the image holds the whole source tree by its names
    } cases[] = {
        {"rock ridge and joliet", "genisoimage -quiet -R -J -joliet-long -o %s src", false, true},
        {"rock ridge", "genisoimage -quiet -R -o %s src", false, true},
        {"joliet", "genisoimage -quiet -J -joliet-long -o %s src", false, false},
        {"plain", "genisoimage -quiet -o %s src", true, false},
        {"xorriso", "xorriso -as mkisofs -quiet -R -J -o %s src", false, true},
    };
    int n = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string iso = root_ + "/image" + std::to_string(n++) + ".iso";
        std::string cmd = c.make;
        cmd.replace(cmd.find("%s"), 2, "'" + iso + "'");
        ASSERT_EQ(sh(cmd), 0) << cmd;
        ASSERT_TRUE(mount_archive(iso));
        expect_like_references(iso, c.plain);
        if (c.whole_source)
            expect_source_tree(true);
        unmount_archive();
    }
}

// A file of more than 4 GiB is recorded in several extents (ISO level 3).
TEST_F(E2eIso, AFileOver4GiBReadsAcrossItsExtents)
{
    NEED("xorriso", "xorriso");
    struct statvfs fs;
    ASSERT_EQ(statvfs(root_.c_str(), &fs), 0);
    if (uint64_t(fs.f_bavail) * fs.f_frsize < (uint64_t(12) << 30))
        GTEST_SKIP() << "less than 12 GiB free below " << root_ << " for a 4.2 GiB image";
    const std::string big = root_ + "/huge/big.bin";
    const off_t size = (off_t(4) << 30) + (off_t(200) << 20);
    ASSERT_EQ(mkdir((root_ + "/huge").c_str(), 0755), 0);
    int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    // Marks at both ends and across the end of the first extent (xorriso
    // fills an extent up to 4 GiB - 2048 bytes); zeros between.
    const off_t marks[] = {0, (off_t(4) << 30) - 2048 - 2500, (off_t(4) << 30) + 100000, size - 5000};
    for (off_t at : marks) {
        const std::string p = pattern(5000, unsigned(at / 4096));
        ASSERT_EQ(pwrite(fd, p.data(), p.size(), at), ssize_t(p.size()));
    }
    close(fd);
    const std::string iso = root_ + "/huge.iso";
    ASSERT_EQ(sh("xorriso -as mkisofs -quiet -iso-level 3 -R -o '" + iso + "' huge", 600000), 0);
    unlink(big.c_str());
    ASSERT_TRUE(mount_archive(iso));
    struct stat st;
    ASSERT_EQ(stat(m("big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    fd = open(m("big.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (off_t at : marks) {
        EXPECT_TRUE(same_bytes(pread_all(fd, at, 5000), pattern(5000, unsigned(at / 4096)))) << at;
        EXPECT_EQ(pread_all(fd, at + 5000, 3000), std::string(at + 5000 < size ? 3000 : 0, '\0')) << at;
    }
    close(fd);
    unmount_archive();
}

// Archives of nothing but an empty directory list nothing. A zip without a
// single entry is refused by the archive library (PhysicsFS 3.0.2) as
// unsupported: refused clearly, nothing mounted.
TEST_F(E2eArchive, EmptyArchives)
{
    NEED("python3", "python3");
    NEED("genisoimage", "genisoimage");
    NEED("zip", "zip");
    NEED("7z", "p7zip-full");
    ASSERT_TRUE(write_file(root_ + "/mk.py", "import zipfile, sys\nzipfile.ZipFile(sys.argv[1], 'w').close()\n"));
    ASSERT_EQ(sh("python3 mk.py empty.zip && mkdir -p nothing/void && genisoimage -quiet -R -o empty.iso nothing/void && "
                 "cd nothing && zip -qr ../void.zip void && 7z a -bd ../void.7z void"),
              0);
    for (const char *a : {"empty.iso", "empty.zip"}) {
        ASSERT_TRUE(mount_archive(root_ + "/" + a)) << a;
        EXPECT_EQ(list_tree(mnt_), listing{}) << a;
        unmount_archive();
    }
    for (const char *a : {"void.zip", "void.7z"}) {
        ASSERT_TRUE(mount_archive(root_ + "/" + a)) << a;
        EXPECT_EQ(list_tree(mnt_), (listing{{"void", "d"}})) << a;
        unmount_archive();
    }
}

// A broken archive is refused with the reason of the reader its name
// points to, not only the library's "unsupported" or "corrupted": text
// files named as archives, and images of genisoimage cut short before the
// first volume descriptor and inside the directory tree.
TEST_F(E2eArchive, BrokenArchivesAreRefusedWithNothingMounted)
{
    NEED("genisoimage", "genisoimage");
    ASSERT_TRUE(write_file(root_ + "/noise.zip", pattern(100000, 5)));
    ASSERT_TRUE(write_file(root_ + "/notes.zip", "a text file, not an archive\n"));
    ASSERT_TRUE(write_file(root_ + "/notes.7z", "a text file, not an archive\n"));
    std::string iso(64 * 2048, '\0');
    memcpy(&iso[16 * 2048], "\x01" "CD001\x01", 7);  // a descriptor without a usable root
    ASSERT_TRUE(write_file(root_ + "/broken.iso", iso));
    ASSERT_TRUE(write_file(root_ + "/nothing.7z", ""));
    ASSERT_EQ(sh("genisoimage -quiet -R -o whole.iso src"), 0);
    const std::string whole = read_file(root_ + "/whole.iso");
    ASSERT_GT(whole.size(), 17u * 2048);
    // The root directory's extent, from the primary volume descriptor: the
    // image cut where it starts.
    const auto *pvd = reinterpret_cast<const unsigned char *>(&whole[16 * 2048]);
    const uint32_t root_at = pvd[158] | pvd[159] << 8 | pvd[160] << 16 | uint32_t(pvd[161]) << 24;
    ASSERT_GT(root_at, 17u);
    ASSERT_TRUE(write_file(root_ + "/head.iso", whole.substr(0, 100)));
    ASSERT_TRUE(write_file(root_ + "/cut.iso", whole.substr(0, size_t(root_at) * 2048)));
    struct Case {
        std::string url, query, text;
    } cases[] = {
        {root_ + "/noise.zip", "", "error=unsupported: no end of central directory record (not a zip, or cut short)"},
        {root_ + "/notes.zip", "", "error=unsupported: no end of central directory record (not a zip, or cut short)"},
        {root_ + "/notes.7z", "", "error=unsupported: not a 7z archive: it does not start with the 7z signature"},
        {root_ + "/nothing.7z", "", "error=unsupported: not a 7z archive"},
        {root_ + "/broken.iso", "", "error=corrupted: the logical block size is not 512, 1024 or 2048"},
        {root_ + "/head.iso", "",
         "error=unsupported: not an ISO 9660 image: its 100 bytes end before the volume descriptor at 32 KiB"},
        {root_ + "/cut.iso", "", "error=corrupted: a record lies beyond the end of the image"},
        {root_ + "/missing.zip", "", "No such file or directory"},
        {root_ + "/src?mount_fs=physfs", "", "not a regular file"},
        // Memory archives are the program's own: never a text from outside.
        {"mem://0x1000_4096", "", "invalid"},
    };
    for (auto &c : cases) {
        std::string out;
        EXPECT_EQ(refused(c.url, c.query, &out), 255) << c.url << "\n" << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << c.url << "\n" << out;
        EXPECT_TRUE(no_zvue_mount()) << c.url;
    }
}

// Only a local regular file is an archive: a directory named like one is a
// directory, and a remote URL naming a path that exists here is never
// served from here.
TEST_F(E2eArchive, OnlyALocalRegularFileIsAnArchive)
{
    NEED("zip", "zip");
    ASSERT_EQ(sh("mv src dir.zip && mkdir src && zip -qr pack.zip dir.zip"), 0);
    ASSERT_TRUE(mount_archive(root_ + "/dir.zip"));
    struct stat st;
    EXPECT_EQ(stat(m("top.txt").c_str(), &st), 0) << "the directory was not served as a directory";
    unmount_archive();
    for (const std::string &url : {"zvp://127.0.0.1:1" + root_ + "/pack.zip", "ftp://127.0.0.1:1" + root_ + "/pack.zip"}) {
        std::string out;
        EXPECT_NE(refused(url, "", &out), 0) << url;
        EXPECT_TRUE(no_zvue_mount()) << url;
        EXPECT_EQ(out.find("physfs"), std::string::npos) << out;
    }
}

// The archive is read through the descriptor opened at mount: a mount dir
// that holds it (and so hides it; "nonempty" lets the FUSE library mount
// there) serves it all the same.
TEST_F(E2eArchive, AMountDirHoldingTheArchiveServesIt)
{
    NEED("zip", "zip");
    ASSERT_EQ(sh("cd src && zip -qr '" + mnt_ + "/pack.zip' ."), 0);
    ASSERT_TRUE(mount_archive(mnt_ + "/pack.zip", "options=nonempty"));
    expect_source_tree();
    unmount_archive();
    struct stat st;
    EXPECT_EQ(stat(m("pack.zip").c_str(), &st), 0);
    // The archive file itself is no mount dir, and is called what it is.
    note_mounts_before();
    SpawnOptions o = zvue_options();
    o.log = root_ + "/self.log";
    EXPECT_EQ(run({ZVUE_BIN, "-u", m("pack.zip"), "-m", m("pack.zip")}, o, kStartMs), 255);
    EXPECT_NE(read_file(o.log).find("[" + m("pack.zip") + "] is not a directory"), std::string::npos)
        << read_file(o.log);
    EXPECT_TRUE(no_zvue_mount());
}

TEST_F(E2eArchive, MountFsPhysfsOnAFileWithoutExtension)
{
    NEED("zip", "zip");
    ASSERT_EQ(sh("cd src && zip -qr ../data.zip . && mv ../data.zip ../packdata"), 0);
    ASSERT_TRUE(mount_archive(root_ + "/packdata", "mount_fs=physfs"));
    expect_source_tree();
    unmount_archive();
}

TEST_F(E2eArchive, DaemonServesAnArchiveNamedRelatively)
{
    NEED("zip", "zip");
    ASSERT_EQ(sh("cd src && zip -qr ../pack.zip ."), 0);
    note_mounts_before();
    SpawnOptions o = zvue_options();
    ASSERT_EQ(run({ZVUE_BIN, "-u", "pack.zip", "-m", mnt_, "-d"}, o, kStartMs), 0);
    ASSERT_TRUE(wait_for([&] { return mounted(); }, kStartMs));
    daemons_ = zvue_pids();
    expect_source_tree();
    for (pid_t p : daemons_)
        kill(p, SIGTERM);
    EXPECT_TRUE(wait_for([&] { return no_zvue_mount(); }, kStopMs));
}

// The kernel reads in windows, several at once and out of order: every
// offset of a compressed member reads right, backwards too, and past the
// end there is nothing.
TEST_F(E2eArchive, ReadsAtAnyOffsetThroughTheKernel)
{
    NEED("zip", "zip");
    ASSERT_EQ(sh("cd src && zip -qr -9 ../pack.zip ."), 0);
    ASSERT_TRUE(mount_archive(root_ + "/pack.zip"));
    const std::string &want = files_[1].second;
    const std::string path = m("big.txt");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Backwards in 100000-byte steps, then scattered 4 KiB reads.
    for (off_t at = off_t(want.size()) - 100000; at >= 0; at -= 300001)
        ASSERT_TRUE(same_bytes(pread_all(fd, at, 100000), want.substr(size_t(at), 100000))) << at;
    uint32_t x = 12345;
    for (int i = 0; i < 200; i++) {
        x = x * 1103515245 + 12345;
        const size_t at = x % want.size();
        ASSERT_TRUE(same_bytes(pread_all(fd, off_t(at), 4096), want.substr(at, 4096))) << at;
    }
    char c;
    EXPECT_EQ(pread(fd, &c, 1, off_t(want.size())), 0);
    EXPECT_EQ(pread(fd, &c, 1, off_t(want.size()) + 12345678), 0);
    close(fd);
    // Four readers of one member at once, each from another place.
    std::vector<std::thread> readers;
    std::vector<int> ok(4, 0);
    for (int r = 0; r < 4; r++) {
        readers.emplace_back([&, r] {
            int f = open(path.c_str(), O_RDONLY);
            if (f < 0)
                return;
            const size_t start = want.size() / 4 * size_t(r);
            std::string got = pread_all(f, off_t(start), want.size() - start);
            close(f);
            ok[size_t(r)] = got == want.substr(start);
        });
    }
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(ok, std::vector<int>(4, 1));
    unmount_archive();
}

// Even when asked for "rw", nothing changes: every change answers EROFS.
TEST_F(E2eArchive, EveryChangeIsRefusedAsReadOnly)
{
    NEED("zip", "zip");
    ASSERT_EQ(sh("cd src && zip -qr ../pack.zip ."), 0);
    ASSERT_TRUE(mount_archive(root_ + "/pack.zip", "options=rw"));
    errno = 0;
    EXPECT_EQ(open(m("top.txt").c_str(), O_WRONLY), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(open(m("new.txt").c_str(), O_WRONLY | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(mkdir(m("newdir").c_str(), 0755), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(unlink(m("top.txt").c_str()), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(rename(m("top.txt").c_str(), m("moved.txt").c_str()), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(chmod(m("top.txt").c_str(), 0777), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(truncate(m("top.txt").c_str(), 0), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(setxattr(m("top.txt").c_str(), "user.x", "1", 1, 0), -1);
    EXPECT_EQ(errno, EROFS);
    char buf[64];
    EXPECT_EQ(getxattr(m("top.txt").c_str(), "user.x", buf, sizeof buf), -1);
    EXPECT_EQ(listxattr(m("top.txt").c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(access(m("top.txt").c_str(), W_OK), -1);
    EXPECT_EQ(errno, EROFS);
    struct statvfs fs;
    ASSERT_EQ(statvfs(mnt_.c_str(), &fs), 0);
    EXPECT_TRUE(fs.f_flag & ST_RDONLY);
    EXPECT_EQ(read_file(m("top.txt")), "at the top\n");
    // Distinct inode numbers: no two files look like links of each other.
    std::map<ino_t, std::string> inos;
    for (auto &[rel, data] : files_) {
        struct stat st;
        ASSERT_EQ(stat(m(rel).c_str(), &st), 0) << rel;
        EXPECT_TRUE(inos.emplace(st.st_ino, rel).second) << rel << " has the inode of " << inos[st.st_ino];
    }
    unmount_archive();
}

// The names a directory of the mount lists, "." and ".." included, each
// with how often it comes.
std::map<std::string, int> raw_names(const std::string &dir)
{
    std::map<std::string, int> out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return {{std::string("<opendir failed: ") + strerror(errno) + ">", 1}};
    while (struct dirent *e = readdir(d))
        out[e->d_name]++;
    closedir(d);
    return out;
}

// A kernel counter of the zvue process ("VmRSS", "VmHWM") in KiB, -1 when unread.
long proc_kib(pid_t pid, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

TEST_F(E2eArchive, ACompressedMemberBeyond4GiBFailsThereWithoutHoldingTheMount)
{
    const uint64_t size = 6ull << 30;
    const zip_entry big = zip_zeros("z", size);
    zip_entry small;
    small.name = "small.txt";
    small.data = "still here\n";
    ASSERT_TRUE(write_file(root_ + "/big.zip", zip_write({big, small})));
    ASSERT_TRUE(mount_archive(root_ + "/big.zip"));
    struct stat st;
    ASSERT_EQ(stat(m("z").c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), size);
    const int fd = open(m("z").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(pread_all(fd, 0, 65536) == std::string(65536, '\0'));
    // Past the 4 GiB the archive library can inflate: EIO at once, where it
    // used to spin for ever and hold every other request.
    char buf[4096];
    errno = 0;
    EXPECT_EQ(pread(fd, buf, sizeof(buf), off_t(4200) << 20), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(read_file(m("small.txt")), "still here\n");
    close(fd);
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    pid_ = -1;
    EXPECT_TRUE(no_zvue_mount());
}

// The CPU time zvue has used, in clock ticks (-1 when unread).
long cpu_ticks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = -1, stime = -1;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

TEST_F(E2eArchive, AStopEndsZvueWhileAMemberIsInflatedAtLength)
{
    const uint64_t size = 4ull << 30;
    const zip_entry big = zip_zeros("z", size);
    ASSERT_TRUE(write_file(root_ + "/long.zip", zip_write({big})));
    ASSERT_TRUE(mount_archive(root_ + "/long.zip"));
    const int fd = open(m("z").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A read near the end inflates some 4 GiB first; while zvue is busy
    // with it, a stop signal must still end it and take the mount away.
    const long before = cpu_ticks(pid_);
    ASSERT_GE(before, 0);
    std::thread reader([fd] {
        char buf[4096];
        (void)pread(fd, buf, sizeof(buf), off_t((4ull << 30) - 8192));
    });
    EXPECT_TRUE(wait_for([&] { return cpu_ticks(pid_) - before >= 50; }, kStartMs));
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    pid_ = -1;
    reader.join();
    close(fd);
    EXPECT_TRUE(wait_for([&] { return no_zvue_mount(); }, kStopMs));
}

TEST_F(E2eArchive, AHostileSevenZipStaysWithinTheUnpackBound)
{
    NEED("7z", "p7zip-full");
    ASSERT_EQ(sh("mkdir -p h && truncate -s 300M h/zeros.bin && echo small > h/small.txt && "
                 "cd h && 7z a -bd -ms=on ../hostile.7z zeros.bin && 7z a -bd -ms=off ../hostile.7z small.txt"),
              0);
    ASSERT_TRUE(mount_archive(root_ + "/hostile.7z", "unpack_max_mb=64"));
    const long idle = proc_kib(pid_, "VmRSS");
    ASSERT_GT(idle, 0);
    errno = 0;
    EXPECT_EQ(open(m("zeros.bin").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(read_file(m("small.txt")), "small\n");
    // Unbounded, the first read took the 300 MiB block and a copy of it.
    EXPECT_LT(proc_kib(pid_, "VmHWM") - idle, 64 * 1024) << "idle " << idle << " KiB";
    unmount_archive();
    EXPECT_NE(read_file(root_ + "/zvue.log").find("unpacking [zeros.bin] takes more than the 64 MiB"),
              std::string::npos);
}

// An unpack bound that is no number of MiB in range is named once, with the
// bound used instead; the archive mounts and reads.
TEST_F(E2eArchive, AnUnpackBoundThatIsNoNumberIsNamedWithTheBoundUsed)
{
    zip_entry z;
    z.name = "f";
    z.data = "data";
    ASSERT_TRUE(write_file(root_ + "/one.zip", zip_write({z})));
    for (const std::string value : {"abc", "0", "99999999"}) {
        ASSERT_TRUE(mount_archive(root_ + "/one.zip", "unpack_max_mb=" + value)) << value;
        EXPECT_EQ(read_file(m("f")), "data") << value;
        unmount_archive();
        const std::string log = read_file(log_);
        EXPECT_EQ(count_of(log, "query item unpack_max_mb=[" + value + "] is not a number from 1 to 16777216: 1024 is used"),
                  1u)
            << log;
    }
}

TEST_F(E2eArchive, NamesThatWouldBreakADirectoryAreNormalisedOrLeftOut)
{
    NEED("zip", "zip");
    std::vector<zip_entry> e;
    for (const std::string &n : std::vector<std::string>{"/abs", "//deep/abs/x", "../../etc/x", "..", "./c", ".", "a/../../b", "a/f",
                                std::string("x\0y", 3), std::string(300, 'n'), "ok"}) {
        zip_entry z;
        z.name = n;
        z.data = "data of " + n;
        e.push_back(z);
    }
    ASSERT_TRUE(write_file(root_ + "/names.zip", zip_write(e)));
    ASSERT_TRUE(mount_archive(root_ + "/names.zip"));
    EXPECT_EQ(raw_names(mnt_), (std::map<std::string, int>{
                                   {".", 1}, {"..", 1}, {"abs", 1}, {"deep", 1}, {"c", 1}, {"a", 1}, {"ok", 1}}));
    EXPECT_EQ(list_tree(mnt_), (listing{{"abs", "f12"}, {"deep", "d"}, {"deep/abs", "d"}, {"deep/abs/x", "f20"},
                                        {"c", "f11"}, {"a", "d"}, {"a/f", "f11"}, {"ok", "f10"}}));
    EXPECT_EQ(read_file(m("c")), "data of ./c");
    unmount_archive();

    // Links stored by zip -y, dangling and absolute, beside a file.
    ASSERT_EQ(sh("mkdir -p l/d && echo file > l/d/file && ln -s /etc/passwd l/d/abs && ln -s missing l/d/dangling && "
                 "ln -s file l/d/rel && cd l && zip -qry ../links.zip d"),
              0);
    ASSERT_TRUE(mount_archive(root_ + "/links.zip"));
    EXPECT_EQ(list_tree(mnt_), (listing{{"d", "d"}, {"d/file", "f5"}}));
    unmount_archive();
    // The same links stored by 7z -snl: never a file holding the target.
    NEED("7z", "p7zip-full");
    ASSERT_EQ(sh("cd l && 7z a -bd -snl ../links.7z d"), 0);
    ASSERT_TRUE(mount_archive(root_ + "/links.7z"));
    EXPECT_EQ(list_tree(mnt_), (listing{{"d", "d"}, {"d/file", "f5"}}));
    unmount_archive();
}

} // namespace
} // namespace e2e
