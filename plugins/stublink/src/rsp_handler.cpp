// Packet loop, acknowledgements, dispatch, run control, stop replies and the debug-control
// packet of the remote serial protocol.
#include "stublink/rsp_handler.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "stublink/rsp_parse.h"

namespace stublink {

void RspMessageHandler::onConnect(int) {
    // A new client starts from the protocol's initial state.
    decoder_.clear();
    noAck_ = false;
    waitingForStop_.store(false);
    if (g_debugLog)
        std::printf("RspMessageHandler Connected!");
}

void RspMessageHandler::onListenFailed() {
    if (g_debugLog)
        std::printf("RspMessageHandler Disconnected!");
}

uint32_t RspMessageHandler::onTransmit(uint8_t* bytes, uint32_t count) {
    bytes[count] = 0; // the spare byte behind the chunk
    if (g_rspLog) {
        std::printf("RSP Tx->%s length:%d\n", reinterpret_cast<const char*>(bytes), static_cast<int>(count));
        std::fflush(stdout);
    }
    return count;
}

int RspMessageHandler::onReceive(uint8_t* bytes, uint32_t count) {
    if (!decoder_.addData(bytes, count))
        std::printf("packet buffer overrun, data lost");
    for (;;) {
        if (!decoder_.findPacket()) {
            if (!decoder_.damaged())
                break;
            decoder_.consumePacket(); // a damaged frame must not hold up the ones behind it
            if (!noAck_) {
                std::lock_guard<std::mutex> lock(sendLock_);
                send(reinterpret_cast<const uint8_t*>("-"), 1);
            }
            continue;
        }
        if (g_rspLog)
            std::printf("RSP Rx->%s length:%d\n",
                        vqm::PeerText(decoder_.getPacket(), decoder_.getPacketLength(), kFrameBytes).c_str(),
                        static_cast<int>(decoder_.getPacketLength()));
        handlePacket(decoder_.getPacket(), decoder_.getPacketLength());
        decoder_.consumePacket();
    }
    std::fflush(stdout);
    return static_cast<int>(count);
}

void RspMessageHandler::reply(const char* text) {
    const std::size_t n = std::strlen(text);
    replyLength_ = static_cast<uint32_t>(n < sizeof reply_ ? n : sizeof reply_ - 1);
    std::memcpy(reply_, text, replyLength_);
}

void RspMessageHandler::replyf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(reply_, sizeof reply_, format, ap);
    va_end(ap);
    replyLength_ = n < 0 ? 0u : static_cast<uint32_t>(n < int(sizeof reply_) ? n : int(sizeof reply_) - 1);
}

void RspMessageHandler::appendHex(const uint8_t* bytes, uint32_t n) {
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n && replyLength_ + 2 <= sizeof reply_; ++i) {
        reply_[replyLength_++] = kHex[bytes[i] >> 4];
        reply_[replyLength_++] = kHex[bytes[i] & 0xF];
    }
}

void RspMessageHandler::sendFrame(const char* payload, uint32_t n) {
    if (!encoder_.encode(payload, n)) {
        if (g_debugLog)
            std::printf("Error encoding message");
        return;
    }
    send(encoder_.frame(), encoder_.frameLength());
}

void RspMessageHandler::send(const uint8_t* bytes, uint32_t n) {
    if (socket_->makeRoom(n)) socket_->send(bytes, n);
}

void RspMessageHandler::sendStop(const char* text) {
    running_.store(false);
    waitingForStop_.store(false);
    std::lock_guard<std::mutex> lock(sendLock_);
    sendFrame(text, static_cast<uint32_t>(std::strlen(text)));
}

void RspMessageHandler::breakpointHit(uint32_t number) {
    if (g_debugLog)
        std::printf("Huve stopped on breakpoint:0x%d \n", static_cast<int>(number));
    sendStop("S05");
}

void RspMessageHandler::targetStopped(uint32_t reason, uint32_t thread) {
    if (g_debugLog)
        std::printf("huve stopped thread:%x reason:%x \n", thread, reason);
    char text[8];
    std::snprintf(text, sizeof text, "T%02x", reason & 0xFF);
    sendStop(text);
}

