// The DMA controller's trace sources: the 25 of the model and the two register-access sources of
// its component, each described by one row (name, description, fields with their value names).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "mfw/trace_source.h"

namespace mfw {
class ComponentTrace;
class EventSourceBase;
} // namespace mfw

namespace qzs_kd133 {

// The row owns nothing: its strings and its value list are plain pointers, so they must live as
// long as any source that uses the row.
struct TraceFieldRow {
    const char* name;
    const char* description;
    uint32_t kind; // 0 unsigned, 2 boolean
    uint32_t size; // bytes
    const std::vector<std::pair<uint32_t, const char*>>* values; // value names, or null
};
// The fields must follow the order, number and types of the source's template arguments. For the
// register sources that is ns, offset, error, data, so offset is the second field, with kind 0 and
// size 4. The row is run-time data, so the compiler does not catch a mismatch.
struct TraceSourceRow {
    const char* name;
    const char* description;
    std::vector<TraceFieldRow> fields;
};

// The rows in definition order: register_read, register_write, then the model's 25.
const std::vector<TraceSourceRow>& traceRows();
// The names of the register offsets (from the register table), as the `offset` fields report them.
const std::vector<std::pair<uint32_t, const char*>>& registerValueNames();

// Joins two descriptions of one event: the template arguments fix the types of the values at
// compile time, and the row supplies the names and texts at run time. A new source therefore needs
// a row and a signature that agree.
template <class... Args>
class table_trace_t : public trace_source_t<void(Args...)> {
public:
    // Keeps a reference, not a copy. A temporary row would bind here and leave row_ dangling, so
    // pass an element of a table that outlives the source.
    explicit table_trace_t(const TraceSourceRow& row) : row_(row) {}
    void defineFields() override {
        // The base class depends on Args, so its members are found only through this->; without it
        // the unqualified names would not be looked up there.
        this->defaultNameAndDescription(row_.name, row_.description);
        for (const TraceFieldRow& f : row_.fields) {
            // A new description for each field keeps the value names of one field from leaking
            // into the next.
            TraceEnumDescription d(f.description);
            // A null list is normal and leaves the field without named values.
            if (f.values)
                for (const auto& v : *f.values) d.addValue(v.first, v.second);
            // Comes after the value names because the description must be complete when it is
            // handed over. Fields are added in row order, which ties the nth field to the nth
            // template argument.
            this->addField(f.name, d, f.kind, f.size);
        }
    }

private:
    const TraceSourceRow& row_;
};

// The component's two register sources: (ns, offset, error, data).
struct RegisterTraces {
    // Their rows are the first two of traceRows(), at positions 0 and 1, so the model's rows start
    // at position 2.
    RegisterTraces();
    using Access = table_trace_t<bool, uint32_t, bool, uint32_t>;
    // The two register sources share a signature, but each gets its own type. The using line is
    // needed because constructors are not inherited by themselves, and table_trace_t has no
    // default one.
    struct register_read_trace_t : Access {
        using table_trace_t::table_trace_t;
    };
    struct register_write_trace_t : Access {
        using table_trace_t::table_trace_t;
    };
    // Neither source can be default-constructed, so the constructor must give each its row in the
    // initializer list.
    register_read_trace_t register_read;
    register_write_trace_t register_write;
    void define(mfw::ComponentTrace* trace);
};

// The model's 25 sources, in registration order.
struct DMACTraces {
    // Each of the 25 members needs its row here, and members are initialized in declaration order
    // whatever order the list has.
    DMACTraces();
    using Transfer = table_trace_t<uint8_t, uint32_t, uint8_t, uint8_t, uint8_t>;
    using TransferDone = table_trace_t<uint8_t, uint32_t, uint8_t, uint8_t, uint8_t, uint64_t, bool>;
    using None = table_trace_t<>;
    using U8 = table_trace_t<uint8_t>;
    using U8U8 = table_trace_t<uint8_t, uint8_t>;
    using U32 = table_trace_t<uint32_t>;
    // Each source's class is named after it.
    struct start_channel_read_trace_t : Transfer {
        using table_trace_t::table_trace_t;
    };
    start_channel_read_trace_t start_channel_read;
    // The first five value types equal those of the start source, followed by a 64-bit value and a
    // flag, so the start and end of a transfer can be matched on their common part.
    struct channel_read_trace_t : TransferDone {
        using table_trace_t::table_trace_t;
    };
    channel_read_trace_t channel_read;
    struct start_channel_write_trace_t : Transfer {
        using table_trace_t::table_trace_t;
    };
    start_channel_write_trace_t start_channel_write;
    struct channel_write_trace_t : TransferDone {
        using table_trace_t::table_trace_t;
    };
    channel_write_trace_t channel_write;
    struct inst_dmamov_trace_t : table_trace_t<uint8_t, uint8_t, uint32_t> {
        using table_trace_t::table_trace_t;
    };
    inst_dmamov_trace_t inst_dmamov;
    struct inst_dmanop_trace_t : U8 {
        using table_trace_t::table_trace_t;
    };
    inst_dmanop_trace_t inst_dmanop;
    // Carries no values, whereas the channel's counterpart carries one byte.
    struct inst_dmanop_manager_trace_t : None {
        using table_trace_t::table_trace_t;
    };
    inst_dmanop_manager_trace_t inst_dmanop_manager;
    struct inst_dmasev_trace_t : U8U8 {
        using table_trace_t::table_trace_t;
    };
    inst_dmasev_trace_t inst_dmasev;
    struct inst_dmasev_manager_trace_t : U8 {
        using table_trace_t::table_trace_t;
    };
    inst_dmasev_manager_trace_t inst_dmasev_manager;
    struct inst_dmawfe_trace_t : U8U8 {
        using table_trace_t::table_trace_t;
    };
    inst_dmawfe_trace_t inst_dmawfe;
    // Unlike inst_dmawfe, this reports only that the instruction occurred, with no values to tell
    // which event is involved.
    struct inst_dmawfe_manager_trace_t : None {
        using table_trace_t::table_trace_t;
    };
    inst_dmawfe_manager_trace_t inst_dmawfe_manager;
    struct ch_evnt_err_trace_t : table_trace_t<uint8_t, uint8_t, uint32_t> {
        using table_trace_t::table_trace_t;
    };
    ch_evnt_err_trace_t ch_evnt_err;
    // One byte more than ch_evnt_err, so the two signatures are not interchangeable.
    struct ch_evnt_err_unimplemented_irq_trace_t : table_trace_t<uint8_t, uint8_t, uint8_t, uint32_t> {
        using table_trace_t::table_trace_t;
    };
    ch_evnt_err_unimplemented_irq_trace_t ch_evnt_err_unimplemented_irq;
    struct mgr_evnt_err_trace_t : table_trace_t<uint8_t, uint32_t> {
        using table_trace_t::table_trace_t;
    };
    mgr_evnt_err_trace_t mgr_evnt_err;
    struct inst_dmald_trace_t : table_trace_t<uint8_t, uint32_t, uint8_t, uint8_t, bool> {
        using table_trace_t::table_trace_t;
    };
    inst_dmald_trace_t inst_dmald;
    struct inst_dmast_trace_t : table_trace_t<uint8_t, uint32_t, uint8_t, uint8_t, bool> {
        using table_trace_t::table_trace_t;
    };
    inst_dmast_trace_t inst_dmast;
    struct inst_dmago_trace_t : table_trace_t<uint8_t, uint32_t, bool> {
        using table_trace_t::table_trace_t;
    };
    inst_dmago_trace_t inst_dmago;
    struct inst_dmago_no_go_trace_t : U8U8 {
        using table_trace_t::table_trace_t;
    };
    inst_dmago_no_go_trace_t inst_dmago_no_go;
    // Without values, an event from this source cannot say which thread ended; the same holds for
    // inst_dmakill.
    struct inst_dmaend_trace_t : None {
        using table_trace_t::table_trace_t;
    };
    inst_dmaend_trace_t inst_dmaend;
    struct inst_dmakill_trace_t : None {
        using table_trace_t::table_trace_t;
    };
    inst_dmakill_trace_t inst_dmakill;
    struct inst_dmalp_trace_t : table_trace_t<uint8_t, uint8_t, uint8_t> {
        using table_trace_t::table_trace_t;
    };
    inst_dmalp_trace_t inst_dmalp;
    struct inst_instruction_not_implemented_trace_t : U8 {
        using table_trace_t::table_trace_t;
    };
    inst_instruction_not_implemented_trace_t inst_instruction_not_implemented;
    struct exec_channel_instruction_trace_t : table_trace_t<uint8_t, uint32_t> {
        using table_trace_t::table_trace_t;
    };
    exec_channel_instruction_trace_t exec_channel_instruction;
    struct exec_manager_instruction_trace_t : U32 {
        using table_trace_t::table_trace_t;
    };
    exec_manager_instruction_trace_t exec_manager_instruction;
    // Reports a single byte, not a whole instruction, so a six-byte instruction fetched in full
    // takes six events.
    struct fetch_instruction_byte_trace_t : table_trace_t<bool, uint32_t, bool, uint8_t> {
        using table_trace_t::table_trace_t;
    };
    fetch_instruction_byte_trace_t fetch_instruction_byte;

    // The pointers refer to members of this object, so they are valid only while it lives, and the
    // caller must not delete them. A new source has to be added here as well as to the members and
    // the rows.
    std::vector<mfw::EventSourceBase*> sources();
    void define(mfw::ComponentTrace* trace);
};

} // namespace qzs_kd133
