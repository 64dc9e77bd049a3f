// The default debug implementation of a component: registers, register groups,
// compound registers, memory spaces and blocks, parameters, and the fan-out of
// notifications to every registered debugger.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mfw/breakpoint.h"
#include "mfw/exec_protocols.h"
#include "mfw/factory.h"
#include "mfw/huve_protocols.h"
#include "mfw/parameters.h"
#include "mfw/sync.h"
#include "vrtapi/ca_interface_registry.h"
#include "vrtapi/huve.h"

namespace mfw {

class SimulationContext;
class ComponentTrace;
class HUVEBase;
class SHUVE;

// Results of memory hooks and parameter accessors: 0..11 are the status codes of
// the same value; anything else is reported and becomes HUVE_STATUS_GeneralError.
using AccessFuncResult = uint32_t;
vrtapi::HUVEReturn_t AccessFuncResultToHuveStatus(AccessFuncResult result);

// ---- register hooks ---------------------------------------------------------------
// An empty hook is never called. Every hook answers an AccessFuncResult (0 = done).

// Copies the register's bytes out of / into the storage object (least significant byte first).
using RegRawReadHook = std::function<AccessFuncResult(void* storage, uint8_t* bytes, bool doSideEffects)>;
using RegRawWriteHook = std::function<AccessFuncResult(void* storage, const uint8_t* bytes, bool doSideEffects)>;
// Value as 64-bit words, least significant word first (at least ceil(bitsWide / 64) words).
using RegIntReadHook = std::function<AccessFuncResult(int32_t registerId, uint64_t* words, bool doSideEffects)>;
using RegIntWriteHook =
    std::function<AccessFuncResult(int32_t registerId, const uint64_t* words, bool doSideEffects)>;
using RegStringReadHook =
    std::function<AccessFuncResult(int32_t registerId, std::string& value, bool doSideEffects)>;
using RegStringWriteHook =
    std::function<AccessFuncResult(int32_t registerId, const std::string& value, bool doSideEffects)>;

// Hooks from a plain function and a user-data pointer (a null function gives an empty hook).
RegIntReadHook makeRegIntReadHook(AccessFuncResult (*fn)(void* user, int32_t, uint64_t*, bool), void* user);
RegIntWriteHook makeRegIntWriteHook(AccessFuncResult (*fn)(void* user, int32_t, const uint64_t*, bool), void* user);
RegStringReadHook makeRegStringReadHook(AccessFuncResult (*fn)(void* user, int32_t, std::string&, bool), void* user);
RegStringWriteHook makeRegStringWriteHook(AccessFuncResult (*fn)(void* user, int32_t, const std::string&, bool),
                                          void* user);

// What the declaring code passes for one register.
struct HUVERegisterDescriptor {
    const char* name = "";
    const char* groups = "";     // comma-separated group names
    int32_t registerId = 0;      // the model's own id
    uint32_t bitsWide = 0;
    uint32_t display = vrtapi::HUVE_REGTYPE_HEX;
    const char* description = "";
    uint32_t attribute = vrtapi::HUVE_REG_READ_WRITE;
    RegRawReadHook rawRead;
    RegRawWriteHook rawWrite;
    void* storage = nullptr;     // for the raw hooks; a std::string for string registers without hooks
    uint8_t hasSideEffects = 0;
    uint32_t lsbOffset = 0;
    uint8_t pipeStage = 0;
    const char* fpFormat = nullptr;
    uint32_t numSymbols = 0;
    const char** symbols = nullptr;
    uint8_t isPseudo = 0;        // copied to a group this register creates
    uint8_t hasHooks = 0;        // a hook set accompanies it in table construction
    int32_t compoundId = -1;     // registerId of the compound register it is a component of
    RegIntReadHook intRead;
    RegStringReadHook stringRead;
    RegIntWriteHook intWrite;
    RegStringWriteHook stringWrite;
    int32_t dwarfIndex = -1;
    uint8_t readBptAllowed = 0;
    uint8_t writeBptAllowed = 0;
};

// Hooks passed beside a descriptor; they replace the descriptor's own.
struct HUVERegisterHooks {
    void* storage = nullptr;
    RegRawReadHook rawRead;
    RegRawWriteHook rawWrite;
    RegIntReadHook intRead;
    RegStringReadHook stringRead;
    RegIntWriteHook intWrite;
    RegStringWriteHook stringWrite;
};

// ---- memory hooks -----------------------------------------------------------------

struct HUVEMemAccessInfo {
    uint32_t unitCount;    // MAUs per access
    uint32_t bytesPerUnit; // bytes per MAU
    void* userData;
};

// One access of several MAUs: one 64-bit value per MAU.
using MemMultiWriteHook = std::function<AccessFuncResult(uint32_t spaceId, uint32_t blockId, uint64_t unitOffset,
                                                         uint32_t unitCount, const uint64_t* values,
                                                         bool doSideEffects, const HUVEMemAccessInfo& info)>;
using MemMultiReadHook = std::function<AccessFuncResult(uint32_t spaceId, uint32_t blockId, uint64_t unitOffset,
                                                        uint32_t unitCount, uint64_t* values, bool doSideEffects,
                                                        const HUVEMemAccessInfo& info)>;
// One access as raw bytes.
using MemUnitWriteHook = std::function<AccessFuncResult(void* userData, uint64_t unitOffset, uint64_t blockStart,
                                                        const uint8_t* data, uint32_t bytes, bool doSideEffects)>;
using MemUnitReadHook = std::function<AccessFuncResult(void* userData, uint64_t unitOffset, uint64_t blockStart,
                                                       uint8_t* data, uint32_t bytes, bool doSideEffects)>;
// Virtual-to-physical translation; 0 when translated.
using MemTranslateHook = std::function<AccessFuncResult(uint64_t address, uint32_t spacePosition,
                                                        uint64_t* translated, uint32_t reserved, uint32_t* flag)>;

struct HUVEMemBlock {
    std::string name;
    std::string description;
    uint16_t parentID = 0;
    uint64_t startAddr = 0;
    uint64_t size = 0;
    uint32_t cyclesToAccess = 0;
    uint32_t readWrite = vrtapi::HUVE_MEM_ReadWrite;
    void* userData = nullptr;
    MemMultiWriteHook multiWrite;
    MemUnitWriteHook unitWrite;
    MemMultiReadHook multiRead;
    MemUnitReadHook unitRead;
    MemTranslateHook translate;
    uint32_t supportedMultiplesOfMAU[32] = {};
    uint8_t endianness = 0;
    uint8_t invariance = 0;

