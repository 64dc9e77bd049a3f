// The model's next-image requests find the host renderer through a stand-in
// "wirexferInterceptor" in the component registry; a host renderer of another interface version
// is said to be out of sync and still answers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gpu_rig.h"

using gpu_test::Rig;

namespace {

using LastCallFn = int (*)(uint64_t*, int32_t*, uint32_t*);

// Runs a next-image job and answers the pointer the job wrote back.
uint64_t nextImage(Rig& r) {
    gpu_test::Descriptor d{2, 0, 0x1234, 0x34325258, 0xCAFE0000ull, 0x3000, 0};
    r.poke(0x1000, &d, sizeof d);
    const uint64_t stale = 0x5555555555555555ull;
    r.poke(0x3000, &stale, 8);
    gpu_test::startJob(r, 0x1000);
    EXPECT_EQ(1u, r.gpu->readRegister(0x1824)); // JOB_SLOT0_JS_STATUS: done
    uint64_t answer = 0;
    const std::vector<uint8_t> bytes = r.peek(0x3000, 8);
    std::memcpy(&answer, bytes.data(), 8);
    return answer;
}

TEST(GpuSideChannel, NextImageRequestsReachTheHostRendererWhateverVersionItReports) {
    struct Case {
        const char* name;
        const char* renderer; // null: no interceptor registered
        bool nullAnswer;
        const char* settings;
        bool answered;
        std::vector<std::string> errors;
        int nextImageWarnings; // "GPU failed to obtain egl_getNextImage ..."
    } cases[] = {
        {"version 3.2", "good", false, nullptr, true, {}, 0},
        {"version 2.9", "old_version", false, nullptr, true,
         {"Reconciler Host Renderer interface version (v2.9) is out of sync with VQM (v3.0)"}, 0},
        {"no version function", "no_version", false, nullptr, true,
         {"Unable to retrieve GetAPIVersion function from Reconciler interceptor",
          "Reconciler Host Renderer interface version (v1.0) is out of sync with VQM (v3.0)"}, 0},
        {"true with null", "good", true, nullptr, false,
         {"Unable to retrieve GetAPIVersion function from Reconciler interceptor",
          "Reconciler Host Renderer interface version (v1.0) is out of sync with VQM (v3.0)"}, 2},
        {"no side channel", nullptr, false, nullptr, false, {}, 0},
        {"host renderer ignored", "good", false, "ignoreHostRenderer 1\n", false, {}, 0},
    };
    for (const Case& c : cases) {
        gpu_test::InTempDir here;
        if (c.settings) std::ofstream(here.dir + "/settings.ini") << c.settings;
        Rig r(c.renderer != nullptr);
        void* library = c.renderer ? gpu_test::openRenderer(c.renderer) : nullptr;
        r.interceptor.setInterceptorHandle(library);
        r.interceptor.nullAnswer = c.nullAnswer;
        auto last = library ? reinterpret_cast<LastCallFn>(dlsym(library, "renderer_lastImageCall")) : nullptr;
        uint64_t handle = 0;
        int32_t pid = 0;
        uint32_t format = 0;
        const int callsBefore = last ? last(&handle, &pid, &format) : 0;
        r.init();
        const uint64_t answer = nextImage(r);
        nextImage(r); // a second request asks the interceptor nothing new
        EXPECT_EQ(c.renderer && !c.settings, r.gpu->interceptorFound()) << c.name;
        EXPECT_EQ(c.settings ? 1u : 0u, r.gpu->ignoreHostImages()) << c.name;
        std::vector<std::string> errors;
        for (auto& m : r.messages)
            if (m.first == -1) errors.push_back(m.second);
        EXPECT_EQ(c.errors, errors) << c.name;
        EXPECT_EQ(c.nextImageWarnings,
                  r.count("GPU failed to obtain egl_getNextImage from the reconciler, returning nullptr"))
            << c.name;
        if (c.answered) {
            EXPECT_EQ(callsBefore + 2, last(&handle, &pid, &format)) << c.name;
            EXPECT_EQ(0xCAFE0000ull, handle);
            EXPECT_EQ(0x1234, pid);
            EXPECT_EQ(0x34325258u, format);
            EXPECT_EQ(0xFF0000FFu, *reinterpret_cast<const uint32_t*>(answer)) << c.name;
        } else {
            EXPECT_EQ(0u, answer) << c.name;
            if (last) { EXPECT_EQ(callsBefore, last(&handle, &pid, &format)) << c.name; } // never called
        }
        // The interceptor, once found, is asked for the version and then for each name once.
        const std::vector<std::string> asked = {"hostRenderer_getAPIVersion", "egl_getNextImage"};
        const bool asks = c.renderer && !c.settings;
        EXPECT_EQ(asks ? asked : std::vector<std::string>(), r.interceptor.asked) << c.name;
    }
}

// Functions are kept under the name's address: one variable asks once, a second copy of the
// text is a name of its own and asks again.
TEST(GpuSideChannel, TheCacheAsksTheInterceptorOnceForEachCopyOfAName) {
    Rig r(true);
    r.interceptor.setInterceptorHandle(gpu_test::openRenderer("good"));
    duv::InterceptorFunctionCache& cache = r.gpu->functionCache();
    const char* literal = "egl_getNextImage";
    EXPECT_EQ(nullptr, cache.findFunction(&literal)); // no interceptor installed yet
    EXPECT_TRUE(r.interceptor.asked.empty());
    cache.setInterceptor(&r.interceptor);
    EXPECT_EQ(3, cache.majorVersion());
    EXPECT_EQ(2, cache.minorVersion());
    EXPECT_EQ(1u, cache.entries());
    r.messages.clear();
    r.interceptor.asked.clear();
    const std::string one = "egl_getNextImage", other = one; // two copies of one text
    const char* name = one.c_str();
    const char* copy = other.c_str();
    void* first = cache.findFunction(&name);
    void* again = cache.findFunction(&name);
    void* second = cache.findFunction(&copy);
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first, second);
    EXPECT_EQ(3u, cache.entries());
    EXPECT_EQ(3, r.count("GPU model looking for function egl_getNextImage"));
    EXPECT_EQ(2, r.count("Querying hostwire to find egl_getNextImage"));
    EXPECT_EQ(std::vector<std::string>({"egl_getNextImage", "egl_getNextImage"}), r.interceptor.asked);
    // An unknown name is not remembered: asked again each time.
    const char* unknown = "eglNoSuchThing";
    EXPECT_EQ(nullptr, cache.findFunction(&unknown));
    EXPECT_EQ(nullptr, cache.findFunction(&unknown));
    EXPECT_EQ(2, r.count("Querying hostwire to find eglNoSuchThing"));
    // A later interceptor finds the version function in the cache.
    gpu_test::StandinInterceptor later;
    cache.setInterceptor(&later);
    EXPECT_TRUE(later.asked.empty());
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