void RspMessageHandler::handlePacket(const char* payload, uint32_t length) {
    const char c = length ? payload[0] : '\0';
    // Acknowledged before it is carried out, so a stop reply that the packet causes on
    // the way never overtakes the "+".
    if (c != '+' && !noAck_) {
        std::lock_guard<std::mutex> lock(sendLock_);
        send(reinterpret_cast<const uint8_t*>("+"), 1);
    }
    replyLength_ = 0;
    forceEmpty_ = false;
    bool unsupported = false; // answered with the empty packet
    const char* p = payload;
    const uint32_t n = length;
    switch (c) {
    case 0x03: interrupt(); break;
    case '!': reply("OK"); break;
    case '+': break;
    case '-':
        if (g_debugLog)
            std::printf("- failure request retransmission");
        break;
    case '?': replyf("S%02x", lastSignal_); break;
    case 'D':
        if (g_debugLog)
            std::printf("Detach");
        reply("OK");
        break;
    case 'G': writeAllRegisters(p, n); break;
    case 'H': {
        if (n > 1 && (p[1] == 'c' || p[1] == 'g')) {
            int64_t t = 0;
            const char* q = p + 2;
            parseDecimal(q, p + n, t);
            thread_ = static_cast<int32_t>(t);
        } else {
            std::printf("Not expecting H followed by %c\n", n > 1 ? p[1] : '\0');
        }
        if (g_debugLog)
            std::printf("H%c thread:%d\n", n > 1 ? p[1] : '\0', static_cast<int>(thread_));
        reply("Ok");
        break;
    }
    case 'M': writeMemoryHex(p, n); break;
    case 'P': writeRegisterPacket(p, n); break;
    case 'Q':
    case 'q': handleQuery(p, n); break;
    case 'R':
        if (g_debugLog)
            std::printf("R - remote restart");
        if (target_)
            printHuveStatus(target_->HUVEExecReset(0));
        break;
    case 'T': reply("OK"); break;
    case 'V':
    case 'v': handleV(p, n); break;
    case 'X':
    case 'x': writeMemoryBinary(p, n); break;
    case 'Z': insertBreakpoint(p, n); break;
    case 'z': removeBreakpoint(p, n); break;
    case 'c': resume(p, n, false); break;
    case 'd': debugControl(p, n); break;
    case 'g': readAllRegisters(); break;
    case 'i': cycleStep(p, n); break;
    case 'k':
        if (g_debugLog)
            std::printf("kill request - not implemented");
        break;
    case 'm': readMemory(p, n); break;
    case 'p': readRegisterPacket(p, n); break;
    case 's': resume(p, n, true); break;
    // Packets this stub does not carry out: each kind names itself in the debug lines and is
    // answered with the empty packet, as the protocol asks of a stub that lacks one.
    case 'B':
    case 'I':
    case 'r':
    case 't':
        if (g_debugLog)
            std::printf("%c - not implemented\n", c);
        unsupported = true;
        break;
    case 'E':
    case 'F':
    case 'J':
    case 'a':
    case 'e':
    case 'f':
    case 'h':
    case 'j':
        if (g_debugLog)
            std::printf("reserved for future use");
        unsupported = true;
        break;
    case 'L':
    case 'N':
    case 'O':
    case 'W':
    case 'Y':
    case 'l':
    case 'n':
    case 'o':
    case 'w':
    case 'y':
        if (g_debugLog)
            std::printf("%c reserved for future use\n", c);
        unsupported = true;
        break;
    case 'U':
    case 'u':
        if (g_debugLog)
            std::printf("%c reserved for future use", c);
        unsupported = true;
        break;
    case 'b':
        if (g_debugLog && n > 1 && (p[1] == 'c' || p[1] == 's'))
            std::printf("b%c - not implemented\n", p[1]);
        unsupported = true;
        break;
    default:
        if (g_debugLog)
            std::printf("Unknown command %c\n", c);
        unsupported = true;
        break;
    }
    if (unsupported)
        forceEmpty_ = true;
    if (replyLength_ || forceEmpty_) {
        std::lock_guard<std::mutex> lock(sendLock_);
        sendReply();
    }
}

void RspMessageHandler::sendReply() {
    if (!replyLength_ && !forceEmpty_)
        return;
    sendFrame(reply_, static_cast<uint32_t>(replyLength_)); // at most the buffer
    replyLength_ = 0;
}

// ---- run control ---------------------------------------------------------------------

void RspMessageHandler::resume(const char* p, uint32_t n, bool step) {
    if (!target_) {
        reply("E01");
        return;
    }
    const uint64_t address = parseLooseHex(p + 1, p + n);
    waitingForStop_.store(true);
    if (address != 0) {
        if (g_debugLog)
            std::printf(step ? "step at 0x%lx" : "resume at 0x%lx\n", static_cast<unsigned long>(address));
        if (targetInfo_.writeRegister(targetInfo_.getPcRegisterNumber(), address) != 0 && g_debugLog)
            std::printf(step ? "failed to set PC to 0x%lx" : "failed to set PC(r16) to 0x%lx",
                        static_cast<unsigned long>(address));
    } else if (g_debugLog) {
        std::printf(step ? "step at current address" : "resume at current address");
    }
    // Marked before the core starts: its stop may be reported before the call returns, and an
    // interrupt during a long step must reach the core.
    running_.store(true);
    const vrtapi::HUVEReturn_t status = step ? target_->HUVEExecSingleStep(1, 1, 0) : target_->HUVEExecContinue();
    if (status == 0)
        return; // the stop reply answers it
    printHuveStatus(status);
    running_.store(false);
    waitingForStop_.store(false);
    // GDB reports a refused continue whatever its error text; a refused step must read as an
    // error to it.
    reply(step ? "E01" : "EXX");
}

