/*
 * Models a 4 KiB control block described by a table of rows, plus the reset and watchdog logic
 * around it. The constructor joins the kit's rows with the identification rows and maps each
 * covered word to its row; registerRead and registerWrite find a row there and act on its kind.
 * The signal inputs and those writes share ws1_fired, the pending flags and the syndrome word,
 * which check_ss_resetreq and start_ws1_timer combine to raise ss_reset_out or start the delay
 * timer. commonReset restores that state after a reset has been forwarded.
 */
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "power/control_kits.h"

namespace power {

namespace {

gen::ShellProperties kitProperties(const KitSpec& spec) { return peripheralProperties(spec.type, spec.description); }

constexpr uint32_t kWindowRegisters = 0x1000;
// Id that parametersChanged looks for among the declared parameters before it reads "pik_version"
// by name.
constexpr uint32_t kPikVersionId = 0x100000A6u;
constexpr uint32_t kSyndromeLockup = 0x10u;
// Indexed by the `which` argument of resetInput, so the order must match the two bindings in
// bindAndPublishInputs.
constexpr uint32_t kResetBits[2] = {0x01u, 0x20u}; // poreset, sysresetreq

void connect(mfw::Port& a, mfw::Port& b) {
    // A port the timer lacks was reported by its lookup and binds nothing.
    if (&a == &mfw::getNullPort() || &b == &mfw::getNullPort()) return;
    if (!a.connectTo(b)) throw std::logic_error("power kit: a port of the delay timer could not be connected");
}

// The timer's own lookup reports a port it lacks and gives the null port.
mfw::Port& timerPort(mfw::ComponentBase* timer, const char* name) {
    // Checked first, since the lookup below would otherwise go through a null pointer; the message
    // names the port that was wanted.
    if (!timer) throw std::logic_error(std::string("power kit: no delay timer for its port '") + name + "'");
    return timer->findPort(name);
}

} // namespace

// Rows that allRows adds to each kit. Each covers a single word, and its last value is what a read
// returns, so a read at 0xFE0 gives 0xB8.
const KitRegister kIdentification[] = {
    {"PID4", 0xFD0, 0xFD0, Kind::Constant, 0x44}, {"PID5", 0xFD4, 0xFD4, Kind::Constant, 0x00},
    {"PID6", 0xFD8, 0xFD8, Kind::Constant, 0x00}, {"PID7", 0xFDC, 0xFDC, Kind::Constant, 0x00},
    {"PID0", 0xFE0, 0xFE0, Kind::Constant, 0xB8}, {"PID1", 0xFE4, 0xFE4, Kind::Constant, 0xB0},
    {"PID2", 0xFE8, 0xFE8, Kind::Constant, 0x0B}, {"PID3", 0xFEC, 0xFEC, Kind::Constant, 0x00},
    {"CID0", 0xFF0, 0xFF0, Kind::Constant, 0x0D}, {"CID1", 0xFF4, 0xFF4, Kind::Constant, 0xF0},
    {"CID2", 0xFF8, 0xFF8, Kind::Constant, 0x05}, {"CID3", 0xFFC, 0xFFC, Kind::Constant, 0xB1},
};

// Puts named rows first, then the identification rows, then the unnamed ones, which get no
// storage. debugView filters this same list, so the n-th named row here is also the n-th entry of
// the shell's view; the numbering in storage_ relies on that.
std::vector<KitRegister> ControlKit::allRows(const KitSpec& spec) {
    std::vector<KitRegister> rows;
    for (std::size_t i = 0; i < spec.registerCount; ++i)
        if (spec.registers[i].name) rows.push_back(spec.registers[i]);
    rows.insert(rows.end(), std::begin(kIdentification), std::end(kIdentification));
    for (std::size_t i = 0; i < spec.registerCount; ++i)
        if (!spec.registers[i].name) rows.push_back(spec.registers[i]);
    return rows;
}

std::vector<gen::ShellRegister> ControlKit::debugView(const KitSpec& spec) {
    std::vector<gen::ShellRegister> view;
    // A row without its own view number is listed under its first offset.
    for (const KitRegister& r : allRows(spec))
        if (r.name) view.push_back({r.name, r.viewNumber ? r.viewNumber : r.first, 32, "", 0});
    return view;
}

// The row map has to be complete before rowIndex can be used, and the timer has to be the last
// child created, because connectChildren takes the last one.
ControlKit::ControlKit(const KitSpec& spec, const char* name, mfw::SimulationContext* context,
                       const mfw::Params& params)
    : PowerBlock(spec.type, name, context, params, kitProperties(spec), debugView(spec)),
      spec_(spec),
      rows_(allRows(spec)) {
    int next = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const KitRegister& r = rows_[i];
        // Must come before the loop below, which indexes rowOfWord_ by offset. Only the first
        // offset has to be a multiple of 4; the loop steps on from there, so 0x010 to 0x01C fills
        // words 4 to 7.
        if (r.first > r.last || r.last >= kWindowRegisters || (r.first & 3u) != 0)
            throw std::logic_error(std::string(spec.type) + ": a register row lies outside the first 4 KiB");
        // Named rows are numbered 0, 1, 2 and so on; -1 marks a row without a stored word, which
        // rowIndex refuses.
        storage_.push_back(r.name ? next++ : -1);
        for (uint32_t a = r.first; a <= r.last; a += 4) {
            if (rowOfWord_[a / 4]) throw std::logic_error(std::string(spec.type) + ": two register rows overlap");
            // Holds the row number plus one, so that 0 can mean "no row": row 0 at 0x010 stores 1
            // in word 4. The entry has 8 bits, so a kit may have at most 255 rows, identification
            // included.
            rowOfWord_[a / 4] = static_cast<uint8_t>(i + 1);
        }
    }
    // Looked up once for the signal handlers. Each kit needs named rows covering 0x010, 0x020 and
    // 0x200, or construction throws here.
    syndromeRow_ = rowIndex(0x010);
    survivalRow_ = rowIndex(0x020);
    ssStatusRow_ = rowIndex(0x200);
    parametersChanged();
    createWindow(tmpAddressMapControl_);
    createChild("ws1_timer");
    finishControl();
}

