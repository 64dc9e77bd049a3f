// The power integration blocks of the two control processors (MCP and SCP). They are near
// twins: reset syndrome and survival word, the reset inputs, the watchdog's first-stage (WS1)
// sequence with its delay timer, address translation and the clock registers are one piece of
// code here, and each block brings a table of its registers and texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gen/signal_protocols.h"
#include "power/power_block.h"

namespace power {

// Keeps the blocks' factory registrations linked into a program (tests, benchmarks).
void linkModels();

// What one row of a block's register map does.
enum class Kind : uint8_t {
    Word,          // keeps value AND arg; the common reset leaves it
    ResetWord,     // keeps value AND arg; the common reset clears it
    Syndrome,      // RESET_SYNDROME: keeps value AND arg
    McpSecure,     // keeps bit 0 and drives set_mcp_secure
    AddrTrans,     // address-translation update
    TimerMatch,    // keeps the value and hands it to the delay timer
    TimerEnable,   // bit 0 enables the delay timer
    SsStatus,      // read only: the register-controlled subsystem reset
    SsSet,         // write only: bit 0 asserts it
    SsClear,       // write only: bit 0 releases it
    ClockSelect,   // arg: clock set (0 core, 1 AXI)
    ClockDivider,  // arg: clock set
    ForceStatus,   // clock-force bits (pik_version 0 only)
    ForceSet,
    ForceClear,
    PllStatus,     // arg: the PLL word at `first`
    LineStatus,    // read only: bits follow the input lines
    LineStatusW1C, // bits follow the input lines; a write clears the bits written as 1
    Status,        // read only: a word only the resets write
    PowerConfig,   // read only: loaded by the common reset
    TmkPair,       // read only: arg is the pair index
    Constant,      // identification: reads arg; a write is unmapped
    Gap,           // no register: the two sides say what an access does
};

// What an access to a gap does.
enum class Side : uint8_t { Silent, Unmapped, Reserved };

struct KitRegister {
    const char* name; // in the debug view; null for rows outside it
    uint32_t first;   // byte offset (also the debug register id)
    uint32_t last;    // last word's offset, inclusive
    Kind kind;
    uint32_t arg;
    const char* label = nullptr; // the name clock reports use (default: name)
    Side read = Side::Unmapped;  // gaps only
    const char* readText = nullptr;
    Side write = Side::Unmapped;
    const char* writeText = nullptr;
    // The debug view's register number where it differs from `first`; a debugger's access goes
    // to that offset.
    uint32_t viewNumber = 0;
};

// The inputs whose events are bracketed by enter and leave lines.
enum Input : unsigned { kPoreset, kWatchdog, kTimerIrq, kOtherWs1, kOtherSs, kSysResetReq, kLockup, kInputs };

struct KitSpec {
    const char* type;
    const char* description;
    // The block's own rows; the identification registers (the same in both blocks) follow
    // them in the debug view.
    const KitRegister* registers;
    std::size_t registerCount;
    uint32_t powerConfig;
    bool twoLineWarnings; // "Access error" with "Attempt to READ/WRITE" in place of the plain form
    const char* inputNames[kInputs];  // in the enter and leave lines
    const char* inputPorts[kInputs];  // the published names
    const char* resetOutputs[3];      // WS1, subsystem reset, register-controlled subsystem reset
    const char* timerStartText; // after the path
    const char* resetRequestText;
};

class ControlKit : public PowerBlock {
public:
    static constexpr uint32_t kSurvivalMarker = 0xDEADBEEFu, kSurvivalAfterLockup = 0xDEADCAFEu;
    static constexpr unsigned kPlls = 17, kTmkValues = 8;

