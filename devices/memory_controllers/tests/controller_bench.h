// A small controller on the base, on a bench: a scheduler that records its thread signals, a
// real bus master on the register block and on the data path, a RAM behind the data path, and
// a recorder subscribed to the nine access sources through the debug object.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "memory_controllers/tmk_base.h"
#include "mfw/component_trace.h"
#include "mfw/control_protocol.h"
#include "mfw/huve_base.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "rzo/trace_interface.h"
#include "vp_testing/model_context.h"
#include "vp_testing/trace_listener.h"

namespace mctest {

using namespace TMKBaseNS;

class Scheduler : public mfw::v1_scheduler::SchedulerInterfaceForComponents {
public:
    struct Signal : mfw::v1_scheduler::ThreadSignal {
        explicit Signal(const char* n) : name(n ? n : "(anonymous thread signal)") {}
        const char* getName() override { return name.c_str(); }
        void notify() override { ++notifies; }
        std::string name;
        int notifies = 0;
    };
    // As the real scheduler's, a signal belongs to its creator, which deletes it.
    mfw::v1_scheduler::ThreadSignal* createThreadSignal(const char* name) override {
        signals.push_back(new Signal(name));
        return signals.back();
    }
    struct Thread : mfw::v1_scheduler::SchedulerThread {
        const char* getName() override { return "bench.thread"; }
        void setFrequency(mfw::v1_scheduler::FrequencySource*) override {}
        void start() override {}
        mfw::v1_scheduler::SchedulerRunnable* getRunnable() override { return nullptr; }
    };
    // Accesses run on a scheduler thread only while `onThread` is set.
    mfw::v1_scheduler::SchedulerThread* getCurrentThread() override { return onThread ? &thread : nullptr; }
    // A wait runs `whileAsleep` (what other threads do meanwhile), then returns.
    void wait(mfw::v1_scheduler::ThreadSignal* s) override {
        waited.push_back(s);
        if (whileAsleep) whileAsleep();
    }
    using SchedulerInterfaceForComponents::wait;
    std::vector<Signal*> signals;
    std::vector<mfw::v1_scheduler::ThreadSignal*> waited;
    bool onThread = true;
    std::function<void()> whileAsleep;
    Thread thread;
};

const std::string kLongName(80, 'L'); // longer than the 64-byte name field

// Registers of every access kind and restriction the base consults.
inline std::vector<RegisterRow> testTable() {
    return {
        {"STATUS", 0x000, 0xFFFFFFFF, 0x1377, Access::ReadOnly, RegisterKind::Field},
        {"CMD", 0x004, 0, 0x7, Access::WriteOnly, RegisterKind::Field},
        {"CTRL", 0x008, 0, 0x33333333, Access::ReadWrite, RegisterKind::Masked},
        {"WRITE_LOCKED", 0x00C, 0x5, 0xFFFFFFFF, Access::ReadWrite, RegisterKind::Masked, 0xFFFFFFFF, 0x0},
        {"READ_LOCKED", 0x010, 0x6, 0xFFFFFFFF, Access::ReadWrite, RegisterKind::Masked, 0x0, 0xFFFFFFFF},
        {"LOW_POWER_CONTROL", 0x020, 0x1, 0xF, Access::ReadWrite, RegisterKind::Masked, 0xFFFFFFFF, 0xFFFFFFFF, true},
        {"SHADOW", 0x008, 0x77, 0xFFFFFFFF, Access::ReadWrite, RegisterKind::Masked}, // 0x008 keeps CTRL
        {kLongName.c_str(), 0x030, 0xABCD, 0xFFFFFFFF, Access::ReadWrite, RegisterKind::Masked},
    };
}

// The controller the tests drive: pages below `limit` pass, the rest abort.
class TestController : public TMKBase {
public:
    TestController(const char* name, mfw::SimulationContext* context, const mfw::Params& params = {})
        : TMKBase("TMK330", name, context, params, properties(), testTable()) {
        registerRegisters();
    }
    void registerRegisters() override { registerRows(testTable()); }
    void addRegisterPair(TMK330::RegisterPairBase& pair, uint64_t offset) override {
        TMKBase::addRegisterPair(pair, offset);
        pairs.push_back(&pair);
    }
    static gen::ShellProperties properties() {
        gen::ShellProperties p;
        p.componentName = "TMK330";
        return p;
    }
    bool checkPermission(const pv::TransactionAttributes*, uint64_t page, bool isRead, pv::RemapRequest& request,
                         bool& abortOut) override {
        request.addCondition(&remapDecisionGroup());
        asked.push_back({page, isRead});
        if (page < limit) return true;
        abortOut = true;
        return false;
    }
    bool isReady() override { return true; }
    void updateInterruptOutputs() override {}
    void onReset() override {
        std::vector<uint32_t> values;
        for (const auto& e : registerMap()) values.push_back(e.second->get());
        resets.push_back(values);
    }
    struct Ask {
        uint64_t page;
        bool read;
    };
    std::vector<Ask> asked;
    std::vector<TMK330::RegisterPairBase*> pairs; // in table order
    std::vector<std::vector<uint32_t>> resets; // register values as each reset ended
    uint64_t limit = 0x10000;
};

// Every record of the subscribed sources as "source f1,f2,..." (numbers in hex, texts as sent).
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
    void unsubscribe() {
        for (auto& s : subs)
            if (s->ec) s->ec->UnregisterCallback(&onEvent, s.get());
        subs.clear();
    }
    ~TraceRecorder() { unsubscribe(); }
    std::vector<std::string> take() {
        std::vector<std::string> e;
        e.swap(events);
        return e;
    }
};

