// The DMA controller model: one manager thread that starts and stops channel threads, and eight
// channel threads that run DMA programs fetched from memory and move data between source and
// destination through their own MFIFO. The model advances in heartbeats (one manager and one
// channel instruction each) and reaches its component only through protocol_KD133CppToKora and
// the bus transaction generators the component lends it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "dma/dmac_traces.h"
#include "gen/port_class.h"

namespace mfw {
// Forward declarations are enough because this header uses these types only through pointers.
class ComponentTrace;
}
namespace pv {
class TransactionGenerator;
}

// What the model asks of its component, through the component's port KD133CppToKora_93.
// message_printer's severity: 0 warning, 1 error, 2 debug, 3 info, 4 fatal.
#define GEN_KD133_CPP_TO_KORA_PROTOCOL(X, P)                                                          \
    X(P, Peer, void, message_printer, (unsigned int severity, std::string text), (severity, text))   \
    X(P, Peer, void, wakeup_in_ticks, (unsigned int ticks), (ticks))                                 \
    X(P, Peer, void, cancel_wakeup_timer, (), ())                                                    \
    X(P, Peer, void, update_abort, (bool level), (level))                                            \
    X(P, Peer, void, update_irq, (unsigned int resource, bool level), (resource, level))
// The list above is an X-macro: one row per call, giving return type, name, parameters and
// argument names. A new request to the component is a new row there, and the parameter list and
// the argument list of a row must stay in step.
GEN_PORT_CLASS(KD133CppToKora, GEN_KD133_CPP_TO_KORA_PROTOCOL, )

namespace qzs_kd133 {

class DMAC {
public:
    // Sizes the channel and generator arrays, and channel() wraps its index by it.
    static constexpr unsigned kChannels = 8;
    // Event and interrupt resources share one numbering, 0 to 31, which indexes both event_pending
    // and event_irq.
    static constexpr unsigned kEvents = 32;
    // Bytes a channel's MFIFO holds at most; a load beyond it faults the channel, so a program
    // that loads without storing cannot grow host memory without end.
    static constexpr std::size_t kMfifoCapacity = 1u << 20;
    // Identification bytes of periph_id_0 and periph_id_1.
    static constexpr uint32_t kPeriphId0 = 0x33;
    static constexpr uint32_t kPeriphId1 = 0x11;

    // The values have gaps, so a range test or a count of the names would go wrong. The largest is
    // 10, which is why a table indexed by status, like status_codes, needs 11 entries.
    enum thread_status_t : uint32_t {
        Stopped = 0,
        Executing = 1,
        WaitingForEvent = 4,
        FaultingCompleting = 9,
        Faulting = 10,
    };

    // Kinds number themselves by position, from DMAADDH at 0 to DMALPFE at 21. KIND_12 holds slot
    // 12 and keeps DMARMB at 13, so removing it or inserting a name in the middle shifts every
    // later kind.
    enum instruction_kind_t : uint32_t {
        DMAADDH = 0, DMAADNH, DMAEND, DMAKILL, DMAFLUSHP, DMAGO, DMALD, DMALDP, DMALP, DMALPEND, DMAMOV,
        DMANOP, KIND_12, DMARMB, DMASEV, DMAST, DMASTP, DMASTZ, DMAWFE, DMAWFP, DMAWMB, DMALPFE
    };
    // CCR has a number here but no field in channel_t. loadCCR splits a CCR value into the endian,
    // source and destination fields, and rebuildCCR puts the value together again.
    enum : uint32_t { REG_SAR = 5, REG_CCR = 6, REG_DAR = 7, REG_LC0 = 8, REG_LC1 = 9 };

    // The operands have no fixed meaning of their own: they can be read only together with kind. A
    // default-constructed value is a DMANOP of length 1, so a thread that has decoded nothing yet
    // does not hold an arbitrary instruction.
    struct decoded_instruction_t {
        uint32_t kind = DMANOP;
        uint32_t variant = 0;
        uint32_t operand = 0;
        uint32_t operand2 = 0;
        uint32_t operand3 = 0;
        uint32_t operand4 = 0;
        uint32_t length = 1;
    };

