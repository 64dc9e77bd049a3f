#include "serial/ps2.h"

#include "gen/component_factory.h"

namespace ps2 {

// ---- device side of the link ------------------------------------------------------------

void DeviceLink::setClockData(uint32_t state) {
    lineKnown_ = true;
    hostRequest_ = state == HostRequest;
    maySend_ = state == Idle;
    // Inside the callback the period is only recorded: the callback returns it to the timer.
    if (state == Idle && count_ > 0) {
        nextPeriod_ = kSendTicks;
        if (!inCallback_) timerSet(kSendTicks);
    } else if (state == HostRequest) {
        nextPeriod_ = kFetchTicks;
        if (!inCallback_) timerSet(kFetchTicks);
    } else {
        nextPeriod_ = 0;
        if (!inCallback_) timerCancel();
    }
}

uint32_t DeviceLink::timerSignal() {
    inCallback_ = true;
    if (hostRequest_) hostByte(linkGetData());
    if (maySend_ && count_ > 0) {
        uint8_t b = queue_[readIndex_];
        readIndex_ = (readIndex_ + 1) % kQueueSlots;
        --count_;
        sent(b);
        linkPutData(b);
    }
    uint32_t next = nextPeriod_;
    inCallback_ = false;
    return next;
}

void DeviceLink::append(const uint8_t* bytes, uint32_t n) {
    if (maySend_ && !timerIsSet()) timerSet(kSendTicks);
    if (n == 0 || count_ + n > kMaxQueued) return; // a code is sent whole or not at all
    for (uint32_t i = 0; i < n; ++i) {
        queue_[writeIndex_] = bytes[i];
        writeIndex_ = (writeIndex_ + 1) % kQueueSlots;
    }
    count_ += n;
}

void DeviceLink::append(std::initializer_list<uint8_t> bytes) {
    append(bytes.begin(), static_cast<uint32_t>(bytes.size()));
}

void DeviceLink::linkReset() {
    // A line state once received survives resets.
    if (!lineKnown_) {
        hostRequest_ = false;
        maySend_ = false;
    }
    nextPeriod_ = 0;
    inCallback_ = false;
    clearQueue();
}

// ---- scan codes -------------------------------------------------------------------------

namespace {

// Key code, then the make code in sets 1, 2 and 3; 0xE0xx is the two-byte code E0 xx, 0 none.
struct KeyRow {
    uint8_t key;
    uint16_t set1;
    uint16_t set2;
    uint8_t set3;
};

constexpr KeyRow kKeys[] = {
    {1, 0x01, 0x76, 0x08}, // Esc
    {2, 0x3B, 0x05, 0x07}, // F1
    {3, 0x3C, 0x06, 0x0F}, // F2
    {4, 0x3D, 0x04, 0x17}, // F3
    {5, 0x3E, 0x0C, 0x1F}, // F4
    {6, 0x3F, 0x03, 0x27}, // F5
    {7, 0x40, 0x0B, 0x2F}, // F6
    {8, 0x41, 0x83, 0x37}, // F7
    {9, 0x42, 0x0A, 0x3F}, // F8
    {10, 0x43, 0x01, 0x47}, // F9
    {11, 0x44, 0x09, 0x4F}, // F10
    {12, 0x57, 0x78, 0x56}, // F11
    {13, 0x58, 0x07, 0x5E}, // F12
    {14, 0xE037, 0xE07C, 0x57}, // Print Screen
    {15, 0x46, 0x7E, 0x5F}, // Scroll Lock
    {16, 0xE046, 0xE07E, 0x62}, // Pause/Break
    {20, 0x29, 0x0E, 0x0E}, // Grave accent
    {21, 0x02, 0x16, 0x16}, // 1
    {22, 0x03, 0x1E, 0x1E}, // 2
    {23, 0x04, 0x26, 0x26}, // 3
    {24, 0x05, 0x25, 0x25}, // 4
    {25, 0x06, 0x2E, 0x2E}, // 5
    {26, 0x07, 0x36, 0x36}, // 6
    {27, 0x08, 0x3D, 0x3D}, // 7
    {28, 0x09, 0x3E, 0x3E}, // 8
    {29, 0x0A, 0x46, 0x46}, // 9
    {30, 0x0B, 0x45, 0x45}, // 0
    {31, 0x0C, 0x4E, 0x4E}, // -
    {32, 0x0D, 0x55, 0x55}, // =
    {33, 0x0E, 0x66, 0x66}, // Backspace
    {34, 0x0F, 0x0D, 0x0D}, // Tab
    {35, 0x10, 0x15, 0x15}, // Q
    {36, 0x11, 0x1D, 0x1D}, // W
    {37, 0x12, 0x24, 0x24}, // E
    {38, 0x13, 0x2D, 0x2D}, // R
    {39, 0x14, 0x2C, 0x2C}, // T
    {40, 0x15, 0x35, 0x35}, // Y
    {41, 0x16, 0x3C, 0x3C}, // U
    {42, 0x17, 0x43, 0x43}, // I
    {43, 0x18, 0x44, 0x44}, // O
    {44, 0x19, 0x4D, 0x4D}, // P
    {45, 0x1A, 0x54, 0x54}, // [
    {46, 0x1B, 0x5B, 0x5B}, // ]
    {47, 0x2B, 0x61, 0x5C}, // Backslash (set 2: the 102-key extra backslash)
    {48, 0x1D, 0x14, 0x11}, // Left Ctrl
    {49, 0x1E, 0x1C, 0x1C}, // A
    {50, 0x1F, 0x1B, 0x1B}, // S
    {51, 0x20, 0x23, 0x23}, // D
    {52, 0x21, 0x2B, 0x2B}, // F
    {53, 0x22, 0x34, 0x34}, // G
    {54, 0x23, 0x33, 0x33}, // H
    {55, 0x24, 0x3B, 0x3B}, // J
    {56, 0x25, 0x42, 0x42}, // K
    {57, 0x26, 0x4B, 0x4B}, // L
    {58, 0x27, 0x4C, 0x4C}, // ;
    {59, 0x28, 0x52, 0x52}, // '
    {60, 0x1C, 0x5A, 0x5A}, // Enter
    {61, 0x2A, 0x12, 0x12}, // Left Shift
    {62, 0x2C, 0x1A, 0x1A}, // Z
    {63, 0x2D, 0x22, 0x22}, // X
    {64, 0x2E, 0x21, 0x21}, // C
    {65, 0x2F, 0x2A, 0x2A}, // V
    {66, 0x30, 0x32, 0x32}, // B
    {67, 0x31, 0x31, 0x31}, // N
    {68, 0x32, 0x3A, 0x3A}, // M
    {69, 0x33, 0x41, 0x41}, // ,
    {70, 0x34, 0x49, 0x49}, // .
    {71, 0x35, 0x4A, 0x4A}, // /
    {72, 0x36, 0x59, 0x59}, // Right Shift
    {73, 0x3A, 0x58, 0x14}, // Caps Lock
    {74, 0x38, 0x11, 0x19}, // Left Alt
    {75, 0x39, 0x29, 0x29}, // Space
    {76, 0xE038, 0xE011, 0x39}, // Right Alt
    {77, 0xE01D, 0xE014, 0x58}, // Right Ctrl
    {78, 0xE052, 0xE070, 0x67}, // Insert
    {79, 0xE047, 0xE06C, 0x6E}, // Home
    {80, 0xE049, 0xE07D, 0x6F}, // Page Up
    {81, 0xE053, 0xE071, 0x64}, // Delete
    {82, 0xE04F, 0xE069, 0x65}, // End
    {83, 0xE051, 0xE07A, 0x6D}, // Page Down
    {84, 0xE048, 0xE075, 0x63}, // Up
    {85, 0xE04B, 0xE06B, 0x61}, // Left
    {86, 0xE050, 0xE072, 0x60}, // Down
    {87, 0xE04D, 0xE074, 0x6A}, // Right
    {88, 0x45, 0x77, 0x76}, // Num Lock
    {89, 0xE035, 0xE04A, 0x77}, // Keypad /
    {90, 0x37, 0x7C, 0x7E}, // Keypad *
    {91, 0, 0x5D, 0}, // Backslash, set 2 code only
    {92, 0x47, 0x6C, 0x6C}, // Keypad 7
    {93, 0x48, 0x75, 0x75}, // Keypad 8
    {94, 0x49, 0x7D, 0x7D}, // Keypad 9
    {95, 0x4A, 0x7B, 0x84}, // Keypad -
    {96, 0x4B, 0x6B, 0x6B}, // Keypad 4
    {97, 0x4C, 0x73, 0x73}, // Keypad 5
    {98, 0x4D, 0x74, 0x74}, // Keypad 6
    {99, 0x4E, 0x79, 0x7C}, // Keypad +
    {100, 0x4F, 0x69, 0x69}, // Keypad 1
    {101, 0x50, 0x72, 0x72}, // Keypad 2
    {102, 0x51, 0x7A, 0x7A}, // Keypad 3
    {103, 0xE01C, 0xE05A, 0x79}, // Keypad Enter
    {104, 0x52, 0x70, 0x70}, // Keypad 0
    {105, 0x53, 0x71, 0x71}, // Keypad .
    {107, 0xE05B, 0xE01F, 0x8B}, // Left GUI
    {108, 0xE05C, 0xE027, 0x8C}, // Right GUI
    {118, 0xE05E, 0xE037, 0}, // Power
    {119, 0xE05F, 0xE03F, 0x54}, // Sleep
    {120, 0xE063, 0xE05E, 0}, // Wake
};

ScanTables buildTables() {
    ScanTables t{};
    for (const KeyRow& r : kKeys) {
        const uint16_t codes[2] = {r.set1, r.set2};
        for (int s = 0; s < 2; ++s) {
            if (codes[s] > 0xFF) {
                t.set[s][r.key] = 0xE0;
                t.extended[s][r.key] = static_cast<uint8_t>(codes[s] & 0xFF);
            } else {
                t.set[s][r.key] = static_cast<uint8_t>(codes[s]);
            }
        }
        t.set[2][r.key] = r.set3;
    }
    return t;
}

} // namespace

const ScanTables& scanTables() {
    static const ScanTables tables = buildTables();
    return tables;
}

} // namespace ps2

