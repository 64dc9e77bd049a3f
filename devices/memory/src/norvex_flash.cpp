#include <algorithm>
#include "memory/norvex_flash.h"

#include <cstring>

#include "gen/component_factory.h"
#include "text_format.h"

using memory_text::format;

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties flashProperties() {
    gen::ShellProperties p;
    p.componentName = "NorvexFlashJ3";
    p.componentType = "Peripheral";
    p.description = "Norvex Flash J3 Kora+ model.";
    p.version = "unreleased";
    return p;
}

constexpr uint64_t kBlock = 0x40000;
constexpr uint32_t kVerify = 0x00D000D0u;
constexpr uint32_t kReadStatus = 0x70707070u;

std::string commandName(uint32_t v) {
    switch (v & 0xFF) {
    case 0x10: return "NOR_FLASH_PROGRAM_COMMAND";
    case 0x20: return "NOR_FLASH_BLOCK_ERASE";
    case 0x40: return "NOR_FLASH_BYTE_WORD_PROGRAM";
    case 0x50: return "NOR_FLASH_CLEAR_STATUS";
    case 0x60: return "NOR_FLASH_BLOCK_LOCK";
    case 0x70: return "NOR_FLASH_READ_STATUS";
    case 0x90: return "NOR_FLASH_ID_MODE";
    case 0x98: return "NOR_FLASH_CFI_QUERY_COMMAND";
    case 0xD0: return "NOR_FLASH_PROGRAM_VERIFY";
    case 0xE8: return "NOR_FLASH_BLOCK_WRITE_MODE";
    case 0xFF: return "NOR_FLASH_READ_ARRAY";
    default: return format("Unknown command 0x%08x", v);
    }
}
} // namespace

Component__NorvexFlashJ3::Component__NorvexFlashJ3(const char* name, mfw::SimulationContext* context,
                                                             const mfw::Params& params)
    : gen::ComponentShell("NorvexFlashJ3", name, context, params, flashProperties()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::setupDebugInterface);
    mfw::ComponentBase* mbs = createChild("mbs", {{"size", std::to_string(uintParameter("size"))}});
    finishControl();
    mem_port.read.bindFunction([this](pv::ReadTransaction tx) { return deviceRead(tx); });
    mem_port.write.bindFunction([this](pv::WriteTransaction tx) { return deviceWrite(tx); });
    mem_port.debugRead.bindFunction([this](pv::ReadTransaction tx) { return deviceRead(tx); });
    mem_port.debugWrite.bindFunction([this](pv::WriteTransaction tx) { return debugWriteAccess(tx); });
    flashloader.loadFlashFile.bindFunction([this](FlashLoader* loader) -> unsigned int {
        if (!loader) {
            message(getInstancePath() + ": no flash-image loader available\n", 0);
            return 0;
        }
        uint64_t n = loadImage([loader](uint8_t* b, uint64_t len) {
            uint64_t done = 0; // the loader moves at most 4 GiB - 1 per call
            while (done < len) {
                const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(len - done, 1u << 30));
                const uint32_t got = loader->loadData(b + done, step);
                done += got;
                if (got < step) break;
            }
            return done;
        });
        // The port's count is 32 bits wide; a full 4 GiB transfer must not read as nothing.
        return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(n);
    });
    flashloader.saveFlashFile.bindFunction([this](FlashLoader* loader) -> unsigned int {
        if (!loader) {
            message(getInstancePath() + ": no flash-image loader available\n", 0);
            return 0;
        }
        uint64_t n =
            saveImage([loader](const uint8_t* b, uint64_t len) {
                uint64_t done = 0;
                while (done < len) {
                    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(len - done, 1u << 30));
                    const uint32_t put = loader->saveData(b + done, step);
                    done += put;
                    if (put < step) break;
                }
                return done;
            });
        return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(n);
    });
    publishPort("pvbus", &pvbus);
    publishPort("mbs_control", &mbs_control);
    publishPort("mem_port", &mem_port);
    publishPort("flashloader", &flashloader);
    pvbus.connectTo(mbs->findPort("pvbus_s"));
    mbs_control.connectTo(mbs->findPort("control"));
    mbs->findPort("device").connectTo(mem_port);
    reapplyParameters();
}

void Component__NorvexFlashJ3::say(int minLevel, int severity, const std::string& text) {
    if (diagnostics() >= minLevel) message(getInstancePath() + text, severity);
}

