// The mesh's deprecated switches are read as every model reads the environment: under the
// process-wide environment mutex, so a thread that sets a variable meanwhile cannot race them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hln310/config.h"
#include "vqm/environment.h"

namespace {

bool g_watch = false;
int g_reads = 0;
int g_readsUnlocked = 0;

bool isMeshSwitch(const char* name) {
    return std::strncmp(name, "KELVANE_HLN_", 12) == 0 || std::strncmp(name, "KELVANE_CCIX_", 13) == 0;
}

} // namespace

// Every look-up of this program comes here; it answers from the environment as the C library
// does, and notes whether a mesh switch was looked up with the environment mutex held.
extern "C" char* getenv(const char* name) noexcept {
    if (g_watch && isMeshSwitch(name)) {
        ++g_reads;
        if (vqm::envMutex().tryLock() == 0) {
            ++g_readsUnlocked;
            vqm::envMutex().unlock();
        }
    }
    const std::size_t n = std::strlen(name);
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=')
            return *e + n + 1;
    return nullptr;
}

TEST(MeshEnvironment, DeprecatedSwitchesAreReadUnderTheEnvironmentLock) {
    VQMEnvironmentVariables::set_env_nonempty("KELVANE_HLN_DUMP_CONFIG", "0");
    HLN310Interconnect::hln310_configuration cfg;
    testing::internal::CaptureStdout();
    g_watch = true;
    cfg.configure(mfw::Params{}, [](const std::string&, int) {});
    g_watch = false;
    const std::string out = testing::internal::GetCapturedStdout();
    VQMEnvironmentVariables::unset_env("KELVANE_HLN_DUMP_CONFIG");
    EXPECT_TRUE(cfg.printHlnConfig()) << out;
    EXPECT_EQ(4, g_reads);
    EXPECT_EQ(0, g_readsUnlocked);
}
