// The binding of the GPU model library: found by the loader, or refused with the lines the
// platform prints, naming what is missing; a model at another API version only warns.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "gpu_rig.h"
#include "vp_testing/fresh_process.h"

namespace {

std::string bindingError() {
    try {
        duv::NoVeskDSO binding;
    } catch (const duv::NoveskLibraryError& e) {
        return e.what();
    }
    return "<bound>";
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
        const std::string text = bindingError();
        // Test programs do not live beside the library: both attempts fail, the second is reported.
        EXPECT_NE(std::string::npos, text.find("libnovesk.so")) << text;
        const std::string hint = "\nYou can copy novesk library from $(VQM_MODEL_LIBRARY_HOME)/lib to your working "
                                 "directory.\n";
        ASSERT_GE(text.size(), hint.size());
        EXPECT_EQ(hint, text.substr(text.size() - hint.size())) << text;
        EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n')) << text;
    });
}

TEST(GpuLibraryBinding, AnIncompleteLibraryNamesTheMissingEntryPointsInOrder) {
    vp_testing::inFreshProcess([&] {
        preloadBroken("no_reset");
        EXPECT_EQ("The following symbols from libnovesk.so cannot be loaded:\n"
                  "novesk_reset\n"
                  "novesk_int_state\n"
                  "Maybe the interfaces between kelvane and vesknovesk have changed!\n",
                  bindingError());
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