    // The flag is kept apart from the value because 0 is also a possible count: value 0 with
    // loop_active set differs from no loop at all.
    struct loop_counter_t {
        uint32_t value = 0;
        bool loop_active = false;
    };

    // Everything one channel thread owns. The objects sit in the fixed array channels and are
    // queued by address, so they must not be moved or replaced by a container that reallocates.
    struct channel_t {
        uint32_t pc = 0;
        bool ns = false;
        // Event 0 is a valid event, so a 0 here does not mean that the channel waits for nothing;
        // status tells whether it waits.
        uint32_t wakeup_number = 0;
        thread_status_t status = Stopped;
        uint32_t request_type = 0;
        bool last_request = false;
        bool fault_ch_evnt_err = false;
        loop_counter_t lc0, lc1;
        uint32_t sar = 0, dar = 0;
        // The unpacked CCR, held per direction so that reads and writes can use different
        // attributes and burst shapes.
        uint32_t endian_swap_size = 0, src_cache = 0, src_prot = 0, src_burst_len = 0, src_burst_size = 0;
        bool src_inc = false;
        uint32_t dst_cache = 0, dst_prot = 0, dst_burst_len = 0, dst_burst_size = 0;
        bool dst_inc = false;
        uint8_t instruction[8] = {};
        decoded_instruction_t decoded;
        // Starts at 0 in every element, so it identifies the channel only once it has been
        // assigned.
        uint32_t number = 0;
        // Both generators are borrowed from the component, so the channel must not delete them.
        pv::TransactionGenerator* read_generator = nullptr;
        pv::TransactionGenerator* write_generator = nullptr;
        // Data is kept as single bytes, so loads and stores need not use the same size: one 4-byte
        // load can feed four 1-byte stores.
        std::deque<uint8_t> mfifo;
    };

    // One entry per resource, and both flags start false, so no resource acts as an enabled
    // interrupt until it is switched on.
    struct event_irq_t {
        bool raised = false;
        bool irq_enabled = false;
    };

    // The component's parameters, in parameter order.
    struct config_t {
        uint32_t revision = 0x04;
        uint32_t fifo_size = 16;
        uint32_t max_transfer = 256;
        uint8_t generate_clear = 0;
        uint32_t activate_delay = 0;
        uint32_t p_max_irqs = 32;
        uint32_t p_buffer_depth = 16;
        uint32_t p_lsq_read_size = 4;
        uint32_t p_lsq_write_size = 4;
        uint32_t p_read_issuing_capability = 1;
        uint32_t p_write_issuing_capability = 1;
        uint32_t p_axi_bus_width_param = 32;
        uint32_t p_cache_line_words = 1;
        uint32_t p_cache_lines = 1;
        uint32_t p_max_channels = 8;
        uint8_t p_controller_nsecure = 0;
        uint32_t p_irq_nsecure = 0;
        uint8_t p_periph_nsecure = 0;
        uint8_t p_controller_boots = 1;
        uint32_t p_reset_pc = 0x60000000;
        uint32_t p_max_periph = 32;
        uint32_t p_perip_request_acceptance[32] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                                   2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    };
    // The indices software chooses stay inside the model's tables: p_max_irqs and
    // p_max_channels at most 32 and 8 (0 leaves none reachable).
    static config_t bounded(config_t c);

