/*
 * Plays a memory card whose contents live in a backing image. The host calls cmd(), which answers
 * at once: the return value is the response length in bits, 0 for none or 255 for a refusal. Reads
 * go from startRBlock() through the timer to readStep(), which passes a block to the host, and
 * rxRdy() schedules the next. Writes lend the image's own memory to the host in startWBlock(),
 * then txDone() and writeStep() move on block by block. All of them share state_, mode_,
 * blockOffset_ and multipleBlocks_, and initCode() has to open the image before commands are
 * accepted.
 */
#include "memory/mmc.h"

#include <cctype>
#include <cmath>

#include "gen/component_factory.h"
#include "text_format.h"

using memory_text::format;

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties mmcProperties() {
    gen::ShellProperties p;
    p.componentName = "MMC";
    p.componentType = "SystemIP";
    p.description = "Generic Multimedia Card";
    p.documentationFile = "MMC.pdf";
    return p;
}

// The second column is the id that registerRead() and registerWrite() switch on, not a byte
// address: CID_REG1 has id 5 and reaches cid_[1].
std::vector<gen::ShellRegister> mmcRegisters() {
    return {
        {"OCR_REG", 0, 32, "Operating Conditions Register", 0},
        {"CID_REG0", 4, 32, "Card ID bits 127:96", 0},
        {"CID_REG1", 5, 32, "Card ID bits 95:64", 0},
        {"CID_REG2", 6, 32, "Card ID bits 63:32", 0},
        {"CID_REG3", 7, 32, "Card ID bits 31:0", 0},
        {"CSD_REG0", 8, 32, "Card Specific Data bits 127:96", 0},
        {"CSD_REG1", 9, 32, "Card Specific Data bits 95:64", 0},
        {"CSD_REG2", 10, 32, "Card Specific Data bits 63:32", 0},
        {"CSD_REG3", 11, 32, "Card Specific Data bits 31:0", 0},
        {"RCA_REG", 12, 16, "Relative Card Address Register", 0},
        {"DSR_REG", 13, 16, "Driver Stage Register", 0},
        {"BLOCKLEN_REG", 14, 32, "Block length", 0},
        {"STATUS_REG", 15, 32, "Card Status", 0},
        {"BLOCK_COUNT_REG", 16, 32, "Block Count", 0},
    };
}

const char* const kCommandNames[64] = {
    "MMC_GO_IDLE_STATE", "MMC_SEND_OP_COND", "MMC_ALL_SEND_CID", "MMC_SET_RELATIVE_ADDR", "MMC_SET_DSR",
    "MMC_SLEEP_AWAKE", "MMC_SWITCH", "MMC_SELDESL_CARD", "MMC_SEND_EXT_CSD", "MMC_SEND_CSD", "MMC_SEND_CID",
    "MMC_READ_DAT_UNTIL_STOP", "MMC_STOP_TRANSMISSION", "MMC_SEND_STATUS", "MMC_BUSTEST_R", "MMC_GO_INACTIVE_STATE",
    "MMC_SET_BLOCKLEN", "MMC_READ_SINGLE_BLOCK", "MMC_READ_MULTIPLE_BLOCK", "MMC_BUSTEST_W",
    "MMC_WRITE_DAT_UNTIL_STOP", "MMC_CMD21", "MMC_CMD22", "MMC_SET_BLOCK_COUNT", "MMC_WRITE_BLOCK",
    "MMC_WRITE_MULTIPLE_BLOCK", "MMC_PROGRAM_CID", "MMC_PROGRAM_CSD", "MMC_SET_WRITE_PROT", "MMC_CLR_WRITE_PROT",
    "MMC_SEND_WRITE_PROT", "MMC_CMD31", "MMC_CMD32", "MMC_CMD33", "MMC_CMD34", "MMC_ERASE_GROUP_START",
    "MMC_ERASE_GROUP_END", "MMC_CMD37", "MMC_ERASE", "MMC_FAST_IO", "MMC_GO_IRQ_STATE", "MMC_CMD41",
    "MMC_LOCK_UNLOCK", "MMC_CMD43", "MMC_CMD44", "MMC_CMD45", "MMC_CMD46", "MMC_CMD47", "MMC_CMD48", "MMC_CMD49",
    "MMC_CMD50", "MMC_CMD51", "MMC_CMD52", "MMC_CMD53", "MMC_CMD54", "MMC_APP_CMD", "MMC_GEN_CMD", "MMC_CMD57",
    "MMC_CMD58", "MMC_CMD59", "MMC_CMD60", "MMC_CMD61", "MMC_CMD62", "MMC_CMD63",
};

// Indexed by the numeric value of the card state, so the order has to match the State values.
const char* const kStateNames[13] = {"IDLE", "READY", "ID", "STANDBY", "TRANSFER", "DATA", "RECEIVE",
                                     "PROGRAM", "DISABLED", "BTEST", "SLEEP", "INACTIVE", "IRQWAIT"};