// Gives the position in rows_, which is what word() is called with, not the number kept in
// storage_. Throws for an unmapped offset and for an unnamed row.
std::size_t ControlKit::rowIndex(uint32_t offset) const {
    const KitRegister* r = rowAt(offset);
    if (!r || storage_[static_cast<std::size_t>(r - rows_.data())] < 0)
        throw std::logic_error(std::string(spec_.type) + ": no register at 0x" + hex(offset));
    return static_cast<std::size_t>(r - rows_.data());
}

// The division drops the two low bits, so 0x012 finds the row of 0x010. Offsets from 0x1000 up are
// rejected before the map is indexed.
const KitRegister* ControlKit::rowAt(uint32_t offset) const {
    if (offset >= kWindowRegisters) return nullptr;
    const uint8_t row = rowOfWord_[offset / 4];
    return row ? &rows_[row - 1] : nullptr;
}

void ControlKit::parametersChanged() {
    // pik_version exists in the MCP block only.
    int64_t v = 0;
    for (const auto& info : getParameterInfos())
        if (info.id == kPikVersionId) v = intParameter("pik_version");
    // 0, which is also the result when the parameter is not declared, switches the clock force
    // registers on; with another value their status reads 0 and writes to set or clear are
    // ignored.
    pikVersion_ = static_cast<uint32_t>(v);
}

// Handlers are bound by Input index, while the published names come from the kit, so
// spec_.inputPorts must list its names in the order of that enum.
void ControlKit::bindAndPublishInputs() {
    inputs_[kPoreset].setValue.bindFunction([this](mfw::Signal::State s) { resetInput(0, s); });
    inputs_[kWatchdog].setValue.bindFunction([this](mfw::Signal::State s) { watchdog(s); });
    inputs_[kTimerIrq].setValue.bindFunction([this](mfw::Signal::State s) { timerIrq(s); });
    inputs_[kOtherWs1].setValue.bindFunction([this](mfw::Signal::State s) { otherWs1(s); });
    inputs_[kOtherSs].setValue.bindFunction([this](mfw::Signal::State s) { otherSs(s); });
    inputs_[kSysResetReq].setValue.bindFunction([this](mfw::Signal::State s) { resetInput(1, s); });
    inputs_[kLockup].setValue.bindFunction([this](mfw::Signal::State s) { lockup(s); });
    for (unsigned i = 0; i < kInputs; ++i) publishPort(spec_.inputPorts[i], &inputs_[i]);
    publishPort("pvbus_s", &pvbus_s);
}

