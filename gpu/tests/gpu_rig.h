// A GPU on a bench: the product class over the stand-in GPU model library, a bus master on its
// register window, a RAM behind its bus master, its signals, its messages, trace subscribers
// that keep each record's bytes, and a stand-in "wirexferInterceptor" in the component registry.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "duv/vesk_component.h"
#include "mfw/control_protocol.h"
#include "mfw/event_source.h"
#include "mfw/factory.h"
#include "mfw/vesk_r58_factory.h"
#include "outside/test_core.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"
#include "vp_testing/trace_listener.h"
#include "wirexfer/interceptor_interface.h"

namespace gpu_test {

// One record of a trace source, as a plugin receives it.
struct Record {
    std::string source;
    std::vector<uint8_t> bytes;
    std::vector<std::string> fields; // the selected fields as text
};

struct Recorder {
    std::vector<Record> records;
    std::vector<std::pair<RZO::v1::EventClass*, std::string>> classes;

    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        auto* self = static_cast<Recorder*>(u);
        Record r;
        for (auto& c : self->classes)
            if (c.first == ec) r.source = c.second;
        r.bytes.assign(rec, rec + ec->getRecordSize());
        for (uint32_t i = 0; i < ec->getNumFields(); ++i) r.fields.push_back(vp_testing::TraceListener::field(ec, rec, i));
        self->records.push_back(r);
    }
    void listen(mfw::EventSourceBase* s, uint32_t mask = ~0u) {
        if (mask == ~0u) mask = (1u << s->getNumFields()) - 1;
        RZO::v1::EventClass* ec = s->getEventClass(mask);
        ec->RegisterCallback(&Recorder::on, this);
        classes.emplace_back(ec, s->getName());
    }
    ~Recorder() {
        for (auto& c : classes) c.first->UnregisterCallback(&Recorder::on, this);
    }
    // "SOURCE field,field,..." for every record.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const Record& r : records) {
            std::string l = r.source;
            for (std::size_t i = 0; i < r.fields.size(); ++i) l += (i ? "," : " ") + r.fields[i];
            out.push_back(l);
        }
        return out;
    }
};

// The side channel's interceptor over a host-renderer library; `nullAnswer` answers true with
// a null address for every name.
class StandinInterceptor : public wirexfer::InterceptorInterface {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (!name || std::strcmp(name, IFNAME()) != 0 || minRev > IFREVISION()) return nullptr;
        if (revOut) *revOut = IFREVISION();
        return this;
    }
    void setInterceptorHandle(void* handle) override { handle_ = handle; }
    bool findInterceptorFunction(const char* const* nameVariable, void** out) override {
        const char* name = *nameVariable;
        asked.push_back(name);
        if (nullAnswer) {
            *out = nullptr;
            return true;
        }
        void* f = handle_ ? dlsym(handle_, name) : nullptr;
        if (!f) return false;
        *out = f;
        return true;
    }
    bool nullAnswer = false;
    std::vector<std::string> asked;

private:
    void* handle_ = nullptr;
};

inline void* openRenderer(const char* variant) {
    const std::string path = std::string(VP_GPU_RENDERERS) + "/libvp_gpu_renderer_" + variant + ".so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) throw std::runtime_error(dlerror());
    return h;
}

struct Rig {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    StandinInterceptor interceptor;
    std::unique_ptr<VESK_R58_NS::Vesk_R58> gpu;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusMaster> cpu;
    pv::TransactionGenerator* bus = nullptr;
    std::unique_ptr<pv::BusSlave> ram;
    pv::TransactionGenerator* ramBus = nullptr;
    std::unique_ptr<pv::BusMaster> ramMaster;
    std::map<std::string, mfw::Signal> lines;
    std::map<std::string, std::vector<mfw::Signal::State>> levels;
    std::vector<std::pair<int, std::string>> messages;
    Recorder traces;

    static constexpr uint64_t kRamBytes = 0x100000;

    explicit Rig(bool withInterceptor = false, const mfw::Params& params = {}) {
        if (!vp_outside::preloadStandins()) throw std::runtime_error("stand-in libraries not found");
        if (withInterceptor) ctx.components.registerComponent("wirexferInterceptor", &interceptor);
        build(params);
    }
    struct Unbuilt {};
    explicit Rig(Unbuilt) {}