std::string stateName(uint32_t s) { return s < 13 ? kStateNames[s] : format("UNKNOWN (%d)", int(s)); }

// composeStatus() ANDs status_ with this after each report, so the bits set here are the ones that
// survive. The error bits raised below (31, 30, 29, 26, 22, 19 and 15) are zero in it and are
// therefore reported once.
constexpr uint32_t kClearOnRead = 0x02805FDFu;
constexpr uint32_t kError = 1u << 19; // general error: the image could not be reached
} // namespace

Component__MMC::Component__MMC(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("MMC", name, context, params, mmcProperties(), mmcRegisters()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::setupDebugInterface);
    mfw::ComponentBase* timer = createChild("timer");
    finishControl();
    clearRegisters();
    mmc.cmd.bindFunction([this](mmc_cmd_t c, unsigned int a, void* r) { return cmd(c, a, r); });
    mmc.cmd_name.bindFunction([this](mmc_cmd_t c) { return cmdName(c); });
    mmc.Rx_rdy.bindFunction([this]() { rxRdy(); });
    mmc.Tx_done.bindFunction([this]() { txDone(); });
    card_present.getValue.bindFunction([this]() { return static_cast<mfw::Signal::State>(present_ ? 0 : 1); });
    callbackA.signal.bindFunction([this]() { return timerHandler(); });
    publishPort("mmc", &mmc);
    publishPort("card_present", &card_present);
    publishPort("clk_in", &clk_in);
    clk_in.connectTo(timer->findPort("clk_in"));
    timer->findPort("timer_callback").connectTo(callbackA);
    timerControl.connectTo(timer->findPort("timer_control"));
    // A second connection to the port that already feeds timerHandler() through callbackA.
    // startTimer() uses it to run a step without waiting for the timer.
    callbackB.connectTo(timer->findPort("timer_callback"));
    reapplyParameters();
}

Component__MMC::~Component__MMC() = default;

// Levels below 4 print when the diagnostics setting is higher than the level, so level 1 shows
// from setting 2 and level 2 from setting 3. Level 4 needs the setting to be exactly 4.
void Component__MMC::trace(int level, const std::string& text) {
    int d = diagnostics();
    if (level >= 4 ? d == 4 : d > level) message(text, 1);
}

void Component__MMC::clearRegisters() {
    ocr_ = rca_ = dsr_ = blockLen_ = status_ = blockCount_ = 0;
    for (int i = 0; i < 4; ++i) cid_[i] = csd_[i] = 0;
}

uint32_t Component__MMC::registerRead(uint32_t id) {
    switch (id) {
    case 0: return ocr_;
    case 4: case 5: case 6: case 7: return cid_[id - 4];
    case 8: case 9: case 10: case 11: return csd_[id - 8];
    case 12: return rca_;
    case 13: return dsr_;
    case 14: return blockLen_;
    case 15: return status_;
    case 16: return blockCount_;
    default: return 0;
    }
}

// Stores values directly, without going through the card's state machine. A block length of 0 or
// 768 is ignored and the old one stays, while 1024 is taken.
void Component__MMC::registerWrite(uint32_t id, uint32_t v) {
    switch (id) {
    case 0: ocr_ = v; break;
    case 4: case 5: case 6: case 7: cid_[id - 4] = v; break;
    case 8: case 9: case 10: case 11: csd_[id - 8] = v; break;
    case 12: rca_ = v & 0xFFFF; break;
    case 13: dsr_ = v & 0xFFFF; break;
    case 14:
        // The block arithmetic needs a power of two.
        if (v != 0 && (v & (v - 1)) == 0) blockLen_ = v;
        break;
    case 15: status_ = v; break;
    case 16: blockCount_ = v; break;
    default: break;
    }
}

// Protection has two sources: bits 12 and 13 of the last CSD word, which a register write can also
// set, and a read-only image.
bool Component__MMC::writeProtected() const {
    return (csd_[3] & (3u << 12)) != 0 || (present_ && store_ && store_->readOnly());
}