std::unique_ptr<mfw::HUVEBase> Component__NorvexFlashJ3::createDebugObject() {
    return std::make_unique<Component__NorvexFlashJ3_HUVE>(this, context());
}

void Component__NorvexFlashJ3::initCode() {
    forwardInit();
    initState();
}

void Component__NorvexFlashJ3::resetCode(int level) {
    forwardReset(level);
    say(1, 1, ": reset");
    initState();
}

void Component__NorvexFlashJ3::initState() {
    say(3, 1, ": init");
    blockShift_ = 18;
    size_ = uintParameter("size");
    if (size_ % kBlock != 0)
        message(getInstancePath() + format(": size of flash device (0x%llx bytes) must be a whole number of 0x%x-byte "
                                           "blocks",
                                           static_cast<unsigned long long>(size_), 0x40000u),
                -2);
    blockCount_ = static_cast<uint32_t>(size_ >> blockShift_);
    locks_.assign(blockCount_, 0);
    bool lockAll = boolParameter("model_blocklock");
    for (auto& l : locks_) l = lockAll ? 1 : 0;
    currentBlock_ = 0xFFFFFFFFu;
    editState_ = 0x00FF00FF;
    selected_ = false;
    mbs_control.setFillPattern(0xE7FF0010u, 0xE800E800u);
    halfBlock_ = 0x20000;
    mbs_control.setAccess(0, size_, pv::ACCESSTYPE_WRITE, pv::ACCESSMODE_DEVICE);
    mbs_control.setAccess(0, size_, pv::ACCESSTYPE_READ, pv::ACCESSMODE_MEMORY);

    std::memset(query_, 0, sizeof query_);
    query_[0x00] = 0x89;
    query_[0x01] = 0x18;
    query_[0x02] = lockAll ? 1 : 0;
    query_[0x10] = 'Q';
    query_[0x11] = 'R';
    query_[0x12] = 'Y';
    query_[0x13] = 0x01;
    query_[0x15] = 0x31;
    query_[0x1B] = 0x27;
    query_[0x1C] = 0x36;
    query_[0x1F] = 0x07;
    query_[0x20] = 0x07;
    query_[0x21] = 0x0A;
    query_[0x23] = query_[0x24] = query_[0x25] = 0x04;
    // n - 1 for a flash of 2^n bytes (one device holds half); sizes that are not powers of two
    // round up.
    uint32_t n = 0;
    while (n < 63 && (uint64_t(1) << n) < size_) ++n;
    query_[0x27] = static_cast<uint8_t>(n - 1);
    query_[0x28] = 0x02;
    query_[0x2A] = 0x05;
    query_[0x2C] = 0x01;
    query_[0x2D] = static_cast<uint8_t>((blockCount_ - 1) & 0xFF);
    query_[0x2E] = static_cast<uint8_t>(((blockCount_ - 1) >> 8) & 0xFF);
    query_[0x2F] = static_cast<uint8_t>((halfBlock_ / 256) & 0xFF);
    query_[0x30] = static_cast<uint8_t>(((halfBlock_ / 256) >> 8) & 0xFF);
    query_[0x31] = 'P';
    query_[0x32] = 'R';
    query_[0x33] = 'I';
    query_[0x34] = '1';
    query_[0x35] = '1';
    query_[0x3D] = 0x50;
    query_[0x3E] = 0x50;
    status_ = 0x80;
}

void Component__NorvexFlashJ3::selectBlock(uint32_t block) {
    if (block == currentBlock_ && selected_) return;
    if (selected_)
        mbs_control.setAccess(uint64_t(currentBlock_) << blockShift_, uint64_t(currentBlock_ + 1) << blockShift_,
                              pv::ACCESSTYPE_READ, pv::ACCESSMODE_MEMORY);
    currentBlock_ = block;
    mbs_control.setAccess(uint64_t(block) << blockShift_, uint64_t(block + 1) << blockShift_, pv::ACCESSTYPE_READ,
                          pv::ACCESSMODE_DEVICE);
    selected_ = true;
}

void Component__NorvexFlashJ3::deselect() {
    if (!selected_) return;
    mbs_control.setAccess(uint64_t(currentBlock_) << blockShift_, uint64_t(currentBlock_ + 1) << blockShift_,
                          pv::ACCESSTYPE_READ, pv::ACCESSMODE_MEMORY);
    selected_ = false;
}