void ControlKit::publishOutputs() {
    publishPort("addr_tran_value", &addr_tran_value);
    publishPort("addr_tran_en", &addr_tran_en);
    // The kit names these three outputs by position: entry 0 is ws1_reset_out, 1 is ss_reset_out
    // and 2 is ss_reg_reset_out.
    publishPort(spec_.resetOutputs[0], &ws1_reset_out);
    publishPort(spec_.resetOutputs[1], &ss_reset_out);
    publishPort(spec_.resetOutputs[2], &ss_reg_reset_out);
}

void ControlKit::connectChildren() {
    connectWindow(pvbus_s);
    // Relies on the delay timer being the most recently created child; another child created after
    // it would be wired in its place.
    mfw::ComponentBase* timer = childComponents().back();
    connect(clock_in, timerPort(timer, "clock"));
    connect(timerValue_, timerPort(timer, "timer_value"));
    connect(timerEnable_, timerPort(timer, "enable"));
    // The direction is reversed here: the timer drives the block's own input, so an expiry arrives
    // in timerIrq.
    connect(timerPort(timer, "irq_out"), inputs_[kTimerIrq]);
}

// ---- life cycle ---------------------------------------------------------------------------

void ControlKit::initCode() {
    line("::init() enter");
    // Starting from Clear makes the first Set on either reset input count as a change in
    // resetInput.
    last_reset_level = mfw::Signal::Clear;
    forwardInit();
    line("::init() leave");
}

void ControlKit::resetCode(int level) {
    // The shell has cleared every register word, RESET_SYNDROME and SURVIVAL included.
    line("::reset() enter");
    line("::reset() about to trigger composition.reset()");
    forwardReset(level);
    commonReset();
    // The same bit that resetInput records for poreset. It is assigned rather than added, so no
    // earlier cause remains.
    word(syndromeRow_) = 0x1;
    line("::reset() leave");
}

// Restores the words by row kind. Kinds that reach the default, Word and Syndrome among them, keep
// their contents, which is how reset causes add up across resets that come through resetInput.
void ControlKit::commonReset() {
    line("::common_reset() enter");
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const KitRegister& r = rows_[i];
        switch (r.kind) {
        case Kind::ResetWord:
        case Kind::McpSecure:
        case Kind::AddrTrans:
        case Kind::TimerMatch:
        case Kind::SsStatus:
        case Kind::ForceStatus:
        case Kind::LineStatus:
        case Kind::LineStatusW1C:
        case Kind::Status: word(i) = 0; break;
        case Kind::TimerEnable: word(i) = 1; break;
        case Kind::PowerConfig: word(i) = spec_.powerConfig; break;
        default: break;
        }
    }
    // The reset outputs keep their last state: only the clock ports are driven here.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const KitRegister& r = rows_[i];
        // Goes through the write paths so that outputs and stored words agree: a select of 1
        // enables the clock and stores 0x101, a divider of 1 drives the ratio 1 to 2 and stores
        // 0x10001.
        if (r.kind == Kind::ClockSelect) clockSelect(r, 1);
        if (r.kind == Kind::ClockDivider) clockDivider(r, 1);
    }
    pll_status.fill(0);
    // Entry 0 has bit 0 set from reset on; pllLock keeps it set on later updates.
    pll_status[0] = 1;
    tmk_.fill(0);
    levels_.fill(0);
    // WS1_TIMER_EN reads 1 again, but the delay timer waits for firmware to write it.
    ws1_fired = ws1_timer_expired = otherWs1Pending_ = otherSsPending_ = ws1_timer_enabled = false;
    line("::common_reset() leave");
}

// ---- inputs -------------------------------------------------------------------------------

void ControlKit::enter(Input i, mfw::Signal::State s) const {
    if (diagnostics() <= 3) return;
    std::cout << getInstancePath() << "::" << spec_.inputNames[i] << "(" << stateName(s) << ") enter" << std::endl;
}

void ControlKit::leave(Input i) const {
    if (diagnostics() <= 3) return;
    std::cout << getInstancePath() << "::" << spec_.inputNames[i] << "() leave" << std::endl;
}

