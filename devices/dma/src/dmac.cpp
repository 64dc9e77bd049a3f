#include "dma/dmac.h"

#include <algorithm>

#include "pv/transaction.h"
#include "pv/transaction_generator.h"

// The port has no protocol identifier of its own.
GEN_PORT_CONSTRUCTOR(KD133CppToKora, "", GEN_KD133_CPP_TO_KORA_PROTOCOL, )

namespace qzs_kd133 {

namespace {

std::string dec(uint64_t v) { return std::to_string(v); }

// Attribute word of a channel's data accesses from its protection and cache values.
pv::TransactionAttributes channelAttributes(uint32_t number, bool ns, uint32_t prot, uint32_t cache) {
    pv::TransactionAttributes a;
    const uint32_t type = cache == 2 ? 0 : (cache & 0xF);
    const bool outerShareable = type == 0 || type == 1 || type == 2 || type == 3;
    uint32_t w = type | (type << 4) | ((outerShareable ? 2u : 0u) << 8);
    if (prot & 1) w |= pv::TransactionAttributes::PRIVILEGED;
    if ((prot & 2) || ns) w |= pv::TransactionAttributes::NON_SECURE;
    if (prot & 4) w |= pv::TransactionAttributes::INSTRUCTION;
    a.attributeWord = w;
    a.masterId = number;
    return a;
}

constexpr uint32_t kFetchSecure = 0x1466;
constexpr uint32_t kFetchNonSecure = 0x1C66;
constexpr uint32_t kFetchMaster = 0xFFFF;

} // namespace

DMAC::config_t DMAC::bounded(config_t c) {
    c.p_max_irqs = std::min<uint32_t>(c.p_max_irqs, kEvents);
    c.p_max_channels = std::min<uint32_t>(c.p_max_channels, kChannels);
    return c;
}

DMAC::DMAC() {
    status_codes[Stopped] = 0;
    status_codes[Executing] = 1;
    status_codes[WaitingForEvent] = 4;
    status_codes[FaultingCompleting] = 14;
    status_codes[Faulting] = 15;
}

DMAC::~DMAC() = default;

void DMAC::init(pv::TransactionGenerator* const* reads, pv::TransactionGenerator* const* writes,
                pv::TransactionGenerator* fetch_secure, pv::TransactionGenerator* fetch_nonsecure,
                protocol_KD133CppToKora* h, const config_t& config, mfw::ComponentTrace* component_trace) {
    traces_.define(component_trace);
    for (unsigned n = 0; n < kChannels; ++n) {
        read_generators[n] = reads[n];
        write_generators[n] = writes[n];
    }
    fetch_generators[0] = fetch_secure;
    fetch_generators[1] = fetch_nonsecure;
    config_ = bounded(config);
    for (unsigned n = 0; n < kChannels; ++n) {
        channels[n].number = n;
        channels[n].read_generator = read_generators[n];
        channels[n].write_generator = write_generators[n];
    }
    for (auto& e : event_irq) e = event_irq_t();
    host = h;
    reset();
    boot_deferred = true;
}

void DMAC::reset() {
    running_channel = 0;
    switch (config_.p_axi_bus_width_param) {
    case 32: bus_width_code = 2; break;
    case 64: bus_width_code = 3; break;
    case 128: bus_width_code = 4; break;
    default:
        printMessage(0, "Invalid parameter value for AXI bus width. \nValid values: 32, 64, 128.\nDefaulting to 32.");
        bus_width_code = 2;
        break;
    }
    for (channel_t& c : channels) {
        const uint32_t number = c.number;
        pv::TransactionGenerator* rg = c.read_generator;
        pv::TransactionGenerator* wg = c.write_generator;
        c = channel_t();
        c.number = number;
        c.read_generator = rg;
        c.write_generator = wg;
        setReadAttributes(number, 0, 0);
        setWriteAttributes(number, 0, 0);
    }
    if (config_.p_controller_boots) {
        manager_status = Executing;
        manager_pc = config_.p_reset_pc;
    } else {
        manager_status = Stopped;
        manager_pc = 0;
    }
    manager_wakeup_event = 0;
    manager_ns = config_.p_controller_nsecure != 0;
    fault_mgr_evnt_err = false;
    fault_dmago_err = false;
    for (unsigned i = 0; i < 2; ++i) {
        if (!fetch_generators[i]) continue;
        pv::TransactionAttributes a;
        a.attributeWord = i == 0 ? kFetchSecure : kFetchNonSecure;
        a.masterId = kFetchMaster;
        fetch_generators[i]->setTransactionAttributes(a);
    }
    run_queue.clear();
    current_channel = nullptr;
    for (unsigned n = 0; n < kEvents; ++n) {
        event_pending[n] = false;
        if (event_irq[n].raised) {
            event_irq[n].raised = false;
            if (host) host->update_irq(n, false);
        }
        event_irq[n].irq_enabled = false;
    }
    if (abort_asserted) {
        if (host) host->update_abort(false);
        abort_asserted = false;
    }
}

// ---- threads, heartbeat and faults ---------------------------------------------------------

bool DMAC::hasWork() const { return manager_status == Executing || !run_queue.empty(); }

bool DMAC::hasExecutingThread() const {
    if (manager_status == Executing) return true;
    for (const channel_t* c : run_queue)
        if (c->status == Executing) return true;
    return false;
}

bool DMAC::anyChannelFaulting() const {
    for (const channel_t& c : channels)
        if (c.status == Faulting) return true;
    return false;
}

bool DMAC::runningThreadFaulting() const {
    if (running_channel == 0) return manager_status == Faulting;
    return current_channel && current_channel->status == Faulting;
}

void DMAC::channelStep(channel_t& c) {
    current_channel = &c;
    running_channel = 1;
    if (c.status != Executing) return;
    decodeInstruction(c.ns, c.instruction, c.pc, c.decoded, false);
    if (c.status == Faulting) return;
    executeChannelInstruction(c.decoded);
    if (c.status == Faulting) return;
    c.pc += c.decoded.length;
}

unsigned DMAC::heartBeat() {
    if (in_heart_beat) {
        printMessage(1, "DMAC: heartBeat() error, reentrance in heartBeat()\n");
        return 0;
    }
    in_heart_beat = true;
    running_channel = 0;
    if (manager_status == Executing) {
        decodeInstruction(manager_ns, manager_instruction, manager_pc, manager_decoded, false);
        if (manager_status != Faulting) {
            const decoded_instruction_t d = manager_decoded;
            executeManagerInstruction(d);
            if (manager_status != Faulting) manager_pc += d.length;
        }
    }
    if (!run_queue.empty()) {
        channel_t* c = run_queue.front();
        run_queue.pop_front();
        channelStep(*c);
        if (c->status != Stopped) run_queue.push_back(c);
    }
    in_heart_beat = false;
    // Waiting and faulting channels keep taking their turn, so the queue keeps turning.
    return hasWork() ? config_.activate_delay : 0;
}

unsigned DMAC::signalHeartBeat() {
    const unsigned ticks = heartBeat();
    if (hasWork() && host) host->wakeup_in_ticks(1);
    return ticks;
}

unsigned DMAC::powerOnReset() {
    in_heart_beat = false;
    reset();
    if (boot_deferred) {
        boot_deferred = false;
        return 0;
    }
    return config_.p_controller_boots ? heartBeat() : 0;
}

void DMAC::wakeIfWorking() {
    if (hasWork() && host) host->wakeup_in_ticks(1);
}

void DMAC::printMessage(unsigned severity, const std::string& text) {
    if (host) host->message_printer(severity, text);
}

void DMAC::abortThread(const std::string& text) {
    manager_decoded = decoded_instruction_t();
    if (running_channel == 0) {
        manager_status = Faulting;
        printMessage(1, "DMAC133 manager thread abort.\n");
    } else if (running_channel == 1 && current_channel) {
        current_channel->status = Faulting;
        printMessage(1, "DMAC133 channel thread abort.\n");
    } else {
        printMessage(4, "DMAC133: Invalid state in exStage.thread\n");
    }
    printMessage(1, text);
    if (!abort_asserted) {
        abort_asserted = true;
        if (host) host->update_abort(true);
    }
}

void DMAC::undefinedInstruction() {
    if (running_channel == 1) channelUndefinedInstruction();
    else managerUndefinedInstruction();
}

void DMAC::managerUndefinedInstruction() {
    abortThread("DMAC133: manager thread undefined instruction. Manager thread set to faulting state ... needs to "
                "be killed.\n");
}

void DMAC::channelUndefinedInstruction() {
    abortThread("DMAC133: channel thread " + dec(current_channel ? current_channel->number : 0) +
                " undefined instruction. Thread set to faulting state ... needs to be killed.\n");
}

void DMAC::managerOutOfRangeAbort() { abortThread("DMAC133: instruction out-of-range abort from manager thread\n"); }

// ---- fetch and decode ------------------------------------------------------------------------

bool DMAC::fetchInstructionByte(bool ns, uint32_t address, uint8_t& byte) {
    pv::TransactionGenerator* g = fetch_generators[ns ? 1 : 0];
    uint8_t v = 0;
    const bool ok = g && g->read8(address, &v);
    traces_.fetch_instruction_byte.fire(ns, address, ok, ok ? v : 0);
    if (!ok) {
        abortThread("DMAC133: Instruction fetch ERROR, thread set to FAULTING state\n");
        return false;
    }
    byte = v;
    return true;
}

void DMAC::decodeInstruction(bool ns, uint8_t* b, uint32_t address, decoded_instruction_t& d, bool noFetch) {
    if (!noFetch && !fetchInstructionByte(ns, address, b[0])) return;
    const uint8_t b0 = b[0];
    d = decoded_instruction_t();
    d.length = (b0 >> 5) + 1u;
    if (!noFetch && (d.length == 2 || d.length == 3 || d.length == 6))
        for (uint32_t i = 1; i < d.length; ++i)
            if (!fetchInstructionByte(ns, address + i, b[i])) return;
    const bool manager = running_channel == 0;
    auto channelOnly = [&](uint32_t kind) {
        d.kind = kind;
        if (manager) {
            managerUndefinedInstruction();
            return false;
        }
        return true;
    };
    auto undefined = [&]() { undefinedInstruction(); };
    auto word = [&](unsigned first) {
        return uint32_t(b[first]) | uint32_t(b[first + 1]) << 8 | uint32_t(b[first + 2]) << 16 |
               uint32_t(b[first + 3]) << 24;
    };
    switch (d.length) {
    case 1:
        if (b0 <= 0x03) {
            d.kind = (b0 & 1) ? DMAKILL : DMAEND;
        } else if (b0 <= 0x07) {
            if (channelOnly(DMALD)) { d.operand = b0 & 1; d.operand2 = (b0 >> 1) & 1; }
        } else if (b0 <= 0x0B) {
            if (channelOnly(DMAST)) { d.operand = b0 & 1; d.operand2 = (b0 >> 1) & 1; }
        } else if (b0 <= 0x0D) {
            if (channelOnly(DMASTZ)) d.operand = b0 & 1;
        } else if (b0 <= 0x0F) {
            undefined();
        } else if (b0 <= 0x11) {
            d.kind = KIND_12;
            d.operand = b0 & 1;
        } else if (b0 == 0x12) {
            channelOnly(DMARMB);
        } else if (b0 == 0x13) {
            channelOnly(DMAWMB);
        } else if (b0 >= 0x18 && b0 <= 0x1B) {
            d.kind = DMANOP;
        } else {
            undefined();
        }
        break;
    case 2: {
        const uint8_t b1 = b[1];
        if (b0 == 0x20 || b0 == 0x22) {
            if (channelOnly(DMALP)) { d.variant = (b0 & 2) ? REG_LC1 : REG_LC0; d.operand = b1; }
        } else if (b0 == 0x25 || b0 == 0x27) {
            if (channelOnly(DMALDP)) { d.operand = b1 >> 3; d.operand2 = (b0 >> 1) & 1; d.operand3 = b1 & 7; }
        } else if (b0 == 0x29 || b0 == 0x2B) {
            if (channelOnly(DMASTP)) { d.operand = b1 >> 3; d.operand2 = (b0 >> 1) & 1; d.operand3 = b1 & 7; }
        } else if ((b0 >= 0x2C && b0 <= 0x2F) || b0 >= 0x38) {
            if (channelOnly(DMALPEND)) {
                d.variant = (b0 & 4) ? REG_LC1 : REG_LC0;
                d.operand = b1;
                d.operand2 = b0 & 1;
                d.operand3 = (b0 >> 1) & 1;
                d.operand4 = (b0 & 0x10) ? 0 : 1;
                if ((d.operand4 && !(b0 & 4)) || (d.operand3 && !d.operand2)) channelUndefinedInstruction();
            }
        } else if (b0 >= 0x30 && b0 <= 0x33) {
            if (channelOnly(DMAWFP)) {
                d.operand = b1 >> 3;
                d.operand2 = (b0 >> 1) & 1;
                d.operand3 = b1 & 1;
                d.operand4 = b0 & 1;
            }
        } else if (b0 == 0x34) {
            d.kind = DMASEV;
            d.operand = b1 >> 3;
            if (d.operand >= config_.p_max_irqs) undefined();
        } else if (b0 == 0x35) {
            if (channelOnly(DMAFLUSHP)) d.operand = b1 >> 3;
        } else if (b0 == 0x36) {
            d.kind = DMAWFE;
            d.operand = b1 >> 3;
            d.operand2 = b1 & 1;
            d.operand3 = (b1 >> 1) & 1;
            if (d.operand >= config_.p_max_irqs) undefined();
        } else {
            undefined();
        }
        break;
    }
    case 3:
        if ((b0 >= 0x54 && b0 <= 0x57) || b0 >= 0x5C) {
            if (channelOnly(b0 >= 0x5C ? DMAADNH : DMAADDH)) {
                d.variant = (b0 & 2) ? REG_DAR : REG_SAR;
                d.operand = uint32_t(b[1]) + 256u * b[2];
            }
        } else {
            undefined();
        }
        break;
    case 6:
        if (b0 <= 0xA3) {
            d.kind = DMAGO;
            d.operand = b[1];
            d.operand2 = word(2);
            d.operand3 = b0 & 1;
            d.operand4 = (b0 >> 1) & 1;
            if (!manager) channelUndefinedInstruction();
            else if (d.operand >= config_.p_max_channels) managerOutOfRangeAbort();
        } else if (b0 >= 0xBC) {
            if (channelOnly(DMAMOV)) {
                static const uint32_t kRegs[8] = {REG_SAR, REG_CCR, REG_DAR, 0, 0, 0, 0, 0};
                d.variant = kRegs[b[1] & 7];
                d.operand = word(2);
                if (d.variant == 0) undefined();
            }
        } else {
            undefined();
        }
        break;
    default:
        undefined();
        break;
    }
}

// ---- execution -------------------------------------------------------------------------------

void DMAC::executeManagerInstruction(const decoded_instruction_t& d) {
    traces_.exec_manager_instruction.fire(d.kind);
    switch (d.kind) {
    case DMAEND:
        manager_status = Stopped;
        traces_.inst_dmaend.fire();
        break;
    case DMAKILL:
        manager_status = Stopped;
        traces_.inst_dmakill.fire();
        if (!anyChannelFaulting() && abort_asserted) {
            abort_asserted = false;
            if (host) host->update_abort(false);
        }
        break;
    case DMAGO: executeDMAGO(d); break;
    case DMANOP: traces_.inst_dmanop_manager.fire(); break;
    case DMASEV:
        if (checkManagerEventAccess(d)) {
            traces_.inst_dmasev_manager.fire(uint8_t(d.operand));
            signalEvent(d.operand);
        }
        break;
    case DMAWFE:
        if (checkManagerEventAccess(d)) {
            manager_status = WaitingForEvent;
            traces_.inst_dmawfe_manager.fire();
        }
        break;
    default: managerUndefinedInstruction(); break;
    }
}

void DMAC::executeDMAGO(const decoded_instruction_t& d) {
    const uint32_t n = d.operand;
    if (n >= config_.p_max_channels) {
        traces_.inst_dmago_no_go.fire(uint8_t(n), 1);
        return;
    }
    channel_t& c = channels[n];
    if (c.status != Stopped) {
        traces_.inst_dmago_no_go.fire(uint8_t(n), 2);
        return;
    }
    if (manager_ns && d.operand4 == 0) {
        traces_.inst_dmago_no_go.fire(uint8_t(n), 0);
        traces_.inst_dmanop_manager.fire();
        fault_dmago_err = true;
        abortThread("DMAC133: Manager thread in the Non-secure state attempted to execute DMAGO to create a DMA "
                    "channel operating in the Secure state. Manager thread set to faulting state ... needs to be "
                    "killed.\n");
        return;
    }
    traces_.inst_dmago.fire(uint8_t(n), d.operand2, d.operand4 != 0);
    c.pc = d.operand2;
    c.status = Executing;
    c.ns = d.operand4 != 0;
    // A channel killed while it waited in the queue is queued again: it then takes two turns
    // per pass until it stops.
    run_queue.push_back(&c);
    setReadAttributes(n, c.src_prot, c.src_cache);
    setWriteAttributes(n, c.dst_prot, c.dst_cache);
}

bool DMAC::checkManagerEventAccess(const decoded_instruction_t& d) {
    const uint32_t e = d.operand;
    if (!manager_ns || ((config_.p_irq_nsecure >> (e & 31)) & 1)) return true;
    traces_.mgr_evnt_err.fire(uint8_t(e), d.kind);
    traces_.inst_dmanop_manager.fire();
    fault_mgr_evnt_err = true;
    abortThread("DMAC133: Manager thread in the Non-secure state attempted to execute either a DMAWFE to wait for a "
                "secure event or DMASEV to create a secure event or secure interrupt. Manager thread set to faulting "
                "state ... needs to be killed.\n");
    return false;
}

bool DMAC::checkChannelEventAccess(const decoded_instruction_t& d) {
    channel_t& c = *current_channel;
    const uint32_t e = d.operand;
    if (!c.ns || ((config_.p_irq_nsecure >> (e & 31)) & 1)) return true;
    traces_.ch_evnt_err.fire(uint8_t(c.number), uint8_t(e), d.kind);
    traces_.inst_dmanop.fire(uint8_t(c.number));
    c.fault_ch_evnt_err = true;
    c.status = FaultingCompleting;
    abortThread("DMAC133: Channel thread " + dec(c.number) +
                " in the Non-secure state attempted to execute either a DMAWFE to wait for a secure event or DMASEV "
                "to create a secure event or secure interrupt. Thread set to faulting state ... needs to be killed.\n");
    return false;
}

void DMAC::signalEvent(uint32_t e) {
    e &= kEvents - 1;
    if (event_irq[e].irq_enabled) {
        if (!event_irq[e].raised) {
            event_irq[e].raised = true;
            if (host) host->update_irq(e, true);
        }
        return;
    }
    bool woken = false;
    for (channel_t& c : channels)
        if (c.status == WaitingForEvent && c.wakeup_number == e) {
            c.status = Executing;
            woken = true;
        }
    if (!woken) event_pending[e] = true;
}

void DMAC::executeChannelInstruction(const decoded_instruction_t& d) {
    channel_t& c = *current_channel;
    traces_.exec_channel_instruction.fire(uint8_t(c.number), d.kind);
    switch (d.kind) {
    case DMAADDH:
        if (d.variant == REG_DAR) c.dar += d.operand;
        else c.sar += d.operand;
        break;
    case DMAADNH:
        if (d.variant == REG_DAR) c.dar -= d.operand;
        else c.sar -= d.operand;
        break;
    case DMAEND: c.status = Stopped; break;
    case DMAKILL:
        // The MFIFO keeps its bytes: only reset empties it.
        c.status = Stopped;
        if (manager_status != Faulting && !anyChannelFaulting() && abort_asserted) {
            abort_asserted = false;
            if (host) host->update_abort(false);
        }
        break;
    case DMAFLUSHP:
    case DMARMB:
    case DMASTP:
    case DMAWMB:
    case DMALPFE: break;
    case DMALD: executeDMALD(); break;
    case DMALDP: traces_.inst_instruction_not_implemented.fire(1); break;
    case DMALP: executeDMALP(d); break;
    case DMALPEND: executeDMALPEND(d); break;
    case DMAMOV: executeDMAMOV(d); break;
    case DMANOP: traces_.inst_dmanop.fire(uint8_t(c.number)); break;
    case DMASEV:
        if (checkChannelEventAccess(d)) {
            traces_.inst_dmasev.fire(uint8_t(c.number), uint8_t(d.operand));
            signalEvent(d.operand);
        }
        break;
    case DMAST: executeDMAST(true); break;
    case DMASTZ: executeDMAST(false); break;
    case DMAWFE:
        if (checkChannelEventAccess(d)) {
            const uint32_t e = d.operand & (kEvents - 1);
            if (event_pending[e]) {
                traces_.inst_dmawfe.fire(uint8_t(c.number), 1);
                event_pending[e] = false;
            } else {
                traces_.inst_dmawfe.fire(uint8_t(c.number), 0);
                c.status = WaitingForEvent;
                c.wakeup_number = e;
            }
        }
        break;
    case DMAWFP: traces_.inst_instruction_not_implemented.fire(0); break;
    default: channelUndefinedInstruction(); break;
    }
}

void DMAC::executeDMALP(const decoded_instruction_t& d) {
    channel_t& c = *current_channel;
    loop_counter_t& lc = d.variant == REG_LC1 ? c.lc1 : c.lc0;
    traces_.inst_dmalp.fire(uint8_t(c.number), d.variant == REG_LC1 ? 1 : 0, uint8_t(d.operand));
    if (!lc.loop_active) lc.value = d.operand;
}

void DMAC::executeDMALPEND(const decoded_instruction_t& d) {
    channel_t& c = *current_channel;
    loop_counter_t& lc = d.variant == REG_LC1 ? c.lc1 : c.lc0;
    const bool taken = d.operand2 == 0 || (c.request_type == 1) == (d.operand3 != 0);
    lc.loop_active = false;
    if (!taken) return;
    if (d.operand4 == 0) {
        if (lc.value == 0) return;
        lc.value -= 1;
    } else if (c.last_request) {
        c.last_request = false;
        return;
    }
    lc.loop_active = true;
    c.pc = c.pc - d.operand - d.length;
}

void DMAC::executeDMAMOV(const decoded_instruction_t& d) {
    channel_t& c = *current_channel;
    traces_.inst_dmamov.fire(uint8_t(c.number), uint8_t(d.variant), d.operand);
    switch (d.variant) {
    case REG_SAR: c.sar = d.operand; break;
    case REG_DAR: c.dar = d.operand; break;
    case REG_CCR: loadCCR(c, d.operand); break;
    default: break;
    }
}

// ---- data transfer ---------------------------------------------------------------------------

void DMAC::loadCCR(channel_t& c, uint32_t v) {
    c.src_inc = v & 1;
    c.src_burst_size = (v >> 1) & 7;
    c.src_burst_len = (v >> 4) & 0xF;
    c.src_prot = (v >> 8) & 7;
    c.src_cache = (v >> 11) & 7;
    c.dst_inc = (v >> 14) & 1;
    c.dst_burst_size = (v >> 15) & 7;
    c.dst_burst_len = (v >> 18) & 0xF;
    c.dst_prot = (v >> 22) & 7;
    c.dst_cache = ((v >> 27) & 1) << 3 | ((v >> 25) & 3);
    c.endian_swap_size = (v >> 28) & 7;
    if (c.ns && (!((v >> 23) & 1) || !((v >> 9) & 1))) {
        printMessage(0, "Non-secure channel attempting to configure CCR for secure accesses");
        c.src_prot |= 2;
        c.dst_prot |= 2;
    }
    setReadAttributes(c.number, c.src_prot, c.src_cache);
    setWriteAttributes(c.number, c.dst_prot, c.dst_cache);
}

uint32_t DMAC::rebuildCCR(const channel_t& c) const {
    return uint32_t(c.src_inc) | (c.src_burst_size & 7) << 1 | (c.src_burst_len & 0xF) << 4 | (c.src_prot & 7) << 8 |
           (c.src_cache & 7) << 11 | uint32_t(c.dst_inc) << 14 | (c.dst_burst_size & 7) << 15 |
           (c.dst_burst_len & 0xF) << 18 | (c.dst_prot & 7) << 22 | (c.dst_cache & 3) << 25 |
           ((c.dst_cache >> 3) & 1) << 27 | (c.endian_swap_size & 7) << 28;
}

void DMAC::setReadAttributes(uint32_t n, uint32_t prot, uint32_t cache) {
    channel_t& c = channels[n % kChannels];
    if (c.read_generator) c.read_generator->setTransactionAttributes(channelAttributes(c.number, c.ns, prot, cache));
}

void DMAC::setWriteAttributes(uint32_t n, uint32_t prot, uint32_t cache) {
    channel_t& c = channels[n % kChannels];
    if (c.write_generator)
        c.write_generator->setTransactionAttributes(channelAttributes(c.number, c.ns, prot, cache));
}

bool DMAC::channelRead(uint32_t address, uint32_t log2size, uint32_t& data) {
    channel_t& c = *current_channel;
    const uint8_t width = uint8_t(1u << log2size);
    traces_.start_channel_read.fire(uint8_t(c.number), address, width, uint8_t(c.src_cache), uint8_t(c.src_prot));
    uint8_t bytes[4] = {};
    const bool ok = c.read_generator && c.read_generator->read(address, int32_t(log2size), bytes, false, nullptr);
    data = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    if (!ok) data = 0;
    traces_.channel_read.fire(uint8_t(c.number), address, width, uint8_t(c.src_cache), uint8_t(c.src_prot), data,
                              !ok);
    return ok;
}

bool DMAC::channelWrite(uint32_t address, uint32_t log2size, uint32_t data) {
    channel_t& c = *current_channel;
    const uint8_t width = uint8_t(1u << log2size);
    traces_.start_channel_write.fire(uint8_t(c.number), address, width, uint8_t(c.dst_cache), uint8_t(c.dst_prot));
    const uint8_t bytes[4] = {uint8_t(data), uint8_t(data >> 8), uint8_t(data >> 16), uint8_t(data >> 24)};
    const bool ok = c.write_generator && c.write_generator->write(address, int32_t(log2size), bytes, false, nullptr);
    traces_.channel_write.fire(uint8_t(c.number), address, width, uint8_t(c.dst_cache), uint8_t(c.dst_prot), data,
                               !ok);
    return ok;
}

bool DMAC::appendToMfifo(channel_t& c, uint32_t data, uint32_t bytes) {
    if (c.mfifo.size() + bytes > kMfifoCapacity) {
        abortThread("Thread " + dec(c.number) + ": DMALD overflows the MFIFO of " + dec(kMfifoCapacity) +
                    " bytes\n");
        return false;
    }
    for (uint32_t i = 0; i < bytes; ++i) c.mfifo.push_back(uint8_t(data >> (8 * i)));
    return true;
}

bool DMAC::takeFromMfifo(channel_t& c, uint32_t bytes, uint32_t& data) {
    data = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        if (c.mfifo.empty()) {
            abortThread("Thread " + dec(c.number) + ": DMAST not balanced by DMALD\n");
            return false;
        }
        data |= uint32_t(c.mfifo.front()) << (8 * i);
        c.mfifo.pop_front();
    }
    return true;
}

