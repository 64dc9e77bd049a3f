// The system counter of the generic-timer architecture ("MemoryMappedCounterModule"): a
// 64-bit count with a control frame and a read-only frame on the bus, and a counter port
// (`cntvalueb`) through which generic timers read the count and ask to be told when it
// reaches a compare value.
//
// The count is never ticked: while enabled it is the count at enable (or at the last rebase)
// plus the ticks elapsed since, scaled by CNTSCR when scaling is on. Elapsed ticks come from
// the running main timer: a clock timer at the rate of `clk_in`, or with `use_real_time` a
// wall-clock timer at CNTFID0 (or `non_arch_fixed_frequency`). The compare timers only wake
// the counter; every expiry re-reads the count, so an early or stale wake-up never delivers a
// callback before its value.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cp/serialization.h"
#include "gen/bus_protocols.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"
#include "mfw/clock_timer.h"
#include "mfw/component.h"
#include "mfw/event_source.h"
#include "mfw/huve_interface.h"
#include "mfw/parameters.h"
#include "pv/transaction.h"

namespace pv { class BusSlave; }
namespace cp { class BaseCheckpoint; }
class RealtimeClockTimer;

struct MemoryMappedCounterConfig {
    bool non_arch_start_at_default = false;
    uint32_t base_frequency = 100000000;
    bool use_real_time = false;
    uint32_t non_arch_fixed_frequency = 0;
    uint32_t cntcidr0123_C = 0;
    uint32_t cntpidr0123_C = 0;
    uint32_t cntpidr4567_C = 0;
    uint32_t cntcidr0123_R = 0;
    uint32_t cntpidr0123_R = 0;
    uint32_t cntpidr4567_R = 0;
    bool readonly_is_WI = false;
    uint32_t diagnostics = 0; // 0..4
    bool has_counter_scaling = false;

    // Read from an instantiation parameter map (absent entries keep their defaults).
    static MemoryMappedCounterConfig fromParams(const mfw::Params& params);
};

class MemoryMappedCounterModule;

class MemoryMappedCounterModuleHUVE : public qzs::HUVEInterface {
public:
    MemoryMappedCounterModuleHUVE(MemoryMappedCounterModule* module, mfw::SimulationContext* context);
};

class MemoryMappedCounterModule : public mfw::Component, public cp::Serializable {
public:
    static constexpr uint32_t kScaleOne = 0x01000000; // 1.0 in unsigned 8.24