uint64_t Component__NorvexFlashJ3::copy(uint64_t address, uint8_t* buffer, uint64_t bytes, bool write) {
    uint64_t done = 0;
    while (done < bytes) {
        unsigned long end = 0;
        uint8_t* host = write ? mbs_control.getWriteStorage(address, &end)
                              : const_cast<uint8_t*>(mbs_control.getReadStorage(address, &end));
        if (!host || end <= address) break;
        uint64_t n = end - address;
        if (n > bytes - done) n = bytes - done;
        if (write)
            std::memcpy(host, buffer + done, n);
        else
            std::memcpy(buffer + done, host, n);
        done += n;
        address += n;
    }
    return done;
}

void Component__NorvexFlashJ3::program(uint64_t address, uint32_t width, uint32_t value) {
    uint8_t old[4] = {};
    copy(address, old, width, false);
    uint32_t stored = 0;
    std::memcpy(&stored, old, width);
    if (diagnostics() >= 3 && (value & ~stored) != 0)
        say(3, 1, format(": flash write tries to set bits which are already clear: 'overwriting' 0x%x with 0x%x", stored,
                         value));
    uint32_t v = boolParameter("unphysical_writes") ? value : (stored & value);
    uint8_t bytes[4];
    std::memcpy(bytes, &v, 4);
    copy(address, bytes, width, true);
}

void Component__NorvexFlashJ3::erase(uint32_t block) {
    // The lock guards programs only: an erase clears the block whatever its lock state.
    say(3, 1, ": ERASE");
    uint64_t address = uint64_t(block) << blockShift_;
    uint64_t end = address + kBlock;
    while (address < end) {
        unsigned long limit = 0;
        uint8_t* host = mbs_control.getWriteStorage(address, &limit);
        if (!host || limit <= address) break;
        uint64_t n = (limit < end ? limit : end) - address;
        std::memset(host, 0xFF, n);
        address += n;
    }
}

void Component__NorvexFlashJ3::lockCycle(uint64_t address, uint32_t block, uint32_t value) {
    uint32_t i = value & 0xFF;
    const char* what = i == 0x01 ? "lock" : i == 0x2F ? "lockdown" : i == 0xD0 ? "unlock" : "unknown";
    say(3, 1, format(": second cycle of lock command; instruction is %s (0x%x)", what, i));
    if (i != 0x01 && i != 0x2F && i != 0xD0) {
        say(1, 0, format(": attempt to set unknown state 0x%x", i));
        editState_ = kReadStatus;
        return;
    }
    if (block < locks_.size() && locks_[block] == 2) {
        say(1, 0, format(": attempt to change state of locked-down block at 0x%llx",
                         static_cast<unsigned long long>(address)));
        status_ |= 0x10;
    } else if (boolParameter("model_blocklock") && block < locks_.size()) {
        locks_[block] = i == 0x01 ? 1 : i == 0x2F ? 2 : 0;
        say(3, 1, format(": changing state of block at 0x%llx to %s", static_cast<unsigned long long>(address),
                         i == 0x01 ? "locked" : i == 0x2F ? "locked down" : "unlocked"));
    }
    editState_ = kReadStatus;
}