    // Last address of the block (inclusive).
    uint64_t endAddr() const { return startAddr + size - 1; }
};

struct HUVEMemSpace {
    std::string name;
    std::string description;
    uint32_t id = 0; // declared id
    uint32_t bitsPerMau = 8;
    uint64_t maxAddress = 0;
    uint8_t isProgramMemory = 0;
    std::vector<std::unique_ptr<HUVEMemBlock>> blocks;
    uint8_t readWatchAllowed = 0;
    uint8_t writeWatchAllowed = 0;
    uint8_t endianness = 0;
    uint8_t invariance = 0;
    uint32_t isVirtualMemory = 0;
    uint32_t isCache = 0;
};

// ---- parameter accessors ------------------------------------------------------------

struct ParameterAccessEntry {
    uint32_t id = 0xFFFFFFFFu;
    std::function<AccessFuncResult(uint32_t id, int64_t* value)> getInt;
    std::function<AccessFuncResult(uint32_t id, std::string* value)> getString;
    std::function<AccessFuncResult(uint32_t id, int64_t value)> setInt;
    std::function<AccessFuncResult(uint32_t id, const std::string& value)> setString;
};

// The names generated register tables use for the three records.
using HUVERegisterDescription = HUVERegisterDescriptor;
using HUVERegisterAccess = HUVERegisterHooks;
using HUVEParameterAccess = ParameterAccessEntry;

// The instantiation values of a hand-written component's parameters; fixed once built.
class InitialParameterValueStore {
public:
    AccessFuncResult getInt(uint32_t id, int64_t* value) const;
    AccessFuncResult getString(uint32_t id, std::string* value) const;
    AccessFuncResult setInt(uint32_t id, int64_t value);                // always refused (3)
    AccessFuncResult setString(uint32_t id, const std::string& value);  // always refused (3)
    void clear();