void DMAC::executeDMALD() {
    channel_t& c = *current_channel;
    const uint32_t S = c.src_burst_size, L = c.src_burst_len;
    traces_.inst_dmald.fire(uint8_t(c.number), c.sar, uint8_t(1u << S), uint8_t(L + 1), c.src_inc);
    uint32_t total = (L + 1) << S;
    if (c.src_inc) {
        uint32_t a = c.sar;
        while (total > 0) {
            const uint32_t log2 = (a % 4 != 0 || total < 4) ? 0 : 2;
            uint32_t v = 0;
            if (!channelRead(a, log2, v)) {
                abortThread("Memory read error (DMALD) while trying to read from: " + dec(a) + "\n");
                return;
            }
            if (!appendToMfifo(c, v, 1u << log2)) return;
            a += 1u << log2;
            total -= 1u << log2;
        }
        c.sar = a;
        return;
    }
    const uint32_t beat = 1u << S;
    if (c.sar % beat != 0) {
        printMessage(0, "DMAC133: DMAC does not support unaligned transfers from fixed source - please see TRM\n");
        printMessage(0, "Instruction DMALD is performing an access to address: " + dec(c.sar) +
                            " in fixed mode, transfer size: " + dec(beat) + " bytes.\n");
        printMessage(0, "This transfer may go totally wrong ...\n");
    }
    for (uint32_t k = 0; k <= L; ++k) {
        const uint32_t reads = beat > 4 ? beat / 4 : 1;
        const uint32_t log2 = beat > 4 ? 2 : S;
        for (uint32_t r = 0; r < reads; ++r) {
            const uint32_t a = c.sar + r * 4;
            uint32_t v = 0;
            if (!channelRead(a, log2, v)) {
                abortThread("Memory read error (DMALD) while trying to read from: " + dec(a) + "\n");
                return;
            }
            if (!appendToMfifo(c, v, 1u << log2)) return;
        }
    }
}

