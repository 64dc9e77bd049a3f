/*
 * Holds the descriptive tables for the DMA controller's trace sources and binds them to the source
 * objects. One static table, built on first use, lists every source with its text and fields;
 * RegisterTraces takes its first two rows and DMACTraces the other 25, each by fixed position, so
 * table order and constructor indices must change together. After construction, define() sets up
 * the fields of each source and then, if a trace component is given, registers it there. Fields
 * with coded values point to number-to-name tables that live as long as the program.
 */
#include "dma/dmac_traces.h"

#include "kd133registers_registers.h"
#include "mfw/component_trace.h"

namespace qzs_kd133 {

namespace {

using Names = std::vector<std::pair<uint32_t, const char*>>;

// Value names for the "register" field of inst_dmamov; a traced 5, for instance, stands for SAR.
// The row keeps the address of this table, so it must have static storage, as do the tables below.
const Names kMovRegisters = {{0, "DSR"}, {1, "DPC"}, {2, "DCP"}, {3, "CSR"}, {4, "CPC"},
                             {5, "SAR"}, {6, "CCR"}, {7, "DAR"}, {8, "LC0"}, {9, "LC1"}};
// Uses the same numbers as the channel and manager opcode tables (14 and 18), so one opcode value
// means the same instruction in the event-error sources and in the exec sources.
const Names kEventOpcodes = {{14, "DMASEV"}, {18, "DMAWFE"}};
// Reason codes for the "why" field of inst_dmago_no_go. Code that emits this source must use these
// numbers: 2, for example, reports that the thread was not stopped.
const Names kNoGo = {{0, "Non-secure manager thread tried to launch thread as secure."},
                     {1, "Channel number out of range."},
                     {2, "Thread not stopped."}};
// Has its own numbering, separate from the opcode tables: DMAWFP is 0 here but 19 in
// kChannelOpcodes, and DMALDP is 1 here but 7 there. An opcode must be translated before it goes
// into the "which" field.
const Names kNotImplemented = {{0, "DMAWFP"}, {1, "DMALDP"}};
// Shares one numbering with kManagerOpcodes. The gap at 5 is DMAGO, which appears only in the
// manager table; 12 is named in neither.
const Names kChannelOpcodes = {{0, "DMAADDH"}, {1, "DMAADNH"}, {2, "DMAEND"}, {3, "DMAKILL"}, {4, "DMAFLUSHP"},
                               {6, "DMALD"}, {7, "DMALDP"}, {8, "DMALP"}, {9, "DMALPEND"}, {10, "DMAMOV"},
                               {11, "DMANOP"}, {13, "DMARMB"}, {14, "DMASEV"}, {15, "DMAST"}, {16, "DMASTP"},
                               {17, "DMASTZ"}, {18, "DMAWFE"}, {19, "DMAWFP"}, {20, "DMAWMB"}, {21, "DMALPFE"}};
// The subset of opcodes named for the manager thread. Codes found in both tables, such as 2 for
// DMAEND, must keep the same number in each.
const Names kManagerOpcodes = {{2, "DMAEND"}, {3, "DMAKILL"}, {5, "DMAGO"}, {11, "DMANOP"}, {14, "DMASEV"},
                               {18, "DMAWFE"}};

// Third value of each field row below. Flags such as ns and error use B, while addresses, data and
// channel numbers use U.
constexpr uint32_t U = 0, B = 2;

// Field list shared by reads and writes, so both directions keep the same layout. With done false
// it yields five fields, with done true seven.
std::vector<TraceFieldRow> transfer(bool done) {
    std::vector<TraceFieldRow> f = {
        {"channel_number", "Channel making transaction.", U, 1, nullptr},
        {"address", "Address of transaction.", U, 4, nullptr},
        {"width_in_bytes", "Width in bytes.", U, 1, nullptr},
        {"acache", "The ACACHE value expanded to four bits.", U, 1, nullptr},
        {"aprot", "The APROT value.", U, 1, nullptr},
    };
    // Data and the error flag exist only once a transfer has finished. Appending them last leaves
    // the first five fields at the same positions in the start and completed sources.
    if (done) {
        f.push_back({"data", "The data.", U, 8, nullptr});
        f.push_back({"error", "The transaction produced an error.", B, 1, nullptr});
    }
    return f;
}

// Reads and writes differ only in the text for the data field. Taking the address of
// registerValueNames() builds that name table during the first traceRows() call, so
// registerValueNames() must never call traceRows() in turn: re-entering a static while it is being
// initialised is undefined behaviour.
std::vector<TraceFieldRow> registerAccess(const char* dataText) {
    return {{"ns", "The security state of the access.", B, 1, nullptr},
            {"offset", "The offset of the register access.", U, 4, &registerValueNames()},
            {"error", "An error is being returned.", B, 1, nullptr},
            {"data", dataText, U, 4, nullptr}};
}

// Field rows used by several sources are defined once here and copied into each row, so a changed
// name or description reaches every source that uses it.
const TraceFieldRow kIssuing = {"channel_number", "Channel issuing instruction.", U, 1, nullptr};
// Same field name as kIssuing but a different description, because in the error sources the
// instruction was attempted rather than carried out.
const TraceFieldRow kAttempting = {"channel_number", "Channel attempting to execute the DMAWFE/DMASEV instruction.",
                                   U, 1, nullptr};
const TraceFieldRow kEventNumber = {"irq_number", "Event-interrupt number.", U, 1, nullptr};
const TraceFieldRow kEventOpcode = {"opcode", "Opcode of the attempted instruction.", U, 4, &kEventOpcodes};
const TraceFieldRow kSize = {"transfer_size_in_bytes", "Transfer size in bytes.", U, 1, nullptr};
const TraceFieldRow kBeats = {"number_of_beats", "Number of beats to transfer.", U, 1, nullptr};
const TraceFieldRow kIncrement = {"increment_addr", "Whether to increment the address or not.", B, 1, nullptr};

// Position in this list is the key by which the constructors find their row: register_read is 0,
// start_channel_read is 2 and fetch_instruction_byte is 26. Inserting a row in the middle shifts
// all later ones, so the indices in the constructors must be moved as well. An empty field list
// describes an event that carries no values, as with inst_dmanop_manager.
std::vector<TraceSourceRow> buildRows() {
    return {
        {"register_read", "A register read occurred.", registerAccess("The data returned if not an error.")},
        {"register_write", "A register write occurred", registerAccess("The write data set if not an error.")},
        {"start_channel_read", "Start of a channel read.", transfer(false)},
        {"channel_read", "A completed channel read.", transfer(true)},
        {"start_channel_write", "Start of a channel write.", transfer(false)},
        {"channel_write", "A completed channel write.", transfer(true)},
        {"inst_dmamov", "DMAMOV instruction.",
         {kIssuing, {"register", "Register being moved to.", U, 1, &kMovRegisters}, {"data", "Data moved.", U, 4, nullptr}}},
        {"inst_dmanop", "DMANOP instruction executed by channel.", {kIssuing}},
        {"inst_dmanop_manager", "DMANOP instruction executed by manager.", {}},
        {"inst_dmasev", "DMASEV instruction.", {kIssuing, {"irq_number", "IRQ number.", U, 1, nullptr}}},
        {"inst_dmasev_manager", "DMASEV instruction executed by manager.", {{"irq_number", "IRQ number.", U, 1, nullptr}}},
        {"inst_dmawfe", "DMAWFE instruction.",
         {kIssuing, {"pending_event_found", "The DMAWFE doesn't wait as event is already signaled.", U, 1, nullptr}}},
        {"inst_dmawfe_manager", "DMAWFE instruction executed by manager.", {}},
        {"ch_evnt_err",
         "Channel thread in the Non-secure state attempted to execute either a DMAWFE to wait for a secure event or "
         "DMASEV to create a secure event or secure interrupt.",
         {kAttempting, kEventNumber, kEventOpcode}},
        {"ch_evnt_err_unimplemented_irq",
         "Channel thread attempted to execute either a DMAWFE or DMASEV, but specified an event number out of range "
         "of the configuration.",
         {kAttempting, kEventNumber, {"p_max_irq", "Configured number of events.", U, 1, nullptr}, kEventOpcode}},
        {"mgr_evnt_err",
         "Manager thread in the Non-secure state attempted to execute either a DMAWFE to wait for a secure event or "
         "DMASEV to create a secure event or secure interrupt.",
         {kEventNumber, kEventOpcode}},
        {"inst_dmald", "DMALD instruction.",
         {kIssuing, {"source_address", "Source address.", U, 4, nullptr}, kSize, kBeats, kIncrement}},
        {"inst_dmast", "DMAST instruction.",
         {kIssuing, {"destination_address", "Destination address.", U, 4, nullptr}, kSize, kBeats, kIncrement}},
        {"inst_dmago", "DMAGO instruction.",
         {kIssuing, {"pc", "Program counter.", U, 4, nullptr}, {"cns", "The thread in non-secure.", B, 1, nullptr}}},
        {"inst_dmago_no_go", "DMAGO instruction failed.", {kIssuing, {"why", "Why failed", U, 1, &kNoGo}}},
        {"inst_dmaend", "DMAEND instruction executed by manager thread.", {}},
        {"inst_dmakill", "DMAKILL instruction executed by manager thread.", {}},
        {"inst_dmalp", "DMALP instruction executed by channel, loads 'iterations' into the loop counter.",
         {kIssuing, {"loop_counter", "Which loop counter.", U, 1, nullptr},
          {"iterations", "The value to load into the loop counter.", U, 1, nullptr}}},
        {"inst_instruction_not_implemented", "Instruction is not implemented by the model.",
         {{"which", "Which instruction is not modelled.", U, 1, &kNotImplemented}}},
        {"exec_channel_instruction", "About to execute a channel instruction.",
         {{"channel", "Channel about to execute instruction.", U, 1, nullptr},
          {"opcode", "Opcode about to be executed.", U, 4, &kChannelOpcodes}}},
        {"exec_manager_instruction", "About to execute a manager instruction.",
         {{"opcode", "Opcode about to be executed.", U, 4, &kManagerOpcodes}}},
        {"fetch_instruction_byte",
         "A byte was fetched for an instruction, this could include extra arguments fetched for multi-byte "
         "instructions.",
         {{"ns", "NS state of access.", B, 1, nullptr}, {"address", "Address of access.", U, 4, nullptr},
          {"ok", "Was the access OK?", B, 1, nullptr}, {"data", "Data returned if OK.", U, 1, nullptr}}},
    };
}

// The at() call throws std::out_of_range for an index past 26, but an index that is wrong yet in
// range silently gives a source another one's name and fields.
const TraceSourceRow& row(std::size_t i) { return traceRows().at(i); }

} // namespace

const std::vector<std::pair<uint32_t, const char*>>& registerValueNames() {
    // The lambda fills the vector once, on the first call, which lets the static stay const.
    // Entries follow the order of kRows and hold only pointers to the names, so that text must
    // outlive this table.
    static const Names names = [] {
        Names n;
        for (const dma::regs::Row& r : dma::regs::kRows) n.emplace_back(r.offset, r.name);
        return n;
    }();
    return names;
}

const std::vector<TraceSourceRow>& traceRows() {
    // Built once and never changed afterwards, so references handed out by row() stay valid until
    // static destruction.
    static const std::vector<TraceSourceRow> rows = buildRows();
    return rows;
}

// Relies on rows 0 and 1 being the read and write register accesses, in that order.
RegisterTraces::RegisterTraces() : register_read(row(0)), register_write(row(1)) {}

void RegisterTraces::define(mfw::ComponentTrace* trace) {
    // The casts give both pointers one common type, which the braced list needs in order to be
    // deduced as a single initializer list.
    for (Access* s : {static_cast<Access*>(&register_read), static_cast<Access*>(&register_write)}) {
        s->defineFields();
        // Fields are defined before the source is registered, and also when trace is null, in
        // which case nothing is registered. The trace gets pointers to members, so this object
        // must stay in place for as long as they are used.
        if (trace) trace->addTraceSource(s);
    }
}

// Members take rows 2 to 26 in table order. A new source needs a table row, an index here, and
// entries in both sources() and define().
DMACTraces::DMACTraces()
    : start_channel_read(row(2)), channel_read(row(3)), start_channel_write(row(4)), channel_write(row(5)),
      inst_dmamov(row(6)), inst_dmanop(row(7)), inst_dmanop_manager(row(8)), inst_dmasev(row(9)),
      inst_dmasev_manager(row(10)), inst_dmawfe(row(11)), inst_dmawfe_manager(row(12)), ch_evnt_err(row(13)),
      ch_evnt_err_unimplemented_irq(row(14)), mgr_evnt_err(row(15)), inst_dmald(row(16)), inst_dmast(row(17)),
      inst_dmago(row(18)), inst_dmago_no_go(row(19)), inst_dmaend(row(20)), inst_dmakill(row(21)),
      inst_dmalp(row(22)), inst_instruction_not_implemented(row(23)), exec_channel_instruction(row(24)),
      exec_manager_instruction(row(25)), fetch_instruction_byte(row(26)) {}

// Returns a fresh vector of non-owning pointers, valid only while this object lives. The order
// matches the table with an offset of two: element 0 is row 2 and element 24 is row 26.
std::vector<mfw::EventSourceBase*> DMACTraces::sources() {
    return {&start_channel_read, &channel_read, &start_channel_write, &channel_write, &inst_dmamov, &inst_dmanop,
            &inst_dmanop_manager, &inst_dmasev, &inst_dmasev_manager, &inst_dmawfe, &inst_dmawfe_manager,
            &ch_evnt_err, &ch_evnt_err_unimplemented_irq, &mgr_evnt_err, &inst_dmald, &inst_dmast, &inst_dmago,
            &inst_dmago_no_go, &inst_dmaend, &inst_dmakill, &inst_dmalp, &inst_instruction_not_implemented,
            &exec_channel_instruction, &exec_manager_instruction, &fetch_instruction_byte};
}

void DMACTraces::define(mfw::ComponentTrace* trace) {
// Expands to two statements and supplies its own semicolons, so the uses below need none; it must
// not become the body of an unbraced if, which would guard only the first statement. It also
// depends on the parameter being called trace.
#define DEFINE_ONE(member)                            \
    member.defineFields();                            \
    if (trace) trace->addTraceSource(&member);
    // Same order as sources(), so registration follows the table too. A member left out here would
    // get neither its fields nor its registration.
    DEFINE_ONE(start_channel_read) DEFINE_ONE(channel_read) DEFINE_ONE(start_channel_write)
    DEFINE_ONE(channel_write) DEFINE_ONE(inst_dmamov) DEFINE_ONE(inst_dmanop) DEFINE_ONE(inst_dmanop_manager)
    DEFINE_ONE(inst_dmasev) DEFINE_ONE(inst_dmasev_manager) DEFINE_ONE(inst_dmawfe) DEFINE_ONE(inst_dmawfe_manager)
    DEFINE_ONE(ch_evnt_err) DEFINE_ONE(ch_evnt_err_unimplemented_irq) DEFINE_ONE(mgr_evnt_err)
    DEFINE_ONE(inst_dmald) DEFINE_ONE(inst_dmast) DEFINE_ONE(inst_dmago) DEFINE_ONE(inst_dmago_no_go)
    DEFINE_ONE(inst_dmaend) DEFINE_ONE(inst_dmakill) DEFINE_ONE(inst_dmalp)
    DEFINE_ONE(inst_instruction_not_implemented) DEFINE_ONE(exec_channel_instruction)
    DEFINE_ONE(exec_manager_instruction) DEFINE_ONE(fetch_instruction_byte)
#undef DEFINE_ONE
}

} // namespace qzs_kd133
