/*
 * Emulates the host side of a multimedia card link: a register block on the bus, a FIFO and two
 * interrupt lines. A write to the command register calls the card through mmc_m.cmd and has the
 * answer before the write returns. The card hands over blocks through rx() or lends buffers
 * through tx(), and software moves them word by word with fifoRead() and fifoWrite(). These share
 * the word counters and the latched event flags. Since update() turns both into the status word
 * and the line levels, code that changes them must call it afterwards.
 */
#include "memory/mci.h"

#include <cstring>

#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties mciProperties() {
    gen::ShellProperties p;
    p.componentName = "KM118_MCI";
    p.componentType = "SystemIP";
    p.description = "QEV Quintor Multimedia Card Interface (KM118)";
    p.documentationFile = "KM118_MCI.pdf";
    return p;
}

std::vector<gen::ShellRegister> mciRegisters() {
    return {
        {"MCIPower", 0x000, 8, "Power control register", 0},
        {"MCIClock", 0x004, 16, "Clock control register", 0},
        {"MCIArgument", 0x008, 32, "Argument register", 0},
        {"MCICommand", 0x00C, 16, "Command register", 0},
        {"MCIRespCmd", 0x010, 8, "Response command register", 0},
        {"MCIResponse0", 0x014, 32, "Response register", 0},
        {"MCIResponse1", 0x018, 32, "Response register", 0},
        {"MCIResponse2", 0x01C, 32, "Response register", 0},
        {"MCIResponse3", 0x020, 32, "Response register", 0},
        {"MCIDataTimer", 0x024, 32, "Data timer", 0},
        {"MCIDataLength", 0x028, 16, "Data length register", 0},
        {"MCIDataCtrl", 0x02C, 8, "Data control register", 0},
        {"MCIDataCnt", 0x030, 16, "Data counter", 0},
        {"MCIStatus", 0x034, 32, "Status register", 0},
        {"MCIClear", 0x038, 16, "Clear register", 0},
        {"MCIMask0", 0x03C, 32, "Interrupt 0 mask register", 0},
        {"MCIMask1", 0x040, 32, "Interrupt 1 mask register", 0},
        {"MCISelect", 0x044, 8, "SD card select register", 0},
        {"MCIFifoCnt", 0x048, 16, "FIFO counter", 0},
        {"MCIFIFO", 0x080, 32, "Data FIFO register", 0},
        {"MCIPeriphID0", 0xFE0, 8, "Peripheral ID bits 7:0", 0},
        {"MCIPeriphID1", 0xFE4, 8, "Peripheral ID bits 8:15", 0},
        {"MCIPeriphID2", 0xFE8, 8, "Peripheral ID bits 23:16", 0},
        {"MCIPeriphID3", 0xFEC, 8, "Peripheral ID bits 31:24", 0},
        {"MCIPCellID0", 0xFF0, 8, "Quintor ID bits 7:0", 0},
        {"MCIPCellID1", 0xFF4, 8, "Quintor ID bits 8:15", 0},
        {"MCIPCellID2", 0xFF8, 8, "Quintor ID bits 23:16", 0},
        {"MCIPCellID3", 0xFFC, 8, "Quintor ID bits 31:24", 0},
    };
}
} // namespace

Component__KM118_MCI::Component__KM118_MCI(const char* name, mfw::SimulationContext* context,
                                           const mfw::Params& params)
    : gen::ComponentShell("KM118_MCI", name, context, params, mciProperties(), mciRegisters()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::setupDebugInterface);
    mfw::ComponentBase* slave = createChild("busslave", {{"size", "4096"}});
    finishControl();
    clearAll();
    mmc_m.Rx.bindFunction([this](const unsigned char* d, unsigned int n) { return rx(d, n); });
    mmc_m.Tx.bindFunction([this](unsigned char* b, unsigned int n) { return tx(b, n); });
    bindRegisterDevice(device);
    publishPortArrayElement("MCIINTR", &MCIINTR[0], 0);
    publishPortArrayElement("MCIINTR", &MCIINTR[1], 1);
    publishPort("mmc_m", &mmc_m);
    publishPort("pvbus", &pvbus);
    pvbus.connectTo(slave->findPort("pvbus_s"));
    slave->findPort("device").connectTo(device);
    reapplyParameters();
}