    // The trace sources' classes, one per source.
    using start_channel_read_trace_t = DMACTraces::start_channel_read_trace_t;
    using channel_read_trace_t = DMACTraces::channel_read_trace_t;
    using start_channel_write_trace_t = DMACTraces::start_channel_write_trace_t;
    using channel_write_trace_t = DMACTraces::channel_write_trace_t;
    using inst_dmamov_trace_t = DMACTraces::inst_dmamov_trace_t;
    using inst_dmanop_trace_t = DMACTraces::inst_dmanop_trace_t;
    using inst_dmanop_manager_trace_t = DMACTraces::inst_dmanop_manager_trace_t;
    using inst_dmasev_trace_t = DMACTraces::inst_dmasev_trace_t;
    using inst_dmasev_manager_trace_t = DMACTraces::inst_dmasev_manager_trace_t;
    using inst_dmawfe_trace_t = DMACTraces::inst_dmawfe_trace_t;
    using inst_dmawfe_manager_trace_t = DMACTraces::inst_dmawfe_manager_trace_t;
    using ch_evnt_err_trace_t = DMACTraces::ch_evnt_err_trace_t;
    using ch_evnt_err_unimplemented_irq_trace_t = DMACTraces::ch_evnt_err_unimplemented_irq_trace_t;
    using mgr_evnt_err_trace_t = DMACTraces::mgr_evnt_err_trace_t;
    using inst_dmald_trace_t = DMACTraces::inst_dmald_trace_t;
    using inst_dmast_trace_t = DMACTraces::inst_dmast_trace_t;
    using inst_dmago_trace_t = DMACTraces::inst_dmago_trace_t;
    using inst_dmago_no_go_trace_t = DMACTraces::inst_dmago_no_go_trace_t;
    using inst_dmaend_trace_t = DMACTraces::inst_dmaend_trace_t;
    using inst_dmakill_trace_t = DMACTraces::inst_dmakill_trace_t;
    using inst_dmalp_trace_t = DMACTraces::inst_dmalp_trace_t;
    using inst_instruction_not_implemented_trace_t = DMACTraces::inst_instruction_not_implemented_trace_t;
    using exec_channel_instruction_trace_t = DMACTraces::exec_channel_instruction_trace_t;
    using exec_manager_instruction_trace_t = DMACTraces::exec_manager_instruction_trace_t;
    using fetch_instruction_byte_trace_t = DMACTraces::fetch_instruction_byte_trace_t;

    DMAC();
    ~DMAC();
    // A copy would carry run_queue and current_channel pointers that still point into the source
    // object's channels, hence no copying.
    DMAC(const DMAC&) = delete;
    DMAC& operator=(const DMAC&) = delete;

    // Host and generator pointers are null until they are set from here, so this has to come
    // before any heartbeat. Each generator array must supply kChannels pointers. Instruction
    // fetches get separate secure and non-secure generators, and all these objects must outlive
    // the model's use of them.
    void init(pv::TransactionGenerator* const* read_generators, pv::TransactionGenerator* const* write_generators,
              pv::TransactionGenerator* fetch_secure, pv::TransactionGenerator* fetch_nonsecure,
              protocol_KD133CppToKora* host, const config_t& config, mfw::ComponentTrace* component_trace);
    void reset();

    // Since a heartbeat covers a single channel instruction, eight queued channels need at least
    // eight heartbeats before each has advanced once.
    unsigned heartBeat();
    unsigned signalHeartBeat();
    unsigned powerOnReset();

    // Here ns is the security state of the access, which is independent of manager_ns and of each
    // channel's own ns.
    uint32_t readRegister(uint32_t offset, bool ns);
    void writeRegister(uint32_t offset, uint32_t value, bool ns);

    // ---- state, for the component and tests ----
    const config_t& config() const { return config_; }
    thread_status_t managerStatus() const { return manager_status; }
    uint32_t managerPc() const { return manager_pc; }
    // The index wraps instead of failing: 9 returns channel 1, so a wrong number gives a valid but
    // different channel.
    const channel_t& channel(unsigned n) const { return channels[n % kChannels]; }
    bool abortAsserted() const { return abort_asserted; }
    std::size_t runQueueLength() const { return run_queue.size(); }
    // True while some thread can execute.
    bool hasExecutingThread() const;
    // True while heartbeats are due: the manager executes or some channel is queued.
    bool hasWork() const;
    DMACTraces& traces() { return traces_; }

private:
    // Threads and faults.
    void abortThread(const std::string& text);
    // Manager and channel have separate variants because their fault state is separate:
    // manager_status with its two fault flags on one side, status and fault_ch_evnt_err of a
    // channel on the other.
    void undefinedInstruction();
    void managerUndefinedInstruction();
    void channelUndefinedInstruction();
    void managerOutOfRangeAbort();
    void printMessage(unsigned severity, const std::string& text);
    void wakeIfWorking();
    // A thread in FaultingCompleting (9) already counts as faulting, so comparing with Faulting
    // (10) alone would miss it. WaitingForEvent (4) does not count.
    bool isFaulting(thread_status_t s) const { return s == FaultingCompleting || s == Faulting; }
    bool anyChannelFaulting() const;
    bool runningThreadFaulting() const;