    std::map<uint32_t, int64_t> intValues;
    std::map<uint32_t, std::string> stringValues;
};

// Fills the store from the description block and the instance's parameter texts
// (absent names take the description's default; booleans read with parseBool) and
// hands one read-only access entry per parameter and the descriptions to the interface.
void makeInitialParameterEntries(InitialParameterValueStore& store, HUVEBase& huve, const SubcomponentInfo& block,
                                 const Params& params);

// ---- the default implementation --------------------------------------------------------

class HUVEBase : public vrtapi::HUVE {
public:
    // Keeps the registrations of debuggers and forwards each callback kind to those that
    // enabled it. Debuggers are called under the object's mutex, one delivery at a time, so a
    // callback must not register, remove or send callbacks through this object; once
    // HUVEXfaceRemoveCallback has returned, the removed callback is not called again.
    class CallbackObj : public vrtapi::HUVECallbackObj {
    public:
        CallbackObj();
        ~CallbackObj() override;

        vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
        uint32_t appliOpen(const char* sFileName, const char* mode) override;
        void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
        void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
        uint32_t appliClose(uint32_t streamID) override;
        void doString(const char* stringArg) override;
        void modeChange(uint32_t newMode, uint32_t bptNumber) override;
        void reset(uint32_t resetLevel) override;
        void cycleTick() override;
        void killInterface() override;
        uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                        char* response) override;
        uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                              char* response) override;
        void refresh(uint32_t refreshReason) override;

        // null callback or enable: 3; a known callback gets the new flags.
        vrtapi::HUVEReturn_t addCallback(vrtapi::HUVECallbackObj* callback, const uint8_t* enable);
        // null: 5; unknown: 3.
        vrtapi::HUVEReturn_t removeCallback(vrtapi::HUVECallbackObj* callback);
        // True when some registration enabled that kind. Takes no lock, so a message raised
        // from inside a delivery can look.
        bool anyEnabled(uint32_t kind) const;
        size_t registrationCount();

        void setOwner(HUVEBase* owner) { owner_ = owner; }
        HUVEBase* getOwner() const { return owner_; }

    private:
        struct Registration;
        // Calls f for every registration that enabled kind, in registration order, until f
        // answers true. False when none was called. The caller holds the mutex.
        bool walkLocked(uint32_t kind, const std::function<bool(vrtapi::HUVECallbackObj&)>& f);
        // walkLocked under the mutex.
        bool forEach(uint32_t kind, const std::function<bool(vrtapi::HUVECallbackObj&)>& f);

        // Changes under the mutex as registrations_ does; read without it.
        void countEnabled(const uint8_t* enable, int delta);