void DMAC::executeDMAST(bool store) {
    channel_t& c = *current_channel;
    const uint32_t S = c.dst_burst_size, L = c.dst_burst_len;
    traces_.inst_dmast.fire(uint8_t(c.number), c.dar, uint8_t(1u << S), uint8_t(L + 1), c.dst_inc);
    uint32_t total = (L + 1) << S;
    if (c.dst_inc) {
        uint32_t a = c.dar;
        while (total > 0) {
            const uint32_t log2 = (a % 4 != 0 || total < 4) ? 0 : 2;
            uint32_t v = 0;
            if (store && !takeFromMfifo(c, 1u << log2, v)) return;
            if (!channelWrite(a, log2, v)) {
                abortThread("Memory write error (DMAST/DMASTZ) while trying to write to: " + dec(a) + "\n");
                return;
            }
            a += 1u << log2;
            total -= 1u << log2;
        }
        c.dar = a;
        return;
    }
    const uint32_t beat = 1u << S;
    if (c.dar % beat != 0) {
        printMessage(0, "DMAC133: DMAC does not support unaligned transfers to fixed destination - please see TRM\n");
        printMessage(0, "Instruction DMAST/DMASTZ is performing an access to address " + dec(c.dar) +
                            " in fixed mode, transfer size: " + dec(beat) + " bytes.\n");
        printMessage(0, "This transfer may go totally wrong ...\n");
    }
    for (uint32_t k = 0; k <= L; ++k) {
        const uint32_t writes = beat > 4 ? beat / 4 : 1;
        const uint32_t log2 = beat > 4 ? 2 : S;
        for (uint32_t w = 0; w < writes; ++w) {
            const uint32_t a = c.dar + w * 4;
            uint32_t v = 0;
            if (store && !takeFromMfifo(c, 1u << log2, v)) return;
            if (!channelWrite(a, log2, v)) {
                abortThread("Memory write error while trying to write to: " + dec(a) + "\n");
                return;
            }
        }
    }
}

