#include "vqm/os.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(OsTime, TimeOfDayInMicroseconds) {
    struct timeval before;
    gettimeofday(&before, nullptr);
    uint64_t us = 0;
    ASSERT_EQ(getTimeOfDayMicroseconds(us), 0);
    struct timeval after;
    gettimeofday(&after, nullptr);
    uint64_t lo = static_cast<uint64_t>(before.tv_sec) * 1000000u + before.tv_usec;
    uint64_t hi = static_cast<uint64_t>(after.tv_sec) * 1000000u + after.tv_usec;
    EXPECT_GE(us, lo);
    EXPECT_LE(us, hi);

    uint64_t m1 = 0, m2 = 0;
    ASSERT_EQ(getMonotonicMicroseconds(m1), 0);
    ASSERT_EQ(getMonotonicMicroseconds(m2), 0);
    EXPECT_LE(m1, m2);
}

TEST(OsTime, ProcessCpuTimesGrowWithWork) {
    uint64_t t0[2] = {0, 0};
    ASSERT_EQ(getProcessCpuTimesMicroseconds(t0), 0);
    volatile uint64_t sink = 0;
    uint64_t t1[2] = {0, 0};
    // Burn CPU until the user time visibly advances.
    for (int round = 0; round < 200 && t1[0] <= t0[0]; ++round) {
        for (uint64_t i = 0; i < 5000000; ++i)
            sink = sink + i * i;
        ASSERT_EQ(getProcessCpuTimesMicroseconds(t1), 0);
    }
    EXPECT_GT(t1[0], t0[0]);
    EXPECT_GE(t1[1], t0[1]);
    uint64_t user = 0, sys = 0;
    ASSERT_EQ(getProcessCpuTimesMicroseconds(user, sys), 0);
    EXPECT_GE(user, t1[0]);
}

TEST(OsFiles, IsDirectory) {
    char dir[] = "/tmp/vp_os_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/f";
    std::ofstream(file) << "x";
    const std::string link = std::string(dir) + "/l";
    ASSERT_EQ(symlink(dir, link.c_str()), 0);
    EXPECT_TRUE(isDirectory(dir));
    EXPECT_TRUE(isDirectory(std::string(dir)));
    EXPECT_TRUE(isDirectory(link)); // stat follows links
    EXPECT_FALSE(isDirectory(file));
    EXPECT_FALSE(isDirectory(std::string(dir) + "/missing"));
    EXPECT_FALSE(isDirectory(""));
    EXPECT_FALSE(isDirectory(static_cast<const char*>(nullptr)));
    unlink(link.c_str());
    unlink(file.c_str());
    rmdir(dir);
}

} // namespace
