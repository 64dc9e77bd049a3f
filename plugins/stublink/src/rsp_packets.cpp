// Memory, register and breakpoint packets, and the general queries.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "stublink/rsp_handler.h"
#include "stublink/rsp_parse.h"

namespace stublink {

namespace {

bool startsWith(const char* p, uint32_t n, const char* name) {
    const std::size_t k = std::strlen(name);
    return n >= k && std::memcmp(p, name, k) == 0;
}

} // namespace

vrtapi::HUVEReturn_t RspMessageHandler::transfer(bool write, uint64_t address, uint32_t length, uint8_t* data) {
    vrtapi::HUVEOverlayAddr_t at;
    at.location.spaceId = targetInfo_.getMemorySpace();
    at.location.addr = address;
    auto once = [&](uint32_t units, uint32_t size) {
        uint32_t done = 0;
        return write ? target_->HUVEMemWrite(at, units, size, data, &done, 0)
                     : target_->HUVEMemRead(at, units, size, data, &done, 0);
    };
    const uint32_t u = memoryAccessSize_;
    if (length % u != 0)
        return once(length, 1);
    vrtapi::HUVEReturn_t status = once(length / u, u);
    if (status == vrtapi::HUVE_STATUS_ArgNotSupported && u != 1)
        status = once(length, 1);
    return status;
}

void RspMessageHandler::readMemory(const char* p, uint32_t n) {
    const char* q = p + 1;
    uint64_t address = 0, length = 0;
    // What follows the length is not read.
    if (!target_ || !parseAddressLength(q, p + n, address, length) || length > kMaxReadBytes) {
        reply("E01");
        return;
    }
    if (length == 0) {
        forceEmpty_ = true; // no bytes: the empty data
        return;
    }
    const uint32_t space = targetInfo_.getMemorySpace();
    if (g_debugLog)
        std::printf("Read %d bytes at 0x%0x:%08lx:", static_cast<int>(length), space,
                    static_cast<unsigned long>(address));
    uint8_t data[kMaxReadBytes] = {};
    const vrtapi::HUVEReturn_t status = transfer(false, address, static_cast<uint32_t>(length), data);
    if (status != 0) {
        printHuveStatus(status);
        reply("E01");
        if (g_debugLog)
            std::printf("\n");
        return;
    }
    appendHex(data, static_cast<uint32_t>(length));
    if (g_debugLog) {
        for (uint64_t i = 0; i < length; ++i)
            std::printf("%02x", data[i]);
        std::printf("\n");
    }
}

void RspMessageHandler::writeMemoryHex(const char* p, uint32_t n) { writeMemory(p, n, false); }

void RspMessageHandler::writeMemoryBinary(const char* p, uint32_t n) { writeMemory(p, n, true); }

void RspMessageHandler::writeMemory(const char* p, uint32_t n, bool binary) {
    const char* q = p + 1;
    const char* end = p + n;
    uint64_t address = 0, length = 0;
    if (!parseAddressLength(q, end, address, length)) {
        reply("E01");
        return;
    }
    // A zero length is answered before the data, with or without the ":".
    if (length == 0) {
        if (binary)
            forceEmpty_ = true; // a zero-length probe: binary writes are not offered
        else
            reply("OK");
        return;
    }
    if (q >= end || *q != ':') {
        reply("E01");
        return;
    }
    ++q;
    // Data shorter than announced, or more than one packet can carry, is refused.
    const uint64_t present = static_cast<uint64_t>(end - q);
    if (!target_ || length > kMaxReadBytes || present < (binary ? length : 2 * length)) {
        reply("E01");
        return;
    }
    uint8_t data[kMaxReadBytes];
    if (binary) {
        std::memcpy(data, end - length, length);
    } else {
        for (uint64_t i = 0; i < length; ++i) {
            const int hi = hexValue(q[2 * i]), lo = hexValue(q[2 * i + 1]);
            if (hi < 0 || lo < 0) {
                reply("E01");
                return;
            }
            data[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
    }
    if (g_debugLog) {
        std::printf("writing to:0x%lx bytes:%d%s", static_cast<unsigned long>(address), static_cast<int>(length),
                    binary ? " data:" : "\n");
        for (uint64_t i = 0; i < length; ++i)
            std::printf(binary ? "0x%x " : "%02x ", data[i]);
        std::printf("\n");
    }
    const vrtapi::HUVEReturn_t status = transfer(true, address, static_cast<uint32_t>(length), data);
    if (status != 0) {
        printHuveStatus(status);
        reply("E01");
    } else {
        reply("OK");
    }
}

void RspMessageHandler::readRegisterPacket(const char* p, uint32_t n) {
    const char* q = p + 1;
    uint64_t number = 0;
    uint8_t value[16];
    uint32_t width = 0;
    if (!parseHex(q, p + n, number) || number > 0xFFFFFFFFu ||
        targetInfo_.readRegister(static_cast<uint32_t>(number), value, width) != 0 || width < 8) {
        reply("E01");
        return;
    }
    appendHex(value, width / 8 < 16 ? width / 8 : 16);
}

void RspMessageHandler::writeRegisterPacket(const char* p, uint32_t n) {
    const char* q = p + 1;
    const char* end = p + n;
    uint64_t number = 0;
    if (!parseHex(q, end, number) || q >= end || *q != '=' || number > 0xFFFFFFFFu) {
        reply("E01");
        return;
    }
    ++q;
    // At most 32 characters: a 128-bit register.
    const uint32_t textLength = static_cast<uint32_t>(end - q < 32 ? end - q : 32);
    if (textLength < 2) {
        reply("E01");
        return;
    }
    const int r = targetInfo_.writeRegisterFromHex(static_cast<uint32_t>(number), q, textLength);
    if (r == 0)
        reply("OK");
    else
        replyf("E%02x", r);
}

void RspMessageHandler::readAllRegisters() {
    replyLength_ = 0;
    for (uint32_t n = 0; n < targetInfo_.registerCount(); ++n) {
        uint8_t value[16];
        uint32_t width = 0;
        if (targetInfo_.readRegister(n, value, width) == 0 && width >= 8)
            appendHex(value, width / 8 < 16 ? width / 8 : 16);
    }
    if (replyLength_ == 0)
        reply("E01");
}

// The layout of "g": each register the core has, width / 8 bytes, least significant first.
void RspMessageHandler::writeAllRegisters(const char* p, uint32_t n) {
    if (n < 9) {
        reply("OK");
        return;
    }
    const char* q = p + 1;
    const char* end = p + n;
    bool failed = false;
    for (uint32_t r = 0; r < targetInfo_.registerCount(); ++r) {
        const TargetInfo::Entry* e = targetInfo_.find(TargetInfo::getRegisterName(targetInfo_.coreKind(), r));
        if (!e || e->bitsWide < 8)
            continue;
        const uint32_t chars = 2 * (e->bitsWide / 8 < 16 ? e->bitsWide / 8 : 16);
        if (static_cast<uint32_t>(end - q) < chars) {
            failed = true; // short data
            break;
        }
        for (uint32_t i = 0; i < chars; ++i)
            if (hexValue(q[i]) < 0)
                failed = true;
        if (!failed && targetInfo_.writeRegisterFromHex(r, q, chars) != 0)
            failed = true;
        q += chars;
    }
    reply(failed ? "E01" : "OK");
}

void RspMessageHandler::insertBreakpoint(const char* p, uint32_t n) { breakpoint(p, n, true); }

void RspMessageHandler::removeBreakpoint(const char* p, uint32_t n) { breakpoint(p, n, false); }

void RspMessageHandler::breakpoint(const char* p, uint32_t n, bool insert) {
    const char* q = p + 1;
    const char* end = p + n;
    uint64_t type = 0, address = 0, kind = 0;
    if (!target_ || !parseHex(q, end, type) || q >= end || *q++ != ',' || !parseHex(q, end, address) || q >= end ||
        *q++ != ',' || !parseHex(q, end, kind) || type > 0xFFFFFFFFu) {
        reply("E01");
        return;
    }
    const auto key = std::make_pair(static_cast<uint32_t>(type), address);
    if (insert) {
        vrtapi::HUVEBptRequest_t request;
        request.address.location.addr = address;
        request.enabled = 1;
        request.useFormalCondition = 1;
        request.type = (type >= 2 && type <= 4) ? vrtapi::HUVE_BPT_MEMORY : vrtapi::HUVE_BPT_PROGRAM;
        uint32_t number = 0;
        const vrtapi::HUVEReturn_t status = target_->HUVEBptSet(&request, &number);
        if (status != 0) {
            if (g_debugLog)
                std::printf("unable to set breakpoint\n");
            printHuveStatus(status);
            reply("E01");
            return;
        }
        if (g_debugLog)
            std::printf("Set breakpoint %d type %d at 0x%08lx\n", static_cast<int>(number), static_cast<int>(type),
                        static_cast<unsigned long>(address));
        breakpoints_.emplace(key, number);
        reply("OK");
        return;
    }
    // An address never set goes to the core as breakpoint 0, which the core refuses.
    uint32_t number = 0;
    auto it = breakpoints_.find(key);
    if (it != breakpoints_.end()) {
        number = it->second;
        breakpoints_.erase(it);
    }
    if (g_debugLog)
        std::printf("Clear breakpoint %d at 0x%08lx\n", static_cast<int>(number), static_cast<unsigned long>(address));
    const vrtapi::HUVEReturn_t status = target_->HUVEBptClear(number);
    if (status != 0) {
        if (g_debugLog)
            std::printf("unable to clear breakpoint %d at 0x%08lx\n", static_cast<int>(number),
                        static_cast<unsigned long>(address));
        printHuveStatus(status);
        reply("E01");
    } else {
        reply("OK");
    }
}

void RspMessageHandler::handleQuery(const char* p, uint32_t n) {
    if (n >= 2 && (p[0] == 'q' || p[0] == 'Q') && (p[1] == 'T' || p[1] == 't')) {
        if (n >= 8 && strncasecmp(p, "qTStatus", 8) == 0)
            forceEmpty_ = true;
        else if (startsWith(p, n, "QTStart"))
            reply("OK");
        else if (startsWith(p, n, "qTsV") || startsWith(p, n, "qTfP"))
            reply("l");
        else if (startsWith(p, n, "qTfV"))
            reply("1:0:1:74726163655f74696d657374616d70");
        else {
            if (g_debugLog)
                std::printf("Unknown tracepoint packet %s", vqm::PeerText(p, n, kFrameBytes).c_str());
            reply("what?");
        }
        return;
    }
    if (startsWith(p, n, "qSupported")) {
        replyf("PacketSize=%x;multiprocess+;xmlRegisters+;qXfer:features:read+", kPacketSize);
    } else if (startsWith(p, n, "qfThreadInfo")) {
        reply("T1");
    } else if ((n == 11 && startsWith(p, n, "qGetTLSAddr")) || startsWith(p, n, "qGetTIBAddr") ||
               startsWith(p, n, "qL")) {
        reply("TBC");
    } else if (startsWith(p, n, "qC")) {
        reply("QC -1");
    } else if (startsWith(p, n, "qOffsets") || startsWith(p, n, "qAttached") || startsWith(p, n, "QNonStop")) {
        forceEmpty_ = true;
    } else if (startsWith(p, n, "qSymbol")) {
        reply("OK");
    } else if (startsWith(p, n, "QStartNoAckMode")) {
        noAck_ = true;
        reply("OK");
    } else if (startsWith(p, n, "qXfer:features:read:")) {
        const char* annex = p + 20;
        const char* end = p + n;
        const char* colon = static_cast<const char*>(std::memchr(annex, ':', static_cast<std::size_t>(end - annex)));
        const std::string name(annex, colon ? colon : end);
        const std::string* doc = name == "target.xml" ? targetDescription(targetInfo_.getTargetDescription())
                                                      : featureDocument(name);
        if (!doc) {
            if (g_debugLog)
                std::printf("Unknown general query %s", vqm::PeerText(p, n, kFrameBytes).c_str());
            forceEmpty_ = true;
            return;
        }
        // Every document fits one reply: it goes whole, as the last part, whatever stretch
        // was asked for.
        const uint64_t take = std::min<uint64_t>(doc->size(), kFrameBytes - 5);
        reply_[0] = 'l';
        std::memcpy(reply_ + 1, doc->data(), take);
        replyLength_ = static_cast<uint32_t>(take + 1);
    } else {
        if (g_debugLog)
            std::printf("Unknown general query %s", vqm::PeerText(p, n, kFrameBytes).c_str());
        forceEmpty_ = true;
    }
}

} // namespace stublink
