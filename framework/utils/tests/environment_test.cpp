#include "vqm/environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mfw/singleton.h"

namespace {

namespace env = VQMEnvironmentVariables;

TEST(Environment, SetReadTestAndUnset) {
    const char* name = "VP_UTILS_ENV_TEST";
    ::unsetenv(name);
    EXPECT_FALSE(env::is_env_present(name));
    std::string out = "default";
    EXPECT_FALSE(env::get_env_optional(name, out));
    EXPECT_EQ(out, "default"); // left exactly as the caller filled it
    EXPECT_FALSE(env::get_env_optional(name, out, false));
    EXPECT_EQ(out, "default");

    EXPECT_TRUE(env::set_env_nonempty(name, "value 1"));
    EXPECT_EQ(env::get_env(name), "value 1");
    EXPECT_TRUE(env::set_env_nonempty(name, "value 2")); // overwrites
    EXPECT_EQ(env::get_env(std::string(name)), "value 2");
    EXPECT_TRUE(env::get_env_optional(name, out));
    EXPECT_EQ(out, "value 2");

    EXPECT_TRUE(env::unset_env(name));
    EXPECT_FALSE(env::is_env_present(name));
    EXPECT_TRUE(env::unset_env(name)); // unsetting an absent name succeeds
}

TEST(Environment, EmptyValueIsPresent) {
    const char* name = "VP_UTILS_ENV_EMPTY";
    ASSERT_TRUE(env::set_env_nonempty(name, ""));
    EXPECT_TRUE(env::is_env_present(name));
    EXPECT_EQ(env::get_env(name), "");
    std::string out = "x";
    EXPECT_TRUE(env::get_env_optional(name, out));
    EXPECT_EQ(out, "");
}

TEST(Environment, GetEnvOfUnsetThrowsAndReleasesTheLock) {
    ::unsetenv("VP_UTILS_ENV_ABSENT");
    try {
        env::get_env("VP_UTILS_ENV_ABSENT");
        FAIL() << "no exception";
    } catch (const mfw::EnVarNotPresent& e) {
        EXPECT_STREQ(e.what(), "environment variable not present");
    }
    EXPECT_EQ(vqm::envMutex().tryLock(), 0);
    vqm::envMutex().unlock();
}

TEST(Environment, InvalidNamesFailQuietly) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(env::set_env_nonempty("", "v"));
    EXPECT_FALSE(env::set_env_nonempty("A=B", "v"));
    EXPECT_FALSE(env::unset_env("A=B"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Environment, NamedMutexesLiveInTheSingletonTable) {
    EnvMutex* e = &vqm::envMutex();
    DlMutex* d = &vqm::dlMutex();
    EXPECT_NE(static_cast<void*>(e), static_cast<void*>(d));
    EXPECT_EQ(&vqm::envMutex(), e);
    EXPECT_EQ(mfw::singletonLookup("8EnvMutex", false), static_cast<void*>(e));
    EXPECT_EQ(mfw::singletonLookup("7DlMutex", false), static_cast<void*>(d));
    EXPECT_EQ(mfw::singletonUsageCount("8EnvMutex"), 1u);
}

// Many threads writing and reading the environment at once: every read sees a whole value.
TEST(Environment, ConcurrentAccessIsSerialised) {
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t, &bad] {
            const std::string mine = "VP_UTILS_ENV_T" + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                const std::string v = std::to_string(i) + "-" + std::string(i % 50, 'x');
                if (!env::set_env_nonempty(mine, v) || env::get_env(mine) != v)
                    bad = true;
                std::string shared;
                if (env::get_env_optional("VP_UTILS_ENV_T0", shared) &&
                    shared.find('-') == std::string::npos)
                    bad = true;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(bad.load());
}

} // namespace
