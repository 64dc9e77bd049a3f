// KH137_TRLCD: the board's LCD controller on the component shell. Software describes a frame
// buffer and its timing in a 4 KiB register block; while enabled, a clock timer ticks once per
// frame, the frame is streamed from memory through the bus master, converted to the window's
// 32-bit pixels and handed to the visualisation through `display`, and the frame interrupt rises.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/device_protocols.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"

namespace pv {
class StreamingTransactionGenerator;
}

namespace trlcd {

// Keeps the controller's factory registration in a program that links this library normally.
void linkModels();

// How one source channel becomes a byte of the window's pixel: the select register's default
// byte, size in bits and offset of its lowest bit.
struct Channel {
    uint32_t fallback = 0, size = 0, offset = 0;
    static Channel fromSelect(uint32_t select) { return {(select >> 16) & 0xFF, (select >> 8) & 0xF, select & 0x1F}; }
    // The channel's byte of source pixel `s`: its bits at the top, their top bits repeated below.
    uint32_t byteOf(uint32_t s) const {
        if (size == 0) return fallback;
        const uint32_t v = (s >> offset) & ((1u << size) - 1) & 0xFF;
        const uint32_t g = v << ((8 - size) & 31);
        return (g | ((g & ((0xFFu << size) & 0xFF)) >> size)) & 0xFF;
    }
};

// Converts lines of packed source pixels into 32-bit window pixels. 8-bit sources go through one
// table by value, 16-bit ones through the channels' shifts and masks (eight pixels a step where
// SSE2 is there), wider ones through a table per channel; tables are rebuilt only when the pixel
// size, a channel or a shift changes.
class LineConverter {
public:
    void configure(uint32_t bytesPerPixel, const std::array<Channel, 3>& rgb, const std::array<int, 3>& shifts);
    void convert(const uint8_t* source, uint32_t* destination, uint32_t pixels) const;
    uint32_t pixelOf(uint32_t source) const;

private:
    uint32_t bpp_ = 0;
    std::array<Channel, 3> rgb_{};
    std::array<int, 3> shifts_{{-1, -1, -1}};
    // One channel as arithmetic: ((s >> offset) & mask) << up, its top bits (keep) repeated
    // `repeat` places lower, shifted to its place; a size-0 channel is the constant.
    struct Op {
        uint32_t offset = 0, mask = 0, up = 0, keep = 0, repeat = 0, place = 0, constant = 0, fallback = 0;
    };
    std::vector<uint32_t> whole_;                   // by source value, for 1 byte a pixel
    std::array<std::array<uint32_t, 256>, 3> part_{}; // by channel value (3 and 4 bytes)
    std::array<uint32_t, 3> mask_{};
    std::array<Op, 3> ops_{};
};

} // namespace trlcd

namespace Quorvel_Top_NMS {

class Component__KH137_TRLCD : public gen::ComponentShell {
public:
    Component__KH137_TRLCD(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__KH137_TRLCD() override;

    uint32_t registerRead(uint32_t address) override;
    void registerWrite(uint32_t address, uint32_t value) override;
    // Only aligned 32-bit accesses reach the registers.
    pv::Tx_Result deviceRead(pv::ReadTransaction tx) override;
    pv::Tx_Result deviceWrite(pv::WriteTransaction tx) override;

    void initCode() override;
    void resetCode(int level) override;
    void terminateCode() override;

    // The frame tick: ticks of `clk_in` until the next one, 0 to stop.
    uint32_t frameTick();
    bool enabled() const { return enabled_; }
    // The period the next tick is scheduled with.
    uint32_t framePeriod();

    ClockSignal_93 clk_in;
    PVBus_93 pvbus;
    LCD_93 display;
    Signal_93 intr;
    PVBus_93 pvbus_m;

private:
    enum Pending : uint32_t {
        kStatus = 1u << 0, kMask = 1u << 1, kOther = 1u << 2, kBase = 1u << 3, kCommand = 1u << 4,
        kFormat = 1u << 5, kRed = 1u << 6, kGreen = 1u << 7, kBlue = 1u << 8
    };
    int diagnostics() const;
    void resetModel();
    void applyPending();
    void command(uint32_t value);
    void deliverFrame();
    void endOfFrame(bool locked);
    void raiseFrameInterrupt();
    void updateInterrupt();
    // True when a line of `bytes` was streamed; `line` then points at it.
    bool fetchLine(uint32_t bytes, const uint8_t** line);

    PVDevice_93 device_;
    TimerCallback_93 timer_in_;
    TimerControl_93 timer_control_;
    PVTransactionMaster_93 master_control_;
    pv::StreamingTransactionGenerator* stream_ = nullptr;

    // Registers (line count and the two data registers hold the written value + 1).
    uint32_t rawStatus_ = 0, mask_ = 0, output_ = 0, base_ = 0, lineLength_ = 0, lineCount_ = 1, pitch_ = 0;
    uint32_t busOptions_ = 0x408, polarities_ = 7, command_ = 0, pixelFormat_ = 0;
    uint32_t vSync_ = 0, vBack_ = 0, vData_ = 0, vFront_ = 0, hSync_ = 0, hBack_ = 0, hData_ = 0, hFront_ = 0;
    std::array<uint32_t, 3> select_{};
    // Derived at the frame after a change.
    uint32_t bytesPerPixel_ = 1;
    std::array<trlcd::Channel, 3> channels_{};
    trlcd::LineConverter converter_;

    uint32_t pending_ = 0;
    bool enabled_ = false;
    bool frameChanged_ = false;
    bool forceUpdate_ = false;
    bool rangeStale_ = true;
    bool rasterWarned_ = false;
    std::vector<uint8_t> lineBuffer_;
};

} // namespace Quorvel_Top_NMS