    void build(const mfw::Params& params = {}) {
        mfw::ComponentFactory* f = mfw::newVesk_R58ComponentFactory();
        gpu.reset(static_cast<VESK_R58_NS::Vesk_R58*>(f->instantiate("css:gpu", &ctx, params)));
        f->release();
        control.message.bindFunction([this](const std::string& t, int s) { messages.emplace_back(s, t); });
        control.connectTo(gpu->findPort("$control"));
        for (const char* name : {"irq_gpu", "irq_job", "irq_mmu", "prot_mode_m0", "gpu_reset"}) {
            mfw::Signal& s = lines[name];
            const std::string n = name;
            s.setValue.bindFunction([this, n](mfw::Signal::State v) { levels[n].push_back(v); });
            s.connectTo(gpu->findPort(name));
        }
        cpu.reset(new pv::BusMaster("top.cpu", nullptr));
        cpu->pvbus_m.connectTo(gpu->findPort("pvbus_s"));
        bus = cpu->control.createTransactionGenerator();
        ram.reset(pv::BusSlave::create("top:ram", &ctx, kRamBytes, 3));
        ram->setAccess(0, kRamBytes, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        gpu->findPort("pvbus_m").connectTo(ram->pvbus_s);
        ramMaster.reset(new pv::BusMaster("top.loader", nullptr));
        ramMaster->pvbus_m.connectTo(ram->pvbus_s);
        ramBus = ramMaster->control.createTransactionGenerator();
    }
    // Starts the model and subscribes to every trace source with all fields.
    void init() {
        control.init();
        for (const char* s : {"INFO_ReadRegister", "INFO_WriteRegister", "WARN_WriteToReadOnlyRegister",
                              "WARN_ReadToWriteOnlyRegister", "WARN_AccessToUnimplementedRegister", "INFO_Reset",
                              "INFO_AccessInReset", "INFO_IrqGpuControl", "INFO_IrqJobControl", "INFO_IrqMmuControl"})
            traces.listen(gpu->traceSource(s));
    }
    ~Rig() {
        if (gpu) control.terminate();
    }

    uint32_t read(uint32_t offset) {
        uint32_t v = 0xDEADBEEF;
        if (!bus->read32(offset, &v)) v = 0xABADCAFE;
        return v;
    }
    bool write(uint32_t offset, uint32_t v) { return bus->write32(offset, v); }
    void poke(uint64_t address, const void* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) ramBus->write8(address + i, static_cast<const uint8_t*>(data)[i]);
    }
    std::vector<uint8_t> peek(uint64_t address, std::size_t n) {
        std::vector<uint8_t> out(n);
        for (std::size_t i = 0; i < n; ++i) ramBus->read8(address + i, &out[i]);
        return out;
    }
    bool said(int severity, const std::string& text) const {
        for (auto& m : messages)
            if (m.first == severity && m.second == text) return true;
        return false;
    }
    int count(const std::string& text) const {
        int n = 0;
        for (auto& m : messages) n += m.second == text;
        return n;
    }
};

// The stand-in's job descriptor.
struct Descriptor {
    uint32_t type;
    uint32_t beat;
    uint32_t length;
    uint32_t second;
    uint64_t source;
    uint64_t target;
    uint32_t completion;
};
static_assert(sizeof(Descriptor) == 0x28, "padded to 8");

// Starts a job of slot 0 at `head` through the next-job registers, as a driver does.
inline void startJob(Rig& r, uint64_t head) {
    r.write(0x1840, static_cast<uint32_t>(head));       // JOB_SLOT0_JS_HEAD_NEXT_LO
    r.write(0x1844, static_cast<uint32_t>(head >> 32)); // JOB_SLOT0_JS_HEAD_NEXT_HI
    r.write(0x1860, 1);                                 // JOB_SLOT0_JS_COMMAND_NEXT: start
}

// Runs in a fresh temporary working directory and goes back afterwards.
struct InTempDir {
    std::string old, dir;
    InTempDir() {
        char buf[4096];
        old = getcwd(buf, sizeof buf) ? buf : ".";
        char tmpl[] = "/tmp/vp_gpu_XXXXXX";
        dir = mkdtemp(tmpl);
        if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir");
    }
    ~InTempDir() {
        if (chdir(old.c_str()) != 0) {}
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) {}
    }
};

} // namespace gpu_test
