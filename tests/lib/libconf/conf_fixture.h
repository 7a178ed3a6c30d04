// A scratch directory per test (whole files are read and written with the
// helpers of support/tmp_dir.h).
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
    TmpDir tmp_;
    std::string dir_ = tmp_.path();
};
