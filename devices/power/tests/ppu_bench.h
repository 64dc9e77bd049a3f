// A power policy unit on a bench: built by type name, a fake P-Channel device answering from a
// script, probes on irq, powerdown and ppuhwstat, and a recorder subscribed to all eleven
// trace sources.
#pragma once

#include "kit_bench.h"
#include "vp_testing/trace_listener.h"

#include <cstring>
#include <deque>
#include <sstream>

#include "mfw/component_trace.h"
#include "power/ppu.h"
#include "rzo/trace_interface.h"

namespace power_test {

// Every record of the subscribed sources, in firing order, as "source f1,f2,..." (numbers in
// hexadecimal, texts as they are).
struct TraceRecorder {
    struct Sub {
        TraceRecorder* owner;
        std::string name;
        RZO::v1::EventClass* ec = nullptr;
    };
    std::vector<std::unique_ptr<Sub>> subs;
    std::vector<std::string> events;

    static void onEvent(void* user, const RZO::v1::EventClass* ec, const uint8_t* record) {
        auto* s = static_cast<Sub*>(user);
        std::ostringstream out;
        out << s->name;
        for (uint32_t i = 0; i < ec->getNumFields(); ++i) {
            const RZO::v1::EventFieldType* f = ec->getField(i);
            const uint8_t* p = record + ec->getFieldOffset(i);
            out << (i ? "," : " ");
            if (f->getSize() == 0) {
                if (f->getKind() == RZO::v1::FIELD_STRING) {
                    uint16_t n;
                    std::memcpy(&n, p - 2, 2);
                    out << std::string(reinterpret_cast<const char*>(p), n).c_str();
                } else {
                    out << vp_testing::TraceListener::field(ec, record, i);  // a byte block as its bytes
                }
                continue;
            }
            out << std::hex << vp_testing::TraceListener::number(ec, record, i) << std::dec;
        }
        s->owner->events.push_back(out.str());
    }
    void subscribe(mfw::ComponentTrace& trace, const std::vector<std::string>& names) {
        for (const auto& n : names) {
            RZO::v1::TraceSource* src = trace.getTraceSourceByName(n.c_str());
            if (!src) {
                ADD_FAILURE() << "no trace source " << n;
                continue;
            }
            subs.push_back(std::unique_ptr<Sub>(new Sub{this, n}));
            subs.back()->ec = src->getEventClass((1u << src->getNumFields()) - 1);
            subs.back()->ec->RegisterCallback(&onEvent, subs.back().get());
        }
    }
    ~TraceRecorder() {
        for (auto& s : subs)
            if (s->ec) s->ec->UnregisterCallback(&onEvent, s.get());
    }
    // The events of one source only, without its name.
    std::vector<std::string> of(const std::string& source) const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.compare(0, source.size() + 1, source + " ") == 0) out.push_back(e.substr(source.size() + 1));
        return out;
    }
};

const std::vector<std::string> kUnitSources = {
    "PPU_RegRead", "PPU_RegWrite", "PPU_WriteToReadOnlyRegister", "PPU_ReadToWriteOnlyRegister",
    "PPU_AccessToUnimplementedRegister", "transition_status", "lock_status", "pactive_port_status",
    "wakerequest_failed", "receive_wakerequest", "key_registers_value_when_power_state_change"};
const std::vector<std::string> kPolicySources = {"transition_status", "lock_status", "pactive_port_status",
                                                 "wakerequest_failed", "receive_wakerequest",
                                                 "key_registers_value_when_power_state_change"};