// Order matters: the card type fixes the capacity layout, the image gives the size, both decide
// the addressing, and only then can commonReset() build the registers that report them.
void Component__MMC::initCode() {
    forwardInit();
    readBlLen_ = 11;
    sdhc_ = false;
    const std::string& type = stringParameter("card_type");
    if (type == "SD") {
    } else if (type == "eMMC") {
        message(format("%s : card type eMMC is not supported, defaulting to SDHC", path().c_str()), 0);
        sdhc_ = true;
    } else if (type == "SDHC") {
        sdhc_ = true;
    } else {
        message(format("%s : card type %s not recognised", path().c_str(), type.c_str()), -2);
    }
    if (sdhc_) readBlLen_ = 9;

    const std::string& file = stringParameter("p_mmc_file");
    store_ = std::make_unique<MMCBackingStore>(file);
    present_ = store_->hasPath() && store_->imageSize() != 0;
    if (!present_) {
        // The report reads store_, so it has to come before the reset below.
        if (diagnostics() != 0) reportStore();
        store_.reset();
        imageSize_ = usable_ = 0;
    } else {
        imageSize_ = store_->imageSize();
        // Rounds down to whole 512-byte blocks, so an image of 1300 bytes offers 1024.
        // addressCheck() measures against this value, not the raw size.
        usable_ = imageSize_ & ~uint64_t(511);
        // Gives 8192 bytes for SD, where readBlLen_ is 11, and 2048 bytes for SDHC, where it is 9.
        uint64_t minimum = uint64_t(4) << readBlLen_;
        if (imageSize_ < minimum)
            message(format("%s: Backing store is %llu bytes long; we need it to be at least %llu bytes\n",
                           path().c_str(), static_cast<unsigned long long>(imageSize_),
                           static_cast<unsigned long long>(minimum)),
                    -2);
        if (imageSize_ > 0x80000000ull && !sdhc_)
            message(format("%s: Backing store is too big (%.2g gigabytes) for an SD card; can you use "
                           ".card_type=eMMC ?\n",
                           path().c_str(), double(imageSize_) / double(1ull << 30)),
                    -2);
    }
    // With sector addressing the 32-bit command argument counts blocks instead of bytes. It must
    // be settled before commonReset(), which announces it in bit 30 of the OCR.
    sector_ = imageSize_ > 0x80000000ull || sdhc_ || boolParameter("force_sector_addressing");
    commonReset();
    // Has to follow commonReset(), because the CSD bits it looks at are filled in there.
    if (writeProtected()) message(format("%s: write protected card.\n", getName().c_str()), 1);
}

// Resets registers and transfer state but keeps the image open, so the card stays present with the
// same contents. Its presence is then signalled again, with 0 meaning present.
void Component__MMC::resetCode(int level) {
    clearRegisters();
    forwardReset(level);
    commonReset();
    if (!card_present.setValue.isUnbound()) {
        if (diagnostics() > 0)
            message(path() + ": reporting card as " + (present_ ? "present" : "absent") + "\n", 1);
        card_present.setValue(static_cast<mfw::Signal::State>(present_ ? 0 : 1));
    }
}

void Component__MMC::terminateCode() {
    forwardTerminate();
    if (store_) store_->close();
    store_.reset();
    present_ = false;
    imageSize_ = usable_ = 0;
}

// Makes no check of the old state. A command that may only start from TRANSFER goes through
// guard() instead.
void Component__MMC::setState(State s) {
    trace(1, path() + ": setting card state unconditionally to " + stateName(s) + " (was " + stateName(state_) +
                 ")\n");
    state_ = s;
}

void Component__MMC::commonReset() {
    // IDLE comes first because resetTransfer() below turns any other state into TRANSFER, and the
    // card would then leave reset already selected.
    setState(IDLE);
    ocr_ = 0x00FFFF80u | (sector_ ? 0x40000000u : 0);
    trace(1, format("%s: using %s addressing, backing store is 0x%llx bytes\n", path().c_str(),
                    sector_ ? "sector" : "byte", static_cast<unsigned long long>(imageSize_)));
    blockLen_ = 512;
    // Counts the blocks after the first, so a multiple-block command without a preceding
    // SET_BLOCK_COUNT runs for up to 129 blocks unless it is stopped.
    blockCount_ = 128;
    buildCSD();
    buildCID();
    resetTransfer();
    trace(2, path() + ": common_reset calls reset_transfer\n");
}

// Encodes the capacity in one of two layouts. SD uses a 12-bit size with a multiplier, SDHC a
// 22-bit size in steps of 512 KiB.
void Component__MMC::buildCSD() {
    uint32_t ro = (present_ && store_ && store_->readOnly()) ? 1 : 0;
    if (!sdhc_) {
        uint32_t c = 0, m = 0;
        if (present_) {
            uint64_t n = usable_ >> 11;
            uint32_t cs = static_cast<uint32_t>(n - 1);
            while (cs > 4095) cs >>= 1;
            // Capacity is (c + 1) << (m + 13). For 64 MiB, n is 32768 and cs is halved from 32767
            // to 4095, so r is 7, m is 1, and 4096 << 14 gives 64 MiB again.
            uint32_t r = static_cast<uint32_t>(n) / (cs + 1) - 1;
            // __builtin_clz is undefined for 0, hence the separate case. A negative result means
            // the smallest multiplier is still too large, so the size shrinks instead: 8 MiB has
            // cs 4095 and mm -2, which becomes cs 1023 and m 0.
            int mm = 30 - (r == 0 ? 32 : __builtin_clz(r));
            if (mm < 0) {
                cs >>= -mm;
                mm = 0;
            }
            c = cs;
            m = static_cast<uint32_t>(mm);
            uint32_t represented = (c + 1) << (m + 11 + 2);
            if (represented != usable_)
                message(format("%s: Backing store size (%lu) adjusted to %lu!\n", getName().c_str(),
                               static_cast<unsigned long>(represented), static_cast<unsigned long>(usable_)),
                        0);
        }
        csd_[0] = 0x4C780109u;
        // The size straddles two words: its upper ten bits end this one and its lower two open the
        // next. 4095 puts 0x3FF here and 0xC0000000 there.
        csd_[1] = 0x035B0000u | (c >> 2);
        csd_[2] = (c & 3u) << 30 | m << 15;
        csd_[3] = 0x0AC00000u | ro << 13;
    } else {
        // A 4 GiB image holds 8192 units of 512 KiB, so the stored value is 8191 (0x1FFF). Its low
        // 16 bits go to the top of csd_[2] and the rest to csd_[1].
        uint32_t c = static_cast<uint32_t>((usable_ >> 19) - 1) & 0x3FFFFFu;
        csd_[0] = 0x4C78013Au;
        csd_[1] = 0x03590000u | ((c >> 16) & 0x3F);
        csd_[2] = (c & 0xFFFF) << 16;
        csd_[3] = 0x0A400000u | ro << 13;
    }
}

