// The hostwire plugin: watches the semihosting calls of every processor core and turns opens of
// ":plugin:" names into side channels of the interceptor library it loads, lending the calling
// core's memory to the library for each channel call.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostwire/side_channel.h"
#include "rzo/plugin_interfaces.h"
#include "rzo/trace_interface.h"
#include "vrtapi/ca_interface_registry.h"
#include "vrtapi/huve.h"
#include "wirexfer/interceptor_interface.h"

namespace mfw {
class ComponentRegistry;
}

namespace hostwire {

// Side-channel and semihosting diagnostic levels, shared by every instance.
extern int32_t g_channelLevel;
extern int32_t g_semihostLevel;

// A target-chosen name is cut here before anything looks at it.
constexpr uint64_t kMaxNameLength = 256;

class SemihostPlugin;

// One processor core that announces its semihosting calls.
struct SemihostCore {
    SemihostPlugin* plugin = nullptr;
    vrtapi::HUVE* debug = nullptr;
    uint32_t guestSpace = 0, secureSpace = 0, normalSpace = 0, hypSpace = 0;
    uint64_t alignMask = 3;
    uint64_t unitSize = 4;
    uint32_t returnReg = 0, paramReg = 0, actionReg = 0;
    int32_t widthField = -1, nsField = -1, el2Field = -1;
    uint32_t kind = 0;
    std::string name;
    RZO::v1::EventClass* eventClass = nullptr;

    uint64_t readRegister(uint32_t id);
    bool readRegister(uint32_t id, uint64_t* value); // false when the core refuses the read
    void writeRegister(uint32_t id, uint64_t value);
    void setReturnValue(uint64_t value);
    bool alreadyIntercepted();
    void markIntercepted();
    uint64_t readParameter(uint32_t space, uint64_t block, uint32_t index, uint32_t width);
    std::string readString(uint32_t space, uint64_t address, uint64_t maxCount);
    // The register's id; false (with the level-1 line) when the core has none of that name.
    bool findRegister(const std::string& name, uint32_t& id);
};

// A contiguous run of bytes that a block read did move.
struct Segment {
    uint64_t offset, length;
};

// Aligned 4-byte units in one call; unaligned heads and tails byte by byte. Unreached bytes hold
// 0xBB. True when every transfer succeeded; `done` (when given) receives the runs that moved.
bool blockRead(SemihostCore& core, uint32_t space, uint64_t address, uint64_t length, uint8_t* buffer,
               std::vector<Segment>* done = nullptr);
// The number of bytes written.
uint64_t blockWrite(SemihostCore& core, uint32_t space, uint64_t address, uint64_t length, const uint8_t* data);
void dump(const uint8_t* data, uint64_t length, uint64_t base);

class SemihostingScModelInterface : public scModelInterface {
public:
    SemihostingScModelInterface(SemihostCore* core, uint32_t space) : core_(core), space_(space) {}
    int readVAddr(uint64_t address, uint8_t* buffer, uint32_t length) override;
    int writeVAddr(uint64_t address, const uint8_t* buffer, uint32_t length) override;
    uint32_t findRegister(const char* name) override;
    uint64_t readRegister(uint32_t id) override;

private:
    SemihostCore* core_;
    uint32_t space_;
    std::unordered_map<std::string, uint32_t> cache_;
};

class InterceptorManager : public wirexfer::InterceptorInterface {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    void setInterceptorHandle(void* handle) override { handle_ = handle; }
    bool findInterceptorFunction(const char* const* name, void** out) override;

private:
    void* handle_ = nullptr;
};

// The semihosting names used in diagnostics, 0 to 257.
const std::vector<std::string>& callNames();
std::string callName(uint32_t number);

class SemihostPlugin : public RZO::v0::PluginInstance {
public:
    explicit SemihostPlugin(const char* name) : name_(name ? name : "") {}
    ~SemihostPlugin() override;
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    vrtapi::HUVEReturn_t RegisterSimulation(vrtapi::CAInterface* simulation) override;
    void release() override { delete this; }
    const char* getName() const override { return name_.c_str(); }

    virtual bool handleSVC(SemihostCore* core, uint32_t number, uint32_t space, uint64_t block, uint32_t width) = 0;
    virtual uint32_t initialise() = 0;
    virtual wirexfer::InterceptorInterface* getInterceptor() = 0;

    // Step 7 of the registration: 0 when every traced component was visited.
    uint32_t registerCores(vrtapi::CAInterface* registry);
    static void onPreCall(void* user, const RZO::v1::EventClass* k, const uint8_t* record);

protected:
    std::string name_;
    std::vector<SemihostCore*> cores_;

private:
    // The registry this instance added its components to, and the interceptor it added.
    mfw::ComponentRegistry* components_ = nullptr;
    vrtapi::CAInterface* interceptorComponent_ = nullptr;
};

class Hostwire : public SemihostPlugin {
public:
    // Handles of the open side channels, shared by every instance of the file. The channels are
    // the interceptor's: a channel its target never closed stays here, uncalled, until the file
    // goes, and the destructor frees the map only.
    class ScChannelInterfaceManager {
    public:
        virtual ~ScChannelInterfaceManager() = default;
        std::mutex mutex;
        std::map<uint64_t, scChannelInterface*> channels;
    };
    static ScChannelInterfaceManager& channelInterfaceManager();

    Hostwire(const char* name, uint32_t count, const vrtapi::HUVEParameterValue_t* values);
    bool handleSVC(SemihostCore* core, uint32_t number, uint32_t space, uint64_t block, uint32_t width) override;
    uint32_t initialise() override;
    wirexfer::InterceptorInterface* getInterceptor() override { return &interceptor_; }

private:
    bool loadLibrary();
    bool handleOpen(const std::string& name);
    bool handleTransfer(bool write, uint64_t handle, uint32_t space, uint64_t address, uint64_t length);
    void speedCheck(uint32_t space);

    std::string path_;
    SemihostCore* current_ = nullptr;
    uint32_t currentSpace_ = 0;
    void* library_ = nullptr;
    scPluginEntryPointFn entry_ = nullptr;
    scPluginInterface* plugin_ = nullptr;
    InterceptorManager interceptor_;
};

class HostwireFactory : public RZO::v1::PluginFactory {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    uint32_t getNumberOfParameters() override { return 3; }
    vrtapi::HUVEReturn_t getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) override;
    vrtapi::CAInterface* instantiate(const char* name, uint32_t count,
                                     const vrtapi::HUVEParameterValue_t* values) override;
    void release() override {}
    const char* getType() const override { return "DEBUG"; }
};

HostwireFactory& pluginFactory();
const std::vector<vrtapi::HUVEParameterInfo_t>& parameterTable();


} // namespace hostwire
