// The KU101 UART: register window, FIFOs and trigger levels, interrupts, the character
// step (timed against the baud divisors, or at once on every data-register access), host
// input and output files, shutdown on EOT or a tag, trace sources and checkpoint.
// Type "KU101_Uart", factory by type name; ports "pvbus", "serial_out", "clk_in_ref", "intr".
#pragma once

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/device_protocols.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"
#include "cp/checkpoint.h"
#include "mfw/event_source.h"
#include "serial/dc4_commands.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ku101 {

// Register offsets.
enum : uint32_t {
    UARTDR = 0x000, UARTRSR = 0x004, UARTFR = 0x018, UARTIBRD = 0x024, UARTFBRD = 0x028, UARTLCR_H = 0x02C,
    UARTCR = 0x030, UARTIFLS = 0x034, UARTIMSC = 0x038, UARTRIS = 0x03C, UARTMIS = 0x040, UARTICR = 0x044,
};
// Flag register bits.
enum : uint16_t {
    FR_CTS = 0x01, FR_DSR = 0x02, FR_DCD = 0x04, FR_BUSY = 0x08,
    FR_RXFE = 0x10, FR_TXFF = 0x20, FR_RXFF = 0x40, FR_TXFE = 0x80,
};
// Raw interrupt bits.
enum : uint32_t { INT_CTS = 0x002, INT_RX = 0x010, INT_TX = 0x020, INT_RT = 0x040, INT_OE = 0x400 };

// A ring of D 32-bit slots whose usable capacity is 1 (FIFOs off) or D (on).
class Fifo {
public:
    void allocate(uint32_t depth);
    uint32_t depth() const { return static_cast<uint32_t>(slots_.size()); }
    uint32_t capacity = 1;
    uint32_t count = 0;
    bool full() const { return count >= capacity; }
    bool empty() const { return count == 0; }
    void push(uint32_t v);
    uint32_t front() const { return slots_.empty() ? 0 : slots_[read_]; }
    void pop();
    void clear() { count = read_ = write_ = 0; }
    // Oldest first.
    std::vector<uint32_t> entries() const;

private:
    std::vector<uint32_t> slots_;
    uint32_t read_ = 0;
    uint32_t write_ = 0;
};

} // namespace ku101

namespace Quorvel_Top_NMS {

class Component__KU101_Uart : public gen::ComponentShell, private ku101::Dc4Host {
public:
    class KU101_UartCP;

