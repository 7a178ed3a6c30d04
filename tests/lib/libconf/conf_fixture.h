// A scratch directory per test and helpers to read and write whole files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "libpal/libpal.h"
#include "support/tmp_dir.h"

class ConfDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        pl_init();
        ASSERT_FALSE(dir_.empty());
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    static void write_file(const std::string &p, const std::string &text) { ::write_file(p, text); }
    static std::string read_file(const std::string &p) { return ::read_file(p); }
    TmpDir tmp_;
    std::string dir_ = tmp_.path();
};
