// The PS/2 family: the KK105 keyboard/mouse interface (host side of one link, a register
// window with one interrupt) and the PS/2 keyboard and mouse (device side: scan codes and
// packets queued and paced by a clock timer). Types "KK105_KMI", "PS2Keyboard", "PS2Mouse".
#pragma once

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/device_protocols.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"

#include <cstdint>
#include <initializer_list>

namespace ps2 {

// Line states passed by "setClockData".
enum LineState : uint32_t {
    ClockInhibit = 0, // clock held low: the device must not send
    HostRequest = 1,  // data held low: the host has a byte for the device
    Idle = 2,         // both lines released: the device may send
};

// KK105 register offsets.
enum : uint32_t { KMICR = 0x000, KMISTAT = 0x004, KMIDATA = 0x008, KMICLKDIV = 0x00C, KMIIR = 0x010 };

// The device half of a PS/2 link, shared by the keyboard and the mouse: a 127-byte queue
// whose codes are never split, line-state handling and the clock-timer pacing (8 ticks per
// byte sent, 64 ticks to fetch a host byte).
class DeviceLink {
public:
    static constexpr uint32_t kQueueSlots = 128;
    static constexpr uint32_t kMaxQueued = 127;
    static constexpr uint32_t kSendTicks = 8;
    static constexpr uint32_t kFetchTicks = 64;

    virtual ~DeviceLink() = default;

    void setClockData(uint32_t state);
    uint32_t timerSignal();
    // Appends a whole code, or drops it when it does not fit.
    void append(const uint8_t* bytes, uint32_t n);
    void append(std::initializer_list<uint8_t> bytes);
    void linkReset();
    void clearQueue() { count_ = writeIndex_ = readIndex_ = 0; }
    uint32_t queued() const { return count_; }

protected:
    // The host byte fetched by the timer callback.
    virtual void hostByte(uint8_t b) = 0;
    // A byte just handed to the interface.
    virtual void sent(uint8_t b) { (void)b; }
    // The link's ends (implemented by the component's ports).
    virtual uint8_t linkGetData() = 0;
    virtual void linkPutData(uint8_t b) = 0;
    virtual void timerSet(uint32_t ticks) = 0;
    virtual void timerCancel() = 0;
    virtual bool timerIsSet() = 0;

private:
    uint8_t queue_[kQueueSlots] = {};
    uint32_t count_ = 0;
    uint32_t writeIndex_ = 0;
    uint32_t readIndex_ = 0;
    bool hostRequest_ = false;
    bool maySend_ = false;
    bool lineKnown_ = false;
    uint32_t nextPeriod_ = 0;
    bool inCallback_ = false;
};

// Make code tables of the three scan-code sets, indexed by key code 0..129.
struct ScanTables {
    static constexpr int kKeys = 130;
    uint8_t set[3][kKeys];        // sets 1, 2 and 3 (0xE0: two-byte code)
    uint8_t extended[2][kKeys];   // second bytes of the E0 codes of sets 1 and 2
};
const ScanTables& scanTables();

} // namespace ps2

namespace Quorvel_Top_NMS {

class Component__KK105_KMI : public gen::ComponentShell {
public:
    Component__KK105_KMI(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    PVBus_93 pvbus;
    Signal_93 intr;
    ClockSignal_93 clock;
    PS2Data_93 ps2device;

    // Bus view (KMIDATA reads take the byte); the debug view reads without side effects.
    uint32_t busRead(uint32_t offset);
    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;
    pv::Tx_Result deviceRead(pv::ReadTransaction tx) override;
    pv::Tx_Result deviceWrite(pv::WriteTransaction tx) override;

    void initCode() override;
    void resetCode(int level) override;

    // Link behaviours called by the device.
    uint8_t getData();
    void putData(uint8_t b);

    bool interruptLevel() const { return intrLevel_; }

private:
    // The construction step that joins the internal ports to the children's.
    void connectChildPorts(mfw::ComponentBase* busslave, mfw::ComponentBase* divider);
    void writeControl(uint8_t v);
    void writeData(uint8_t b);
    void applyDivider();
    void updateInterrupt();
    void lineState(uint32_t state);

    PVDevice_93 device_;
    ClockRateControl_93 rate_;

    uint8_t control_ = 0;
    uint8_t status_ = 0;
    uint8_t rxData_ = 0;
    uint8_t txData_ = 0;
    uint8_t rawIrq_ = 0;
    uint8_t clkDiv_ = 0;
    uint8_t irqEnable_ = 0;
    bool intrLevel_ = false;
};

// The keyboard and mouse: the shell, a clock timer child and the device link.
class PS2DeviceShell : public gen::ComponentShell, public ps2::DeviceLink {
public:
    PS2DeviceShell(const char* type, const char* name, mfw::SimulationContext* context, const mfw::Params& params,
                   const gen::ShellProperties& properties);

    ClockSignal_93 clk_in;
    PS2Data_93 ps2;

protected:
    uint8_t linkGetData() override;
    void linkPutData(uint8_t b) override;
    void timerSet(uint32_t ticks) override;
    void timerCancel() override;
    bool timerIsSet() override;
    // The construction step that joins the clock and the timer ports to the clock timer child.
    void connectChildPorts(mfw::ComponentBase* timer);

    TimerCallback_93 timerCallback_;
    TimerControl_93 timerControl_;
};

class Component__PS2Keyboard : public PS2DeviceShell {
public:
    Component__PS2Keyboard(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    KeyboardStatus_93 keyboard;

    void keyDown(uint32_t key);
    void keyUp(uint32_t key);

    void initCode() override;
    void resetCode(int level) override;

    uint8_t scanCodeSet() const { return set_; }

protected:
    void hostByte(uint8_t b) override;
    void sent(uint8_t b) override { lastSent_ = b; }

private:
    void keyCode(uint32_t key, bool release);
    void settle();

    uint8_t set_ = 2;
    bool argPending_ = false;
    uint8_t command_ = 0;
    uint8_t lastSent_ = 0;
};

class Component__PS2Mouse : public PS2DeviceShell {
public:
    Component__PS2Mouse(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    MouseStatus_93 mouse;

    void mouseMove(int dx, int dy);
    void mouseButton(uint8_t button, bool pressed);

    void initCode() override;
    void resetCode(int level) override;

    // Bit 6 of the status byte: set in remote mode (stream mode off), as on the real device.
    uint8_t statusByte() const;
    bool reporting() const { return reporting_; }

protected:
    void hostByte(uint8_t b) override;

private:
    bool reporting_ = false;
    bool streamMode_ = false;
    bool scaling21_ = false;
    uint8_t resolution_ = 0;
    uint8_t sampleRate_ = 0;
    uint8_t buttons_ = 0;
    bool argPending_ = false;
    uint8_t command_ = 0;
};

} // namespace Quorvel_Top_NMS