    // Instructions.
    bool fetchInstructionByte(bool ns, uint32_t address, uint8_t& byte);
    // The byte buffer is writable, so decoding can fill it as it fetches, one byte at a time,
    // because the length varies with the instruction. The longest ones, DMAGO and DMAMOV, take six
    // bytes, which fits the 8-byte thread buffers.
    void decodeInstruction(bool ns, uint8_t* bytes, uint32_t address, decoded_instruction_t& out, bool noFetch);
    void executeManagerInstruction(const decoded_instruction_t& d);
    void executeChannelInstruction(const decoded_instruction_t& d);
    void executeDMAGO(const decoded_instruction_t& d);
    bool checkManagerEventAccess(const decoded_instruction_t& d);
    bool checkChannelEventAccess(const decoded_instruction_t& d);
    void executeDMAMOV(const decoded_instruction_t& d);
    // A channel has just lc0 and lc1, so counted loops nest at most two deep.
    void executeDMALP(const decoded_instruction_t& d);
    void executeDMALPEND(const decoded_instruction_t& d);
    // The number indexes the event arrays directly and must be below kEvents.
    void signalEvent(uint32_t e);
    // Takes no arguments: the thread, channel and instruction bytes come from the debug_ members,
    // which have to be filled first.
    void executeDebugInstruction();

    // Data transfer.
    void loadCCR(channel_t& c, uint32_t value);
    uint32_t rebuildCCR(const channel_t& c) const;
    void setReadAttributes(uint32_t channel, uint32_t prot, uint32_t cache);
    void setWriteAttributes(uint32_t channel, uint32_t prot, uint32_t cache);
    void executeDMALD();
    void executeDMAST(bool store);
    // The data word is 32 bits wide, so one call moves at most four bytes (log2size 2). Data comes
    // back through the reference, and the bool reports the outcome separately because any data
    // value can be valid.
    bool channelRead(uint32_t address, uint32_t log2size, uint32_t& data);
    bool channelWrite(uint32_t address, uint32_t log2size, uint32_t data);
    // With 1,048,572 bytes held, a 4-byte append just reaches kMfifoCapacity, and a further byte
    // would exceed it. The caller must look at the result.
    bool appendToMfifo(channel_t& c, uint32_t data, uint32_t bytes);
    // The MFIFO can hold fewer bytes than a store asks for, so the result has to be checked before
    // data is used.
    bool takeFromMfifo(channel_t& c, uint32_t bytes, uint32_t& data);

    void channelStep(channel_t& c);

    protocol_KD133CppToKora* host = nullptr;
    uint8_t status_codes[11] = {};
    uint32_t debug_channel = 0;
    uint8_t debug_thread = 0;
    // Six bytes are room for the longest instruction.
    uint8_t debug_instruction[6] = {};
    channel_t channels[kChannels];
    pv::TransactionGenerator* read_generators[kChannels] = {};
    pv::TransactionGenerator* write_generators[kChannels] = {};
    // One generator per security state, since instruction fetches carry the ns of the thread that
    // runs them.
    pv::TransactionGenerator* fetch_generators[2] = {};
    bool in_heart_beat = false;
    uint32_t bus_width_code = 2;
    bool boot_deferred = false;
    config_t config_;
    bool event_pending[kEvents] = {};
    uint32_t running_channel = 0;
    // Kept apart from the channels' buffers, so a channel decode in the same heartbeat cannot
    // overwrite the manager's instruction.
    uint8_t manager_instruction[8] = {};
    decoded_instruction_t manager_decoded;
    // Holds pointers into channels, not copies, so changes made through the queue are changes to
    // the channel itself.
    std::deque<channel_t*> run_queue;
    channel_t* current_channel = nullptr;
    bool manager_ns = false;
    uint32_t manager_wakeup_event = 0;
    thread_status_t manager_status = Stopped;
    uint32_t manager_pc = 0;
    bool fault_mgr_evnt_err = false;
    bool fault_dmago_err = false;
    event_irq_t event_irq[kEvents];
    // The model's own record of the abort level, so that abortAsserted can answer without asking
    // the host.
    bool abort_asserted = false;
    DMACTraces traces_;
};

} // namespace qzs_kd133
