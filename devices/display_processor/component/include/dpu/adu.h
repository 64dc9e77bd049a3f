// The OLZC DMA unit: on each accepted configuration-valid event its frame thread reads one
// uncompressed frame through the DMA subsystem, the encoder subsystem compresses it into the
// OLZC layout and writes it back through the unit's bus master. The unit aggregates both
// subsystems' interrupts onto irq1_adu_out; the trusted block chooses the NSAIDs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dplib/formats.h"
#include "dplib/olzc_frame.h"
#include "dpu/blocks.h"
#include "dpu/lpu.h"
#include "mfw/standard_ports.h"
#include "mfw/v1_scheduler.h"

namespace DPU_V1 {

class ADU;

// adu_prot_nsaid, adu_nprot_nsaid, adu_rd_s1_sid, adu_wr_s1_sid, adu_prot_s2_sid, adu_nprot_s2_sid.
using AduParameters = std::array<uint32_t, 6>;

// The bytes the DMA subsystem hands the encoder for one frame.
struct AduInput {
    const uint8_t* data;
    std::size_t size;
};

class ADU_Trusted : public TableBlock {
public:
    ADU_Trusted(GlobalSharedBlock& shared, const std::string& aduName, const AduParameters& params);
    uint32_t getNSAID(bool protectedMode) const;

private:
    IRegister& nsaidControl_;
};

class ADU_DS : public TableBlock {
public:
    ADU_DS(GlobalSharedBlock& shared, ADU& adu, uint64_t base, const AduParameters& params);
    void registerTraces(mfw::ComponentTrace& trace) override;
    void latchConfig() override;

    // The frame's DMA stage: reads the planes and makes the encoder's input.
    pv::Tx_Result fetch();
    AduInput getLayer();
    bool active() const { return r(0xB0).value() & 0x80000000u; }
    void setActive(bool on);
    void stop();
    void setStreamIds(uint32_t nsaid, uint32_t s2Stream);
    // A CVAL accepted: CONFIG_VALID cleared, raw bit 8 raised.
    void acceptConfig();
    // The host could not hold the latched planes and pixel frame: nothing is read or written.
    bool unallocated() const { return unallocated_; }
    BusContext& bus() { return bus_; }
    uint32_t planeCount() const { return planeCount_; }
    // The write handlers of DS_CONFIG_VALID and DS_IRQ_CLEAR.
    void configValidWrite(unsigned int v, const pv::TransactionAttributes& a, IRegister* self);
    void irqClearWrite(unsigned int v, const pv::TransactionAttributes& a, IRegister* self);

    // The trace sources' classes.
    class traceUnsupportedInputFormat_t : public TableTrace<void(dplib::pixfmt_t)> {
    public:
        traceUnsupportedInputFormat_t();
    };
    class traceDisabledDMAReadRequest_t : public TableTrace<void()> {
    public:
        traceDisabledDMAReadRequest_t();
    };
    using FormatTrace = TableTrace<void(uint32_t)>;
    using NoFieldTrace = TableTrace<void()>;
    FormatTrace& unsupportedTrace() { return unsupported_; }
    NoFieldTrace& disabledTrace() { return disabled_; }

private:
    struct Plane {
        uint64_t address = 0;
        uint32_t stride = 0, lineBytes = 0, lines = 0;
        std::vector<uint8_t> bytes;
    };
    IRegister& r(uint32_t offset) const { return *findRegister(base() + offset); }
    void updateInterrupt();
    uint32_t setupPlanes();
    void unpack();
    void convert();
    void fillGold();

    ADU& adu_;
    BusContext bus_;
    bool enabled_ = false, stopPending_ = false, unallocated_ = false;
    uint32_t width_ = 0, height_ = 0, format_ = 0, planeCount_ = 0;
    std::array<Plane, 3> planes_;
    DPU_V1::PixelUnpackFn unpacker_ = nullptr;
    ImageBuffer frame_;
    std::vector<uint8_t> out_;
    traceUnsupportedInputFormat_t unsupported_;
    traceDisabledDMAReadRequest_t disabled_;
};

class ADU_AES : public TableBlock {
public:
    ADU_AES(GlobalSharedBlock& shared, ADU& adu, uint64_t base, const AduParameters& params);
    void latchConfig() override;

