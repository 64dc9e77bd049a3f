/*
 * Models a UART with a receive and a transmit FIFO, driven by bus accesses on one side and a
 * character timer on the other. Register writes configure the divider and timer; each timer
 * callback runs characterStep, which can move one character in each direction between the FIFOs
 * and the serial port or host files. Both sides share the flag register fr_ and the interrupt bits
 * irq_, and updateInterrupt turns the latter into the output line. Init picks the revision and
 * FIFO depth, and reset then relies on both to set registers and reopen the files. A checkpoint
 * saves and restores this state through serialize.
 */
#include "serial/ku101_uart.h"

#include "gen/component_factory.h"
#include "mfw/component_trace.h"
#include "mfw/huve_base.h"

#include <cstring>

namespace ku101 {

// A depth of 0 becomes 1, which keeps the modulo in push and pop from dividing by zero. Existing
// entries are dropped.
void Fifo::allocate(uint32_t depth) {
    slots_.assign(depth ? depth : 1, 0u);
    // capacity is the working limit and may later be lowered to 1 while the slots keep their full
    // size, so switching FIFO mode needs no allocation.
    capacity = depth ? depth : 1;
    clear();
}

// Bounded by the number of slots, not by capacity; the character paths test full() before they
// push. A push beyond the slots is dropped silently.
void Fifo::push(uint32_t v) {
    if (slots_.empty() || count >= slots_.size()) return;
    slots_[write_] = v;
    // Wraps around: with 16 slots, index 15 is followed by 0.
    write_ = (write_ + 1) % static_cast<uint32_t>(slots_.size());
    ++count;
}

void Fifo::pop() {
    if (count == 0) return;
    read_ = (read_ + 1) % static_cast<uint32_t>(slots_.size());
    --count;
}

// Copies the entries oldest first without removing them. With 16 slots, read_ = 14 and count = 4,
// the slots visited are 14, 15, 0 and 1.
std::vector<uint32_t> Fifo::entries() const {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < count; ++i) v.push_back(slots_[(read_ + i) % slots_.size()]);
    return v;
}

} // namespace ku101