// Packs the identity parameters into the four CID words, each number cut to the width of its
// field. The product name is cut to six bytes or padded with zeros.
void Component__MMC::buildCID() {
    const std::string& name = stringParameter("p_prodName");
    uint8_t n[6] = {};
    for (std::size_t i = 0; i < 6 && i < name.size(); ++i) n[i] = static_cast<uint8_t>(name[i]);
    uint32_t manid = static_cast<uint32_t>(intParameter("p_manid")) & 0xFF;
    uint32_t oem = static_cast<uint32_t>(intParameter("p_OEMid")) & 0xFFFF;
    uint32_t rev = static_cast<uint32_t>(intParameter("p_prodRev")) & 0xFF;
    uint32_t ser = static_cast<uint32_t>(intParameter("p_sernum"));
    cid_[0] = manid << 24 | oem << 8 | n[0];
    cid_[1] = uint32_t(n[1]) << 24 | uint32_t(n[2]) << 16 | uint32_t(n[3]) << 8 | n[4];
    // The serial number is split over two words: 0x12345678 leaves 0x1234 here and puts 0x5678 at
    // the top of the next.
    cid_[2] = uint32_t(n[5]) << 24 | rev << 16 | ser >> 16;
    cid_[3] = (ser & 0xFFFF) << 16 | 1u << 12 | 11u << 8;
}

// Drops the transfer in progress and leaves the card in TRANSFER, the state guard() wants to find
// when a read or write command follows. An IDLE card stays IDLE.
void Component__MMC::resetTransfer() {
    trace(2, path() + ": reset_transfer called\n");
    multipleBlocks_ = 0;
    dataPointer_ = nullptr;
    blockOffset_ = 0;
    if (state_ != IDLE) setState(TRANSFER);
    mode_ = MODE_IDLE;
    stopTimer();
}

// Builds the status word and uses up its one-shot bits, so it should run once per response. Bits
// 12:9 carry the state in which the command arrived, not the one it led to: arriving in TRANSFER
// (4) with no errors gives 0x900.
uint32_t Component__MMC::composeStatus() {
    status_ |= 1u << 8;
    uint32_t word = status_ | (static_cast<uint32_t>(entryState_) << 9);
    status_ &= kClearOnRead;
    return word;
}

const char* Component__MMC::cmdName(mmc_cmd_t command) const {
    uint32_t c = static_cast<uint32_t>(command);
    return c < 64 ? kCommandNames[c] : "MMC_UNKNOWN";
}

// Moves to the new state only from TRANSFER. Otherwise the state is kept and bit 22 is set; the
// callers return without a status word, so the host finds that bit in a later one.
bool Component__MMC::guard(mmc_cmd_t c, State to) {
    if (state_ == TRANSFER) {
        state_ = to;
        trace(1, path() + " Command " + cmdName(c) + " moving from state TRANSFER to " + stateName(to) + "\n");
        return true;
    }
    message(path() + ": Command " + cmdName(c) + " attempted to transition from " + stateName(state_) + " to " +
                stateName(to) + " when it was expecting to be in TRANSFER this has been blocked\n",
            0);
    status_ |= 1u << 22;
    return false;
}