        Mutex mutex_;
        std::vector<Registration> registrations_;
        std::atomic<uint32_t> enabledCount_[vrtapi::HUVE_CB_Count] = {};
        vrtapi::CAInterfaceRegistry registry_;
        HUVEBase* owner_ = nullptr;
    };

    // Built for a component: instanceName is its full name; through the context the
    // engine's "huveExec" and "simExec" ports are connected.
    HUVEBase(const std::string& instanceName, SimulationContext* context);
    // Empty name, unconnected ports.
    HUVEBase();
    ~HUVEBase() override;
    HUVEBase(const HUVEBase&) = delete;
    HUVEBase& operator=(const HUVEBase&) = delete;

    // ---- vrtapi::HUVE ----
    vrtapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    vrtapi::HUVEReturn_t HUVEXfaceGetFeatures(vrtapi::HUVETargetFeatures_t* features) override;
    vrtapi::HUVEReturn_t HUVEXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) override;
    vrtapi::HUVEReturn_t HUVEXfaceAddCallback(vrtapi::HUVECallbackObj* callback, const uint8_t* enable) override;
    vrtapi::HUVEReturn_t HUVEXfaceRemoveCallback(vrtapi::HUVECallbackObj* callback) override;
    vrtapi::HUVEReturn_t HUVEXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) override;
    vrtapi::HUVEReturn_t HUVEGetTargetInfo(vrtapi::HUVETargetInfo_t* targetInfo) override;
    vrtapi::HUVEReturn_t HUVEGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, vrtapi::HUVEParameterInfo_t* params) override;
    vrtapi::HUVEReturn_t HUVEGetParameterInfo(const char* parameterName, vrtapi::HUVEParameterInfo_t* param) override;
    vrtapi::HUVEReturn_t HUVEGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                vrtapi::HUVEParameterValue_t* paramValuesOut) override;
    vrtapi::HUVEReturn_t HUVESetParameters(uint32_t parameterCount, const vrtapi::HUVEParameterValue_t* parameters,
                                           vrtapi::HUVEFactoryErrorMessage_t* error) override;
    vrtapi::HUVEReturn_t HUVEExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                          uint32_t* actualNumOfModes, vrtapi::HUVEExecMode_t* execModes) override;
    vrtapi::HUVEReturn_t HUVEExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                                uint32_t* actualNumOfResetLevels,
                                                vrtapi::HUVEResetLevel_t* resetLevels) override;
    vrtapi::HUVEReturn_t HUVEExecSetMode(uint32_t execMode) override;
    vrtapi::HUVEReturn_t HUVEExecGetMode(uint32_t* execMode) override;
    vrtapi::HUVEReturn_t HUVEExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) override;
    vrtapi::HUVEReturn_t HUVEExecReset(uint32_t resetLevel) override;
    vrtapi::HUVEReturn_t HUVEExecContinue() override;
    vrtapi::HUVEReturn_t HUVEExecStop() override;
    vrtapi::HUVEReturn_t HUVEExecGetExceptions(uint32_t, uint32_t, uint32_t*, vrtapi::HUVEException_t*) override;
    vrtapi::HUVEReturn_t HUVEExecAssertException(uint32_t, vrtapi::HUVEExceptionAction_t) override;
    vrtapi::HUVEReturn_t HUVEExecGetPipeStages(uint32_t, uint32_t, uint32_t*, vrtapi::HUVEPipeStage_t*) override;
    vrtapi::HUVEReturn_t HUVEExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*,
                                                    vrtapi::HUVEPipeStageField_t*) override;
    vrtapi::HUVEReturn_t HUVEExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) override;
    vrtapi::HUVEReturn_t HUVEExecUnloadApplication(const char* filename) override;
    vrtapi::HUVEReturn_t HUVEExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                                       uint32_t* actualNumberOfApplications, char* filenamesOut,
                                                       uint32_t filenameLength, char* parametersOut,
                                                       uint32_t parametersLength) override;
    vrtapi::HUVEReturn_t HUVEGetInstructionCount(uint64_t* instructionCount) override;
    vrtapi::HUVEReturn_t HUVEGetCycleCount(uint64_t* cycleCount, bool systemCycles) override;
    vrtapi::HUVEReturn_t HUVERegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                          uint32_t* actualNumOfRegGroups, vrtapi::HUVERegGroup_t* reg) override;
    vrtapi::HUVEReturn_t HUVERegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                       uint32_t* actualNumOfRegisters, vrtapi::HUVERegInfo_t* reg) override;
    vrtapi::HUVEReturn_t HUVERegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                            uint32_t* actualNumOfcomponents, uint32_t* components) override;
    vrtapi::HUVEReturn_t HUVERegWrite(uint32_t regCount, const vrtapi::HUVEReg_t* reg, uint32_t* numOfRegsWritten,
                                      uint8_t doSideEffects) override;
    vrtapi::HUVEReturn_t HUVERegRead(uint32_t regCount, vrtapi::HUVEReg_t* reg, uint32_t* numRegsRead,
                                     uint8_t doSideEffects) override;
    uint64_t HUVEGetPC() override;
    uint64_t HUVEGetPC(bool* is_virtual) override;
    vrtapi::HUVEReturn_t HUVEGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) override;
    vrtapi::HUVEReturn_t HUVEMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces, vrtapi::HUVEMemSpaceInfo_t* memSpaces) override;
    vrtapi::HUVEReturn_t HUVEMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                          uint32_t* actualNumOfMemBlocks, vrtapi::HUVEMemBlockInfo_t* memBlocks) override;
    vrtapi::HUVEReturn_t HUVEMemWrite(vrtapi::HUVEOverlayAddr_t startAddress, uint32_t unitsToWrite,
                                      uint32_t unitSizeInBytes, const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                                      uint8_t doSideEffects) override;
    vrtapi::HUVEReturn_t HUVEMemRead(vrtapi::HUVEOverlayAddr_t startAddress, uint32_t unitsToRead,
                                     uint32_t unitSizeInBytes, uint8_t* data, uint32_t* actualNumOfUnitsRead,
                                     uint8_t doSideEffects) override;
    vrtapi::HUVEReturn_t HUVEGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) override;
    vrtapi::HUVEReturn_t HUVEBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                        vrtapi::HUVEBptDescription_t* breakpoints) override;
    vrtapi::HUVEReturn_t HUVEBptRead(uint32_t breakpointId, vrtapi::HUVEBptRequest_t* breakpoint) override;
    vrtapi::HUVEReturn_t HUVEBptSet(vrtapi::HUVEBptRequest_t* request, uint32_t* breakpoint_id) override;
    vrtapi::HUVEReturn_t HUVEBptClear(uint32_t breakpointId) override;
    vrtapi::HUVEReturn_t HUVEBptConfigure(uint32_t breakpointId, vrtapi::HUVEBptConfigure_t configuration) override;
    vrtapi::HUVEReturn_t HUVEGetCacheInfo(uint32_t, vrtapi::HUVECacheInfo_t*) override;
    vrtapi::HUVEReturn_t HUVECacheRead(vrtapi::HUVEAddr_t, uint32_t, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint32_t*,
                                       uint8_t) override;
    vrtapi::HUVEReturn_t HUVECacheWrite(vrtapi::HUVEAddr_t, uint32_t, const uint8_t*, const uint8_t*, const uint8_t*,
                                        const uint8_t*, uint32_t*, uint8_t) override;
    vrtapi::HUVEDisassembler* HUVEGetDisassembler() override;
    vrtapi::HUVEOverlayAddr_t HUVEVirtualToPhysical(vrtapi::HUVEOverlayAddr_t vaddr) override;
    vrtapi::HUVEOverlayAddr_t HUVEPhysicalToVirtual(vrtapi::HUVEOverlayAddr_t paddr) override;

    // ---- notifications and direct forms ----
    virtual void callbackModeChangeRun();
    virtual void callbackModeChangeStop();
    virtual void callbackKillInterface();
    virtual void callbackMessage(const std::string& text);
    virtual void callbackReset(uint32_t level);
    virtual void notifyModeChange(uint32_t mode, uint32_t breakpointNumber);
    virtual void simShutdown();
    virtual void huveRefresh(uint32_t reason);
    virtual void notifyBreakpointHit(uint32_t breakpointNumber);
    virtual void stopSimulation();
    void requestSimulationStop() { stopSimulation(); }
    virtual vrtapi::HUVEReturn_t xfaceBypassDirect(uint32_t commandLength, const char* command,
                                                   uint32_t maxResponseLength, char* response);
    virtual vrtapi::HUVEReturn_t memWriteDirect(vrtapi::HUVEOverlayAddr_t startAddress, uint32_t unitsToWrite,
                                                uint32_t unitSizeInBytes, const uint8_t* data,
                                                uint32_t* actualNumOfUnitsWritten, uint8_t doSideEffects);
    virtual vrtapi::HUVEReturn_t memReadDirect(vrtapi::HUVEOverlayAddr_t startAddress, uint32_t unitsToRead,
                                               uint32_t unitSizeInBytes, uint8_t* data, uint32_t* actualNumOfUnitsRead,
                                               uint8_t doSideEffects);
    virtual vrtapi::HUVEReturn_t execLoadApplicationDirect(const char* filename, bool loadData, bool verbose,
                                                           const char* parameters);
    virtual vrtapi::HUVEReturn_t setParametersDirect(uint32_t parameterCount,
                                                     const vrtapi::HUVEParameterValue_t* parameters,
                                                     vrtapi::HUVEFactoryErrorMessage_t* error);
    virtual vrtapi::HUVEReturn_t unsupportedExtension();
    // Defaults for registers declared without hooks: print "not implemented" and answer 4.
    virtual AccessFuncResult RegisterRead(int32_t registerId, uint64_t* words, bool doSideEffects);
    virtual AccessFuncResult RegisterReadString(int32_t registerId, std::string& value, bool doSideEffects);
    virtual AccessFuncResult RegisterWrite(int32_t registerId, const uint64_t* words, bool doSideEffects);
    virtual AccessFuncResult RegisterWriteString(int32_t registerId, const std::string& value, bool doSideEffects);

    // ---- declaration (simulation thread, construction and initialization) ----
    // 1 when added, 0 when refused.
    int AddRegister(const HUVERegisterDescriptor& descriptor, const HUVERegisterHooks& hooks);
    int AddRegister(const HUVERegisterDescriptor& descriptor) { return AddRegister(descriptor, hookSetOf(descriptor)); }
    // Field-by-field forms; without hooks.
    int AddRegister(const char* name, const char* groups, int32_t registerId, uint32_t bitsWide, uint32_t display,
                    const char* description, uint32_t attribute, uint8_t hasSideEffects = 0, uint32_t lsbOffset = 0,
                    int32_t compoundId = -1, int32_t dwarfIndex = -1);
    int AddRegister(const char* name, const char* groups, int32_t registerId, uint32_t bitsWide, uint32_t display,
                    const char* description, uint32_t attribute, const HUVERegisterHooks& hooks,
                    uint8_t hasSideEffects = 0, uint32_t lsbOffset = 0, int32_t compoundId = -1,
                    int32_t dwarfIndex = -1);
    // Registers (with a hook set for each one whose hasHooks is set, in order) and the
    // parameter tables. Runs once; a listing query before it does not prevent it.
    void constructTables(const HUVERegisterDescriptor* registers, uint32_t registerCount,
                         const HUVERegisterHooks* hooks, uint32_t hookCount, const ParameterAccessEntry* accessors,
                         uint32_t accessorCount, const vrtapi::HUVEParameterInfo_t* parameters,
                         uint32_t parameterCount);
    // The same set-up under the names components call it by.
    void addRegisterTable(const HUVERegisterDescription* registers, uint32_t registerCount,
                          const HUVERegisterAccess* accesses, uint32_t accessCount,
                          const HUVEParameterAccess* accessors, uint32_t accessorCount,
                          const vrtapi::HUVEParameterInfo_t* parameters, uint32_t parameterCount) {
        constructTables(registers, registerCount, accesses, accessCount, accessors, accessorCount, parameters,
                        parameterCount);
    }
    void addRegistersAndParameters(const HUVERegisterDescription* registers, uint32_t registerCount,
                                   const HUVERegisterAccess* accesses, uint32_t accessCount,
                                   const HUVEParameterAccess* accessors, uint32_t accessorCount,
                                   const vrtapi::HUVEParameterInfo_t* parameters, uint32_t parameterCount) {
        constructTables(registers, registerCount, accesses, accessCount, accessors, accessorCount, parameters,
                        parameterCount);
    }
    // Appends accessor entries (an id seen before keeps its first entry) and descriptions.
    void registerParameterTables(const ParameterAccessEntry* accessors, uint32_t accessorCount,
                                 const vrtapi::HUVEParameterInfo_t* parameters, uint32_t parameterCount);
    void AddMemorySpace(const char* name, const char* description, uint32_t id, uint32_t bitsPerMau,
                        uint64_t maxAddress, uint8_t isProgramMemory, uint8_t endianness = 0, uint8_t invariance = 0,
                        uint32_t isVirtualMemory = 0, uint32_t isCache = 0);
    // Null for an undeclared space id. The caller installs the block's hooks. All 32 access
    // multiples are kept, also those after a 0.
    HUVEMemBlock* addMemoryBlock(uint32_t spaceId, const char* name, const char* description, uint16_t parentID,
                                 uint64_t startAddr, uint64_t size, uint32_t cyclesToAccess, uint32_t readWrite,
                                 const uint32_t (&supportedMultiplesOfMAU)[32], void* userData,
                                 uint8_t endianness = 0, uint8_t invariance = 0);

    // The component has finished initializing.
    void setInitialized() { initialized_ = true; }
    bool isInitialized() const { return initialized_; }
    // Builds the read-only parameter values of a hand-written component.
    void createRuntimeParameters(const SubcomponentInfo& description, const Params& params);

    // Stores the text HUVEXfaceGetError hands out next.
    void setErrorText(const std::string& text) { errorText_ = text; }
    const std::string& getErrorText() const { return errorText_; }
    const std::string& getInstanceName() const { return instanceName_; }
    // The offset128 of the register slice being served (hooks may consult it).
    uint16_t currentRegisterSlice() const { return currentSlice_; }

    HUVEExecutionControlProtocolModelForge& executionControlPort() { return debugPorts().exec; }
    SimExecutionControlProtocolModelForge& simulationExecutionPort() { return debugPorts().simExec; }
    HUVEProtocol& huveProtocolPort() { return debugPorts().huve; }
    UserHUVEImplementationProtocol& userImplementationPort() { return debugPorts().user; }
    CallbackObj& callbackObject();
    ComponentTrace& componentTrace() { return *trace_; }
    vrtapi::CAInterfaceRegistry& interfaceRegistry();

    uint32_t registerCount() const { return static_cast<uint32_t>(registers_.size()); }
    // The number (position) of the first register of that name in that group, or -1.
    int32_t registerNumber(const std::string& name, const std::string& group) const;
    // Advertises the register debuggers read the extended target features from.
    void setExtendedTargetFeaturesRegister(uint32_t regNumber) {
        features.nExtendedTargetFeaturesRegNumValid = 1;
        features.nExtendedTargetFeaturesRegNum = regNumber;
    }
    // Advertises none, for a view without such a register.
    void clearExtendedTargetFeaturesRegister() {
        features.nExtendedTargetFeaturesRegNumValid = 0;
        features.nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;
    }
    uint32_t memorySpaceCount() const { return static_cast<uint32_t>(spaces_.size()); }
    // The declared space at that position (for watch permissions and the like), or null.
    HUVEMemSpace* memorySpace(uint32_t position) {
        return position < spaces_.size() ? spaces_[position].get() : nullptr;
    }
    // Position of the register named "PC_MEMSPACE", or -1.
    int32_t pcMemSpaceRegister() const { return pcMemSpaceRegister_; }

    // ---- breakpoints and stepping ----
    const std::vector<Breakpoint>& programBreakpoints() const { return programBpts_; }
    const std::vector<Breakpoint>& registerBreakpoints() const { return registerBpts_; }
    const std::vector<Breakpoint>& memoryBreakpoints() const { return memoryBpts_; }
    // -1: no step pending; 0: step by instruction count; else the step breakpoint's number.
    int32_t stepMarker() const { return stepMarker_; }
    uint64_t stepStartCount() const { return stepStartCount_; }
    // Sets the counter from which the next breakpoint number is taken.
    void setLastBreakpointNumber(uint32_t n) { lastBptNumber_ = n; }
    // The reduced view for code on the simulation thread ("vrtapi.SHUVE2").
    SHUVE& systemView();
    // On: a read of a register declared write-only and a write of one declared read-only go to the
    // register's own hooks, for a device that refuses (and traces) them itself as on the bus.
    // Off (the default), this interface denies them. Text registers and fields are always denied.
    void setDeviceAnswersAccessKinds(bool on) { deviceAnswersAccessKinds_ = on; }
    // On: a register hook's failure ends a register read or write with the hook's status, for a
    // device whose debug view reports its refusals to the debugger. Off (the default), a hook's
    // result is not looked at. A device that answers access kinds is always heard.
    void setHookFailuresReported(bool on) { hookFailuresReported_ = on; }
    // On: a write that replaces a register's whole value goes to its hooks without reading the
    // register first, for a device whose debugger write is exactly one bus write. Off (the
    // default), every write merges into the current value. On for a device that answers access
    // kinds.
    void setWholeWritesUnread(bool on) { wholeWritesUnread_ = on; }

