// Test plugin "plain": revision 0 of the factory only, no parameters. Instance
// names steer failures: "...fail..." registers with status 6, "...none..." is
// not created, "...noinst..." lacks "PluginInstance0".
#include <cstdio>
#include <cstring>
#include <string>

#include "rzo/plugin_interfaces.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class PlainInstance : public RZO::v0::PluginInstance {
public:
    // With offer false the object exists but gives out no interface, which is the "noinst" case.
    PlainInstance(const char* name, bool offer) : name_(name), offer_(offer) {
        std::printf("[%s] plain created\n", name_.c_str());
        std::fflush(stdout);
    }
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t*) override {
        if (offer_ && minRev == 0 && !std::strcmp(name, "PluginInstance0"))
            return this;
        return nullptr;
    }
    vrtapi::HUVEReturn_t RegisterSimulation(vrtapi::CAInterface*) override {
        std::printf("[%s] plain registered\n", name_.c_str());
        std::fflush(stdout);
        // The word may stand anywhere in the name. A failed registration does not destroy the
        // instance; that still takes a release call.
        return name_.find("fail") != std::string::npos ? vrtapi::HUVE_STATUS_InsufficientResources
                                                       : vrtapi::HUVE_STATUS_OK;
    }
    void release() override {
        std::printf("[%s] plain released\n", name_.c_str());
        std::fflush(stdout);
        // Requires an instance made with new, and the name has to be printed before this point.
        delete this;
    }
    const char* getName() const override { return name_.c_str(); }

private:
    std::string name_;
    bool offer_;
};

// Gives null when asked for revision 1 or higher, so a host that prefers the newer factory has to
// ask again with 0 to use this one.
class PlainFactory : public RZO::v0::PluginFactory {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (!std::strcmp(name, "PluginFactory0") && minRev == 0) {
            if (revOut)
                *revOut = 0;
            return this;
        }
        return nullptr;
    }
    uint32_t getNumberOfParameters() override { return 0; }
    vrtapi::HUVEReturn_t getParameterInfos(vrtapi::HUVEParameterInfo_t*) override { return vrtapi::HUVE_STATUS_OK; }
    vrtapi::CAInterface* instantiate(const char* name, uint32_t n, const vrtapi::HUVEParameterValue_t* values) override {
        // Printed before the name is examined, so a "none" instance leaves a trace too. Whether a
        // list pointer came is shown apart from the count, because a count of 0 can go with a null
        // or a non-null pointer.
        std::printf("[%s] plain instantiate count=%u list=%s\n", name, n, values ? "yes" : "no");
        std::fflush(stdout);
        if (std::strstr(name, "none"))
            return nullptr;
        // A "noinst" name does not contain "none", so it passes the check above and does get an
        // object.
        return new PlainInstance(name, !std::strstr(name, "noinst"));
    }
    void release() override {}
};

PlainFactory factory;

} // namespace

// The caller receives the address of a static object and must not delete it; release on this
// factory does nothing.
PLUGIN_EXPORT vrtapi::CAInterface* GetCAInterface() { return &factory; }