// Checks a byte offset, whatever addressing the command used. On failure it leaves the error bit
// in status_ but does not touch the state, so the caller has to end the transfer.
bool Component__MMC::addressCheck(uint64_t a) {
    if (!present_) {
        status_ |= 1u << 31;
        message(format("%s: No image - returning OUT_OF_RANGE.\n", path().c_str()), 0);
        return false;
    }
    // Works because blockLen_ is a power of two: with 512, offset 0x300 leaves 0x100 and is
    // refused.
    if ((a & (blockLen_ - 1)) != 0) {
        status_ |= 1u << 30;
        message(format("%s: requested device address %016llx is not aligned to a %u-byte boundary\n", path().c_str(),
                       static_cast<unsigned long long>(a), blockLen_),
                0);
        return false;
    }
    // The whole block must fit: with 1024 usable bytes and 512-byte blocks, offset 512 passes and
    // 1024 fails.
    if (a + blockLen_ > usable_) {
        status_ |= 1u << 31;
        message(format("%s: 0x%x (%u)-byte block read starting at 0x%016llx will end beyond the end of the card at "
                       "0x%llx\n",
                       path().c_str(), blockLen_, blockLen_, static_cast<unsigned long long>(a),
                       static_cast<unsigned long long>(usable_)),
                0);
        return false;
    }
    return true;
}

void Component__MMC::reportStore() {
    if (store_ && store_->status() != 0)
        message(format("%s backing store (%s): %s\n", path().c_str(), stringParameter("p_mmc_file").c_str(),
                       store_->errorText().c_str()),
                store_->status() == 1 ? 1 : 0);
}

// startWBlock() reports the error bit in its own response. When a later timer step fails, the
// command has already been answered, so the bit waits in status_ for the next status word.
void Component__MMC::endTransferOnMapFailure() {
    // Without a mapping there is nothing to hand over: end the transfer with an error.
    status_ |= kError;
    stopTimer();
    mode_ = MODE_IDLE;
    multipleBlocks_ = 0;
    setState(TRANSFER);
}

void Component__MMC::dump(uint64_t offset, const uint8_t* data) {
    if (diagnostics() != 4 || !data) return;
    std::string s = format("(dump at device offset %016llx)\n", static_cast<unsigned long long>(offset));
    for (uint32_t line = 0; line + 16 <= blockLen_; line += 16) {
        s += format("%016llx:", static_cast<unsigned long long>(offset + line));
        for (int i = 0; i < 16; ++i) {
            s += format(" %02x", data[line + i]);
            if (i == 7) s += " ";
        }
        s += " | ";
        for (int i = 0; i < 16; ++i) s += std::isprint(data[line + i]) ? char(data[line + i]) : '.';
        s += " |\n";
    }
    message(s, 1);
}

// Only checks and schedules the read; the data follows from readStep(). A refusal by guard()
// returns 0, while a bad address is answered with a status word.
mmc_resp_t Component__MMC::startRBlock(mmc_cmd_t c, unsigned int a, uint32_t* w) {
    if (!guard(c, DATA)) return static_cast<mmc_resp_t>(0);
    // Widened before multiplying, since sector 0x800000 times 512 is 4 GiB and would wrap to 0 in
    // 32 bits.
    blockOffset_ = sector_ ? uint64_t(a) * blockLen_ : a;
    if (!addressCheck(blockOffset_)) {
        setState(TRANSFER);
        w[0] = composeStatus();
        return static_cast<mmc_resp_t>(32);
    }
    trace(2, format("%s: start_rblock with block_offset=%u (%llx)\n", path().c_str(), a,
                    static_cast<unsigned long long>(blockOffset_)));
    // Must be set before the timer starts: with fast access the read step runs inside startTimer()
    // and picks its action from mode_.
    mode_ = MODE_READ;
    startTimer(blockLen_ * 8);
    trace(2, format("%s: callback set for %u ticks\n", path().c_str(), blockLen_ * 8));
    w[0] = composeStatus();
    return static_cast<mmc_resp_t>(32);
}

void Component__MMC::readStep() {
    dataPointer_ = store_ ? store_->accessBlock(blockOffset_ & ~uint64_t(blockLen_ - 1), blockLen_) : nullptr;
    reportStore();
    if (!dataPointer_) {
        endTransferOnMapFailure();
        return;
    }
    trace(2, format("advance-read-state: multiple_blocks=%u block_offset=0x%08llx, calling Rx() now\n",
                    multipleBlocks_, static_cast<unsigned long long>(blockOffset_)));
    dump(blockOffset_, dataPointer_);
    if (!mmc.Rx.isUnbound()) mmc.Rx(dataPointer_, blockLen_);
}

