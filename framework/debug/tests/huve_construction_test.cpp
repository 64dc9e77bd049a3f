// A host that refuses to make a mutex: the debug object's construction fails with the error, and
// once it stands no operation throws it. The refusal is made by standing in for the host's call.
#include "mfw/huve_base.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vrtapi;
using mfw::HUVEBase;

namespace {

std::atomic<bool> refuseMutexes{false};

// Refuses mutexes for the length of a scope; the destructor lifts the refusal even when the test
// leaves by an exception.
struct Refusing {
    Refusing() { refuseMutexes = true; }
    ~Refusing() { refuseMutexes = false; }
};

class Debugger : public HUVECallbackObj {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, const char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char* s) override { texts.push_back(s); }
    void modeChange(uint32_t m, uint32_t) override { modes.push_back(m); }
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 1; }
    void refresh(uint32_t) override {}
    std::vector<std::string> texts;
    std::vector<uint32_t> modes;
};

} // namespace

// Needs C linkage and a place outside the unnamed namespace, so that calls to the host's function
// bind to this one by name.
extern "C" int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr) {
    using Init = int (*)(pthread_mutex_t*, const pthread_mutexattr_t*);
    // RTLD_NEXT finds the definition after this one, the host's; an ordinary lookup could return
    // this function and recurse without end.
    static const Init host = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "pthread_mutex_init"));
    if (refuseMutexes)
        return EAGAIN;
    return host(mutex, attr);
}

TEST(HUVEConstruction, RefusedMutexFailsTheConstruction) {
    Refusing refusing;
    try {
        std::make_unique<HUVEBase>("top.dev", nullptr);
        ADD_FAILURE() << "construction stood without its callback mutex";
    } catch (const std::runtime_error& e) {
        // 11 is the value of EAGAIN on Linux, so the text shows that the host's error code is
        // passed on. The comparison includes the final newline.
        EXPECT_EQ(std::string("pthread_mutex_init() returned 11\n"), e.what());
    }
}

TEST(HUVEConstruction, OperationsOfAStandingObjectNeverThrowTheHostsRefusal) {
    // Built before the refusal starts, so whatever mutexes its constructor makes are granted; the
    // operations below must manage without a new one being refused.
    HUVEBase h("top.dev", nullptr);
    Debugger d;
    std::vector<uint8_t> all(HUVE_CB_Count, 1);
    Refusing refusing;
    try {
        EXPECT_NE(nullptr, h.ObtainInterface("vrtapi.SHUVE2", 0, nullptr));
        EXPECT_NE(nullptr, h.ObtainInterface("ComponentTraceInterface1", 2, nullptr));
        EXPECT_EQ(HUVE_STATUS_OK, h.HUVEXfaceAddCallback(&d, all.data()));
        h.callbackModeChangeStop();
        h.callbackMessage("text");
        EXPECT_EQ(HUVE_STATUS_OK, h.HUVEXfaceRemoveCallback(&d));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "an operation threw: " << e.what();
    }
    // Not throwing is not enough: the stop and the message must also have been delivered, once
    // each.
    EXPECT_EQ((std::vector<uint32_t>{HUVE_EXECMODE_Stop}), d.modes);
    EXPECT_EQ((std::vector<std::string>{"text"}), d.texts);
}