// ---- register interface ----------------------------------------------------------------------

uint32_t DMAC::readRegister(uint32_t offset, bool ns) {
    offset &= 0xFFF;
    const bool managerAllowed = !ns || manager_ns;
    auto channelAllowed = [&](uint32_t n) { return n < config_.p_max_channels && (!ns || channels[n].ns); };
    uint32_t v = 0;
    if (offset >= 0x040 && offset < 0x060) {
        const uint32_t n = (offset - 0x040) / 4;
        if (!channelAllowed(n)) return 0;
        v = channels[n].fault_ch_evnt_err ? 1u << 5 : 0;
    } else if (offset >= 0x100 && offset < 0x140) {
        const uint32_t n = (offset - 0x100) / 8;
        if (!channelAllowed(n)) return 0;
        const channel_t& c = channels[n];
        v = (offset & 4) ? c.pc
                         : (status_codes[c.status] & 0xF) | (c.wakeup_number & 0x1F) << 4 | uint32_t(c.ns) << 21;
    } else if (offset >= 0x400 && offset < 0x500) {
        const uint32_t n = (offset - 0x400) / 0x20;
        if (!channelAllowed(n)) return 0;
        const channel_t& c = channels[n];
        switch ((offset >> 2) & 7) {
        case 0: v = c.sar; break;
        case 1: v = c.dar; break;
        case 2: v = rebuildCCR(c); break;
        case 3: v = c.lc0.value & 0xFF; break;
        case 4: v = c.lc1.value & 0xFF; break;
        default: v = 0; break;
        }
    } else if (offset >= 0xFE0) {
        static const uint32_t kCell[4] = {0x0D, 0xF0, 0x05, 0xB1};
        switch (offset) {
        case 0xFE0: v = kPeriphId0; break;
        case 0xFE4: v = kPeriphId1; break;
        case 0xFE8: v = config_.revision; break;
        case 0xFF0: case 0xFF4: case 0xFF8: case 0xFFC: v = kCell[(offset - 0xFF0) / 4]; break;
        default: v = 0; break;
        }
    } else if (managerAllowed) {
        const config_t& k = config_;
        switch (offset) {
        case 0x000: v = (status_codes[manager_status] & 0xF) | (manager_wakeup_event & 0x1F) << 4 |
                        uint32_t(manager_ns) << 9; break;
        case 0x004: v = manager_pc; break;
        case 0x020:
            for (uint32_t i = 0; i < k.p_max_irqs; ++i) v |= uint32_t(event_irq[i].irq_enabled) << i;
            break;
        case 0x024:
            for (uint32_t i = 0; i < kEvents; ++i) v |= uint32_t(event_irq[i].raised) << i;
            break;
        case 0x028:
            for (uint32_t i = 0; i < kEvents; ++i) v |= uint32_t(event_irq[i].raised && event_irq[i].irq_enabled) << i;
            break;
        case 0x030: v = isFaulting(manager_status) ? 1 : 0; break;
        case 0x034:
            for (uint32_t n = 0; n < k.p_max_channels && n < kChannels; ++n)
                v |= uint32_t(isFaulting(channels[n].status)) << n;
            break;
        case 0x038: v = uint32_t(fault_dmago_err) << 4 | uint32_t(fault_mgr_evnt_err) << 5; break;
        // The fields are not masked: a parameter of 0 gives all ones from the field upwards.
        case 0xE00:
            v = uint32_t(k.p_max_periph != 0) | uint32_t(k.p_controller_boots != 0) << 1 |
                uint32_t(k.p_controller_nsecure != 0) << 2 | (k.p_max_channels - 1) << 4 |
                (k.p_max_periph - 1) << 12 | (k.p_max_irqs - 1) << 17;
            break;
        case 0xE04: {
            uint32_t words = 0;
            switch (k.p_cache_line_words) {
            case 1: words = 2; break;
            case 2: words = 3; break;
            case 4: words = 4; break;
            case 8: words = 5; break;
            default: break;
            }
            v = words | (k.p_cache_lines - 1) << 4;
            break;
        }
        case 0xE08: v = k.p_reset_pc; break;
        case 0xE0C: v = k.p_irq_nsecure; break;
        case 0xE10: v = k.p_periph_nsecure ? 1 : 0; break;
        case 0xE14:
            v = bus_width_code | (k.p_write_issuing_capability - 1) << 4 | (k.p_lsq_write_size - 1) << 8 |
                (k.p_read_issuing_capability - 1) << 12 | (k.p_lsq_read_size - 1) << 16 | (k.p_buffer_depth - 1) << 20;
            break;
        default: v = 0; break;
        }
    }
    wakeIfWorking();
    return v;
}