void RspMessageHandler::cycleStep(const char* p, uint32_t n) {
    if (!target_) {
        reply("E01");
        return;
    }
    const char* q = p + 1;
    const char* end = p + n;
    uint64_t address = 0, count = 1;
    parseHex(q, end, address);
    if (q < end && *q == ',') {
        ++q;
        if (!parseHex(q, end, count))
            count = 1;
    }
    waitingForStop_.store(true);
    if (g_debugLog)
        std::printf("Cycle step addr:%lx step:%lx\n", static_cast<unsigned long>(address),
                    static_cast<unsigned long>(count));
    if (address != 0)
        targetInfo_.writeRegister(targetInfo_.getPcRegisterNumber(), address);
    running_.store(true);
    const vrtapi::HUVEReturn_t status =
        target_->HUVEExecSingleStep(static_cast<uint32_t>(count > 0xFFFFFFFFu ? 0xFFFFFFFFu : count), 1, 0);
    if (status != 0) {
        printHuveStatus(status);
        running_.store(false);
        waitingForStop_.store(false);
        reply("E01");
    }
}

void RspMessageHandler::interrupt() {
    // A core that is not running sends no stop: answer for it.
    if (!target_ || !running_.load()) {
        reply("S05");
        return;
    }
    waitingForStop_.store(true);
    const vrtapi::HUVEReturn_t status = target_->HUVEExecStop();
    if (g_debugLog)
        std::printf("GDB interrupt %x\n", status);
    if (status != 0) {
        waitingForStop_.store(false);
        reply("S05");
    }
}

void RspMessageHandler::handleV(const char* p, uint32_t n) {
    auto starts = [&](const char* name) {
        const std::size_t k = std::strlen(name);
        return n >= k && strncasecmp(p, name, k) == 0;
    };
    if (starts("vCont?")) {
        reply(";c;C;s;S;t");
    } else if (starts("vMustReplyEmpty")) {
        forceEmpty_ = true;
    } else if (starts("vRun") || starts("vStopped") || starts("vKil")) {
        if (g_debugLog)
            std::printf("%s not yet supported", starts("vRun") ? "vRun" : starts("vStopped") ? "vStopped" : "vKill");
        forceEmpty_ = true;
    } else if (starts("vCont;c")) {
        if (!target_) {
            reply("E01");
            return;
        }
        running_.store(true);
        const vrtapi::HUVEReturn_t status = target_->HUVEExecContinue();
        printHuveStatus(status);
        if (status != 0) {
            running_.store(false);
            reply("E01");
        }
    } else if (starts("vCont;s")) {
        if (!target_) {
            reply("E01");
            return;
        }
        if (n > 8 && p[5] == ';' && (p[6] == 's') && p[7] == ':' && g_debugLog) {
            int64_t t = 0;
            const char* q = p + 8;
            parseDecimal(q, p + n, t);
            std::printf("step on thread %d\n", static_cast<int>(t));
        }
        waitingForStop_.store(true);
        running_.store(true);
        const vrtapi::HUVEReturn_t status = target_->HUVEExecSingleStep(1, 1, 0);
        printHuveStatus(status);
        if (status != 0) {
            running_.store(false);
            waitingForStop_.store(false);
            reply("E01");
        }
    } else if (starts("vCont;t")) {
        if (target_)
            printHuveStatus(target_->HUVEExecStop());
        reply("S6");
    } else {
        forceEmpty_ = true;
    }
}

void RspMessageHandler::debugControl(const char* p, uint32_t n) {
    if (n == 1) {
        reply("OK");
        return;
    }
    switch (p[1]) {
    case '0': g_rspLog = false; break;
    case '1': g_rspLog = true; break;
    case '2': g_debugLog = false; break;
    case '3': g_debugLog = true; break;
    case 'b':
        if (g_debugLog) {
            // The map is keyed by kind first; the listing goes by address.
            std::vector<std::pair<uint64_t, uint32_t>> byAddress;
            for (const auto& b : breakpoints_)
                byAddress.emplace_back(b.first.second, b.second);
            std::stable_sort(byAddress.begin(), byAddress.end(),
                             [](const std::pair<uint64_t, uint32_t>& a, const std::pair<uint64_t, uint32_t>& b) {
                                 return a.first < b.first;
                             });
            for (const auto& b : byAddress)
                std::printf("%08lx 0x%d\n", static_cast<unsigned long>(b.first), static_cast<int>(b.second));
        }
        break;
    case 'm': targetInfo_.dumpRegisterMap(); break;
    case 't': {
        const std::string name = targetInfo_.getFeaturesName();
        replyf("%s %s %s %s", name.c_str(), TargetInfo::kindName(targetInfo_.coreKind()),
               TargetInfo::fpName(targetInfo_.fpKind()), targetInfo_.simd() ? "Lumox" : "");
        return;
    }
    default: break;
    }
    std::printf("debug logging:%s RSP logging:%s\n", g_debugLog ? "On" : "Off", g_rspLog ? "On" : "Off");
    reply("OK");
}

} // namespace stublink
