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

struct TraceFieldRow {
    const char* name;
    const char* description;
    uint32_t kind; // 0 unsigned, 2 boolean
    uint32_t size; // bytes
    const std::vector<std::pair<uint32_t, const char*>>* values; // value names, or null
};
struct TraceSourceRow {
    const char* name;
    const char* description;
    std::vector<TraceFieldRow> fields;
};

// The rows in definition order: register_read, register_write, then the model's 25.
const std::vector<TraceSourceRow>& traceRows();
// The names of the register offsets (from the register table), as the `offset` fields report them.
const std::vector<std::pair<uint32_t, const char*>>& registerValueNames();

template <class... Args>
class table_trace_t : public trace_source_t<void(Args...)> {
public:
    explicit table_trace_t(const TraceSourceRow& row) : row_(row) {}
    void defineFields() override {
        this->defaultNameAndDescription(row_.name, row_.description);
        for (const TraceFieldRow& f : row_.fields) {
            TraceEnumDescription d(f.description);
            if (f.values)
                for (const auto& v : *f.values) d.addValue(v.first, v.second);
            this->addField(f.name, d, f.kind, f.size);
        }
    }

private:
    const TraceSourceRow& row_;
};

// The component's two register sources: (ns, offset, error, data).
struct RegisterTraces {
    RegisterTraces();
    using Access = table_trace_t<bool, uint32_t, bool, uint32_t>;
    Access register_read, register_write;
    void define(mfw::ComponentTrace* trace);
};

// The model's 25 sources, in registration order.
struct DMACTraces {
    DMACTraces();
    using Transfer = table_trace_t<uint8_t, uint32_t, uint8_t, uint8_t, uint8_t>;
    using TransferDone = table_trace_t<uint8_t, uint32_t, uint8_t, uint8_t, uint8_t, uint64_t, bool>;
    using None = table_trace_t<>;
    using U8 = table_trace_t<uint8_t>;
    using U8U8 = table_trace_t<uint8_t, uint8_t>;
    using U32 = table_trace_t<uint32_t>;
    Transfer start_channel_read;
    TransferDone channel_read;
    Transfer start_channel_write;
    TransferDone channel_write;
    table_trace_t<uint8_t, uint8_t, uint32_t> inst_dmamov;
    U8 inst_dmanop;
    None inst_dmanop_manager;
    U8U8 inst_dmasev;
    U8 inst_dmasev_manager;
    U8U8 inst_dmawfe;
    None inst_dmawfe_manager;
    table_trace_t<uint8_t, uint8_t, uint32_t> ch_evnt_err;
    table_trace_t<uint8_t, uint8_t, uint8_t, uint32_t> ch_evnt_err_unimplemented_irq;
    table_trace_t<uint8_t, uint32_t> mgr_evnt_err;
    table_trace_t<uint8_t, uint32_t, uint8_t, uint8_t, bool> inst_dmald;
    table_trace_t<uint8_t, uint32_t, uint8_t, uint8_t, bool> inst_dmast;
    table_trace_t<uint8_t, uint32_t, bool> inst_dmago;
    U8U8 inst_dmago_no_go;
    None inst_dmaend;
    None inst_dmakill;
    table_trace_t<uint8_t, uint8_t, uint8_t> inst_dmalp;
    U8 inst_instruction_not_implemented;
    table_trace_t<uint8_t, uint32_t> exec_channel_instruction;
    U32 exec_manager_instruction;
    table_trace_t<bool, uint32_t, bool, uint8_t> fetch_instruction_byte;

    std::vector<mfw::EventSourceBase*> sources();
    void define(mfw::ComponentTrace* trace);
};

} // namespace qzs_kd133
