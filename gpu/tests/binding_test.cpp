// The binding of the GPU model library: found by the loader, or the process ends with its lines,
// naming what is missing; a model at another API version only warns.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gpu_rig.h"
#include "vp_testing/fresh_process.h"

namespace {

struct Ended {
    int status = -1; // the exit status, -1 when the binding returned or the process did not exit
    std::string out; // standard output, the exit-time handlers' lines included
};

// A binding that cannot be had ends the process: it is made in a child whose standard output is
// kept, with an exit-time handler that marks a normal exit.
Ended bindingInAChild() {
    int pipeEnds[2];
    EXPECT_EQ(0, ::pipe(pipeEnds));
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        std::atexit([] { std::fputs("<at exit>", stdout); });
        {
            duv::NoVeskDSO binding;
        }
        std::fputs("<bound>", stdout);
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    Ended e;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        e.out.append(buffer, size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
    if (WIFEXITED(status) && e.out.find("<bound>") == std::string::npos)
        e.status = WEXITSTATUS(status);
    return e;
}

void* preloadBroken(const char* variant) {
    const std::string path = std::string(VP_BAD_NOVESK_DIR) + "/" + variant + "/libnovesk.so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, h) << dlerror();
    return h;
}

// A library once loaded stays in the process and answers every later load by its name: each case
// runs in a process of its own.
TEST(GpuLibraryBinding, AMissingLibraryNamesTheLoaderErrorAndWhereToCopyIt) {
    vp_testing::inFreshProcess([&] {
        const Ended e = bindingInAChild();
        EXPECT_EQ(1, e.status) << e.out;
        // Test programs do not live beside the library: both attempts fail, the second is reported.
        const std::string text = e.out.substr(0, e.out.rfind("<at exit>"));
        EXPECT_NE(std::string::npos, text.find("libnovesk.so")) << text;
        const std::string hint = "\nYou can copy novesk library from $(VQM_MODEL_LIBRARY_HOME)/lib to your working "
                                 "directory.\n";
        ASSERT_GE(text.size(), hint.size());
        EXPECT_EQ(hint, text.substr(text.size() - hint.size())) << text;
        EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n')) << text;
        EXPECT_EQ(text + "<at exit>", e.out);
    });
}

TEST(GpuLibraryBinding, AnIncompleteLibraryNamesTheMissingEntryPointsInOrder) {
    vp_testing::inFreshProcess([&] {
        preloadBroken("no_reset");
        const Ended e = bindingInAChild();
        EXPECT_EQ(1, e.status) << e.out;
        EXPECT_EQ("The following symbols from libnovesk.so cannot be loaded:\n"
                  "novesk_reset\n"
                  "novesk_int_state\n"
                  "Maybe the interfaces between kelvane and vesknovesk have changed!\n"
                  "<at exit>",
                  e.out);
    });
}

TEST(GpuLibraryBinding, TheStandInBindsAllTwelveEntryPoints) {
    vp_testing::inFreshProcess([&] {
        ASSERT_TRUE(vp_outside::preloadStandins());
        duv::NoVeskDSO binding;
        EXPECT_NE(nullptr, binding.libraryHandle());
        EXPECT_EQ(8, binding.novesk().api_version());
        EXPECT_NE(nullptr, binding.novesk().int_state);
    });
}

TEST(GpuLibraryBinding, AnotherApiVersionOnlyWarns) {
    vp_testing::inFreshProcess([&] {
        void* library = preloadBroken("version9");
        ASSERT_NE(nullptr, library);
        const int* questions = static_cast<const int*>(dlsym(library, "novesk_version_questions"));
        ASSERT_NE(nullptr, questions);
        gpu_test::Rig r(gpu_test::Rig::Unbuilt{});
        r.build();
        EXPECT_EQ(0, *questions);
        r.init();
        // Asked, and asked again for the warning.
        EXPECT_EQ(2, *questions);
        EXPECT_TRUE(r.said(0, "NOVESK_API_VERSION mismatch in Vesk_Component (8) vs libnovesk (9).\n"));
        EXPECT_TRUE(r.gpu->hasModel());
        EXPECT_EQ(0x58000010u, r.read(0));
    });
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