// Zeroes the register values only. Event flags, transfer pointers and line levels are left to
// registerReset(), and no line is signalled from here because update() is not called.
void Component__KM118_MCI::clearAll() {
    power_ = clock_ = argument_ = command_ = respCmd_ = 0;
    std::memset(response_, 0, sizeof response_);
    dataTimer_ = dataLength_ = dataCtrl_ = dataCnt_ = status_ = fifoCnt_ = 0;
    mask_[0] = mask_[1] = 0;
    std::memset(periphId_, 0, sizeof periphId_);
    std::memset(cellId_, 0, sizeof cellId_);
}

void Component__KM118_MCI::registerReset() {
    clearAll();
    const uint8_t pid[4] = {0x80, 0x11, 0x04, 0x00}, cid[4] = {0x0D, 0xF0, 0x05, 0xB1};
    std::memcpy(periphId_, pid, 4);
    std::memcpy(cellId_, cid, 4);
    cmdSent_ = cmdTimeout_ = cmdRespEnd_ = dataEnd_ = dataBlockEnd_ = false;
    rxBuffer_ = nullptr;
    txBuffer_ = nullptr;
    rxActive_ = txActive_ = false;
    wordCount_ = wordPos_ = 0;
    // Only the levels are forgotten: whoever takes the lines is reset with the board.
    lineState_[0] = lineState_[1] = 1;
    depth_ = static_cast<uint32_t>(intParameter("km118_fifo_depth"));
    halfDepth_ = depth_ / 2;
    // With both masks at zero each line works out to level 1, the value just stored, so this call
    // refreshes status_ without signalling.
    update();
}

void Component__KM118_MCI::initCode() {
    forwardInit();
    status_ = 0;
    registerReset();
}

void Component__KM118_MCI::resetCode(int level) {
    clearAll();
    forwardReset(level);
    registerReset();
}

// Rebuilds status_ from nothing on every call, so repeating it does no harm and a bit vanishes as
// soon as its cause does. Each line is a level: 0 while a status bit enabled in its mask is set, 1
// otherwise.
void Component__KM118_MCI::update() {
    uint32_t s = (cmdTimeout_ ? 1u << 2 : 0) | (cmdRespEnd_ ? 1u << 6 : 0) | (cmdSent_ ? 1u << 7 : 0) |
                 (dataEnd_ ? 1u << 8 : 0) | (dataBlockEnd_ ? 1u << 10 : 0);
    if (dataCtrl_ & 1u) {
        if (rxActive_) s |= 1u << 13;
        if (txActive_) s |= 1u << 12;
        // Signed arithmetic is needed because finishing a transfer zeroes wordCount_ but keeps
        // wordPos_: after 128 words the result is -128, not a huge count that would look like a
        // full FIFO.
        int64_t remaining = int64_t(wordCount_) - int64_t(wordPos_);
        int64_t depth = depth_, half = halfDepth_;
        if (dataCtrl_ & 2u) {
            if (rxActive_) {
                // With a depth of 16, 20 words left set bits 17, 15 and 21, 10 words set 15 and
                // 21, and 3 words set only 21.
                if (remaining >= depth) s |= 1u << 17 | 1u << 15;
                else if (remaining >= half) s |= 1u << 15;
                if (remaining == 0) s |= 1u << 19;
                if (remaining > 0) s |= 1u << 21;
            }
        } else if (txActive_) {
            if (remaining >= depth) s |= 1u << 16 | 1u << 14;
            else if (remaining >= half) s |= 1u << 14;
            if (remaining == 0) s |= 1u << 18;
            if (remaining > 0) s |= 1u << 20;
        }
    }
    status_ = s;
    for (int n = 0; n < 2; ++n) {
        int state = (status_ & mask_[n]) != 0 ? 0 : 1;
        if (state == lineState_[n]) continue;
        lineState_[n] = state;
        if (!MCIINTR[n].setValue.isUnbound()) MCIINTR[n].setValue(static_cast<mfw::Signal::State>(state));
    }
}

