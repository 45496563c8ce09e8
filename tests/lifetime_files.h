// What the tests that run rs-lifetime as a process share: the program run
// with arguments, and a fixture with a directory of its own for the files a
// test writes (removed after it).
#ifndef RS_TESTS_LIFETIME_FILES_H
#define RS_TESTS_LIFETIME_FILES_H

#include "run_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace lifetime_files {

inline proc::Result lifetime(std::vector<std::string> args)
{
    args.insert(args.begin(), RS_LIFETIME_PATH);
    return proc::run(args);
}

class Files : public testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/rs-lifetime-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override
    {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

}  // namespace lifetime_files

#endif
