// A temporary directory removed with its contents (never crossing into a file
// system mounted below it), and small whole-file helpers for tests.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// Created under $TMPDIR (or /tmp); when that fails the test fails at once
// (an exception GoogleTest reports), so no path ever falls back to "/".
class TmpDir {
public:
    TmpDir();
    ~TmpDir();
    TmpDir(const TmpDir &) = delete;
    TmpDir &operator=(const TmpDir &) = delete;
    const std::string &path() const { return dir_; }
    std::string operator/(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

void write_file(const std::string &path, const std::string &data);
std::string read_file(const std::string &path);
bool exists(const std::string &path);
// The names in a directory but "." and "..", sorted (none when it cannot be read).
std::vector<std::string> list_dir(const std::string &dir);
// Removes path and all below it (a link as the link), never crossing into a
// file system mounted below it.
void remove_tree(const std::string &path);
// n bytes of a pseudo-random pattern chosen by seed (xorshift).
std::string pattern(size_t n, unsigned seed);
