/*
 * Models an 8-bit GPIO block behind a bus slave, and a small connector that turns two GPIO values
 * into a test verdict. In the first, bus accesses go through deviceRead and deviceWrite to
 * registerRead and registerWrite, while pin values arrive through setInputs. Pin changes and
 * writes to the interrupt registers both end in evaluateInterrupts, which drives GPIO_MIS and
 * GPIO_Intr. The second counts incoming values in fromGpio and, at the second one, evaluate
 * compares the combined code with two known results and may end the simulation. In both, init and
 * reset clear the state that these paths share.
 */
#include "serial/gpio.h"

#include "gen/component_factory.h"

#include <algorithm>
#include <cstdio>

namespace Quorvel_Top_NMS {

using namespace kg106;

namespace {

gen::ShellProperties gpioProperties() {
    gen::ShellProperties p;
    p.componentName = "KG106_GPIO";
    p.componentType = "SystemIP";
    p.description = "QEV Quintor General Purpose Input/Output(KG106)";
    p.version = "0.11.34";
    return p;
}

// The ID rows must keep to the range 0xFE0 to 0xFFC in steps of 4, since registerRead turns those
// offsets into an index into ids_.
std::vector<gen::ShellRegister> gpioRegisters() {
    return {
        {"GPIODATA", GPIODATA, 32, "Data (all bits)", 0},
        {"GPIODIR", GPIODIR, 32, "Direction", 0},
        {"GPIOIS", GPIOIS, 32, "Interrupt Sense", 0},
        {"GPIOIBE", GPIOIBE, 32, "Interrupt Both Edges", 0},
        {"GPIOIEV", GPIOIEV, 32, "Interrupt Event", 0},
        {"GPIOIE", GPIOIE, 32, "Interrupt Mask", 0},
        {"GPIORIS", GPIORIS, 32, "Raw Interrupt Status", 1},
        {"GPIOMIS", GPIOMIS, 32, "Masked Interrupt Status", 1},
        {"GPIOIC", GPIOIC, 32, "Interrupt Clear", 0},
        {"GPIOAFSEL", GPIOAFSEL, 32, "Mode Control Select", 0},
        {"GPIOPeriphID0", 0xFE0, 8, "Peripheral ID bits 7:0", 1},
        {"GPIOPeriphID1", 0xFE4, 8, "Peripheral ID bits 8:15", 1},
        {"GPIOPeriphID2", 0xFE8, 8, "Peripheral ID bits 23:16", 1},
        {"GPIOPeriphID3", 0xFEC, 8, "Peripheral ID bits 31:24", 1},
        {"GPIOQuinID0", 0xFF0, 8, "Quintor ID bits 7:0", 1},
        {"GPIOQuinID1", 0xFF4, 8, "Quintor ID bits 8:15", 1},
        {"GPIOQuinID2", 0xFF8, 8, "Quintor ID bits 23:16", 1},
        {"GPIOQuinID3", 0xFFC, 8, "Quintor ID bits 31:24", 1},
    };
}

// Served one byte per word: offset 0xFE8 gives index (0xFE8 - 0xFE0) / 4 = 2, which reads as 0x05.
constexpr uint8_t kIds[8] = {0x06, 0x11, 0x05, 0x00, 0x0D, 0xF0, 0x05, 0xB1};

gen::ShellProperties testbedProperties() {
    gen::ShellProperties p;
    p.componentName = "TestbedGPIOConnector";
    p.componentType = "";
    p.description = "Tool for receiving GPIO signals and reporting test success/failure";
    p.version = "unreleased";
    return p;
}

} // namespace

// ---- KG106 GPIO ----------------------------------------------------------------------------

void Component__KG106_GPIO::connectChildPorts(mfw::ComponentBase* busslave) {
    // Bus traffic enters at pvbus, passes through the child's pvbus_s and comes back out of its
    // device port into device_.
    pvbus.connectTo(busslave->findPort("pvbus_s"));
    busslave->findPort("device").connectTo(device_);
}

Component__KG106_GPIO::Component__KG106_GPIO(const char* name, mfw::SimulationContext* context,
                                             const mfw::Params& params)
    : gen::ComponentShell("KG106_GPIO", name, context, params, gpioProperties(), gpioRegisters()) {
    endResetAtPriorErrors(); // a device that failed to set itself up is not reset
    mfw::ComponentBase* busslave = createChild("busslave", {{"size", "4096"}});
    finishControl();

    bindRegisterDevice(device_);
    // The lambda holds this, so the port must not deliver values after the component is gone.
    GPIO_In.setValue.bindFunction([this](unsigned int v) { setInputs(v); });

    publishPort("GPIO_In", &GPIO_In);
    publishPort("pvbus", &pvbus);
    publishPort("GPIO_Out", &GPIO_Out);
    publishPort("GPIO_Intr", &GPIO_Intr);
    publishPort("GPIO_MIS", &GPIO_MIS);

    connectChildPorts(busslave);

    reapplyParameters();
}

void Component__KG106_GPIO::setIds() { std::copy(std::begin(kIds), std::end(kIds), ids_); }

void Component__KG106_GPIO::initCode() {
    forwardInit();
    setIds();
    data_ = dir_ = is_ = ibe_ = iev_ = ie_ = ris_ = mis_ = ic_ = 0;
    // Only in_ takes the configured value. Data reads see it at once, but interrupt evaluation
    // works on cur_, which stays 0 until a value arrives at GPIO_In.
    in_ = static_cast<uint32_t>(intParameter("init_inputs")); // as stored now, a debugger's write included
    cur_ = prev_ = 0;
}

void Component__KG106_GPIO::resetCode(int level) {
    forwardReset(level);
    setIds();
    data_ = dir_ = is_ = ibe_ = iev_ = ie_ = ris_ = mis_ = ic_ = 0;
    afsel_ = 0;
    // With prev_ at 0, a pin that is still high counts as newly risen at the next evaluation. For
    // example, cur_ = 0x01 followed by a first write of 0x01 to GPIOIEV raises bit 0 in ris_.
    prev_ = 0; // the input pins keep their values
}

void Component__KG106_GPIO::setInputs(uint32_t value) {
    // in_ feeds data reads and cur_ feeds interrupt evaluation; both are cut to the eight pins
    // here.
    in_ = cur_ = value & 0xFF;
    evaluateInterrupts();
}

// Rebuilds the raw status from scratch on every call, bit by bit for all pins at once. Example:
// prev_ = 0, cur_ = 0x01, iev_ = 0x01, ie_ = 0x01 and the other registers 0 give rising = 0x01, so
// ris_ and mis_ become 0x01 and GPIO_Intr is set.
void Component__KG106_GPIO::evaluateInterrupts() {
    // Single-edge detection applies only to pins that are neither level sensitive nor set to both
    // edges; those two kinds have their own terms below.
    const uint32_t edgeSense = ~is_ & ~ibe_;
    const uint32_t rising = cur_ & ~prev_ & iev_ & ~ic_ & edgeSense;
    const uint32_t falling = prev_ & ~cur_ & ~iev_ & ~ic_ & edgeSense;
    const uint32_t both = (prev_ ^ cur_) & ibe_ & ~is_;
    // A level pin is active while it equals its iev_ bit: iev_ = 1 means active high, iev_ = 0
    // active low.
    const uint32_t level = is_ & ~(cur_ ^ iev_);
    // The inverted terms carry ones above bit 7, so the result is cut back to the eight pins.
    ris_ = (rising | falling | both | level) & 0xFF;
    mis_ = ris_ & ie_;
    GPIO_MIS.setValue(mis_);
    if (!GPIO_Intr.setValue.isUnbound()) GPIO_Intr.setValue(mis_ ? mfw::Signal::Set : mfw::Signal::Clear);
    // Must come after the edge terms are computed; from here on, the same pin values no longer
    // count as an edge.
    prev_ = cur_;
}

uint32_t Component__KG106_GPIO::registerRead(uint32_t offset) {
    if (offset < 0x400) {
        // In the data window the address itself selects the bits: offset 0x010 gives mask 0x04 and
        // shows only pin 2, offset 0x3FC gives 0xFF and shows all eight. Output pins read back
        // data_, input pins read in_.
        uint32_t mask = (offset >> 2) & 0xFF;
        return ((data_ & dir_) | (in_ & ~dir_)) & mask;
    }
    switch (offset) {
    case GPIODIR: return dir_;
    case GPIOIS: return is_;
    case GPIOIBE: return ibe_;
    case GPIOIEV: return iev_;
    case GPIOIE: return ie_;
    case GPIORIS: return ris_;
    case GPIOMIS: return mis_;
    case GPIOIC: return 0; // write-only
    case GPIOAFSEL: return afsel_;
    default: break;
    }
    if (offset >= 0xFE0 && offset <= 0xFFC) return ids_[(offset - 0xFE0) / 4];
    return 0;
}

void Component__KG106_GPIO::registerWrite(uint32_t offset, uint32_t value) {
    const uint32_t v = value & 0xFF;
    if (offset < 0x400) {
        uint32_t mask = (offset >> 2) & 0xFF;
        // Replaces only the bits under the mask. With data_ = 0xF0, v = 0x0F and mask = 0x3C, the
        // difference 0xFF is cut to 0x3C and data_ becomes 0xCC.
        data_ ^= (v ^ data_) & mask;
        GPIO_Out.setValue(data_ & dir_);
        return;
    }
    switch (offset) {
    // Direction, like GPIOAFSEL below, is no input to evaluateInterrupts, so the case returns
    // instead of breaking to the evaluation at the end.
    case GPIODIR: dir_ = v; return;
    case GPIOIS: is_ = v; break;
    case GPIOIBE: ibe_ = v; break;
    case GPIOIEV: iev_ = v; break;
    case GPIOIE: ie_ = v; break;
    case GPIOIC: ic_ = v; break;
    case GPIOAFSEL: afsel_ = v; return;
    default:
        if (offset >= 0xFE0 && offset <= 0xFFC)
            std::printf("%s Write to read only register 0x%x.\n", getName().c_str(), offset);
        else
            std::printf("%s Write register: Invalid address 0x%x\n", getName().c_str(), offset);
        std::fflush(stdout);
        return;
    }
    evaluateInterrupts();
}

pv::Tx_Result Component__KG106_GPIO::deviceRead(pv::ReadTransaction tx) {
    uint32_t width = tx.getBeatBytes();
    // Reads need natural alignment only, and the register is then found by its word address: a
    // byte read at 0xFE1 is accepted and looks up 0xFE0.
    if ((width != 1 && width != 2 && width != 4) || tx.getAddress() % width != 0) return pv::Tx_Result::ABORT;
    gen::setData32(tx, registerRead(static_cast<uint32_t>(tx.getAddress() & 0xFFCu)));
    return pv::Tx_Result::OK;
}

pv::Tx_Result Component__KG106_GPIO::deviceWrite(pv::WriteTransaction tx) {
    uint32_t width = tx.getBeatBytes();
    // Stricter than reads: a write of whatever width must start on a word boundary, so a byte
    // write to 0x401 is aborted.
    if ((width != 1 && width != 2 && width != 4) || (tx.getAddress() & 3u) != 0) return pv::Tx_Result::ABORT;
    registerWrite(static_cast<uint32_t>(tx.getAddress() & 0xFFFu), gen::getData32(tx));
    return pv::Tx_Result::OK;
}

// ---- test-bench connector --------------------------------------------------------------------

Component__TestbedGPIOConnector::Component__TestbedGPIOConnector(const char* name, mfw::SimulationContext* context,
                                                                 const mfw::Params& params)
    : gen::ComponentShell("TestbedGPIOConnector", name, context, params, testbedProperties()) {
    endResetAtPriorErrors(); // a device that failed to set itself up is not reset
    finishControl();
    from_gpio0.setValue.bindFunction([this](unsigned int v) { fromGpio(0, v); });
    from_gpio1.setValue.bindFunction([this](unsigned int v) { fromGpio(1, v); });
    publishPort("from_gpio0", &from_gpio0);
    publishPort("from_gpio1", &from_gpio1);
    reapplyParameters();
    // Clamped as 64 bits before the cast, so a huge value becomes 4 instead of being cut to its
    // low 32 bits.
    diagnostics_ = static_cast<int32_t>(std::clamp<int64_t>(intParameter("diagnostics"), 0, 4));
    active_ = boolParameter("active");
}

// A debugger's write is what the next value and evaluation use; only the configured level is clamped.
void Component__TestbedGPIOConnector::parameterWritten(uint32_t) {
    diagnostics_ = static_cast<int32_t>(intParameter("diagnostics"));
    active_ = boolParameter("active");
}

void Component__TestbedGPIOConnector::initCode() {
    forwardInit();
    value0_ = value1_ = 0;
    received_ = 0;
}

void Component__TestbedGPIOConnector::resetCode(int level) {
    forwardReset(level);
    value0_ = value1_ = 0;
    received_ = 0;
}

void Component__TestbedGPIOConnector::terminateCode() { forwardTerminate(); }

// Stores the latest value for the line and counts arrivals. The count is of values, not of
// distinct lines, and the second one triggers evaluate().
void Component__TestbedGPIOConnector::fromGpio(int line, uint32_t value) {
    if (diagnostics_ > 0) {
        std::printf("%s received %u on gpio%d\n", getInstancePath().c_str(), value, line);
        std::fflush(stdout);
    }
    (line == 0 ? value0_ : value1_) = value;
    if (++received_ == 2) evaluate();
}

void Component__TestbedGPIOConnector::evaluate() {
    if (!active_) return; // counting goes on; nothing evaluates again until init or reset
    // gpio1 supplies the high byte and gpio0 the low one: 0x90 on gpio1 and 0x0D on gpio0 give
    // 0x900D, the success code.
    const uint32_t code = (value1_ << 8) | value0_;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04x", code);
    message(getInstancePath() + " received testbench code: " + digits + "\n", 1);
    if (code == 0x900D) {
        message("Test succeeded!\n", 1);
        requestSimShutdown();
    } else if (code == 0xDEAD) {
        message("Test failed!\n", 1);
        requestSimShutdown();
    }
    // A code that is neither result is only reported; clearing here lets the next two values form
    // a new one.
    value0_ = value1_ = 0;
    received_ = 0;
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(KG106_GPIO, Quorvel_Top_NMS::Component__KG106_GPIO);
GEN_COMPONENT_FACTORY(TestbedGPIOConnector, Quorvel_Top_NMS::Component__TestbedGPIOConnector);