// The device side of the unit's P-Channel: answers from a script (0 once it runs out).
struct FakeDevice {
    mfw::PChannel port;
    std::deque<uint32_t> answers;
    uint32_t always = 0;
    std::vector<uint32_t> requests;
    FakeDevice() {
        port.prequest.bindFunction([this](unsigned int pstate) -> uint32_t {
            requests.push_back(pstate);
            if (answers.empty()) return always;
            uint32_t a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    void pactive(uint32_t v) { port.pactive(v); }
};

// One simulation for the whole process: a kernel that has run takes no new channels, so every
// unit of a test program lives in this one context.
inline clocks_test::Context& sharedContext() {
    static vdl::vdl_simcontroller* ctrl = new vdl::vdl_simcontroller();
    static clocks_test::Context* ctx = new clocks_test::Context(ctrl->get_scheduler_mapping());
    return *ctx;
}

// A component built by type name in the shared context, with a parent's "$control" and bus
// masters on its ports.
struct SharedBench {
    std::unique_ptr<mfw::ComponentBase> device;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<int, std::string>> messages;
    std::map<std::string, std::unique_ptr<pv::BusMaster>> masters;
    std::map<std::string, pv::TransactionGenerator*> generators;

    // `instance`: the instance name the factory gets (default "top:dev<n>").
    SharedBench(const std::string& type, const mfw::Params& params, const std::string& instance = "") {
        static int count = 0;
        power::linkModels();
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        if (!f) throw std::runtime_error("no factory for " + type);
        const std::string name = instance.empty() ? "top:dev" + std::to_string(count++) : instance;
        device.reset(f->instantiate(name.c_str(), &sharedContext(), params));
        f->release();
        control.message.bindFunction([this](const std::string& t, int s) { messages.emplace_back(s, t); });
        control.connectTo(device->findPort("$control"));
    }
    ~SharedBench() {
        masters.clear();
        if (started) control.terminate();
    }
    bool started = false;
    void start() {
        started = true;
        control.configure({});
        control.init();
        control.reset(0);
    }
    mfw::Port& port(const std::string& name) { return device->findPort(name); }
    pv::TransactionGenerator& bus(const std::string& name) {
        auto& m = masters[name];
        if (!m) {
            static int n = 0;
            m.reset(new pv::BusMaster("top.cpu" + std::to_string(n++), nullptr));
            m->pvbus_m.connectTo(port(name));
            generators[name] = m->control.createTransactionGenerator();
        }
        return *generators[name];
    }
    template <class T> T& as() {
        T* t = dynamic_cast<T*>(device.get());
        if (!t) throw std::logic_error("device of another type");
        return *t;
    }
    // Simulated time moves on, so the deferred callbacks run.
    void runFor(double seconds) {
        sc_core::sc_start(sc_core::sc_time(seconds, sc_core::SC_SEC));
    }
};

// The messages a bench collected, each as its severity followed by its text without `path`;
// the list is emptied.
inline std::vector<std::string> textsWithout(SharedBench& bench, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& m : bench.messages) {
        std::string t = m.second;
        for (std::size_t p; (p = t.find(path)) != std::string::npos;) t.erase(p, path.size());
        out.push_back(std::to_string(m.first) + t);
    }
    bench.messages.clear();
    return out;
}

struct Unit {
    SharedBench bench;
    FakeDevice device;
    Probe irq, powerdown;
    ValueProbe hwstat;
    Signal_93 wake, resetIn;
    TraceRecorder rec;

    explicit Unit(const mfw::Params& params = {}, bool connectDevice = true, bool subscribe = true)
        : bench("PPUv1", params) {
        if (connectDevice) bench.port("devpactive").connectTo(device.port);
        bench.port("irq").connectTo(irq.port);
        bench.port("powerdown").connectTo(powerdown.port);
        bench.port("ppuhwstat").connectTo(hwstat.port);
        wake.connectTo(bench.port("wakerequest"));
        resetIn.connectTo(bench.port("reset_in"));
        if (subscribe) rec.subscribe(ppu().debugView().componentTrace(), kUnitSources);
        bench.start();
        settle();
    }
    PPUv1NS::PPUv1& ppu() { return bench.as<PPUv1NS::PPUv1>(); }
    // Lets the deferred callbacks run.
    void settle() { bench.runFor(1e-6); }
    void clear() {
        irq.levels.clear();
        powerdown.levels.clear();
        hwstat.seen.clear();
        rec.events.clear();
        device.requests.clear();
    }
    uint32_t read(uint32_t offset, bool* ok = nullptr) {
        uint32_t v = 0xBADBADu;
        bool done = bench.bus("pvbus_s").read32(offset, &v);
        if (ok) *ok = done;
        return v;
    }
    bool write(uint32_t offset, uint32_t v) { return bench.bus("pvbus_s").write32(offset, v); }
    std::vector<S> irqs() { return irq.states(); }
    std::vector<S> powerdowns() { return powerdown.states(); }
    std::vector<std::string> policyEvents() const {
        std::vector<std::string> out;
        for (const auto& e : rec.events)
            if (e.compare(0, 4, "PPU_") != 0) out.push_back(e);
        return out;
    }
};

} // namespace power_test