void Component__NorvexFlashJ3::writeStep(uint64_t address, uint32_t w, uint32_t value) {
    uint32_t b = static_cast<uint32_t>(address >> blockShift_);
    uint32_t m = editState_ & 0xFF;
    if (diagnostics() == 4)
        say(4, 1, format(": WRITE: (0x%x) to address = 0x%llx with edit_state= %s (0x%x)", value,
                         static_cast<unsigned long long>(address), commandName(editState_).c_str(), editState_));
    if (m == 0x60) {
        lockCycle(address, b, value);
        return;
    }
    if (b == currentBlock_ && (m == 0x10 || m == 0x40)) {
        if (locked(b)) {
            say(1, 0, format(": attempt to write to locked block at %llx", static_cast<unsigned long long>(address)));
            status_ |= 0x02;
        } else {
            program(address, w, value);
        }
        say(3, 1, format(": single width-%u write of %x to %llx", w, value, static_cast<unsigned long long>(address)) +
                      "done; setting edit_state to NOR_FLASH_PROGRAM_VERIFY");
        editState_ = kVerify;
        return;
    }
    if (m == 0xE8 && bufferPhase_ == 0 && b == currentBlock_) {
        bufferLeft_ = (value & 0xFF) * 4 + 4;
        bufferPhase_ = 1;
        return;
    }
    if (m == 0xE8 && (bufferPhase_ == 1 || bufferPhase_ == 2)) {
        if (bufferPhase_ == 1) {
            bufferStart_ = static_cast<uint32_t>(address);
            bufferPhase_ = 2;
        }
        if (address < bufferStart_ || address > uint64_t(bufferStart_) + 128 - w) {
            say(1, 1, ": block write overrun; setting edit_state to NOR_FLASH_PROGRAM_VERIFY");
            editState_ = kVerify;
            return;
        }
        if (locked(b))
            say(1, 0, format(": attempt to write to locked block at %llx", static_cast<unsigned long long>(address)));
        else
            program(address, w, value);
        // A write wider than what is left wraps the count: the window check above still bounds it.
        bufferLeft_ -= w;
        if (bufferLeft_ == 0) {
            say(2, 1, ": block write done; setting edit_state to NOR_FLASH_PROGRAM_VERIFY");
            editState_ = kVerify;
        }
        return;
    }
    uint32_t c = value & 0xFF;
    if (c == 0x50) status_ = 0x80;
    if (c == 0xE8) bufferPhase_ = 0;
    if (c == 0x20 && (address & (kBlock - 1)) < 4) erase(b);
    say(3, 1, format(": generic write: setting edit_state to 0x%x (%s)", value, commandName(value).c_str()));
    switch (c) {
    case 0x10: case 0x20: case 0x40: case 0x50: case 0x60: case 0x70: case 0x90: case 0x98: case 0xD0: case 0xE8:
    case 0xFF: break;
    default: say(1, 0, format(": write has set state machine to an unknown state %x", value)); break;
    }
    editState_ = value;
    selectBlock(b);
}

uint32_t Component__NorvexFlashJ3::readStep(uint64_t address, uint32_t width) {
    uint32_t b = static_cast<uint32_t>(address >> blockShift_);
    uint32_t m = editState_ & 0xFF;
    if (diagnostics() == 4)
        say(4, 1, format(": READ: address 0x%llx with edit_state=%s (0x%x)", static_cast<unsigned long long>(address),
                         commandName(editState_).c_str(), editState_));
    if (b != currentBlock_ || m == 0xFF) {
        uint8_t bytes[4] = {};
        copy(address, bytes, width, false);
        uint32_t v = 0;
        std::memcpy(&v, bytes, width);
        if (m == 0xFF) deselect();
        return v;
    }
    uint32_t v;
    if (m == 0x70 || m == 0xD0 || m == 0xE8) {
        v = status_ | status_ << 16;
    } else if (m == 0x90 || m == 0x98) {
        if (m == 0x90) query_[0x02] = static_cast<uint8_t>(lockState(b));
        uint32_t i = static_cast<uint32_t>((address & (kBlock - 1)) >> 2) & 0xFFFF;
        v = i < 64 ? query_[i] * 0x10001u : 0;
    } else {
        say(1, 0, format(": in unknown read mode %u(0x%x): returning 0xdeaddead", editState_, editState_));
        v = 0xDEADDEADu;
    }
    say(4, 1, format(": data = 0x%x", v));
    return v;
}

pv::Tx_Result Component__NorvexFlashJ3::deviceWrite(pv::WriteTransaction tx) {
    uint32_t width = tx.getBeatBytes();
    uint64_t a = tx.getAddress();
    if (width == 0 || a % width != 0) {
        say(1, 0, ": unaligned write - aborting");
        return pv::Tx_Result::ABORT;
    }
    if (boolParameter("trapwrite")) {
        say(1, 0, ": write to flash-memory-used-as-ROM trapped");
        return pv::Tx_Result::ABORT;
    }
    if (width <= 4) {
        uint32_t v = 0;
        tx.getData(&v, width);
        writeStep(a, width, v);
    } else if (width == 8) {
        uint32_t v[2] = {};
        tx.getData(v, 8);
        writeStep(a, 4, v[0]);
        writeStep(a + 4, 4, v[1]);
    } else {
        say(2, 0, ": ignoring write of >64 bits");
    }
    return pv::Tx_Result::OK;
}