const std::vector<std::string> kSources = {
    "TMK_RegRead",          "TMK_RegWrite",          "TMK_RestrictedAccessToRegister",
    "TMK_CheckPermissions", "TMK_BlockingTransactions", "TMK_WriteToReadOnlyRegister",
    "TMK_ReadToWriteOnlyRegister", "TMK_AccessToUnimplementedRegister", "TMK_AccessInResetState"};

template <class Controller> struct BenchOf {
    // `name` as a parent hands it to its child: its own full name, ":" and the child's name.
    explicit BenchOf(const mfw::Params& params = {}, const std::vector<std::string>& sources = kSources,
                     const char* name = "mem:tmk0")
        : context(&scheduler), tmk(new Controller(name, &context, params)) {
        control.message.bindFunction([this](const std::string& t, int) { messages.push_back(t); });
        control.connectTo(tmk->findPort("$control"));
        control.configure({});
        control.init();
        control.reset(0);
        apbMaster.pvbus_m.connectTo(tmk->findPort("apb_pvbus_s"));
        apb = apbMaster.control.createTransactionGenerator();
        dataMaster.pvbus_m.connectTo(tmk->findPort("filter_pvbus_s"));
        data = dataMaster.control.createTransactionGenerator();
        tmk->findPort("filter_pvbus_m").connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        resetDriver.connectTo(tmk->findPort("reset_signal"));
        recorder.subscribe(tmk->debugObject()->componentTrace(), sources);
    }
    ~BenchOf() {
        recorder.unsubscribe();
        tmk.reset();
    }
    Scheduler scheduler;
    vp_testing::ModelContext context;
    std::unique_ptr<Controller> tmk;
    mfw::MFWControlProtocol control;
    pv::BusMaster apbMaster{"bench.apb", nullptr};
    pv::BusMaster dataMaster{"bench.cpu", nullptr};
    pv::TransactionGenerator* apb = nullptr;
    pv::TransactionGenerator* data = nullptr;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench.ram", nullptr, uint64_t(1) << 32, 3)};
    Quorvel_Top_NMS::Signal_93 resetDriver;
    TraceRecorder recorder;
    std::vector<std::string> messages; // what the controller reports through "$control"
};

using Bench = BenchOf<TestController>;

} // namespace mctest