namespace Quorvel_Top_NMS {

using namespace ps2;

namespace {

gen::ShellProperties kmiProperties() {
    gen::ShellProperties p;
    p.componentName = "KK105_KMI";
    p.componentType = "SystemIP";
    p.description = "QEV Quintor PS2 Keyboard/Mouse Interface(KK105)";
    p.version = "0.11.34";
    return p;
}

std::vector<gen::ShellRegister> kmiRegisters() {
    return {
        {"KMICR", 0x000, 32, "Control", 0},
        {"KMISTAT", 0x004, 32, "Status", 0},
        {"KMIDATA", 0x008, 32, "Data", 0},
        {"KMICLKDIV", 0x00C, 32, "Clock divisor", 0},
        {"KMIIR", 0x010, 32, "Interrupt status", 0},
        {"KMIPeriphID0", 0xFE0, 32, "Peripheral id 0", 0},
        {"KMIPeriphID1", 0xFE4, 32, "Peripheral id 1", 0},
        {"KMIPeriphID2", 0xFE8, 32, "Peripheral id 2", 0},
        {"KMIPeriphID3", 0xFEC, 32, "Peripheral id 3", 0},
        {"KMIQuinID0", 0xFF0, 32, "Quintor id 0", 0},
        {"KMIQuinID1", 0xFF4, 32, "Quintor id 1", 0},
        {"KMIQuinID2", 0xFF8, 32, "Quintor id 2", 0},
        {"KMIQuinID3", 0xFFC, 32, "Quintor id 3", 0},
    };
}

bool evenOnes(uint8_t v) { return (__builtin_popcount(v) & 1) == 0; }

gen::ShellProperties ps2Properties(const char* type) {
    gen::ShellProperties p;
    p.componentName = type;
    p.componentType = "Peripheral";
    p.description = "Interface component, which takes the keypress/release signals from the Visualisation component "
                    "and translates them into clocked PS2Data signals which can be routed to a KK105_KMI component.";
    p.version = "0.11.34";
    return p;
}

} // namespace

// ---- KK105 keyboard/mouse interface ----------------------------------------------------------

void Component__KK105_KMI::connectChildPorts(mfw::ComponentBase* busslave, mfw::ComponentBase* divider) {
    pvbus.connectTo(busslave->findPort("pvbus_s"));
    busslave->findPort("device").connectTo(device_);
    clock.connectTo(divider->findPort("clk_in"));
    rate_.connectTo(divider->findPort("rate"));
}

Component__KK105_KMI::Component__KK105_KMI(const char* name, mfw::SimulationContext* context,
                                           const mfw::Params& params)
    : gen::ComponentShell("KK105_KMI", name, context, params, kmiProperties(), kmiRegisters()) {
    endResetAtPriorErrors(); // a device that failed to set itself up is not reset
    mfw::ComponentBase* divider = createChild("clk_divider");
    mfw::ComponentBase* busslave = createChild("busslave", {{"size", "4096"}});
    finishControl();

    bindRegisterDevice(device_);
    ps2device.getData.bindFunction([this]() -> unsigned char { return getData(); });
    ps2device.putData.bindFunction([this](unsigned char b) { putData(b); });

    publishPort("pvbus", &pvbus);
    publishPort("intr", &intr);
    publishPort("clock", &clock);
    publishPort("ps2device", &ps2device);

    connectChildPorts(busslave, divider);

    reapplyParameters();
}

void Component__KK105_KMI::initCode() {
    forwardInit();
    status_ = 0;
    clkDiv_ = 0;
    intrLevel_ = false;
}

void Component__KK105_KMI::resetCode(int level) {
    forwardReset(level);
    status_ = 0x40;
    rxData_ = 0;
    txData_ = 0;
    rawIrq_ = 2; // transmit interrupt pending from reset
    clkDiv_ = 0;
    irqEnable_ = 0;
    writeControl(0);
    applyDivider();
}

void Component__KK105_KMI::lineState(uint32_t state) {
    if (!ps2device.setClockData.isUnbound()) ps2device.setClockData(static_cast<::ps2clockdata_state>(state));
}

void Component__KK105_KMI::updateInterrupt() {
    bool level = (rawIrq_ & irqEnable_) != 0;
    if (level == intrLevel_) return;
    intrLevel_ = level;
    if (!intr.setValue.isUnbound()) intr.setValue(level ? mfw::Signal::Set : mfw::Signal::Clear);
}

void Component__KK105_KMI::applyDivider() {
    if (!rate_.set.isUnbound()) rate_.set(1, clkDiv_ + 1u);
}

void Component__KK105_KMI::writeControl(uint8_t v) {
    control_ = v;
    uint32_t state;
    if (v & 0x03) state = (v & 0x02) ? HostRequest : ClockInhibit;
    else if (!(status_ & 0x40)) state = HostRequest;
    else if (status_ & 0x10) state = ClockInhibit;
    else state = Idle;
    lineState(state);
    irqEnable_ = static_cast<uint8_t>(((v & 0x08) ? 2 : 0) | ((v & 0x10) ? 1 : 0));
    updateInterrupt();
}

void Component__KK105_KMI::writeData(uint8_t b) {
    rawIrq_ &= static_cast<uint8_t>(~2u);
    txData_ = b;
    status_ = static_cast<uint8_t>((status_ | 0x20) & ~0x40);
    updateInterrupt();
    lineState(HostRequest);
}

uint8_t Component__KK105_KMI::getData() {
    if (status_ & 0x20) {
        rawIrq_ |= 2;
        status_ = static_cast<uint8_t>((status_ & ~0x20) | 0x40);
        updateInterrupt();
    }
    lineState(Idle);
    return txData_;
}

void Component__KK105_KMI::putData(uint8_t b) {
    // A byte arriving while one waits is lost; the device holds the next until software reads.
    if (!(status_ & 0x10)) {
        rawIrq_ |= 1;
        rxData_ = b;
        status_ |= 0x10;
        updateInterrupt();
    }
    lineState(ClockInhibit);
}

uint32_t Component__KK105_KMI::registerRead(uint32_t offset) {
    switch (offset) {
    case KMICR: return control_;
    case KMISTAT: {
        uint8_t v = static_cast<uint8_t>(status_ & ~0x07);
        if (!(control_ & 0x02)) v |= 0x01;
        if (!(control_ & 0x01)) v |= 0x02;
        if (evenOnes(rxData_)) v |= 0x04;
        status_ = v;
        return v;
    }
    case KMIDATA: return rxData_;
    case KMICLKDIV: return clkDiv_;
    case KMIIR: return rawIrq_ & irqEnable_;
    case 0xFE0: return 0x05;
    case 0xFE4: return 0x11;
    case 0xFE8: return 0x15;
    case 0xFEC: return 0x00;
    case 0xFF0: return 0x0D;
    case 0xFF4: return 0xF0;
    case 0xFF8: return 0x05;
    case 0xFFC: return 0xB1;
    default: return 0;
    }
}

uint32_t Component__KK105_KMI::busRead(uint32_t offset) {
    if (offset == KMIDATA && (status_ & 0x10)) {
        rawIrq_ &= static_cast<uint8_t>(~1u);
        status_ &= static_cast<uint8_t>(~0x10);
        updateInterrupt();
        lineState(Idle);
    }
    return registerRead(offset);
}

void Component__KK105_KMI::registerWrite(uint32_t offset, uint32_t value) {
    switch (offset) {
    case KMICR: writeControl(static_cast<uint8_t>(value)); break;
    case KMIDATA: writeData(static_cast<uint8_t>(value)); break;
    case KMICLKDIV:
        clkDiv_ = static_cast<uint8_t>(value & 0xF);
        applyDivider();
        break;
    default: break; // read-only and unassigned offsets ignore writes
    }
}

pv::Tx_Result Component__KK105_KMI::deviceRead(pv::ReadTransaction tx) {
    uint32_t width = tx.getBeatBytes();
    if ((width != 1 && width != 2 && width != 4) || tx.getAddress() % width != 0) return pv::Tx_Result::ABORT;
    gen::setData32(tx, busRead(static_cast<uint32_t>(tx.getAddress() & 0xFFCu)));
    return pv::Tx_Result::OK;
}

pv::Tx_Result Component__KK105_KMI::deviceWrite(pv::WriteTransaction tx) {
    uint32_t width = tx.getBeatBytes();
    if ((width != 1 && width != 2 && width != 4) || (tx.getAddress() & 3u) != 0) return pv::Tx_Result::ABORT;
    registerWrite(static_cast<uint32_t>(tx.getAddress() & 0xFFFu), gen::getData32(tx));
    return pv::Tx_Result::OK;
}

// ---- PS/2 devices --------------------------------------------------------------------------

PS2DeviceShell::PS2DeviceShell(const char* type, const char* name, mfw::SimulationContext* context,
                               const mfw::Params& params, const gen::ShellProperties& properties)
    : gen::ComponentShell(type, name, context, params, properties) {
    endResetAtPriorErrors(); // a device that failed to set itself up is not reset
    mfw::ComponentBase* timer = createChild("ps2_clocktimer");
    finishControl();

    ps2.setClockData.bindFunction([this](::ps2clockdata_state s) { setClockData(static_cast<uint32_t>(s)); });
    timerCallback_.signal.bindFunction([this]() -> unsigned int { return timerSignal(); });

    publishPort("clk_in", &clk_in);
    publishPort("ps2", &ps2);

    connectChildPorts(timer);
}

void PS2DeviceShell::connectChildPorts(mfw::ComponentBase* timer) {
    clk_in.connectTo(timer->findPort("clk_in"));
    timer->findPort("timer_callback").connectTo(timerCallback_);
    timerControl_.connectTo(timer->findPort("timer_control"));
}

uint8_t PS2DeviceShell::linkGetData() { return ps2.getData.isUnbound() ? 0 : ps2.getData(); }
void PS2DeviceShell::linkPutData(uint8_t b) {
    if (!ps2.putData.isUnbound()) ps2.putData(b);
}
void PS2DeviceShell::timerSet(uint32_t ticks) {
    if (!timerControl_.set.isUnbound()) timerControl_.set(ticks);
}
void PS2DeviceShell::timerCancel() {
    if (!timerControl_.cancel.isUnbound()) timerControl_.cancel();
}
bool PS2DeviceShell::timerIsSet() { return !timerControl_.isSet.isUnbound() && timerControl_.isSet(); }

// ---- keyboard -----------------------------------------------------------------------------

Component__PS2Keyboard::Component__PS2Keyboard(const char* name, mfw::SimulationContext* context,
                                               const mfw::Params& params)
    : PS2DeviceShell("PS2Keyboard", name, context, params, ps2Properties("PS2Keyboard")) {
    keyboard.keyDown.bindFunction([this](::ATKeyCode k) { keyDown(static_cast<uint32_t>(k)); });
    keyboard.keyUp.bindFunction([this](::ATKeyCode k) { keyUp(static_cast<uint32_t>(k)); });
    publishPort("keyboard", &keyboard);
    reapplyParameters();
}

void Component__PS2Keyboard::settle() {
    linkReset();
    set_ = 2;
    lastSent_ = 0;
    argPending_ = false;
}

void Component__PS2Keyboard::initCode() {
    forwardInit();
    settle();
}

void Component__PS2Keyboard::resetCode(int level) {
    forwardReset(level);
    settle();
}

void Component__PS2Keyboard::keyDown(uint32_t key) { keyCode(key, false); }
void Component__PS2Keyboard::keyUp(uint32_t key) { keyCode(key, true); }

void Component__PS2Keyboard::keyCode(uint32_t key, bool release) {
    if (key >= static_cast<uint32_t>(ScanTables::kKeys) || set_ < 1 || set_ > 3) return;
    const ScanTables& t = scanTables();
    const int s = set_ - 1;
    uint8_t c = t.set[s][key];
    if (c == 0) return;
    if (c == 0xE0) {
        uint8_t x = s < 2 ? t.extended[s][key] : 0;
        if (x == 0) return;
        if (!release) append({0xE0, x});
        else if (set_ == 1) append({0xE0, static_cast<uint8_t>(x + 0x80)});
        else append({0xE0, 0xF0, x});
        return;
    }
    if (!release) append({c});
    else if (set_ == 1) append({static_cast<uint8_t>(c + 0x80)});
    else append({0xF0, c});
}

void Component__PS2Keyboard::hostByte(uint8_t b) {
    clearQueue(); // codes and replies not yet sent are discarded
    if (argPending_) {
        argPending_ = false;
        append({0xFA});
        if (command_ == 0xF0) {
            if (b == 0) append({set_});
            else set_ = b <= 3 ? b : 1;
        }
        return;
    }
    command_ = b;
    switch (b) {
    case 0xED:
    case 0xF0:
    case 0xF3:
        append({0xFA});
        argPending_ = true;
        break;
    case 0xEE: append({0xEE}); break;
    case 0xF2: append({0xAB, 0x83}); break;
    case 0xFE: append({lastSent_}); break;
    case 0xFF: append({0xFA, 0xAA}); break;
    default: append({0xFA}); break;
    }
}

// ---- mouse --------------------------------------------------------------------------------

Component__PS2Mouse::Component__PS2Mouse(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : PS2DeviceShell("PS2Mouse", name, context, params, ps2Properties("PS2Mouse")) {
    mouse.mouseMove.bindFunction([this](int dx, int dy) { mouseMove(dx, dy); });
    mouse.mouseButton.bindFunction([this](unsigned char button, bool down) { mouseButton(button, down); });
    publishPort("mouse", &mouse);
    reapplyParameters();
}

void Component__PS2Mouse::initCode() {
    forwardInit();
    linkReset();
}

void Component__PS2Mouse::resetCode(int level) {
    forwardReset(level);
    linkReset();
    reporting_ = streamMode_ = scaling21_ = false;
    resolution_ = sampleRate_ = buttons_ = 0;
    argPending_ = false;
    command_ = 0;
}

uint8_t Component__PS2Mouse::statusByte() const {
    return static_cast<uint8_t>(buttons_ | (scaling21_ ? 0x10 : 0) | (reporting_ ? 0x20 : 0) | (streamMode_ ? 0 : 0x40));
}

void Component__PS2Mouse::hostByte(uint8_t b) {
    clearQueue();
    if (argPending_) {
        if (command_ == 0xE8) resolution_ = b;
        else if (command_ == 0xF3) sampleRate_ = b;
        argPending_ = false;
        append({0xFA});
        return;
    }
    command_ = b;
    switch (b) {
    case 0xE6: scaling21_ = false; append({0xFA}); break;
    case 0xE7: scaling21_ = true; append({0xFA}); break;
    case 0xE8:
    case 0xF3:
        argPending_ = true;
        append({0xFA});
        break;
    case 0xE9:
        append({statusByte()});
        append({resolution_});
        append({sampleRate_});
        break;
    case 0xEA: streamMode_ = true; append({0xFA}); break;
    case 0xEC:
    case 0xEE: append({0xFA}); break;
    case 0xF0: streamMode_ = false; append({0xFA}); break;
    case 0xF2: append({0xFA, 0x00}); break;
    case 0xF4: reporting_ = true; append({0xFA}); break;
    case 0xF5: reporting_ = false; append({0xFA}); break;
    case 0xF6:
        sampleRate_ = 100;
        resolution_ = 2;
        scaling21_ = false;
        reporting_ = false;
        streamMode_ = true;
        append({0xFA});
        break;
    case 0xFF:
        reporting_ = false;
        append({0xFA});
        append({0xAA, 0x00});
        break;
    default: break; // no reply, no effect (resend included)
    }
}

void Component__PS2Mouse::mouseMove(int dx, int dy) {
    if (!reporting_) return;
    uint8_t head = static_cast<uint8_t>(buttons_ | 0x08);
    int x = dx;
    if (dx > 255) { x = 255; head |= 0x40; }
    else if (dx < -255) { x = -255; head |= 0x40; }
    int y;
    if (dy < -255) { y = 255; head |= 0x80; }
    else if (dy > 255) { y = -255; head |= 0x80; }
    else y = -dy;
    if (x < 0) head |= 0x10;
    if (y < 0) head |= 0x20;
    append({head, static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(y & 0xFF)});
}

void Component__PS2Mouse::mouseButton(uint8_t button, bool pressed) {
    uint8_t bit = button == 1 ? 0x01 : button == 3 ? 0x02 : button == 2 ? 0x04 : 0;
    if (pressed) buttons_ |= bit;
    else buttons_ &= static_cast<uint8_t>(~bit);
    if (reporting_) append({static_cast<uint8_t>(buttons_ | 0x08), 0x00, 0x00});
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(KK105_KMI, Quorvel_Top_NMS::Component__KK105_KMI);
GEN_COMPONENT_FACTORY(PS2Keyboard, Quorvel_Top_NMS::Component__PS2Keyboard);
GEN_COMPONENT_FACTORY(PS2Mouse, Quorvel_Top_NMS::Component__PS2Mouse);