pv::Tx_Result Component__NorvexFlashJ3::deviceRead(pv::ReadTransaction tx) {
    uint32_t width = tx.getBeatBytes();
    uint64_t a = tx.getAddress();
    if (width == 0 || a % width != 0) {
        say(1, 0, ": unaligned read - aborting");
        return pv::Tx_Result::ABORT;
    }
    if (width <= 4) {
        uint32_t v = readStep(a, width);
        tx.setData(&v, width);
    } else if (width == 8) {
        uint64_t lo = readStep(a, 4);
        uint64_t hi = readStep(a + 4, 4);
        uint64_t v = hi << 32 | lo;
        tx.setData(&v, 8);
    } else {
        say(2, 0, ": ignoring read of >64 bits");
    }
    return pv::Tx_Result::OK;
}

pv::Tx_Result Component__NorvexFlashJ3::debugWriteAccess(pv::WriteTransaction tx) {
    uint32_t width = tx.getBeatBytes();
    if (width != 1 && width != 2 && width != 4 && width != 8) return pv::Tx_Result::ABORT;
    unsigned long limit = 0;
    uint8_t* host = mbs_control.getWriteStorage(tx.getAddress(), &limit);
    if (!host || limit < tx.getAddress() + width) return pv::Tx_Result::ABORT;
    tx.getData(host, width);
    return pv::Tx_Result::OK;
}

uint64_t Component__NorvexFlashJ3::loadImage(const std::function<uint64_t(uint8_t*, uint64_t)>& read) {
    uint64_t total = 0, offset = 0;
    while (offset < size_) {
        unsigned long limit = 0;
        uint8_t* host = mbs_control.getWriteStorage(offset, &limit);
        if (!host || limit <= offset) break;
        uint64_t want = (limit < size_ ? limit : size_) - offset;
        uint64_t got = read(host, want);
        total += got;
        if (got < want) break;
        offset += want;
    }
    return total;
}

uint64_t Component__NorvexFlashJ3::saveImage(const std::function<uint64_t(const uint8_t*, uint64_t)>& write) {
    uint64_t total = 0, offset = 0;
    while (offset < size_) {
        unsigned long limit = 0;
        const uint8_t* host = mbs_control.getReadStorage(offset, &limit);
        if (!host || limit <= offset) break;
        uint64_t offer = (limit < size_ ? limit : size_) - offset;
        uint64_t put = write(host, offer);
        total += put;
        if (put < offer) break;
        offset += offer;
    }
    return total;
}

mfw::AccessFuncResult Component__NorvexFlashJ3::debugWrite(uint32_t, uint32_t, uint64_t offset, uint32_t count,
                                                                const uint64_t* values, bool,
                                                                const mfw::HUVEMemAccessInfo& info) {
    uint64_t unit = info.bytesPerUnit ? info.bytesPerUnit : 1;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t bytes[8];
        for (uint64_t b = 0; b < unit && b < 8; ++b) bytes[b] = static_cast<uint8_t>(values[i] >> (8 * b));
        uint64_t a = size_ ? (offset * unit + i * unit) % size_ : offset * unit + i * unit;
        if (copy(a, bytes, unit < 8 ? unit : 8, true) != (unit < 8 ? unit : 8)) return vrtapi::HUVE_STATUS_GeneralError;
    }
    return 0;
}

mfw::AccessFuncResult Component__NorvexFlashJ3::debugRead(uint32_t, uint32_t, uint64_t offset, uint32_t count,
                                                               uint64_t* values, bool,
                                                               const mfw::HUVEMemAccessInfo& info) {
    uint64_t unit = info.bytesPerUnit ? info.bytesPerUnit : 1;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t bytes[8] = {};
        uint64_t a = size_ ? (offset * unit + i * unit) % size_ : offset * unit + i * unit;
        if (copy(a, bytes, unit < 8 ? unit : 8, false) != (unit < 8 ? unit : 8)) return vrtapi::HUVE_STATUS_GeneralError;
        uint64_t v = 0;
        for (uint64_t b = 0; b < unit && b < 8; ++b) v |= uint64_t(bytes[b]) << (8 * b);
        values[i] = v;
    }
    return 0;
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(NorvexFlashJ3, Quorvel_Top_NMS::Component__NorvexFlashJ3);