void DMAC::writeRegister(uint32_t offset, uint32_t value, bool ns) {
    offset &= 0xFFF;
    if (ns && !manager_ns) {
        wakeIfWorking();
        return;
    }
    switch (offset) {
    case 0x020:
        for (uint32_t i = 0; i < config_.p_max_irqs; ++i) event_irq[i].irq_enabled = (value >> i) & 1;
        break;
    case 0x02C:
        for (uint32_t i = 0; i < config_.p_max_irqs; ++i)
            if (((value >> i) & 1) && event_irq[i].irq_enabled && event_irq[i].raised) {
                event_irq[i].raised = false;
                if (host) host->update_irq(i, false);
            }
        break;
    case 0xD04:
        if (value == 0) executeDebugInstruction();
        break;
    case 0xD08:
        debug_thread = value & 1;
        debug_channel = (value >> 8) & 7;
        debug_instruction[0] = uint8_t(value >> 16);
        debug_instruction[1] = uint8_t(value >> 24);
        break;
    case 0xD0C:
        for (unsigned i = 0; i < 4; ++i) debug_instruction[2 + i] = uint8_t(value >> (8 * i));
        break;
    default: break;
    }
    wakeIfWorking();
}

void DMAC::executeDebugInstruction() {
    const uint32_t saved = running_channel;
    running_channel = 0;
    uint8_t bytes[8] = {};
    std::copy(debug_instruction, debug_instruction + 6, bytes);
    decodeInstruction(manager_ns, bytes, 0, manager_decoded, true);
    const uint32_t kind = manager_decoded.kind;
    if (kind == DMAKILL || kind == DMAGO || kind == DMASEV) {
        const decoded_instruction_t d = manager_decoded;
        if (debug_thread == 1) {
            current_channel = &channels[debug_channel % kChannels];
            executeChannelInstruction(d);
        } else {
            executeManagerInstruction(d);
        }
        return;
    }
    running_channel = saved;
}

} // namespace qzs_kd133