    Component__KU101_Uart(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__KU101_Uart() override;

    // External ports.
    PVBus_93 pvbus;
    SerialData_93 serial_out;
    ClockSignal_93 clk_in_ref;
    Signal_93 intr;

    // The register block as the bus sees it (reads of DR pop the receive FIFO).
    uint32_t busRead(uint32_t address);
    // Debug view: as busRead, except that UARTDR answers the last value moved.
    uint32_t registerRead(uint32_t address) override;
    void registerWrite(uint32_t address, uint32_t value) override;
    pv::Tx_Result deviceRead(pv::ReadTransaction tx) override;
    pv::Tx_Result deviceWrite(pv::WriteTransaction tx) override;

    // One character time; returns the ticks to the next one (0: stop).
    uint32_t characterStep();
    uint32_t timerSignal();

    void initCode() override;
    void resetCode(int level) override;
    void terminateCode() override;
    void parameterWritten(uint32_t id) override;
    void serialize(const char* name, cp::SerializationInterface* s) override;

    // In-band commands (DC4), run from the character path.
    ku101::Dc4Commands& dc4() { return dc4_; }

    // State for tests and the debug view.
    uint32_t fifoDepth() const { return depth_; }
    const ku101::Fifo& receiveFifo() const { return rx_; }
    const ku101::Fifo& transmitFifo() const { return tx_; }
    uint64_t ticks() const { return ticks_; }
    const std::string& lineBuffer() const { return lineBuffer_; }
    bool interruptLevel() const { return intrLevel_; }
    bool isEnabled() const { return enabled_; }
    uint32_t bitsPerCharacter() const { return word_len_ + stop_bits_ + 1u; }

    mfw::EventSource<uint64_t, uint8_t, bool> characterIn{"ku101_character_in", "A character was received."};
    mfw::EventSource<uint64_t, uint8_t, bool> characterOut{"ku101_character_out",
                                                           "A character was written to the UART to output."};
    mfw::EventSource<uint64_t, const char*> lineBufferedOut{
        "ku101_line_buffered_out",
        "The buffered output of character_out.  The buffer is flushed when any control character is received.  "
        "The control characters do not form part of the buffer.  The buffer's size is limited to 255 characters "
        "and truncation is indicated by an appended '...'  "};

private:
    // The construction step that joins the internal ports to the children's.
    void connectChildPorts(mfw::ComponentBase* busslave, mfw::ComponentBase* divider, mfw::ComponentBase* timer);
    // Internal ports towards the children.
    TimerCallback_93 timerCallback_;
    PVDevice_93 device_;
    ClockRateControl_93 rateControl_;
    ClockSignal_93 baudClock_;
    TimerControl_93 timerControl_;

    void modelInit();
    void modelReset();
    void hostReset();
    void closeFiles();
    void setupTraceSources();

    uint32_t readData();
    void writeData(uint32_t v);
    void writeLineControl(uint32_t v);
    void writeControl(uint32_t v);
    void setFifoEnabled(bool on);
    void flushFifos();
    void setRts(bool on);
    void updateInterrupt();
    void updateBaudClock();
    void timerSet(uint32_t ticks);
    void timerCancel();
    void recordOutputCharacter(uint8_t c, bool overflow);
    uint16_t readInputFile();
    void matchPrompt(uint8_t c);
    void matchShutdownTag(uint8_t c);
    uint8_t signalsGet();
    uint16_t dataReceive();
    void dataTransmit(uint16_t c);
    void signalsSet(uint8_t s);

    // Register state (checkpoint names).
    uint8_t lcr_h_ = 0;
    uint32_t irq_ = 0;
    uint32_t irq_mask_ = 0;
    uint16_t fr_ = 0x91;
    uint16_t ibrd_ = 0;
    uint8_t fbrd_ = 0;
    uint16_t ifls_ = 0x12;
    uint16_t cr_ = 0x300;
    uint16_t rsr_ = 0;
    uint8_t word_len_ = 8;
    uint8_t stop_bits_ = 1;
    uint32_t rx_intlevel_ = 0;
    uint32_t tx_intlevel_ = 0;
    bool fifo_enabled_ = false;
    bool enabled_ = false;
    bool rx_enabled_ = false; // the transmit enable (CR bit 8), under its checkpoint name
    bool tx_enabled_ = false; // the receive enable (CR bit 9), under its checkpoint name
    uint16_t overrun_ = 0;
    uint16_t fifo_overrun_ = 0;
    bool rts_ = true;
    uint32_t last_dr_ = 0;

    bool intrLevel_ = false;
    uint32_t depth_ = 16;
    uint32_t periphId2_ = 0x25;
    bool sbsa_ = false;
    uint32_t triggerLevels_[8] = {};
    ku101::Fifo rx_;
    ku101::Fifo tx_;

    // Parameters the character path reads often.
    uint32_t clockRate_ = 14745600;
    uint32_t baudRate_ = 38400;
    bool untimed_ = true;
    bool unbufferedOutput_ = false;
    bool enableDc4_ = true;
    std::string shutdownTag_;
    std::string escape_;

    // Host side.
    std::FILE* out_ = nullptr;
    std::FILE* in_ = nullptr;
    int inputState_ = 1;
    std::string prompt_;
    std::size_t promptPos_ = 0;
    uint32_t tag_index_ = 0;
    uint64_t ticks_ = 0;
    std::string lineBuffer_;
    bool traceAdded_ = false;
    mfw::ComponentBase* timer_ = nullptr;
    std::unique_ptr<KU101_UartCP> checkpoint_;

    // The in-band commands' host side (ku101_dc4.cpp).
    void dc4InfoMessage(const std::string& text) override;
    void dc4SerialCharacter(uint8_t c) override;
    void dc4RequestStop() override;
    dbgsrv::InstanceRequests* dc4DebugInstance() override;
    ku101::Dc4Commands dc4_{*this};
};

} // namespace Quorvel_Top_NMS