namespace Quorvel_Top_NMS {

using namespace ku101;

// The checkpoint the engine reaches through "CheckpointInterface0": the stream "root".
class Component__KU101_Uart::KU101_UartCP : public cp::BaseCheckpoint {
public:
    KU101_UartCP(Component__KU101_Uart* uart, vrtapi::CAInterface* owner) : cp::BaseCheckpoint(owner), uart_(uart) {}
    // The stream argument is not used; the stream is fetched by name from the base class.
    void serialize(cp::StreamInterface*, int32_t) override { uart_->serialize(nullptr, restoreFromStream("root")); }

private:
    // Not owned. The UART holds this object in checkpoint_ and so outlives it.
    Component__KU101_Uart* uart_;
};

namespace {

gen::ShellProperties uartProperties() {
    gen::ShellProperties p;
    p.componentName = "KU101_Uart";
    p.componentType = "SystemIP";
    p.description = "QEV Quintor UART(KU101)";
    p.version = "0.11.34";
    return p;
}

std::vector<gen::ShellRegister> uartRegisters() {
    return {
        {"UARTDR", 0x000, 32, "Data read or written", 0},
        {"UARTRSR", 0x004, 32, "Receive status(RO)/Error clear(WO)", 0},
        {"UARTFR", 0x018, 32, "Flag(RO)", 0},
        {"UARTIBRD", 0x024, 32, "Integer baud rate divisor", 0},
        {"UARTFBRD", 0x028, 32, "Fractional baud rate divisor", 0},
        {"UARTLCR_H", 0x02C, 32, "Line control, high byte", 0},
        {"UARTCR", 0x030, 32, "Control", 0},
        {"UARTIFLS", 0x034, 32, "Interrupt FIFO level select", 0},
        {"UARTIMSC", 0x038, 32, "Interrupt mask set/clear", 0},
        {"UARTRIS", 0x03C, 32, "Raw interrupt status(RO)", 0},
        {"UARTMIS", 0x040, 32, "Masked interrupt status(RO)", 0},
        {"UARTICR", 0x044, 32, "Interrupt clear(WO)", 0},
        {"UARTPeriphID[0]", 0xFE0, 8, "Peripheral Identification Registers", 0},
        {"UARTPeriphID[1]", 0xFE4, 8, "Peripheral Identification Registers", 0},
        {"UARTPeriphID[2]", 0xFE8, 8, "Peripheral Identification Registers", 0},
        {"UARTPeriphID[3]", 0xFEC, 8, "Peripheral Identification Registers", 0},
        {"UARTCellID[0]", 0xFF0, 8, "Quintor Identification Registers", 0},
        {"UARTCellID[1]", 0xFF4, 8, "Quintor Identification Registers", 0},
        {"UARTCellID[2]", 0xFF8, 8, "Quintor Identification Registers", 0},
        {"UARTCellID[3]", 0xFFC, 8, "Quintor Identification Registers", 0},
    };
}

// Compared with the id handed to parameterWritten, so it has to stay equal to the id under which
// shutdown_tag is registered. The same holds for enable_dc4 below.
constexpr uint32_t kShutdownTagId = 0x10000053;
constexpr uint32_t kEnableDc4Id = 0x10000054;
// Longest line and prompt that readInputFile handles. The width in its sscanf format repeats this
// number, so the two must change together or promptText can overflow.
constexpr uint32_t kMaxPrompt = 498;

} // namespace

Component__KU101_Uart::Component__KU101_Uart(const char* name, mfw::SimulationContext* context,
                                             const mfw::Params& params)
    : gen::ComponentShell("KU101_Uart", name, context, params, uartProperties(), uartRegisters()) {
    endResetAtPriorErrors(); // a device that failed to set itself up is not reset
    mfw::ComponentBase* busslave = createChild("busslave", {{"size", "4096"}});
    mfw::ComponentBase* divider = createChild("clk_divider");
    mfw::ComponentBase* timer = createChild("timer");
    // Kept because serialize stores the timer's own state along with the UART's.
    timer_ = timer;
    finishControl();
    getControlPort().disconnect.bindFunction([this]() {
        // Cancelled before the disconnect is passed on, so no character callback stays scheduled.
        timerCancel();
        forwardDisconnect();
    });

    timerCallback_.signal.bindFunction([this]() -> unsigned int { return timerSignal(); });
    device_.read.bindFunction([this](pv::ReadTransaction tx) { return deviceRead(tx); });
    device_.write.bindFunction([this](pv::WriteTransaction tx) { return deviceWrite(tx); });
    // Debug accesses share the normal handlers and therefore have the same effects; a debug read
    // of UARTDR over the bus pops the receive FIFO.
    device_.debugRead.bindFunction([this](pv::ReadTransaction tx) { return deviceRead(tx); });
    device_.debugWrite.bindFunction([this](pv::WriteTransaction tx) { return deviceWrite(tx); });

    publishPort("pvbus", &pvbus);
    publishPort("serial_out", &serial_out);
    publishPort("clk_in_ref", &clk_in_ref);
    publishPort("intr", &intr);

    connectChildPorts(busslave, divider, timer);

    reapplyParameters();

    // 16 x baud_rate divides the clock at reset in 32 bits: a value whose product wraps to 0
    // (0 among them) would divide by zero and is replaced by the default; any other product,
    // wrapped or not, is used as it is. A warning, as the run goes on: an error would end it.
    const uint32_t baud = static_cast<uint32_t>(intParameter("baud_rate"));
    // For example, 268435456 x 16 is 2^32, which is 0 in 32 bits.
    if (static_cast<uint32_t>(16u * baud) == 0) {
        printMessage(0, "%s: baud_rate %u is not usable (16 x baud_rate is 0 in 32 bits); using 38400\n",
                     getName().c_str(), baud);
        baudRate_ = 38400;
    } else {
        baudRate_ = baud;
    }
    clockRate_ = static_cast<uint32_t>(intParameter("clock_rate"));
    untimed_ = boolParameter("untimed_fifos");
    unbufferedOutput_ = boolParameter("unbuffered_output");
    enableDc4_ = boolParameter("enable_dc4");
    shutdownTag_ = stringParameter("shutdown_tag");
    escape_ = stringParameter("in_file_escape_sequence");
    // Sized with the current depth_ for now; modelInit allocates again once the revision is known.
    rx_.allocate(depth_);
    tx_.allocate(depth_);
    lineBuffer_.reserve(260); // 256 characters and "...": no allocation on the character path
}

Component__KU101_Uart::~Component__KU101_Uart() { closeFiles(); }

// Only these two parameters are refreshed in their cached members while running. The file names
// are read again at each reset.
void Component__KU101_Uart::parameterWritten(uint32_t id) {
    if (id == kShutdownTagId) {
        shutdownTag_ = stringParameter("shutdown_tag");
        // The index counts into the old tag and would be meaningless in the new one.
        tag_index_ = 0;
    } else if (id == kEnableDc4Id) {
        enableDc4_ = boolParameter("enable_dc4");
    }
}

// ---- serial port (an unconnected port answers through the framework's report for unbound calls,
// which reads as a line with every signal down) ----

uint8_t Component__KU101_Uart::signalsGet() { return serial_out.signalsGet(); }
void Component__KU101_Uart::connectChildPorts(mfw::ComponentBase* busslave, mfw::ComponentBase* divider,
                                              mfw::ComponentBase* timer) {
    // The reference clock runs through the divider into the timer, whose callback returns to
    // timerCallback_. rateControl_ sets the divider's ratio and timerControl_ starts or cancels
    // the timer.
    clk_in_ref.connectTo(divider->findPort("clk_in"));
    divider->findPort("clk_out").connectTo(timer->findPort("clk_in"));
    timer->findPort("timer_callback").connectTo(timerCallback_);
    pvbus.connectTo(busslave->findPort("pvbus_s"));
    busslave->findPort("device").connectTo(device_);
    rateControl_.connectTo(divider->findPort("rate"));
    baudClock_.connectTo(divider->findPort("clk_out"));
    timerControl_.connectTo(timer->findPort("timer_control"));
}

// Bit 0x1000 in the result means that no character arrived. readInputFile uses the same mark, so
// characterStep can treat both sources alike.
uint16_t Component__KU101_Uart::dataReceive() {
    // The unbound answer 0 would be a NUL received at every step: no peer sends nothing.
    if (serial_out.dataReceive.isUnbound()) return 0x1000;
    return serial_out.dataReceive();
}
void Component__KU101_Uart::dataTransmit(uint16_t c) { serial_out.dataTransmit(c); }
void Component__KU101_Uart::signalsSet(uint8_t s) { serial_out.signalsSet(s); }

// ---- life cycle ------------------------------------------------------------------------

void Component__KU101_Uart::initCode() {
    modelInit();
    forwardInit();
}

// Fixes what depends on the revision, mainly depth_, which modelReset needs for the trigger
// levels. It has to run before the first reset.
void Component__KU101_Uart::modelInit() {
    const std::string& revision = stringParameter("revision");
    sbsa_ = revision == "sbsa";
    if (revision == "r1p3" || revision == "r1p4") {
        depth_ = 16;
        periphId2_ = 0x25;
    } else {
        if (revision != "r1p5" && !sbsa_)
            printMessage(-2, "%s: revision '%s' not supported. Revision must be one of %s\n",
                         getInstancePath().c_str(), revision.c_str(), "r1p3, r1p4, r1p5 or sbsa");
        depth_ = 32;
        periphId2_ = 0x35; // sbsa reads as r1p5, the revision with the same FIFO depth
    }
    // The depth may differ from the one used in the constructor, so both FIFOs are built again,
    // empty.
    rx_.allocate(depth_);
    tx_.allocate(depth_);
    closeFiles();
    dc4_.init();
    inputState_ = 1;
    setupTraceSources();
    if (mfw::HUVEBase* huve = debugObject()) {
        checkpoint_ = std::make_unique<KU101_UartCP>(this, huve);
        huve->interfaceRegistry().registerInterface("CheckpointInterface0", 0, checkpoint_.get());
    }
    // Makes the single character 0x04 the shutdown tag, in place of whatever shutdown_tag held.
    if (boolParameter("shutdown_on_eot")) {
        // The parameter itself takes the tag, so a debugger reads the tag that is matched.
        const std::string eot(1, '\x04');
        parameter_write_string_func(kShutdownTagId, &eot);
    }
}

void Component__KU101_Uart::setupTraceSources() {
    // Init can run more than once; without this guard the fields and sources would be added again.
    if (traceAdded_) return;
    traceAdded_ = true;
    const char* tickText = "The count of ticks from simulation start that the UART has received.";
    characterIn.addField("tick", tickText, 0, 8, 8);
    characterIn.addField("char", "The character received.", 0, 1, 1);
    characterIn.addField("fifo_overflow", "If true, then the character was lost as the fifo was full.", 2, 1, 1);
    characterOut.addField("tick", tickText, 0, 8, 8);
    characterOut.addField("char", "The output character.", 0, 1, 1);
    characterOut.addField("fifo_overflow", "If true, then the character was lost as the fifo was full.", 2, 1, 1);
    lineBufferedOut.addField("tick",
                             "The count of ticks from simulation start that the UART has received at the point at "
                             "which it receives the control character that flushes the buffer.",
                             0, 8, 8);
    // recordOutputCharacter lets the buffer grow to 259 characters at most, which makes 260 with
    // the terminating NUL.
    lineBufferedOut.addField("buffer", "The line buffer.", 5, 0, 260);
    if (mfw::HUVEBase* huve = debugObject()) {
        huve->componentTrace().addTraceSource(&characterIn);
        huve->componentTrace().addTraceSource(&characterOut);
        huve->componentTrace().addTraceSource(&lineBufferedOut);
    }
}

void Component__KU101_Uart::resetCode(int level) {
    forwardReset(level);
    modelReset();
}

// Restores the register values, then derives the divider rate from them and finally reopens the
// host files. updateBaudClock depends on ibrd_, fbrd_, enabled_ and the character format, so these
// are set before it is called.
void Component__KU101_Uart::modelReset() {
    irq_ = 0;
    lcr_h_ = 0;
    irq_mask_ = 0;
    fr_ = FR_TXFE | FR_RXFE | FR_CTS;
    const uint32_t d = depth_;
    // Trigger levels indexed by the 3-bit fields of UARTIFLS. A depth of 32 gives 4, 8, 16, 24 and
    // 28; the last three encodings repeat 28.
    const uint32_t levels[8] = {d / 8, d / 4, d / 2, 3 * d / 4, 7 * d / 8, 7 * d / 8, 7 * d / 8, 7 * d / 8};
    std::memcpy(triggerLevels_, levels, sizeof levels);

    const uint32_t sixteenBaud = 16u * baudRate_;
    const uint32_t i = clockRate_ / sixteenBaud;
    const uint32_t r = clockRate_ % sixteenBaud;
    // The remainder becomes a fraction in 1/128 steps, which the next line rounds to 1/64. For a
    // 24000000 Hz clock and 38400 baud: i = 39, r = 38400, h = 8, f = 4, that is a divisor of 39 +
    // 4/64.
    const uint32_t h = (8u * r) / baudRate_;
    const uint32_t f = (h + 1) / 2;
    // In these two cases the UART starts enabled with a divisor matching the configured baud rate;
    // otherwise the divisor is 0 and software has to program it first.
    if (boolParameter("uart_enable") || sbsa_) {
        ibrd_ = static_cast<uint16_t>(i);
        fbrd_ = static_cast<uint8_t>(f);
        cr_ = 0x0301;
        enabled_ = true;
    } else {
        ibrd_ = 0;
        fbrd_ = 0;
        cr_ = 0x0300;
        enabled_ = false;
    }
    word_len_ = 8;
    // Both fields of 0x12 are 2, which selects half the depth and agrees with the levels set
    // below.
    ifls_ = 0x12;
    rsr_ = 0;
    stop_bits_ = 1;
    rx_intlevel_ = tx_intlevel_ = d / 2;
    fifo_enabled_ = false;
    // Characters from before the reset are gone with the reset.
    rx_.clear();
    tx_.clear();
    // With FIFOs disabled, each direction is a single holding slot.
    rx_.capacity = tx_.capacity = 1;
    if (sbsa_) {
        // fifo_enabled_ was cleared above, so this call sees a change and raises the capacity to
        // depth_. It has to happen here because UARTLCR_H writes are ignored in this mode.
        setFifoEnabled(true);
        // With 8 data bits and 1 stop bit this yields 0x60 | 0x00 | 0x10 = 0x70.
        lcr_h_ = static_cast<uint8_t>(lcr_h_ | ((word_len_ - 5) << 5) | ((stop_bits_ - 1) << 3) | 0x10);
    }
    rx_enabled_ = (cr_ & 0x100) != 0;
    tx_enabled_ = (cr_ & 0x200) != 0;
    overrun_ = 0;
    fifo_overrun_ = 0;
    rts_ = true;
    intrLevel_ = false;
    updateInterrupt();
    updateBaudClock();
    hostReset();
}

// stdout belongs to the whole process, so it is flushed but not closed. Clearing the pointers
// makes repeated calls harmless, as from reset, terminate and the destructor.
void Component__KU101_Uart::closeFiles() {
    if (out_ && out_ != stdout) std::fclose(out_);
    if (out_ == stdout) std::fflush(stdout);
    if (in_) std::fclose(in_);
    out_ = nullptr;
    in_ = nullptr;
}

void Component__KU101_Uart::hostReset() {
    // Each reset starts the host files afresh; the handles of an earlier reset are closed first.
    closeFiles();
    dc4_.reset();
    // States of the input file: 1 is at the start of a line that may hold an escape command, 0 is
    // inside an ordinary line, 2 is waiting for the prompt to appear in the output.
    inputState_ = 1;
    promptPos_ = 0;
    const std::string& outName = stringParameter("out_file");
    if (!outName.empty()) {
        if (outName == "-") {
            out_ = stdout;
        } else {
            // Mode "wb" truncates, so the file holds only output since the latest reset. If
            // opening fails, out_ stays null and characters still go to the serial port.
            out_ = std::fopen(outName.c_str(), "wb");
            if (!out_)
                printMessage(-1, "%s: could not open output file <%s> for writing\n", getName().c_str(),
                             outName.c_str());
        }
    }
    const std::string& inName = stringParameter("in_file");
    if (!inName.empty()) {
        in_ = std::fopen(inName.c_str(), "rb");
        if (!in_)
            printMessage(-1, "%s: could not open input file <%s> for reading\n", getName().c_str(), inName.c_str());
    }
    tag_index_ = 0;
}

void Component__KU101_Uart::terminateCode() {
    closeFiles();
    if (checkpoint_) {
        // Unregistered before the object is destroyed, so the registry is not left with a dangling
        // pointer.
        if (mfw::HUVEBase* huve = debugObject()) huve->interfaceRegistry().unregisterInterface("CheckpointInterface0");
        checkpoint_.reset();
    }
    forwardTerminate();
}

// ---- bus -------------------------------------------------------------------------------

pv::Tx_Result Component__KU101_Uart::deviceRead(pv::ReadTransaction tx) {
    uint32_t width = tx.getBeatBytes();
    // Width 0 is rejected first, which keeps the modulo from dividing by zero. The address is then
    // rounded down to its word.
    if (width == 0 || width > 4 || (tx.getAddress() % width) != 0) return pv::Tx_Result::ABORT;
    gen::setData32(tx, busRead(static_cast<uint32_t>(tx.getAddress() & ~uint64_t(3))));
    return pv::Tx_Result::OK;
}

pv::Tx_Result Component__KU101_Uart::deviceWrite(pv::WriteTransaction tx) {
    // Only the bytes of the access are taken; the address goes through unchanged.
    registerWrite(static_cast<uint32_t>(tx.getAddress()), gen::getData32(tx));
    return pv::Tx_Result::OK;
}

// UARTDR is the one register whose read in busRead changes state; the others can be passed
// straight on.
uint32_t Component__KU101_Uart::registerRead(uint32_t address) {
    if (address == UARTDR) return last_dr_; // the debug view does not pop the FIFO
    return busRead(address);
}

uint32_t Component__KU101_Uart::busRead(uint32_t address) {
    switch (address) {
    case UARTDR: return readData();
    // The error bits sit above the data byte, hence the shift by 8. Overrun comes from overrun_
    // and not from the last character read: overrun_ = 0x800 reads as 0x8.
    case UARTRSR: return static_cast<uint32_t>(((rsr_ & ~0x800u) | overrun_) >> 8);
    case UARTFR: return fr_;
    case UARTIBRD: return sbsa_ ? 0 : ibrd_;
    case UARTFBRD: return sbsa_ ? 0 : fbrd_;
    case UARTLCR_H: return sbsa_ ? 0 : lcr_h_;
    // Bit 0x800 shows the current RTS state: cr_ = 0x0301 with RTS up reads as 0x0B01.
    case UARTCR: return sbsa_ ? 0 : static_cast<uint32_t>(cr_ | (rts_ ? 0x800 : 0));
    case UARTIFLS: return sbsa_ ? 0 : ifls_;
    case UARTIMSC: return irq_mask_;
    case UARTRIS: return irq_;
    case UARTMIS: return sbsa_ ? 0 : (irq_ & irq_mask_);
    case UARTICR: return 0;
    case 0xFE0: return 0x01;
    case 0xFE4: return 0x11;
    case 0xFE8: return periphId2_;
    case 0xFEC: return 0x00;
    case 0xFF0: return 0x0D;
    case 0xFF4: return 0xF0;
    case 0xFF8: return 0x05;
    case 0xFFC: return 0xB1;
    default: return 0;
    }
}

// Addresses are matched exactly, so an address inside a word falls to the default case and is
// ignored. In sbsa mode the divisor, line control, control and level registers do not react to
// writes.
void Component__KU101_Uart::registerWrite(uint32_t address, uint32_t value) {
    switch (address) {
    case UARTDR: writeData(value); break;
    case UARTRSR:
        // Any value clears the errors; the written data is not looked at.
        rsr_ = 0;
        overrun_ = 0;
        break;
    case UARTIBRD:
        if (sbsa_) break;
        ibrd_ = static_cast<uint16_t>(value);
        updateBaudClock();
        break;
    case UARTFBRD:
        if (sbsa_) break;
        fbrd_ = static_cast<uint8_t>(value);
        updateBaudClock();
        break;
    case UARTLCR_H:
        if (!sbsa_) writeLineControl(value);
        break;
    case UARTCR:
        if (!sbsa_) writeControl(value);
        break;
    case UARTIFLS:
        if (sbsa_) break;
        ifls_ = static_cast<uint16_t>(value);
        // Bits 5:3 select the receive level and bits 2:0 the transmit level. With a depth of 32,
        // writing 0x12 sets both to 16.
        rx_intlevel_ = triggerLevels_[(value >> 3) & 7];
        tx_intlevel_ = triggerLevels_[value & 7];
        break;
    case UARTIMSC:
        irq_mask_ = value;
        updateInterrupt();
        break;
    case UARTICR:
        // Each written 1 clears the matching bit, and zeros leave theirs alone.
        irq_ &= ~value;
        updateInterrupt();
        break;
    default: break;
    }
}

// ---- registers ---------------------------------------------------------------------------

void Component__KU101_Uart::updateInterrupt() {
    // Signals the output only when its level changes. Every change to irq_ or irq_mask_ needs a
    // call to this method, or the line goes stale.
    bool level = (irq_ & irq_mask_) != 0;
    if (level == intrLevel_) return;
    intrLevel_ = level;
    intr.setValue(level ? mfw::Signal::Set : mfw::Signal::Clear);
}

// Takes the oldest received character with its error bits, or 0 if the FIFO is empty. The flags
// and interrupts are brought in line with what is left in the FIFO.
uint32_t Component__KU101_Uart::readData() {
    uint32_t result = 0;
    if (!rx_.empty()) {
        result = rx_.front() & 0xFFFF;
        // The error bits travel with the character, so UARTRSR describes the one just read.
        rsr_ = static_cast<uint16_t>(result);
        rx_.pop();
        fr_ &= ~FR_RXFF;
        if (rx_.empty()) {
            irq_ &= ~INT_RT;
            fr_ |= FR_RXFE;
            updateInterrupt();
        }
        // With a level of 16, reading the sixteenth-last entry leaves 15 and drops the receive
        // interrupt. If cr_ bit 0x4000 is set, RTS is raised again since there is room.
        if (!fifo_enabled_ || rx_.count < rx_intlevel_) {
            irq_ &= ~INT_RX;
            updateInterrupt();
            if (cr_ & 0x4000) setRts(true);
        }
    }
    last_dr_ = result;
    // In untimed mode the next character is fetched right away instead of at the next timer
    // callback.
    if (untimed_) characterStep();
    return result;
}

// Queues a character for characterStep to send. If the FIFO is full the character is lost, but it
// is still traced, marked as an overflow.
void Component__KU101_Uart::writeData(uint32_t v) {
    last_dr_ = v;
    if (!tx_.full()) {
        tx_.push(v);
        fr_ = static_cast<uint16_t>((fr_ & ~FR_TXFE) | FR_BUSY);
        // The transmit interrupt asks for more data, so it is withdrawn once the FIFO is filled
        // above its level.
        if (!fifo_enabled_ || tx_.count > tx_intlevel_) {
            irq_ &= ~INT_TX;
            updateInterrupt();
        }
        if (tx_.full()) fr_ |= FR_TXFF;
        recordOutputCharacter(static_cast<uint8_t>(v), false);
    } else {
        recordOutputCharacter(static_cast<uint8_t>(v), true);
    }
    if (untimed_) characterStep();
}

void Component__KU101_Uart::writeLineControl(uint32_t v) {
    lcr_h_ = static_cast<uint8_t>(v);
    stop_bits_ = (v & 0x08) ? 2 : 1;
    // Bits 6:5 encode 5 to 8 data bits: v = 0x70 gives 5 + 3 = 8, with one stop bit and the FIFOs
    // on.
    word_len_ = static_cast<uint8_t>(5 + ((v >> 5) & 3));
    // Runs after the format fields are stored, because the timer is set anew from
    // bitsPerCharacter().
    updateBaudClock();
    setFifoEnabled((v & 0x10) != 0);
}

// Contents are flushed only when the mode really changes; writing the same setting again keeps
// queued characters. Flushing comes before the capacity change, so count cannot exceed a capacity
// of 1.
void Component__KU101_Uart::setFifoEnabled(bool on) {
    if (on && !fifo_enabled_) {
        flushFifos();
        rx_.capacity = tx_.capacity = depth_;
    } else if (!on && fifo_enabled_) {
        flushFifos();
        rx_.capacity = tx_.capacity = 1;
    }
    fifo_enabled_ = on;
}

void Component__KU101_Uart::flushFifos() {
    rx_.clear();
    tx_.clear();
    // An empty pair of FIFOs is neither busy nor full, and both empty flags are set.
    fr_ = static_cast<uint16_t>((fr_ & ~(FR_BUSY | FR_TXFF | FR_RXFF)) | FR_RXFE | FR_TXFE);
    setRts(true);
    irq_ &= ~(INT_RX | INT_RT);
    updateInterrupt();
}

void Component__KU101_Uart::writeControl(uint32_t v) {
    if (boolParameter("flow_ctrl_mask_en")) v &= ~0xC000u;
    cr_ = static_cast<uint16_t>(v);
    tx_enabled_ = (v & 0x200) != 0;
    rx_enabled_ = (v & 0x100) != 0;
    bool enable = (v & 1) != 0;
    // The timer is touched only when the enable bit changes, so rewriting UARTCR while enabled
    // does not restart the character in progress.
    if (enabled_ && !enable) timerCancel();
    if (!enabled_ && enable) timerSet(bitsPerCharacter());
    enabled_ = enable;
    setRts((v & 0x4000) == 0);
}

void Component__KU101_Uart::setRts(bool on) {
    // Reads the port's signals first, so that only bit 0x20 changes and the other lines keep their
    // state.
    uint8_t s = signalsGet();
    rts_ = on;
    signalsSet(static_cast<uint8_t>(on ? (s | 0x20) : (s & ~0x20)));
}

void Component__KU101_Uart::timerSet(uint32_t ticks) {
    // Calls made while the timer control is not connected are dropped.
    if (!timerControl_.set.isUnbound()) timerControl_.set(ticks);
}
void Component__KU101_Uart::timerCancel() {
    if (!timerControl_.cancel.isUnbound()) timerControl_.cancel();
}

void Component__KU101_Uart::updateBaudClock() {
    if (ibrd_ != 0) {
        // The divisor is 16 x (ibrd + fbrd/64), scaled by 64 to stay in integers. For ibrd 39 and
        // fbrd 4 this is 16 x 2500 = 40000 against 64, or 625 clocks per bit; 24000000 / 625 =
        // 38400 baud.
        if (!rateControl_.set.isUnbound()) rateControl_.set(64u, 16u * (64u * ibrd_ + (fbrd_ & 0x3Fu)));
        if (enabled_) timerSet(bitsPerCharacter());
    } else {
        // A divisor of 0 gives no usable rate, so the timer stops.
        timerCancel();
    }
}

// ---- character path ------------------------------------------------------------------------

uint32_t Component__KU101_Uart::timerSignal() {
    // Counts timer callbacks only, not the extra steps of untimed mode; the traces use it as their
    // time stamp.
    ++ticks_;
    return characterStep();
}

// Handles at most one incoming and one outgoing character, and returns the delay in bits until the
// next step, or 0 when the UART is disabled. Besides the timer, readData and writeData call it
// directly in untimed mode.
uint32_t Component__KU101_Uart::characterStep() {
    if (!enabled_) return 0;
    const uint8_t s = signalsGet();
    fr_ = static_cast<uint16_t>((fr_ & ~(FR_DSR | FR_DCD)) | ((s & 0x04) ? FR_DSR : 0) | ((s & 0x08) ? FR_DCD : 0));

    if (tx_enabled_ && rts_) {
        uint16_t v;
        // The file is read only while the receive FIFO has room, so a full FIFO delays file input
        // instead of losing it. Otherwise the serial port is polled.
        if (fifo_enabled_ && !rx_.full() && in_ && !std::feof(in_)) {
            v = readInputFile();
            // The file stands in for a peer that has every modem line up.
            if (!(v & 0x1000)) fr_ |= FR_CTS | FR_DSR | FR_DCD;
        } else {
            v = dataReceive();
        }
        if (v & 0x1000) {
            // Nothing arrived although unread data is waiting: this raises the receive timeout.
            if (!(fr_ & FR_RXFE)) {
                irq_ |= INT_RT;
                updateInterrupt();
            }
        } else {
            if (!rx_.full()) {
                characterIn.fire(ticks_, static_cast<uint8_t>(v), false);
                // The first character accepted after a loss carries the overrun mark: 0x41 is
                // stored as 0x841, and readData passes that to rsr_.
                rx_.push(static_cast<uint16_t>(v | fifo_overrun_));
                fr_ &= ~FR_RXFE;
                fifo_overrun_ = 0;
                // Tested for equality, so with FIFOs on the interrupt is raised when the level is
                // reached and not again for each further character.
                if (!fifo_enabled_ || rx_.count == rx_intlevel_) {
                    irq_ |= INT_RX;
                    updateInterrupt();
                    if (cr_ & 0x4000) setRts(false);
                }
                if (rx_.full()) fr_ |= FR_RXFF;
            } else {
                characterIn.fire(ticks_, static_cast<uint8_t>(v), true);
                fifo_overrun_ = 0x800;
                // Raised once per overrun; overrun_ stays set until UARTRSR is written, and
                // further losses until then add no new interrupt.
                if (overrun_ == 0) {
                    irq_ |= INT_OE;
                    overrun_ = 0x800;
                    updateInterrupt();
                }
            }
            if (untimed_) {
                // Untimed mode does not wait for an idle step: each arrival reports unread data at
                // once.
                irq_ |= INT_RT;
                updateInterrupt();
            }
        }
    }

    if (rx_enabled_ && !tx_.empty()) {
        const uint8_t c = static_cast<uint8_t>(tx_.front());
        // Signal bit 0x02 is the peer's readiness. While it is down, the character stays at the
        // front of the FIFO and is tried again at the next step.
        if (s & 0x02) {
            dataTransmit(c);
            if (out_) {
                // A NUL is written as visible text so that the output file stays readable.
                if (c == 0)
                    std::fputs("<NUL>", out_);
                else
                    std::fputc(c, out_);
                if (unbufferedOutput_) std::fflush(out_);
            }
            // Only characters that were really sent are matched; those still queued or lost to
            // overflow do not count.
            matchShutdownTag(c);
            matchPrompt(c);
            tx_.pop();
            fr_ &= ~FR_TXFF;
            if (!(fr_ & FR_CTS)) {
                irq_ |= INT_CTS;
                fr_ |= FR_CTS;
                updateInterrupt();
            }
            if (tx_.empty()) fr_ = static_cast<uint16_t>((fr_ & ~FR_BUSY) | FR_TXFE);
            // Raised as the FIFO drains down to its level. Without FIFOs, or in untimed mode, each
            // character sent raises it.
            if (!fifo_enabled_ || tx_.count == tx_intlevel_ || untimed_) {
                irq_ |= INT_TX;
                updateInterrupt();
            }
        } else if (fr_ & FR_CTS) {
            // FR_CTS is cleared along with this, so the change is reported once and not at every
            // step the peer stays unready.
            irq_ |= INT_CTS;
            fr_ &= ~FR_CTS;
            updateInterrupt();
        }
    }
    return bitsPerCharacter();
}

// Delivers the file byte by byte, but first scans each line ahead for a WaitForPrompt command.
// 0x1000 means nothing to deliver now: waiting, command consumed, or end of file.
uint16_t Component__KU101_Uart::readInputFile() {
    if (inputState_ == 2) return 0x1000;
    if (inputState_ == 1) {
        // Remembered so that an ordinary line can be delivered from its start after the scan.
        long pos = std::ftell(in_);
        char line[kMaxPrompt + 2];
        std::size_t n = 0;
        int c = 0;
        while (n < kMaxPrompt && (c = std::fgetc(in_)) != EOF && c != '\n' && c != '\r') line[n++] = static_cast<char>(c);
        // A line of the full length still ends where its line end follows.
        if (n == kMaxPrompt) c = std::fgetc(in_);
        bool lineEnd = c == '\n';
        // Accepts both LF and CR LF as the line end; a CR on its own does not count.
        if (c == '\r') lineEnd = std::fgetc(in_) == '\n';
        line[n] = '\0';
        bool escapeLine = false;
        // A command needs a complete line end, so text cut off by the end of the file or by the
        // length limit is delivered as ordinary data.
        if (n > 0 && lineEnd && n >= escape_.size() && std::strncmp(line, escape_.c_str(), escape_.size()) == 0) {
            char promptText[kMaxPrompt + 1];
            if (std::sscanf(line + escape_.size(), " WaitForPrompt %498[^\n]", promptText) == 1) {
                prompt_ = promptText;
                promptPos_ = 0;
                inputState_ = 2;
                escapeLine = true;
            }
        }
        // The file position is already past the command line, so the command itself is never
        // delivered as input.
        if (escapeLine) return 0x1000;
        std::fseek(in_, pos, SEEK_SET);
        inputState_ = 0;
    }
    int b = std::fgetc(in_);
    if (b == EOF) return 0x1000;
    // The newline itself is still delivered; the next call then checks the new line for a command.
    if (b == '\n') inputState_ = 1;
    return static_cast<uint16_t>(b);
}

void Component__KU101_Uart::matchPrompt(uint8_t c) {
    if (inputState_ != 2 || prompt_.empty()) return;
    if (c == static_cast<uint8_t>(prompt_[promptPos_])) {
        if (++promptPos_ == prompt_.size()) {
            // The whole prompt has been sent, so file input resumes with the next line, which may
            // again be a command.
            inputState_ = 1;
            promptPos_ = 0;
        }
    } else {
        promptPos_ = 0;
    }
}

void Component__KU101_Uart::matchShutdownTag(uint8_t c) {
    if (shutdownTag_.empty()) return;
    // tag_index_ counts the characters matched so far. The bound check protects the access should
    // the index lie beyond the current tag.
    if (tag_index_ < shutdownTag_.size() && c == static_cast<uint8_t>(shutdownTag_[tag_index_])) {
        if (++tag_index_ == shutdownTag_.size()) {
            // Reset before the request, so a later occurrence of the tag is matched from its
            // beginning.
            tag_index_ = 0;
            requestSimShutdown();
        }
    } else {
        tag_index_ = 0;
    }
}

// Called when software writes the character, not when it is sent. Printable characters and tabs
// collect in lineBuffer_; any other control character flushes it. After CR LF the LF finds an
// empty buffer, so one line gives one trace event.
void Component__KU101_Uart::recordOutputCharacter(uint8_t c, bool overflow) {
    characterOut.fire(ticks_, c, overflow);
    if (c > 31 || c == 9) {
        // The first 256 characters are kept, the next one adds "..." and the rest of the line is
        // dropped.
        if (lineBuffer_.size() < 256)
            lineBuffer_ += static_cast<char>(c);
        else if (lineBuffer_.size() == 256)
            lineBuffer_ += "...";
    } else if (!lineBuffer_.empty()) {
        lineBufferedOut.fire(ticks_, lineBuffer_.c_str());
        // A line ended by character 0x14 is run as a command; this must happen before the buffer
        // is cleared.
        if (enableDc4_ && c == 0x14) dc4_.runDc4Command(lineBuffer_);
        lineBuffer_.clear();
    }
}

// ---- checkpoint ------------------------------------------------------------------------------

void Component__KU101_Uart::serialize(const char* name, cp::SerializationInterface* s) {
    (void)name;
    // The same calls serve saving and restoring, which keeps the field order identical in both
    // directions. Fields are passed by pointer, so a restore writes straight into the members.
    auto field8 = [s](const char* n, uint8_t& v) { s->field(n, &v); };
    auto flag8 = [s](const char* n, bool& v) {
        // A bool goes through a whole byte, and any nonzero value restored becomes true.
        uint8_t b = v ? 1 : 0;
        s->field(n, &b);
        v = b != 0;
    };
    s->start_object("registers");
    field8("lcr_h", lcr_h_);
    s->field("irq", &irq_);
    s->field("irq_mask", &irq_mask_);
    s->field("fr", &fr_);
    s->field("ibrd", &ibrd_);
    field8("fbrd", fbrd_);
    s->field("ifls", &ifls_);
    s->field("cr", &cr_);
    s->field("rsr", &rsr_);
    s->end_object("registers");

    s->start_object("internal");
    field8("word_len", word_len_);
    field8("stop_bits", stop_bits_);
    s->field("rx_intlevel", &rx_intlevel_);
    s->field("tx_intlevel", &tx_intlevel_);
    flag8("fifo_enabled", fifo_enabled_);
    flag8("enabled", enabled_);
    flag8("tx_enabled", tx_enabled_);
    flag8("rx_enabled", rx_enabled_);
    s->field("overrun", &overrun_);
    s->field("fifo_overrun", &fifo_overrun_);
    s->field("rts", &rts_);
    for (ku101::Fifo* f : {&rx_, &tx_}) {
        const char* arrayName = f == &rx_ ? "in" : "out";
        if (s->takesFromComponent()) {
            std::vector<uint32_t> e = f->entries();
            uint64_t count = e.size();
            s->start_array(arrayName, &count);
            for (uint32_t& v : e) s->field(nullptr, &v);
            s->end_array(arrayName);
        } else {
            uint64_t count = 0;
            s->start_array(arrayName, &count);
            // start_array has supplied the stored count by now; old entries are dropped before the
            // restored ones are pushed.
            f->clear();
            if (count > depth_) {
                s->message((getName() + ": checkpoint FIFO \"" + arrayName + "\" holds more entries than the FIFO; "
                            "the oldest ones are kept").c_str());
            }
            for (uint64_t i = 0; i < count; ++i) {
                uint32_t v = 0;
                s->field(nullptr, &v);
                // Surplus entries are read but not stored, so the stream stays in step with the
                // fields that follow. push is bounded by the slots, so it does not matter that
                // capacity is set only later.
                if (i < depth_) f->push(v);
            }
            s->end_array(arrayName);
        }
    }
    s->field("last_dr", &last_dr_);
    // A timer that cannot be serialized is skipped.
    if (auto* timer = dynamic_cast<cp::Serializable*>(timer_)) timer->serialize("timer", s);
    s->end_object("internal");

    s->start_object("trace");
    s->field("ticks", &ticks_);
    s->field("line_buffer", &lineBuffer_);
    s->field("tag_index", &tag_index_);
    s->end_object("trace");

    if (!s->takesFromComponent()) {
        // Derived state follows the restored registers.
        rx_.capacity = tx_.capacity = fifo_enabled_ ? depth_ : 1;
        // The shutdown tag is not part of the checkpoint and may now be shorter than the one the
        // index counted into.
        if (tag_index_ > shutdownTag_.size()) tag_index_ = 0;
        if (ibrd_ != 0 && !rateControl_.set.isUnbound())
            rateControl_.set(64u, 16u * (64u * ibrd_ + (fbrd_ & 0x3Fu)));
        // Set to the opposite of the restored level on purpose: updateInterrupt then sees a change
        // and drives the line, which it would otherwise leave as it was.
        intrLevel_ = !((irq_ & irq_mask_) != 0);
        updateInterrupt();
    }
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(KU101_Uart, Quorvel_Top_NMS::Component__KU101_Uart);