// The host calls this after taking the last word of a block. With two blocks still due, successive
// calls count 2, 1, 0 and the third ends the transfer. A call outside DATA, such as after a stop,
// is ignored.
void Component__MMC::rxRdy() {
    trace(2, path() + ": RX-rdy called\n");
    if (state_ != DATA) return;
    if (multipleBlocks_ == 0) {
        trace(2, format("%s: DATA -> TRANSFER at end of last block (addr=0x%llx)\n", path().c_str(),
                        static_cast<unsigned long long>(blockOffset_)));
        setState(TRANSFER);
        mode_ = MODE_IDLE;
        return;
    }
    --multipleBlocks_;
    blockOffset_ += blockLen_;
    std::string text = format("multiple_blocks=%u now; block offset is now 0x%llx\n", multipleBlocks_,
                              static_cast<unsigned long long>(blockOffset_));
    if (diagnostics() == 4)
        trace(4, path() + ": starting timer to read next block; " + text);
    else
        trace(2, text);
    // Running off the end of the card ends the transfer and leaves bit 31 for the next status
    // word.
    if (addressCheck(blockOffset_)) {
        startTimer(blockLen_ * 8);
    } else {
        if (diagnostics() > 0)
            message(format("%s: block_offset 0x%llx has hit end of buffer; forcing state back from DATA -> TRANSFER",
                           path().c_str(), static_cast<unsigned long long>(blockOffset_)),
                    1);
        setState(TRANSFER);
        mode_ = MODE_IDLE;
    }
}

// Unlike a read, the first block is offered to the host at once, during the command. The host
// fills the memory returned by accessBlock() directly, so no separate copy into the image follows.
mmc_resp_t Component__MMC::startWBlock(mmc_cmd_t c, unsigned int a, uint32_t* w) {
    // Tested before guard(), so a refused write leaves the card state as it was.
    if (writeProtected()) {
        message(path() + ": attempt to write to write-protected card\n", 0);
        status_ |= 1u << 26;
        return static_cast<mmc_resp_t>(0);
    }
    if (!guard(c, RECEIVE)) return static_cast<mmc_resp_t>(255);
    blockOffset_ = sector_ ? uint64_t(a) * blockLen_ : a;
    trace(2, format("%s: starting write at offset 0x%llx\n", path().c_str(),
                    static_cast<unsigned long long>(blockOffset_)));
    if (!addressCheck(blockOffset_)) {
        setState(TRANSFER);
        w[0] = composeStatus();
        return static_cast<mmc_resp_t>(32);
    }
    dataPointer_ = store_ ? store_->accessBlock(blockOffset_ & ~uint64_t(blockLen_ - 1), blockLen_) : nullptr;
    trace(2, format("%s: calling accessBlock with block size %u at offset 0x%llx and got data_pointer 0x%llx\n",
                    path().c_str(), blockLen_, static_cast<unsigned long long>(blockOffset_),
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(dataPointer_))));
    reportStore();
    if (!dataPointer_) {
        endTransferOnMapFailure();
        w[0] = composeStatus();
        return static_cast<mmc_resp_t>(32);
    }
    trace(2, format("about to call Tx with multiple_blocks=%u, block_offset=0x%llx and data_pointer = %llx, "
                    "BLOCKLEN_REG=%u\n",
                    multipleBlocks_, static_cast<unsigned long long>(blockOffset_),
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(dataPointer_)), blockLen_));
    // Set before Tx, because the host's answer leads through txDone() to a timer step that depends
    // on it.
    mode_ = MODE_WRITE;
    if (!mmc.Tx.isUnbound()) mmc.Tx(dataPointer_, blockLen_);
    w[0] = composeStatus();
    return static_cast<mmc_resp_t>(32);
}

// The last block ends the transfer without a timer step. If more are due, the timer runs for one
// block time and writeStep() offers the next buffer.
void Component__MMC::txDone() {
    if (state_ != RECEIVE) return;
    if (multipleBlocks_ == 0) {
        trace(2, format("%s: RECEIVE -> TRANSFER at end of last block (addr=0x%016llx)\n", path().c_str(),
                        static_cast<unsigned long long>(blockOffset_)));
        setState(TRANSFER);
        mode_ = MODE_IDLE;
        return;
    }
    trace(2, path() + ": starting timer to write back data block\n");
    startTimer(blockLen_ * 8);
}

void Component__MMC::writeStep() {
    trace(2, format("advance_writeToCard_state called; multiple_blocks=%u and block_offset=0x%llx\n", multipleBlocks_,
                    static_cast<unsigned long long>(blockOffset_)));
    // Both are about to be overwritten, but the dump below needs the block the host has just
    // filled.
    uint64_t previous = blockOffset_;
    uint8_t* previousData = dataPointer_;
    blockOffset_ += blockLen_;
    if (!addressCheck(blockOffset_)) {
        message(format("advance_writeToCard_state: next block address 0x%llx not valid: forcing state back to "
                       "TRANSFER\n",
                       static_cast<unsigned long long>(blockOffset_)),
                0);
        stopTimer();
        setState(TRANSFER);
        mode_ = MODE_IDLE;
        return;
    }
    // Counted only after the next address has passed. txDone() starts the timer only while blocks
    // remain, which keeps this from wrapping below zero.
    --multipleBlocks_;
    dump(previous, previousData);
    dataPointer_ = store_ ? store_->accessBlock(blockOffset_ & ~uint64_t(blockLen_ - 1), blockLen_) : nullptr;
    reportStore();
    if (!dataPointer_) {
        endTransferOnMapFailure();
        return;
    }
    trace(1, format("advance_writeToCard_state: next block at %p multiple_blocks=%u\n",
                    static_cast<void*>(dataPointer_), multipleBlocks_));
    if (!mmc.Tx.isUnbound()) mmc.Tx(dataPointer_, blockLen_);
}