// ws1_fired must be set before the two calls at the end, since both test it. A Clear drops the
// reset output and stops the timer but leaves ws1_fired set until the next common reset.
void ControlKit::watchdog(mfw::Signal::State s) {
    enter(kWatchdog, s);
    if (s == mfw::Signal::Set) {
        ws1_fired = true;
        // Depends on the syndrome as it stands now: after a lockup (0x10) followed by sysresetreq
        // (0x20) it is 0x30, which still selects the lockup value.
        word(survivalRow_) = (word(syndromeRow_) & kSyndromeLockup) ? kSurvivalAfterLockup : kSurvivalMarker;
        drive(ws1_reset_out, mfw::Signal::Set);
        // Comes before the timer start because the request may already be due, if the other WS1 is
        // pending or the timer expired earlier.
        check_ss_resetreq();
        start_ws1_timer();
    } else {
        drive(ws1_reset_out, mfw::Signal::Clear);
        drive(timerEnable_, mfw::Signal::Clear);
    }
    leave(kWatchdog);
}

void ControlKit::timerIrq(mfw::Signal::State s) {
    enter(kTimerIrq, s);
    // An expiry is remembered until the next common reset, also one before the watchdog fired.
    if (s == mfw::Signal::Set) {
        ws1_timer_expired = true;
        check_ss_resetreq();
    }
    leave(kTimerIrq);
}

void ControlKit::otherWs1(mfw::Signal::State s) {
    enter(kOtherWs1, s);
    // Follows the input's level, so a Clear withdraws the pending state, but it does not take back
    // a request already raised.
    otherWs1Pending_ = s == mfw::Signal::Set;
    if (otherWs1Pending_) check_ss_resetreq();
    leave(kOtherWs1);
}

void ControlKit::otherSs(mfw::Signal::State s) {
    enter(kOtherSs, s);
    otherSsPending_ = s == mfw::Signal::Set;
    if (otherSsPending_) check_ss_resetreq();
    leave(kOtherSs);
}

void ControlKit::resetInput(unsigned which, mfw::Signal::State s) {
    const Input input = which == 0 ? kPoreset : kSysResetReq;
    enter(input, s);
    // Both inputs share one level: while either holds Set, a Set on the other does nothing, and
    // a Clear on either re-arms both.
    if (s != last_reset_level) {
        // Stored before the reset is forwarded, so a repeated Set that arrives while the children
        // reset is ignored.
        last_reset_level = s;
        if (s == mfw::Signal::Set) {
            line("::handle_reset_signal() about to trigger composition.reset()");
            forwardReset(0);
            commonReset();
            // Has to follow commonReset and adds to the bits already there: 0x01 from an earlier
            // poreset becomes 0x21 after sysresetreq.
            word(syndromeRow_) |= kResetBits[which];
        }
    }
    leave(input);
}

// Assigning the word drops the reset bits gathered so far, for example 0x21 becomes 0x10.
void ControlKit::lockup(mfw::Signal::State s) {
    enter(kLockup, s);
    // Either state of the lockup line records it as the last cause.
    word(syndromeRow_) = kSyndromeLockup;
    leave(kLockup);
}

// Called both when the watchdog fires and when the enable register is written, so the two may
// happen in either order; the later one starts the timer.
void ControlKit::start_ws1_timer() {
    if (!ws1_timer_enabled || !ws1_fired) return;
    line(spec_.timerStartText);
    drive(timerEnable_, mfw::Signal::Set);
}

// Raises ss_reset_out when this watchdog has fired and either the other WS1 is pending or the
// delay has expired, or when the other SS input is pending by itself. A false condition leaves the
// output as it was.
void ControlKit::check_ss_resetreq() {
    const bool request = (ws1_fired && (otherWs1Pending_ || ws1_timer_expired)) || otherSsPending_;
    if (!request || ss_reset_out.setValue.isUnbound()) return;
    line(spec_.resetRequestText);
    ss_reset_out.setValue.invokeA(mfw::Signal::Set);
}