protected:
    // Derived debug classes set fields (handledBreakpoints, nPCRegNum, ...) directly.
    vrtapi::HUVETargetFeatures_t features;
    std::vector<std::string> resetLevelNames;
    std::vector<std::string> execModeNames;

    // Starts every listing query: counts the spaces once.
    void spacesCountedStep();
    // Tells the debuggers refresh(reason).
    void refreshCallbacks(uint32_t reason);

private:
    // A register's record as debuggers read it, its texts kept as strings: the record itself is
    // 3 KiB of fixed text fields, mostly zeros, and a board lists tens of thousands of registers.
    struct RegisterInfo {
        std::string name, description, fpFormat; // cut as the record's fields cut them
        uint32_t regNumber = 0;
        uint32_t bitsWide = 0;
        uint8_t hasSideEffects = 0;
        vrtapi::HUVERegDetails_t details;
        uint32_t display = vrtapi::HUVE_REGTYPE_HEX;
        vrtapi::HUVERegSymbols_t symbols;
        uint32_t lsbOffset = 0;
        int32_t dwarfIndex = -1;
        uint8_t isProfiled = 0;
        uint8_t isPipeStageField = 0;
        uint32_t threadID = 0;
        uint32_t attribute = vrtapi::HUVE_REG_READ_WRITE;
        uint32_t canonicalRegisterNumber = 0;
        void fill(vrtapi::HUVERegInfo_t& out) const;
    };
    struct Register {
        HUVERegisterDescriptor descriptor;
        RegisterInfo info;
        std::string stringValue;
    };
    struct Group {
        vrtapi::HUVERegGroup_t record;
        std::vector<uint32_t> registers;
    };

    void construct(SimulationContext* context);
    // What construction made, in the reverse order.
    void release();
    static HUVERegisterHooks hookSetOf(const HUVERegisterDescriptor& d);
    void installDefaultHooks(Register& r, uint32_t n);
    // A text hook's result as the debugger hears it: only from a device that reports its refusals.
    vrtapi::HUVEReturn_t heardHookResult(AccessFuncResult res) const;
    vrtapi::HUVEReturn_t fetchString(Register& r, bool doSideEffects);
    vrtapi::HUVEReturn_t storeString(Register& r, bool doSideEffects);
    AccessFuncResult fetchWords(Register& r, std::vector<uint64_t>& words, bool doSideEffects);
    AccessFuncResult storeWords(Register& r, const std::vector<uint64_t>& words, bool doSideEffects);
    HUVEMemBlock* findBlock(HUVEMemSpace& space, uint64_t address);
    bool deviceAnswers(const Register& r) const;
    bool hookFailuresHeard(const Register& r) const;

    // True when the engine wants this thread's call run on the simulation thread.
    bool proxyingWanted();
    // Hands the runnable to the engine; its own status unless the hand-over failed.
    vrtapi::HUVEReturn_t runProxied(Runnable& work, const vrtapi::HUVEReturn_t& stored);
    bool engineRunning();
    // Stores "Error in HUVE: " and the formatted message as the error text.
    void bptError(const char* format, ...);
    uint32_t nextBreakpointNumber();
    Breakpoint* findBreakpoint(uint32_t number);
    void resetBreakpointState();
    // Ends a pending single step (removing its breakpoint); true when one was pending.
    bool finishStep();
    bool finishStepLocked();
    // Marks a step as pending; the stop of a run that ended before it was asked for is not its end.
    void markStep(int32_t marker);

    // Made during construction; a port the engine does not offer reads as unbound.
    struct DebugPorts {
        HUVEExecutionControlProtocolModelForge exec;
        SimExecutionControlProtocolModelForge simExec;
        HUVEProtocol huve;
        UserHUVEImplementationProtocol user;
    };
    DebugPorts& debugPorts();
    // Each port if made, else null.
    HUVEExecutionControlProtocolModelForge* madeExec() const { return ports_ ? &ports_->exec : nullptr; }
    SimExecutionControlProtocolModelForge* madeSimExec() const { return ports_ ? &ports_->simExec : nullptr; }
    HUVEProtocol* madeHuve() const { return ports_ ? &ports_->huve : nullptr; }
    UserHUVEImplementationProtocol* madeUser() const { return ports_ ? &ports_->user : nullptr; }

    std::string instanceName_;
    std::unique_ptr<DebugPorts> ports_;
    // Made during construction.
    struct Interfaces;
    Interfaces& interfaces();
    std::atomic<CallbackObj*> callbacks_{nullptr};
    std::unique_ptr<ComponentTrace> trace_;
    std::atomic<Interfaces*> interfaces_{nullptr};

    std::vector<Register> registers_;
    std::map<std::string, Group, std::less<>> groups_; // looked up by a view of the name
    std::vector<Group*> groupOrder_; // by groupID
    std::map<int32_t, std::vector<uint32_t>> compounds_;
    std::vector<std::unique_ptr<HUVEMemSpace>> spaces_;
    std::map<uint32_t, uint32_t> spaceIndex_; // declared id -> position
    int32_t pcMemSpaceRegister_ = -1;
    uint16_t currentSlice_ = 0;
    // The value words of register reads, kept from read to read; a read made from inside a
    // register's hook takes words of its own.
    std::vector<uint64_t> readWords_;
    uint32_t readDepth_ = 0;
    bool spacesCounted_ = false;
    bool tablesBuilt_ = false;

    std::vector<vrtapi::HUVEParameterInfo_t> parameterInfos_;
    std::vector<ParameterAccessEntry> accessors_;
    std::map<uint32_t, size_t> accessorIndex_;
    std::unique_ptr<InitialParameterValueStore> runtimeParameters_;

    std::vector<Breakpoint> programBpts_;
    std::vector<Breakpoint> registerBpts_;
    std::vector<Breakpoint> memoryBpts_;
    uint32_t lastBptNumber_ = 0;
    std::atomic<int32_t> stepMarker_{-1};
    uint64_t stepStartCount_ = 0;
    // The step's marker against the engine's run-state notices, which come on the simulation
    // thread while the step is asked for on the debugger's.
    std::mutex stepMutex_;
    // The last notice was a stop. Before the first one the simulation counts as running: the
    // engine starts it so, with its first stop asked for.
    bool stopTold_ = false;
    // A step was asked for before the stop of the run ahead of it was told.
    bool stopOwed_ = false;

    std::string errorText_;
    bool initialized_ = false;
    bool deviceAnswersAccessKinds_ = false;
    bool hookFailuresReported_ = false;
    bool wholeWritesUnread_ = false;
    int refreshNesting_ = 0;
};

} // namespace mfw