// With p_fast_access the read or write step runs before this returns. Callers therefore set mode_,
// blockOffset_ and multipleBlocks_ first and must expect them to have changed afterwards.
void Component__MMC::startTimer(uint32_t ticks) {
    trace(4, path() + ": start_timer\n");
    // At once, but through the timer's callback port, so whatever watches that port sees it.
    if (boolParameter("p_fast_access"))
        callbackB.signal();
    else
        timerControl.set(ticks);
}

// Call it while mode_ still names the transfer if the pending write block should appear in the
// dump; once mode_ is idle, the timer is just cancelled.
void Component__MMC::stopTimer() {
    trace(4, path() + ": stop_timer\n");
    if (timerControl.isSet.isUnbound()) return;
    if (mode_ == MODE_WRITE && timerControl.isSet()) {
        trace(2, format("Flushing block at %p multiple_blocks=%u now (actually doing nothing except dump)\n",
                        static_cast<void*>(dataPointer_), multipleBlocks_));
        dump(blockOffset_, dataPointer_);
    }
    timerControl.cancel();
}

// Performs one step per call. Further steps are requested through startTimer() by rxRdy() and
// txDone().
unsigned int Component__MMC::timerHandler() {
    if (mode_ == MODE_READ)
        readStep();
    else if (mode_ == MODE_WRITE)
        writeStep();
    else
        message(format("%s: In timer handler, unexpected state %d\n", path().c_str(), 2), 0);
    return 0;
}