void ControlKit::pllLock(unsigned n, uint32_t v, bool indexed) {
    if (n >= kPlls) return;
    // Bit 0 of entry 0 cannot be cleared from here: a value of 0x6 is kept as 0x7 for entry 0 and
    // as 0x6 for the others.
    pll_status[n] = n == 0 ? (v | 1u) : v;
    if (diagnostics() == 0) return;
    std::string text = getInstancePath() + ": PLL_Lock";
    if (indexed) text += "[" + std::to_string(n) + "]";
    info(text + " updated to 0x" + hex(v) + ", PLL_STATUS is 0x" + hex(pll_status[n]) + "\n");
}

__attribute__((noinline, cold)) void ControlKit::tracedStatusLine(std::size_t row, const char* text, unsigned n,
                                                                  mfw::Signal::State s) {
    std::cout << getInstancePath() << text << n << "](" << stateName(s) << ") enter" << std::endl;
    setStatusBit(row, n, s);
}

void ControlKit::tmkValue(unsigned n, uint32_t v) {
    if (diagnostics() > 3)
        std::cout << getInstancePath() << "::tmk_int_status[" << n << "]Set to value" << v << std::endl;
    // The trace above also prints an index out of range; only the store is guarded.
    if (n < kTmkValues) tmk_[n] = v;
}

// ---- registers ----------------------------------------------------------------------------

void ControlKit::clockSelect(const KitRegister& r, uint32_t v) {
    const unsigned set = r.arg;
    // Two bits count: 0 gates the clock, 1 drives select 0, and 2 and 3 both drive select 1. The
    // accepted value is mirrored in bits 8 and 9, so 2 reads back as 0x202.
    const uint32_t s = v & 0x3u;
    if (s == 0) {
        drive(clken_[set], mfw::Signal::Clear);
        // The row number comes from pointer distance, so r must be an element of rows_ and not a
        // copy of one.
        word(static_cast<std::size_t>(&r - rows_.data())) = 0;
    } else {
        drive(clken_[set], mfw::Signal::Set);
        driveValue(clksel_[set], s >> 1);
        word(static_cast<std::size_t>(&r - rows_.data())) = s | (s << 8);
    }
    if (diagnostics() != 0)
        info(getInstancePath() + ": " + (r.label ? r.label : r.name) + " set to 0x" + hex(v) + " (" +
             (s == 0 ? std::string("Gated") : "clksel: " + std::to_string(s)) + ")\n");
}

void ControlKit::clockDivider(const KitRegister& r, uint32_t v) {
    const unsigned set = r.arg;
    // Five bits hold the divider less one: 0 drives 1 to 1 and 0x1F drives 1 to 32, read back as
    // 0x1F001F.
    const uint32_t d = v & 0x1Fu;
    if (!clkdiv_[set].set.isUnbound()) clkdiv_[set].set(1, d + 1);
    if (diagnostics() != 0)
        info(getInstancePath() + ": " + (r.label ? r.label : r.name) + " set to 0x" + hex(v) + " (divider: " +
             hex(d + 1) + ")\n");
    word(static_cast<std::size_t>(&r - rows_.data())) = d | (d << 16);
}

// Keeps 17 bits: 16 of value and the enable in bit 16, so 0x12345 drives 0x2345 with Set. The
// ports are driven only when both are bound, value first, so the enable never arrives ahead of it.
void ControlKit::addressTranslation(uint32_t v) {
    const uint32_t kept = v & 0x1FFFFu;
    word(rowIndex(0x034)) = kept;
    if (!addr_tran_value.setValue.isUnbound() && !addr_tran_en.setValue.isUnbound()) {
        addr_tran_value.setValue.invokeC(v & 0xFFFFu);
        addr_tran_en.setValue.invokeA((v & 0x10000u) ? mfw::Signal::Set : mfw::Signal::Clear);
    }
    if (diagnostics() != 0) info("Update ADDR_TRANS Value: 0x" + hex(kept) + "\n");
}

void ControlKit::unmapped(uint32_t offset, bool write) {
    if (!spec_.twoLineWarnings) {
        if (write) invalidWrite(offset);
        else invalidRead(offset);
        return;
    }
    reserved(offset, write ? "Attempt to WRITE" : "Attempt to READ");
}

void ControlKit::reserved(uint32_t offset, const char* text) {
    message(getInstancePath() + ": Access error: Invalid address 0x" + hex(offset) + "\n" + text + "\n", 0);
}