    // The frame's encoder stage over the DMA subsystem's buffer; `skip` writes nothing and
    // reports the write error (the input was refused upstream).
    void encodeAndWrite(const AduInput& input, bool skip);
    bool active() const { return r(0x118).value() & 1u; }
    void setActive(bool on);
    void stop();
    void setStreamIds(uint32_t nsaid, uint32_t s2Stream);
    BusContext& bus() { return bus_; }
    // The encoder format the latch chose (-1 for none) and the bytes of the last frame written.
    int32_t format() const { return format_; }
    uint64_t lastFrameBytes() const { return lastBytes_; }
    // The bytes of the DMA subsystem's buffer the last frame was handed.
    uint64_t lastInputBytes() const { return lastInputBytes_; }
    // The write handlers of AES_COMMAND and AES_IRQ_CLEAR.
    void commandWrite(unsigned int v, const pv::TransactionAttributes& a, IRegister* self);
    void irqClearWrite(unsigned int v, const pv::TransactionAttributes& a, IRegister* self);

private:
    IRegister& r(uint32_t offset) const { return *findRegister(base() + offset); }
    void updateInterrupt();
    void executeCommand();
    void raise(uint32_t bits);

    ADU& adu_;
    BusContext bus_;
    uint32_t width_ = 0, height_ = 0;
    int32_t format_ = -1;
    bool layoutValid_ = false;
    uint64_t address_ = 0, lastBytes_ = 0, lastInputBytes_ = 0;
    olzc_frame_info frame_{};
    std::vector<uint8_t> encoded_;
    bool stopPending_ = false, commandPending_ = false;
};

class ADU : public TableBlock {
public:
    ADU(GlobalSharedBlock& shared, const AduParameters& params, mfw::Signal* irq);
    ~ADU() override;

    void registerTraces(mfw::ComponentTrace& trace) override;
    void setPort(DisplayBusMaster_t* master);
    // Frames run on "OLZC_DMA_Thread" from now on; without a scheduler a CVAL runs its frame at once.
    void attachScheduler(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler);
    bool threaded() const { return thread_ != nullptr; }
    static constexpr const char* kThreadName = "OLZC_DMA_Thread";
    // The name its thread and signal carry before their own: the unit's component name.
    const std::string& threadUnit() const { return name(); }
    const mfw::v1_scheduler::SchedulerThread* schedulerThread() const;
    // The signals the thread waits on, as the scheduler names them.
    std::vector<std::string> threadSignalNames() const;
    // After the framework restored every register.
    void reset();

    // The write handler of ADU_CONTROL.
    void controlWrite(unsigned int v, const pv::TransactionAttributes& a, IRegister* self);
    void onConfigValid();
    void setDSInterrupt(bool pending) { setStatusBit(0, pending); }
    void setAESInterrupt(bool pending) { setStatusBit(1, pending); }
    void completeStop();
    void updateStreamIds();
    void processFrame();

    ADU_DS& ds() { return *ds_; }
    ADU_AES& aes() { return *aes_; }
    ADU_Trusted& trusted() { return *trusted_; }
    bool active() const { return r(0xB0).value() & 0x80000000u; }
    bool stopPending() const { return stopPending_; }
    bool irqLevel() const { return line_.level(); }
    uint32_t framesRun() const { return frames_; }

    // The trace sources' classes.
    class traceCVALWhileActive_t : public TableTrace<void()> {
    public:
        traceCVALWhileActive_t();
    };
    using NoFieldTrace = TableTrace<void()>;
    NoFieldTrace& cvalWhileActiveTrace() { return cvalWhileActive_; }

private:
    class Thread;
    IRegister& r(uint32_t offset) const { return *findRegister(base() + offset); }
    void setStatusBit(uint32_t bit, bool on);
    void requestStop();

    ADU_DS* ds_;
    ADU_AES* aes_;
    ADU_Trusted* trusted_;
    AduParameters params_;
    InterruptLine line_;
    bool stopPending_ = false;
    uint32_t frames_ = 0;
    std::unique_ptr<Thread> thread_;
    traceCVALWhileActive_t cvalWhileActive_;
};

} // namespace DPU_V1