mmc_resp_t Component__MMC::cmd(mmc_cmd_t command, unsigned int a, void* response) {
    uint32_t* w = static_cast<uint32_t*>(response);
    uint32_t dummy[4] = {};
    if (!w) w = dummy;
    uint32_t c = static_cast<uint32_t>(command);
    if (!present_) {
        message(path() + ": attempting to call command when no MMC connected\n", 0);
        return static_cast<mmc_resp_t>(255);
    }
    trace(1, format("%s: CMD%u (%s) called with argument %u (0x%x)\n", path().c_str(), c, cmdName(command), a, a));
    // Saved before a case below can change the state, because composeStatus() and the stop command
    // both need the state on arrival.
    entryState_ = state_;
    auto R = [](uint32_t v) { return static_cast<mmc_resp_t>(v); };
    auto illegal = [&]() {
        status_ |= 1u << 22;
        return R(255);
    };
    auto statusResp = [&]() {
        w[0] = composeStatus();
        return R(32);
    };
    uint32_t hi = a >> 16, lo = a & 0xFFFF;
    switch (c) {
    // The order counts: resetTransfer() may leave the card in TRANSFER, so IDLE has to be set
    // after it.
    case 0: resetTransfer(); setState(IDLE); return R(0);
    case 1: setState(READY); w[0] = ocr_ | 0x80000000u; return R(32);
    case 2: setState(ID); for (int i = 0; i < 4; ++i) w[i] = cid_[i]; return R(128);
    // The address is taken from the argument: 0x00010000 sets it to 1 and is echoed back. The word
    // from composeStatus() is dropped here; the call just clears the one-shot bits.
    case 3: rca_ = hi; setState(STANDBY); composeStatus(); w[0] = rca_ << 16; return R(32);
    case 4: dsr_ = hi; return R(0);
    case 5:
        if (diagnostics() > 0) message(path() + ": sleep/wake not enabled for SD cards\n", 0);
        return illegal();
    case 6: case 32: case 33: case 42: return R(32);
    case 7:
        // A matching address selects the card. Another address deselects it, and it then sends no
        // response.
        if (hi == rca_) {
            trace(1, path() + ": Card SELECTED: returning status\n");
            setState(TRANSFER);
            return statusResp();
        }
        trace(1, path() + ": Card deselected: no need to return status\n");
        setState(STANDBY);
        return R(0);
    case 8:
        // SDHC echoes the argument, so 0x1AA comes back as 0x1AA. A plain SD card refuses the
        // command.
        if (sdhc_) {
            w[0] = a;
            return R(32);
        }
        if (diagnostics() > 0) message(path() + ": SEND_EXT_CSD not supported for SD card\n", 0);
        return illegal();
    case 9: setState(STANDBY); for (int i = 0; i < 4; ++i) w[i] = csd_[i]; return R(128);
    case 10: setState(STANDBY); for (int i = 0; i < 4; ++i) w[i] = cid_[i]; return R(128);
    case 11: case 20: message(path() + ": streaming commands not supported\n", 0); return illegal();
    case 12:
        if ((entryState_ == DATA || entryState_ == RECEIVE) && (a & 1) == 0) {
            // The timer is stopped while mode_ is still set, so a pending write block gets dumped.
            // A transfer that has already run to its end is back in TRANSFER, and a stop is then
            // refused.
            stopTimer();
            mode_ = MODE_IDLE;
            multipleBlocks_ = 0;
            w[0] = composeStatus();
            setState(TRANSFER);
            return R(32);
        }
        if (diagnostics() > 0)
            message(path() + ": MMC_STOP_TRANSMISSION called in forbidden state " + stateName(state_) +
                        " with HPI=" + std::to_string(a & 1) + " treating as illegal\n",
                    1);
        return illegal();
    case 13:
        if (hi == rca_) {
            statusResp();
            trace(2, format("%s: sending status %08x\n", path().c_str(), w[0]));
            return R(32);
        }
        message(format("%s: SEND_STATUS(%04x)didn't match RCA(%04x\n", path().c_str(), hi, rca_), 0);
        return R(0);
    case 14: case 19:
        status_ |= 1u << 22;
        message(path() + ": BUSTEST commands unimplemented\n", 0);
        return R(255);
    case 15: setState(DISABLED); return R(0);
    case 16:
        // The host cannot change the block length. Asking for 512 on a freshly reset card gets a
        // plain status, another value adds bit 29, and blockLen_ stays the same.
        if (lo != blockLen_) {
            message(format("%s: attempt to change BLOCKLEN from 0x%04x to 0x%04x on SD-card which doesn't support it",
                           getName().c_str(), blockLen_, lo),
                    0);
            status_ |= 1u << 29;
        }
        return statusResp();
    case 17: resetTransfer(); multipleBlocks_ = 0; return startRBlock(command, a, w);
    case 18:
        resetTransfer();
        // Loaded after resetTransfer(), which would set it back to zero.
        multipleBlocks_ = blockCount_;
        trace(2, format("MMC_READ_MULTIPLE_BLOCK started; reading %u blocks\n", multipleBlocks_ + 1));
        return startRBlock(command, a, w);
    case 21: case 22: case 31: case 43: case 44: case 45: case 46: case 47: case 48: case 49: case 50: case 51:
    case 52: case 53: case 54: case 57: case 58: case 59:
        if (diagnostics() > 0)
            message(format("%s: reserved command %u called with argument %08x.  This is not supported\n",
                           path().c_str(), c, a),
                    0);
        return illegal();
    case 23:
        trace(2, format("%s: SET_BLOCK_COUNT command with argument %8u\n", path().c_str(), a));
        // Stored as the number of blocks after the first: 8 becomes 7, and 0 is treated like 1.
        // The value holds for later transfers until it is set again or the card is reset.
        blockCount_ = lo ? lo - 1 : 0;
        return statusResp();
    case 24: resetTransfer(); multipleBlocks_ = 0; return startWBlock(command, a, w);
    case 25:
        resetTransfer();
        multipleBlocks_ = blockCount_;
        trace(2, format("%s: WRITE_MULTIPLE_BLOCK called with BLOCK_COUNT=%u\n", path().c_str(), multipleBlocks_));
        return startWBlock(command, a, w);
    case 26: case 27: case 28: case 29: case 30:
        message(format("%s: WRITE_PROT command %u sent with argument%08x.  These are not supported\n", path().c_str(), c,
                       a),
                0);
        return illegal();
    case 34: case 37:
        message(format("%s: MMC class 5 command %u (0x%x) reserved for compatibility\n", path().c_str(), c, a), 0);
        return illegal();
    case 35: case 36: return statusResp();
    case 38:
        if (writeProtected()) {
            message(path() + ": attempt to call MMC_ERASE on write-protected card\n", 0);
            status_ |= 1u << 15;
        }
        return statusResp();
    case 39: case 40:
        message(format("%s: %s command not supported; was called with argument %08x\n", path().c_str(),
                       cmdName(command), a),
                0);
        return illegal();
    // Bit 31 tells the host that power-up is finished, so polling ends with the first answer. A
    // fresh SDHC card returns 0xC0FFFF80, where bit 30 marks high capacity.
    case 41: w[0] = sdhc_ ? (ocr_ | 0xC0000000u) : 0x80000000u; return R(32);
    // No note is kept that an application command follows, so command 41 is handled the same with
    // or without this one before it.
    case 55: w[0] = 0; return R(32);
    case 56:
        message(format("%s: MMC_GEN_CMD app-specific command called with argument %08x.  This is not supported\n",
                       path().c_str(), a),
                0);
        return illegal();
    case 60: case 61: case 62: case 63:
        message(format("%s: MMC command %u is reserved for manufacturer (0x%x)\n", path().c_str(), c, a), 0);
        return illegal();
    default:
        message(format("%s: unhandled MMC command %u (0x%x)\n", path().c_str(), c, a), 0);
        return illegal();
    }
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(MMC, Quorvel_Top_NMS::Component__MMC);
