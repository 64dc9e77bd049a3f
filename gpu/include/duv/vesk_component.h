// The GPU component over the outside GPU model library: a 64 KiB register window whose accesses
// the model answers, 646 named register records that name and trace those accesses, the
// model's interrupts, memory traffic, protected mode and log lines, and the host-renderer
// functions found through the side channel. Simulation thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "duv/novesk_binding.h"
#include "duv/vesk_registers.h"
#include "mfw/huve_interface.h"
#include "mfw/parameters.h"
#include "mfw/scheduler_access.h"
#include "mfw/standard_ports.h"
#include "mfw/trace_source.h"
#include "pv/bus_ports.h"
#include "pv/master_adaptor.h"

namespace wirexfer {
class InterceptorInterface;
}

namespace duv {

// One row of the register table: where a register lies and what its object is built with.
struct VeskRegister {
    const char* name = "";
    const char* description = "";
    uint32_t offset = 0;
    int32_t access = kReadWrite;
    uint32_t mask = 0xFFFFFFFFu;
};

// The register table in construction order (global, job control, MMU).
const std::vector<VeskRegister>& veskRegisterTable();

namespace VeskTraceSource {
using RegName = trace_fixed_length_string<64>;
using IrqName = trace_fixed_length_string<32>;
struct readRegister_t : trace_source_t<void(uint64_t, uint32_t, RegName)> { void defineFields() override; };
struct writeRegister_t : trace_source_t<void(uint64_t, uint32_t, uint32_t, RegName)> { void defineFields() override; };
struct writeToReadOnlyRegister_t : trace_source_t<void(uint64_t, RegName)> { void defineFields() override; };
struct readToWriteOnlyRegister_t : trace_source_t<void(uint64_t, RegName)> { void defineFields() override; };
struct accessToUnimplementedRegister_t : trace_source_t<void(uint64_t, bool)> { void defineFields() override; };
struct reset_t : trace_source_t<void(bool)> { void defineFields() override; };
struct accessInReset_t : trace_source_t<void(uint64_t, bool)> { void defineFields() override; };
struct irq_t : trace_source_t<void(uint8_t, IrqName, bool)> {
    explicit irq_t(const char* name) : name_(name) {}
    void defineFields() override;
    const char* name_;
};
struct irqGPU_t : irq_t { irqGPU_t() : irq_t("INFO_IrqGpuControl") {} };
struct irqJOB_t : irq_t { irqJOB_t() : irq_t("INFO_IrqJobControl") {} };
struct irqMMU_t : irq_t { irqMMU_t() : irq_t("INFO_IrqMmuControl") {} };
} // namespace VeskTraceSource

// Host-renderer functions, found through the side channel's interceptor. A host
// renderer that reports another major version than 3, or none, is said to be out of sync.
class HostRendererFunctionCache {
public:
    static constexpr int kRequiredMajor = 3;
    static constexpr int kRequiredMinor = 0;

    explicit HostRendererFunctionCache(mfw::Component& owner) : owner_(owner) {}
    // `name` is the address of the caller's own variable holding the name, the same on every
    // call: functions are kept under the name's address, never its text. Null when not found or
    // no interceptor is installed; a found name is asked only once.
    void* findFunction(const char* const* name);
    // Installs the interceptor and checks the host renderer's version.
    void setInterceptor(wirexfer::InterceptorInterface* interceptor);

    int majorVersion() const { return major_; }
    int minorVersion() const { return minor_; }
    bool hasInterceptor() const { return interceptor_ != nullptr; }
    std::size_t entries() const { return functions_.size(); }

private:
    void* lookup(const char* const* name);

    mfw::Component& owner_;
    wirexfer::InterceptorInterface* interceptor_ = nullptr; // not owned
    int major_ = 1;
    int minor_ = 0;
    std::map<std::uintptr_t, void*> functions_; // by the name's address
};

// The component's name for the same cache.
using InterceptorFunctionCache = HostRendererFunctionCache;

class Vesk_Component;

// The debug interface: the registers in group "Default" in offset order.
class VeskBase_HUVE : public qzs::HUVEInterface {
public:
    VeskBase_HUVE(Vesk_Component* owner, mfw::SimulationContext* context);
    void buildRegisterList(const char* targetName);
    // The board's name for the same list.
    void listRegisters(const char* targetName) { buildRegisterList(targetName); }
    const std::string& targetName() const { return targetName_; }
    // The group's callbacks, by offset: the component's read and write (secure), status 0.
    mfw::AccessFuncResult readRegisterHook(uint32_t id, uint8_t* value, bool);
    mfw::AccessFuncResult writeRegisterHook(uint32_t id, uint8_t* value, bool);

private:

    Vesk_Component* owner_;
    std::string targetName_ = "VeskBase";
};

class Vesk_Component : public NoVeskDSO, public mfw::ComponentWithSchedulerAccess {
public:
    static constexpr uint32_t kWindowBytes = 0x10000;
    static constexpr uint32_t kRegisterCount = 646;

    Vesk_Component(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Vesk_Component() override;

    // Bound by the product class to "init", "terminate" and "reset".
    virtual void init() = 0;
    virtual void terminate() = 0;
    virtual void reset(int level) = 0;
    // Register accesses by bus address; the product class cuts it to the window.
    virtual uint32_t read(uint32_t address) = 0;
    virtual uint32_t write(uint32_t address, uint32_t value, bool secure) = 0;

    // ---- set-up steps, in the order the product class runs them ----
    // Checks the model's version, reads settings.ini, creates the model of the requested type
    // (0 to 7; std::runtime_error otherwise, before a model exists), installs the callbacks and
    // reads every register's reset value from it.
    void initModel(int requestedType);
    void buildRegisterList(const char* targetName) { debug_->buildRegisterList(targetName); }
    void registerTraceSources();
    void enableRegisterChecks() { initialised_ = true; }
    // For a product class whose read and write only cut the address to the
    // window: the bus window then takes the register paths without the virtual call.
    void cutAddressesToWindow() { windowCut_ = true; }

    // Destroys the model; afterwards reads give 0 and writes are dropped.
    void destroyModel();
    // Protected mode off, the bus master back to non-secure master 0, the model reset.
    int resetModel();

    // The register paths by window offset.
    uint32_t readRegister(uint32_t offset);
    uint32_t writeRegister(uint32_t offset, uint32_t value, bool secure);
    // The trace part of a write: the event a write of `value` over `old` fires, once checks are on.
    void traceRegisterWrite(uint32_t offset, uint32_t value, uint32_t old);
    // The "gpu_reset" input: Set starts a reset, anything else ends it.
    void onGpuReset(mfw::Signal::State state);

    // The board's names for the same steps: the set-up, its register map, the traced register
    // reads and writes, the device port's behaviours and the reset input.
    void setUp() { init(); }
    void fillRegisterMap() { buildRegisterMap(); }
    uint32_t readRegisterValue(uint32_t offset) { return readRegister(offset); }
    void writeRegisterValue(uint32_t offset, uint32_t value) { writeRegister(offset, value, true); }
    pv::Tx_Result busRead(pv::ReadTransaction tx) { return deviceRead(tx); }
    pv::Tx_Result busWrite(pv::WriteTransaction tx) { return deviceWrite(tx); }
    pv::Tx_Result busDebugRead(pv::ReadTransaction tx) { return deviceDebugRead(tx); }
    pv::Tx_Result busDebugWrite(pv::WriteTransaction tx) { return deviceDebugWrite(tx); }
    void resetLineChanged(mfw::Signal::State state) { onGpuReset(state); }

    // The configuration record for a requested model type; false for a type outside 0 to 7.
    static bool modelConfiguration(int requestedType, uint32_t options, uint32_t record[NOVESK_CONFIG_WORDS]);
    // Reads settings.ini from the working directory into the two option words (bits only set).
    void readSettings();

    // ---- what tests and the debug interface look at ----
    // The register objects in construction order.
    const std::array<VeskRegBase*, kRegisterCount>& registers() const { return registers_; }
    VeskRegBase* registerAt(uint32_t offset) {
        const uint32_t slot = (offset >> 2) < slots_.size() && (offset & 3u) == 0 ? slots_[offset >> 2] : 0;
        return slot ? registers_[slot - 1] : nullptr;
    }
    // Offset -> register, filled by buildRegisterMap (not owning); the access paths find the
    // same registers through the flat slots.
    std::map<uint64_t, VeskRegBase*> registerMap;
    const std::string& revision() const { return revision_; }
    uint32_t modelOptions() const { return modelOptions_; }
    uint32_t ignoreHostImages() const { return ignoreHostImages_; }
    bool inReset() const { return inReset_; }
    bool initialised() const { return initialised_; }
    bool hasModel() const { return modelHandle_ != nullptr; }
    novesk_handle* modelHandle() const { return modelHandle_; }
    bool interceptorFound() const { return interceptorFound_; }
    const uint32_t* lastConfiguration() const { return config_; }
    InterceptorFunctionCache& functionCache() { return cache_; }
    VeskBase_HUVE& debugInterface() { return *debug_; }
    mfw::ComponentBase* busSlave() const { return busSlave_; }
    mfw::ComponentBase* busMaster() const { return busMaster_; }
    pv::TransactionGenerator* transactionGenerator() const { return generator_; }

    // The model's callbacks (the user pointer is the component).
    static void onModelInterrupt(novesk_handle*, void* user, int number, int set);
    static int onModelMemoryRead(novesk_handle*, void* user, uint64_t address, uint32_t bytesPerBeat, uint32_t beats,
                                 uint32_t ignored, void* buffer);
    static int onModelMemoryWrite(novesk_handle*, void* user, uint64_t address, uint32_t bytesPerBeat,
                                  uint32_t beats, uint32_t ignored, void* buffer);
    static void onModelProtectedMode(novesk_handle*, void* user, int on);
    static void* onModelNextHostImage(novesk_handle*, void* user, novesk_image_request* request);
    static void onModelNothing(novesk_handle*, void* user);
    static void onModelLog(novesk_handle*, void* user, int level, const char* text);

private:
    mfw::ComponentBase* busMaster_ = nullptr; // children: the component base deletes them
    mfw::ComponentBase* busSlave_ = nullptr;

protected:
    pv::pvbusmaster_t pvbus_m_;
    pv::Bus pvbus_s_;
    pv::Device device_;
    std::unique_ptr<pv::Bus> masterFeed_; // the bus master's side of the adaptor

private:
    int memoryAccess(bool write, uint64_t address, uint32_t bytesPerBeat, uint32_t beats, void* buffer);
    void buildRegisterMap();
    void findInterceptor();
    void drive(mfw::Signal& line, bool set) { line.setValue(set ? mfw::Signal::Set : mfw::Signal::Clear); }
    pv::Tx_Result deviceRead(pv::ReadTransaction tx);
    uint32_t readValueAt(uint32_t offset);
    pv::Tx_Result deviceWrite(pv::WriteTransaction tx);
    pv::Tx_Result deviceDebugRead(pv::ReadTransaction tx);
    pv::Tx_Result deviceDebugWrite(pv::WriteTransaction tx);

    novesk_handle* modelHandle_ = nullptr;
    uint32_t modelOptions_ = 0;
    uint32_t ignoreHostImages_ = 0;
    bool interceptorFound_ = false;
    // Offset / 4 -> register index + 1 (0: no register), filled at set-up in table order.
    std::array<uint16_t, kWindowBytes / 4> slots_{};
    // The registers, each an object of its own class, in construction order: global, job
    // control, MMU (destroyed the other way).
#define DUV_VESK_MEMBER(NAME, ROW, BITS) Reg<NAME##_t_tmpl_namespace::NAME##_t_with_accessors> NAME;
    VESKREGISTERS_REGISTER_ROWS(DUV_VESK_MEMBER)
#undef DUV_VESK_MEMBER
    std::array<VeskRegBase*, kRegisterCount> registers_;
    std::unique_ptr<VeskBase_HUVE> debug_;

    VeskTraceSource::readRegister_t readRegister_t_;
    VeskTraceSource::writeRegister_t writeRegister_t_;
    VeskTraceSource::writeToReadOnlyRegister_t writeToReadOnlyRegister_t_;
    VeskTraceSource::readToWriteOnlyRegister_t readToWriteOnlyRegister_t_;
    VeskTraceSource::accessToUnimplementedRegister_t accessToUnimplementedRegister_t_;
    VeskTraceSource::reset_t reset_t_;
    VeskTraceSource::accessInReset_t accessInReset_t_;
    VeskTraceSource::irqGPU_t irqGPU_t_;
    VeskTraceSource::irqJOB_t irqJOB_t_;
    VeskTraceSource::irqMMU_t irqMMU_t_;

    std::string revision_ = "r0p0";
    bool initialised_ = false;
    bool windowCut_ = false;
    bool inReset_ = false;
    bool tracesDefined_ = false;
    uint32_t config_[NOVESK_CONFIG_WORDS] = {};

    mfw::Signal irq_gpu_;
    mfw::Signal irq_job_;
    mfw::Signal irq_mmu_;
    mfw::Signal prot_mode_m0_;
    mfw::Signal gpu_reset_;
    pv::TransactionMasterControl control_;
    pv::TransactionGenerator* generator_ = nullptr;
    InterceptorFunctionCache cache_;

public:
    // The trace sources, for subscribers in tests.
    mfw::EventSourceBase* traceSource(const char* name);
};

} // namespace duv