uint32_t ControlKit::registerRead(uint32_t offset) {
    traceRead(offset);
    const KitRegister* r = rowAt(offset);
    if (!r) {
        unmapped(offset, false);
        return 0;
    }
    const std::size_t row = static_cast<std::size_t>(r - rows_.data());
    switch (r->kind) {
    case Kind::SsSet:
    case Kind::SsClear:
    case Kind::ForceSet:
    case Kind::ForceClear: return 0;
    case Kind::ForceStatus: return pikVersion_ == 0 ? word(row) : 0;
    // One row can cover several words: arg is the entry of its first word, so with arg 1 the third
    // word reads entry 3. The row must not reach past the array.
    case Kind::PllStatus: return pll_status[r->arg + (offset - r->first) / 4];
    // Packs two values into one word: 0x12 in the lower entry and 0x34 in the entry four further
    // on read as 0x3412.
    case Kind::TmkPair: return ((tmk_[r->arg + 4] << 8) & 0xFFFFu) | tmk_[r->arg];
    case Kind::Constant: return r->arg;
    // A gap row always reads 0; its read side only decides whether and how the access is reported.
    case Kind::Gap:
        if (r->read == Side::Reserved) reserved(offset, r->readText);
        else if (r->read == Side::Unmapped) unmapped(offset, false);
        return 0;
    default: return word(row);
    }
}

void ControlKit::registerWrite(uint32_t offset, uint32_t value) {
    traceWrite(offset, value);
    const KitRegister* r = rowAt(offset);
    if (!r) {
        unmapped(offset, true);
        return;
    }
    const std::size_t row = static_cast<std::size_t>(r - rows_.data());
    switch (r->kind) {
    // For these three kinds arg is the mask of writable bits; bits outside it are stored as 0.
    case Kind::Word:
    case Kind::ResetWord:
    case Kind::Syndrome: word(row) = value & r->arg; break;
    case Kind::McpSecure:
        word(row) = value & 1u;
        drive(set_mcp_secure, (value & 1u) ? mfw::Signal::Set : mfw::Signal::Clear);
        break;
    case Kind::AddrTrans: addressTranslation(value); break;
    case Kind::TimerMatch:
        word(row) = value;
        driveValue(timerValue_, value);
        break;
    case Kind::TimerEnable:
        word(row) = value & 1u;
        // The flag, not the stored word, is what start_ws1_timer tests. Enabling after the
        // watchdog has fired starts the timer at once, and disabling stops it.
        ws1_timer_enabled = (value & 1u) != 0;
        if (ws1_timer_enabled) start_ws1_timer();
        else drive(timerEnable_, mfw::Signal::Clear);
        break;
    case Kind::SsSet:
        // Set and clear registers act on bit 0 only and keep the status word at 0x200 in step with
        // the output; writing 0 changes nothing.
        if (value & 1u) {
            word(ssStatusRow_) |= 1u;
            drive(ss_reg_reset_out, mfw::Signal::Set);
        }
        break;
    case Kind::SsClear:
        if (value & 1u) {
            word(ssStatusRow_) &= ~1u;
            drive(ss_reg_reset_out, mfw::Signal::Clear);
        }
        break;
    case Kind::ClockSelect: clockSelect(*r, value); break;
    case Kind::ClockDivider: clockDivider(*r, value); break;
    case Kind::ForceSet:
        // Only bits 1 and 2 can be forced, so writing 0x7 sets 0x6. A kit with such a row also
        // needs a named row at 0xA00, or rowIndex throws.
        if (pikVersion_ == 0) word(rowIndex(0xA00)) |= value & 0x6u;
        break;
    case Kind::ForceClear:
        if (pikVersion_ == 0) word(rowIndex(0xA00)) &= ~(value & 0x6u);
        break;
    // Writing 0x5 to a word holding 0xF leaves 0xA.
    case Kind::LineStatusW1C: word(row) &= ~value; break;
    case Kind::Constant: unmapped(offset, true); break;
    case Kind::Gap:
        if (r->write == Side::Reserved) reserved(offset, r->writeText);
        else if (r->write == Side::Unmapped) unmapped(offset, true);
        break;
    default: break; // read only: ignored without a message
    }
}

} // namespace power
