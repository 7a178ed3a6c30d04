// Data integrity through the kernel: the project's exerciser zv_fsx and fio
// with checksum verification, each on a zvue mount of a local directory,
// with the written data checked again on the backing directory.
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "e2e/mount_fixture.h"
#include "e2e/remote_volume.h"

namespace e2e {
namespace {

// Bounded run time of one exerciser or fio run.
constexpr int kToolMs = 80000;

// The amount of work of a run: on a remote road every request crosses a
// connection (and a TLS front or a proxy) and a run takes several times as
// long as on the local mount, so it does less there (still every kind of
// operation hundreds of times) and stays well inside the bound on a loaded
// machine.
std::string per_road(const char *local, const char *remote)
{
    return volume_road() == "local" ? local : remote;
}

struct FsxCase {
    int handles;
    unsigned long long seed;
    const char *name;
};

void PrintTo(const FsxCase &c, std::ostream *os) { *os << c.name; }

class E2eFsx : public MountTest, public ::testing::WithParamInterface<FsxCase> {};

// ZV_FSX_SEED replaces the fixed seed (to reproduce or to vary a run). A
// loaded machine may stop the run early (no operation starts after 50 s),
// as fio's run time does: what was done is checked all the same, well
// inside the bound.
TEST_P(E2eFsx, ModelMatchesTheMountAndTheBackingFile)
{
    ASSERT_TRUE(start_zvue("options=rw"));
    std::string seed = std::to_string(GetParam().seed);
    if (const char *s = getenv("ZV_FSX_SEED"))
        seed = s;
    SpawnOptions o;
    o.log = root_ + "/fsx.log";
    int status = run({ZV_FSX_BIN, "-s", seed, "-n", per_road("12000", "4000"), "-t", "50", "-k",
                      std::to_string(GetParam().handles), "-c", backing_, mnt_},
                     o, kToolMs);
    EXPECT_EQ(status, 0) << read_file(o.log);
}

INSTANTIATE_TEST_SUITE_P(Handles, E2eFsx,
                         ::testing::Values(FsxCase{1, 1001, "OneHandle"}, FsxCase{4, 1004, "FourHandles"},
                                           FsxCase{8, 1008, "EightHandles"}),
                         [](const auto &info) { return std::string(info.param.name); });

class E2eFio : public MountTest {
protected:
    using Jobs = std::vector<std::vector<std::string>>;
    // Runs each job with the common options in dir, extra after them; a
    // failure of the test (with fio's output) for each job that fails.
    void run_jobs(const Jobs &jobs, const std::vector<std::string> &common, const std::string &dir,
                  const std::vector<std::string> &extra, const char *where)
    {
        SpawnOptions o;
        o.log = root_ + "/fio.log";
        for (const auto &job : jobs) {
            std::vector<std::string> argv = {fio_, "--directory=" + dir};
            argv.insert(argv.end(), extra.begin(), extra.end());
            argv.insert(argv.end(), job.begin(), job.end());
            argv.insert(argv.end(), common.begin(), common.end());
            EXPECT_EQ(run(argv, o, kToolMs), 0) << job[0] << " " << where << ":\n" << read_file(o.log);
        }
    }
    // Runs the jobs on the mount, then, after the unmount, checks what they
    // wrote on the backing directory.
    void run_and_verify(const Jobs &jobs, const std::vector<std::string> &common)
    {
        fio_ = tool_path("fio");
        ASSERT_FALSE(fio_.empty()) << "fio is not installed (scripts/deps.sh installs it)";
        ASSERT_TRUE(start_zvue("options=rw"));
        run_jobs(jobs, common, mnt_, {}, "on the mount");
        EXPECT_EQ(stop_zvue(SIGTERM), 0);
        run_jobs(jobs, common, backing_, {"--verify_only"}, "on the backing directory");
    }
    std::string fio_;
};

// Sequential and random writes, each read back and checked by its crc32c,
// then checked again on the backing directory after the unmount.
TEST_F(E2eFio, WritesVerifyOnTheMountAndOnDisk)
{
    run_and_verify({{"--name=seq", "--rw=write", "--bs=128k"},
                    {"--name=rand", "--rw=randwrite", "--bs=4k"},
                    {"--name=mixed", "--rw=randwrite", "--bsrange=512-64k"}},
                   {"--size=" + per_road("32m", "12m"), "--ioengine=psync", "--verify=crc32c", "--verify_fatal=1",
                    "--end_fsync=1", "--runtime=60", "--invalidate=1", "--minimal"});
}

// Direct I/O as databases and virtual machine images do it: random writes
// and random reads and writes of 4 KiB, each read back (direct as well) and
// checked by its crc32c.
TEST_F(E2eFio, DirectRandomReadsAndWritesVerify)
{
    run_and_verify({{"--name=drand", "--rw=randwrite"}, {"--name=drw", "--rw=randrw"}},
                   {"--direct=1", "--bs=4k", "--size=" + per_road("4m", "2m"), "--ioengine=psync",
                    "--verify=crc32c", "--verify_fatal=1", "--runtime=60", "--minimal"});
}

} // namespace
} // namespace e2e
