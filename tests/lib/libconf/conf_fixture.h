// A scratch directory per test and helpers to read and write whole files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "libpal/libpal.h"
#include "libpal/vfile/zvfile.h"
#include "libpal/vfile/zvfile_drv.h"
#include <fcntl.h>

// TEMPORARY until the os_file driver is in: files through open(2).
inline void *tmp_posix_open(void *, const char *name, uint32_t of, uint32_t *)
{
    int fl = (of & ZVO_RDWR) ? O_RDWR : (of & ZVO_WRITE) ? O_WRONLY : O_RDONLY;
    if (of & ZVO_CREATE) fl |= O_CREAT;
    if (of & ZVO_TRUNC) fl |= O_TRUNC;
    if (of & ZVO_APPEND) fl |= O_APPEND;
    int fd = open(name, fl, 0644);
    return fd < 0 ? nullptr : zvfile_fd_handle(fd);
}

class ConfDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        pl_init();
        if (!zvfile_file_drv()->open) {
            zvfile_drv d = zvfile_drv_fd;
            d.open = tmp_posix_open;
            zvfile_set_file_drv(&d);
        }
        char tmpl[] = "/tmp/zvconf_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << cmd;
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    static void write_file(const std::string &p, const std::string &text)
    {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read_file(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_;
};