void Component__KM118_MCI::command(uint32_t v) {
    command_ = v;
    if (!(v & (1u << 10))) return;
    // Bits 5:0 are the command number and bits 7:6 the kind of response: 1 is short, 3 is long,
    // the others expect none. A write of 0x451 sends command 17 with a short response.
    uint32_t c = v & 0x3F, k = (v >> 6) & 3;
    if (c == 12) {
        rxActive_ = txActive_ = false;
        wordCount_ = wordPos_ = 0;
    }
    uint32_t w[4] = {0, 0, 0, 0};
    // Stays 0 when no card is connected, so a command that expects a response then ends as a
    // timeout.
    uint32_t result = 0;
    if (!mmc_m.cmd.isUnbound())
        result = static_cast<uint32_t>(mmc_m.cmd(static_cast<mmc_cmd_t>(c), argument_, w));
    cmdTimeout_ = cmdRespEnd_ = cmdSent_ = false;
    if (k == 1) {
        // The card returns 0 for no response and 255 for a refused command; software sees both as
        // a timeout.
        if (result != 0 && result != 255) {
            cmdRespEnd_ = true;
            respCmd_ = c;
            response_[0] = w[0];
        } else {
            cmdTimeout_ = true;
        }
    } else if (k == 3) {
        if (result == 128) {
            cmdRespEnd_ = true;
            respCmd_ = c;
            std::memcpy(response_, w, sizeof w);
        } else {
            cmdTimeout_ = true;
        }
    } else {
        cmdSent_ = true;
    }
    update();
}

void Component__KM118_MCI::dataCtrl(uint32_t v) {
    dataCtrl_ = v & 0xFF;
    if (v & 1u) {
        dataCnt_ = dataLength_;
        fifoCnt_ = (dataLength_ + 3) / 4;
        if (v & 2u) {
            rxActive_ = true;
            // Receive starts out empty and a block delivered earlier can no longer be read, so the
            // data path has to be enabled before the command that makes the card call rx().
            wordCount_ = wordPos_ = 0;
        }
    } else if (v & 2u) {
        rxActive_ = false;
        wordCount_ = 0;
    }
    update();
}

// Takes one block from the card without copying it. The pointer must stay valid until fifoRead()
// has taken the last word and called Rx_rdy.
bool Component__KM118_MCI::rx(const unsigned char* data, unsigned int length) {
    rxBuffer_ = data;
    rxLength_ = data ? length : 0;
    rxActive_ = true;
    wordCount_ = data ? (length + 3) / 4 : 0;
    wordPos_ = 0;
    update();
    return true;
}

bool Component__KM118_MCI::tx(unsigned char* buffer, unsigned int length) {
    // A buffer that cannot hold a word is refused: nothing may be stored into it.
    if (!buffer || length < 4) return false;
    txBuffer_ = buffer;
    txActive_ = true;
    // Rounds down, so fifoWrite() stays inside the buffer: 10 bytes take 2 words.
    wordCount_ = length / 4;
    wordPos_ = 0;
    update();
    return true;
}

uint32_t Component__KM118_MCI::fifoRead() {
    if (!rxActive_ || wordCount_ == 0 || !rxBuffer_) return 0xDEADDEADu;
    dataBlockEnd_ = false;
    // A last partial word is padded with zeros rather than read past the buffer.
    uint32_t word = 0;
    uint32_t at = 4 * wordPos_;
    // For a 10-byte block the third read has at = 8 and copies 2 bytes.
    std::memcpy(&word, rxBuffer_ + at, rxLength_ - at < 4 ? rxLength_ - at : 4);
    ++wordPos_;
    dataCnt_ = (dataCnt_ - 4) & 0xFFFF;
    if (dataCnt_ == 0) dataEnd_ = true;
    if (fifoCnt_ != 0) --fifoCnt_;
    if (wordPos_ >= wordCount_) {
        // The finished block is released before Rx_rdy is called, since the card may deliver the
        // next one through rx() from inside that call. Clearing these fields afterwards would
        // throw the new block away.
        rxActive_ = false;
        rxBuffer_ = nullptr;
        wordCount_ = 0;
        dataBlockEnd_ = true;
        if (!mmc_m.Rx_rdy.isUnbound()) mmc_m.Rx_rdy();
    }
    update();
    return word;
}