    ControlKit(const KitSpec& spec, const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    void initCode() override;
    void resetCode(int level) override;
    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;

    // Input behaviours (public: the owner's composition and the tests drive them).
    void watchdog(mfw::Signal::State s);
    void timerIrq(mfw::Signal::State s);
    void otherWs1(mfw::Signal::State s);
    void otherSs(mfw::Signal::State s);
    void resetInput(unsigned which, mfw::Signal::State s); // 0 poreset, 1 sysresetreq
    void lockup(mfw::Signal::State s);

    bool ws1Fired() const { return ws1_fired; }
    bool ws1TimerEnabled() const { return ws1_timer_enabled; }
    bool ws1TimerExpired() const { return ws1_timer_expired; }
    // The levels of the other controller's WS1 and subsystem reset inputs: each block names
    // them after that controller.
    bool otherWs1Pending() const { return otherWs1Pending_; }
    bool otherSsPending() const { return otherSsPending_; }
    mfw::Signal::State lastResetLevel() const { return last_reset_level; }
    uint32_t pllStatus(unsigned n) const { return n < kPlls ? pll_status[n] : 0; }

protected:
    // Before finishControl(): the window's children and the delay timer.
    void createChildren();
    // After the block's own ports are published: the window and the delay timer's wiring.
    void connectChildren();
    // Binds the seven inputs to their behaviours and publishes them with `pvbus_s` after them.
    void bindAndPublishInputs();
    // Publishes the translation pair and the three reset outputs, in that order.
    void publishOutputs();

    void pllLock(unsigned n, uint32_t v, bool indexed);
    // Input line n of the status word of row `row`, with the row's word and the line's bit
    // found when the line is bound (the storage never moves). Inline and frameless when quiet:
    // the trace is out of line.
    struct StatusBit {
        std::size_t row;
        const char* text;
        unsigned n;
        uint32_t* word;
        uint32_t mask;
    };
    StatusBit statusBit(std::size_t row, const char* text, unsigned n) {
        return {row, text, n, &word(row), n < 32 ? 1u << n : 0u};
    }
    void statusLine(const StatusBit& b, mfw::Signal::State s) {
        if (diagnostics() > 3) return tracedStatusLine(b.row, b.text, b.n, s);
        *b.word = s == mfw::Signal::Set ? *b.word | b.mask : *b.word & ~b.mask;
    }
    void tmkValue(unsigned n, uint32_t v);
    std::size_t rowIndex(uint32_t offset) const;

    uint32_t pikVersion() const { return pikVersion_; }
    void parametersChanged() override;

    // Common ports (names are the owner's business: the block publishes them).
    Quorvel_Top_NMS::Signal_93 inputs_[kInputs];
    Quorvel_Top_NMS::PVBus_93 pvbus_s;
    Quorvel_Top_NMS::ClockSignal_93 clock_in;
    Quorvel_Top_NMS::Value_93 clksel_[2];
    Quorvel_Top_NMS::Signal_93 clken_[2];
    Quorvel_Top_NMS::ClockRateControl_93 clkdiv_[2];
    Quorvel_Top_NMS::Value_93 addr_tran_value;
    Quorvel_Top_NMS::Signal_93 addr_tran_en;
    Quorvel_Top_NMS::Signal_93 ws1_reset_out;
    Quorvel_Top_NMS::Signal_93 ss_reset_out;
    Quorvel_Top_NMS::Signal_93 ss_reg_reset_out;
    Quorvel_Top_NMS::Signal_93 set_mcp_secure;
    Quorvel_Top_NMS::ValueState_93 timerValue_;
    Quorvel_Top_NMS::Signal_93 timerEnable_;

    std::array<uint32_t, kPlls> pll_status{};
    std::array<uint32_t, kTmkValues> tmk_{};
    std::array<uint8_t, 20> levels_{}; // fault and error lines: 8 + 2 + 8 + 2

private:
    static std::vector<KitRegister> allRows(const KitSpec& spec);
    static std::vector<gen::ShellRegister> debugView(const KitSpec& spec);
    const KitRegister* rowAt(uint32_t offset) const;
    uint32_t& word(std::size_t row) { return registerStorage(storage_[row]); }
    void setStatusBit(std::size_t row, unsigned n, mfw::Signal::State s) {
        if (n >= 32) return;
        if (s == mfw::Signal::Set) word(row) |= 1u << n;
        else word(row) &= ~(1u << n);
    }
    void tracedStatusLine(std::size_t row, const char* text, unsigned n, mfw::Signal::State s);
    void commonReset();
    void clockSelect(const KitRegister& r, uint32_t v);
    void clockDivider(const KitRegister& r, uint32_t v);
    void addressTranslation(uint32_t v);
    void start_ws1_timer();
    void check_ss_resetreq();
    void unmapped(uint32_t offset, bool write);
    void reserved(uint32_t offset, const char* text);
    void enter(Input i, mfw::Signal::State s) const;
    void leave(Input i) const;

    const KitSpec& spec_;
    const std::vector<KitRegister> rows_;
    std::vector<int> storage_;              // row -> storage word, -1 outside the view
    std::array<uint8_t, 0x400> rowOfWord_{}; // word index -> row + 1, 0 for none
    Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93 tmpAddressMapControl_; // the window's ranges
    std::size_t syndromeRow_ = 0, survivalRow_ = 0, ssStatusRow_ = 0;
    uint32_t pikVersion_ = 0;
    bool ws1_fired = false;
    bool ws1_timer_expired = false;
    bool otherWs1Pending_ = false;
    bool otherSsPending_ = false;
    bool ws1_timer_enabled = false;
    mfw::Signal::State last_reset_level = mfw::Signal::Clear; // the last level of either reset input
};

} // namespace power

namespace Quorvel_Top_NMS {

class Component__PIK_MCP_Fenmoor : public power::ControlKit {
public:
    Component__PIK_MCP_Fenmoor(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    bool scp_ws1_reset_pending() const { return otherWs1Pending(); }
    bool scp_ss_reset_pending() const { return otherSsPending(); }

private:
    Value_93 pll_lock;
};

class Component__PIK_SCP_WYQ_204 : public power::ControlKit {
public:
    Component__PIK_SCP_WYQ_204(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    bool mcp_ws1_reset_pending() const { return otherWs1Pending(); }
    bool mcp_ss_reset_pending() const { return otherSsPending(); }

private:
    // One array of level inputs that sets the bits of one status register.
    struct StatusLines {
        const char* port;
        const char* text; // "::<port>["
        uint32_t offset;  // the status register
        unsigned count;
    };
    // One array of fault or error lines, whose levels are kept in levels_ from `first` on.
    struct LevelLines {
        const char* port;
        unsigned first;
        unsigned count;
    };
    static const StatusLines kStatusLines[7];
    static const LevelLines kLevelLines[4];

    std::array<Value_93, kPlls> pll_lock;
    std::array<std::array<Signal_93, 8>, 7> statusPorts_;
    std::array<Value_93, kTmkValues> tmk_int_status;
    std::array<std::array<Signal_93, 8>, 4> levelPorts_;
};

} // namespace Quorvel_Top_NMS