    MemoryMappedCounterModule(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~MemoryMappedCounterModule() override;

    // The warning source: built unnamed, it takes its name, description and REASON field
    // when its fields are registered.
    class traceUnknown_t : public mfw::EventSource<const char*> {
    public:
        traceUnknown_t() = default;
        void registerFields();
    };

    // The two frames (offset within the 4 KiB frame).
    class ControlInterface {
    public:
        explicit ControlInterface(MemoryMappedCounterModule* module);
        Quorvel_Top_NMS::PVDevice_93 device;

    private:
        MemoryMappedCounterModule* module_;
    };
    class ReadInterface {
    public:
        explicit ReadInterface(MemoryMappedCounterModule* module);
        Quorvel_Top_NMS::PVDevice_93 device;

    private:
        MemoryMappedCounterModule* module_;
    };

    pv::Tx_Result controlRead(pv::ReadTransaction& tx);
    pv::Tx_Result controlWrite(const pv::WriteTransaction& tx);
    pv::Tx_Result readFrameRead(pv::ReadTransaction& tx);
    pv::Tx_Result readFrameWrite(const pv::WriteTransaction& tx);

    // Counter-port behaviours.
    uint64_t getCounterValue();
    void requestSignalUpdate(uint64_t at);
    void requestEventUpdate(uint64_t at);

    // Life cycle.
    void onInit();
    void onReset(int level);
    void onTerminate();
    void onCounterReset(mfw::Signal::State state);

    // Checkpoint content of the stream "root" (written at the serializer's current level; the
    // name is not used); one routine saves and restores.
    void serialize(const char* name, cp::SerializationInterface* s) override;

    // State, for the debugger and tests.
    const MemoryMappedCounterConfig& config() const { return config_; }
    uint32_t cntcr() const { return CNTCR; }
    uint32_t cntsr() const { return CNTSR; }
    uint32_t cntfid0() const { return CNTFID0; }
    uint32_t cntscr() const { return CNTSCR; }
    uint32_t scale() const { return scale_; }
    bool enabled() const { return enabled_; }
    uint64_t savedCountValue() const { return savedcountvalue; }
    std::vector<uint64_t> pendingSignalValues() const { return {signalcbpoints.begin(), signalcbpoints.end()}; }
    std::vector<uint64_t> pendingEventValues() const { return {eventcbpoints.begin(), eventcbpoints.end()}; }
    // Reasons of the architecturally UNKNOWN behaviour warnings fired so far.
    const std::vector<std::string>& warnings() const { return warnings_; }
    traceUnknown_t& traceUnknown() { return traceUnknown_; }

    Quorvel_Top_NMS::ClockSignal_93& clkIn() { return clk_in; }
    Quorvel_Top_NMS::CounterInterface_93& counterPort() { return cntvalueb; }

private:
    // One compare queue: pending values (smallest first, repeats kept), its wake-up timer and
    // callback.
    struct CompareQueue {
        CompareQueue(std::multiset<uint64_t>& heap, bool event) : points(heap), isEvent(event) {}
        std::multiset<uint64_t>& points;
        Quorvel_Top_NMS::TimerControl64_93 control;
        Quorvel_Top_NMS::TimerCallback64_93 callback;
        bool inHandler = false;
        const bool isEvent;
    };

    bool running() const;
    uint64_t elapsedTicks();
    uint64_t scaled(uint64_t ticks) const;
    uint64_t rawCount();
    uint64_t visibleCount();
    bool scalingActive() const;
    uint64_t realtimeFrequency() const;
    void restartElapsed();
    void rebase();
    void controlWriteCntcr(uint32_t value);
    void frequencyWrite(uint32_t value);
    void enable();
    void disable();
    void compareRequest(CompareQueue& q, uint64_t at);
    void notify(CompareQueue& q);
    void reschedule(CompareQueue& q);
    uint64_t ticksUntil(uint64_t target, uint64_t count) const;
    uint64_t compareExpired(CompareQueue& q);
    uint64_t wrapExpired();
    void warn(const char* reason);
    uint32_t controlRegister(uint64_t offset);
    uint32_t idRegister(uint64_t offset, uint32_t cidr, uint32_t pidr0123, uint32_t pidr4567) const;
    void dropCheckpoint();
    void serializeQueue(const char* name, cp::SerializationInterface* s, std::multiset<uint64_t>& points);

    // Freezes the count for the duration of one call so every read inside it agrees.
    class FreezeScope {
    public:
        explicit FreezeScope(MemoryMappedCounterModule* m);
        ~FreezeScope();

    private:
        MemoryMappedCounterModule* m_;
        bool wasFrozen_;
        uint64_t previous_;
    };

    MemoryMappedCounterConfig config_;
    traceUnknown_t traceUnknown_;
    std::unique_ptr<MemoryMappedCounterModuleHUVE> huve_;
    std::unique_ptr<cp::BaseCheckpoint> checkpoint_; // from init to terminate
    std::vector<std::string> warnings_;

    uint32_t CNTCR = 0;
    uint32_t CNTSR = 0;
    uint32_t CNTFID0 = 0;
    uint32_t CNTSCR = 0;
    uint32_t CNTID = 0;
    uint32_t scale_ = kScaleOne;
    bool enabled_ = false;
    uint64_t savedcountvalue = 0;
    uint64_t lowwatermark = 0;
    uint64_t countBase_ = 0;   // count at the start of the running interval
    uint64_t startRemaining_ = 0; // real time: the main timer's remaining ticks at that start
    bool frozen_ = false;
    uint64_t frozenCount_ = 0;

    // Ports.
    Quorvel_Top_NMS::PVBus_93 pvbus_control_s;
    Quorvel_Top_NMS::PVBus_93 pvbus_read_s;
    Quorvel_Top_NMS::ClockSignal_93 clk_in;
    Quorvel_Top_NMS::CounterInterface_93 cntvalueb;
    Quorvel_Top_NMS::Signal_93 counter_reset;
    ControlInterface controlInterface_;
    ReadInterface readInterface_;
    // The rates of the wall-clock trio: main, signal, event.
    mfw::ValuePort64 setFrequency_[3];
    Quorvel_Top_NMS::TimerControl64_93 mainControl_;
    Quorvel_Top_NMS::TimerCallback64_93 mainCallback_;
    // Pending compare values, smallest first.
    std::multiset<uint64_t> signalcbpoints;
    std::multiset<uint64_t> eventcbpoints;
    CompareQueue signal_{signalcbpoints, false};
    CompareQueue event_{eventcbpoints, true};

    // Children (owned by the component tree).
    pv::BusSlave* controlSlave_ = nullptr;
    pv::BusSlave* readSlave_ = nullptr;
    mfw::ClockTimer64* timer = nullptr;
    mfw::ClockTimer64* signalTimer = nullptr;
    mfw::ClockTimer64* eventTimer = nullptr;
    RealtimeClockTimer* timer_realtime = nullptr;
    RealtimeClockTimer* signalTimer_realtime = nullptr;
    RealtimeClockTimer* eventTimer_realtime = nullptr;
};

// The factory: sends the usage record (in-process only) and builds the component.
mfw::ComponentFactory* new_MemoryMappedCounterModuleComponentFactory();