void Component__KM118_MCI::fifoWrite(uint32_t v) {
    if (!txActive_ || !txBuffer_ || wordCount_ == 0) return;
    dataBlockEnd_ = false;
    std::memcpy(txBuffer_ + 4 * wordPos_, &v, 4);
    ++wordPos_;
    dataCnt_ = (dataCnt_ - 4) & 0xFFFF;
    if (dataCnt_ == 0) dataEnd_ = true;
    if (fifoCnt_ != 0) --fifoCnt_;
    if (wordPos_ >= wordCount_) {
        txActive_ = false;
        txBuffer_ = nullptr;
        wordCount_ = 0;
        dataBlockEnd_ = true;
        if (!mmc_m.Tx_done.isUnbound()) mmc_m.Tx_done();
    }
    update();
}

uint32_t Component__KM118_MCI::registerRead(uint32_t offset) {
    switch (offset) {
    case 0x000: return power_;
    case 0x004: return clock_;
    case 0x008: return argument_;
    case 0x00C: return command_;
    case 0x010: return respCmd_;
    case 0x014: case 0x018: case 0x01C: case 0x020: return response_[(offset - 0x014) / 4];
    case 0x024: return dataTimer_;
    case 0x028: return dataLength_;
    case 0x02C: return dataCtrl_;
    case 0x030: return dataCnt_;
    case 0x034: return status_;
    case 0x03C: return mask_[0];
    case 0x040: return mask_[1];
    case 0x048:
        // Reading has a side effect here: a count still at its full value steps down by one, so
        // with a data length of 512 the first read gives 127 instead of 128.
        if (fifoCnt_ == (dataLength_ + 3) / 4) fifoCnt_ = (fifoCnt_ - 1) & 0xFFFF;
        return fifoCnt_;
    case 0x080: return fifoRead();
    case 0xFE0: case 0xFE4: case 0xFE8: case 0xFEC: return periphId_[(offset - 0xFE0) / 4];
    case 0xFF0: case 0xFF4: case 0xFF8: case 0xFFC: return cellId_[(offset - 0xFF0) / 4];
    default: return 0;
    }
}

void Component__KM118_MCI::registerWrite(uint32_t offset, uint32_t v) {
    switch (offset) {
    case 0x000:
        power_ = v & 0xFF;
        if ((power_ & 3u) == 2u) power_ |= 3u;
        break;
    case 0x004: clock_ = v & 0xFFF; break;
    case 0x008: argument_ = v; break;
    case 0x00C: command(v & 0x7FF); break;
    case 0x024: dataTimer_ = v; break;
    case 0x028: dataLength_ = v & 0xFFFF; break;
    case 0x02C: dataCtrl(v); break;
    case 0x038:
        // Only the latched events can be cleared here. FIFO and activity bits come from the
        // transfer state and stay as long as it lasts.
        if (v & (1u << 2)) cmdTimeout_ = false;
        if (v & (1u << 6)) cmdRespEnd_ = false;
        if (v & (1u << 7)) cmdSent_ = false;
        if (v & (1u << 8)) dataEnd_ = false;
        if (v & (1u << 10)) dataBlockEnd_ = false;
        update();
        break;
    // The 22 mask bits reach up to bit 21, the highest that update() sets. The update lets a newly
    // enabled bit that is already pending drive its line at once.
    case 0x03C: mask_[0] = v & 0x3FFFFF; update(); break;
    case 0x040: mask_[1] = v & 0x3FFFFF; update(); break;
    case 0x080: fifoWrite(v); break;
    default: break;
    }
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(KM118_MCI, Quorvel_Top_NMS::Component__KM118_MCI);
