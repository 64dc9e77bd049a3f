/*
 * Publishes register, interrupt and device data accesses as eleven trace sources. One table names
 * each source and its fields, and registerWith copies those descriptions into the sources before
 * handing them to the component trace, once per object. From then on each reporting method picks a
 * source, checks that somebody listens and fires it with values in the order the table lists the
 * fields. The constructor separately sets a watch on the six data sources, numbered like the kinds
 * that data() accepts.
 */
#include "virtio/trace.h"

#include "mfw/component_trace.h"

namespace mfw_virtio {

namespace {

enum Names { kNone, kRegion, kLevel };

// A field sets size or maxSize, never both: fixed-width values give their size, while byte blocks
// passed as Register or Data give size 0 and a maxSize of 128 or 4096.
struct Field {
    const char* name;
    const char* description;
    uint32_t kind, size, maxSize;
    Names names;
};

// Entries of fields left out of an initialiser are zeroed, so their null name marks the end of a
// shorter row.
struct Row {
    const char* name;
    const char* description;
    Field fields[3];
};

const Field kAddr{"addr", "Address.", 0, 8, 0, kNone};
const Field kWhat{"what", "What region of MMIO space it accessed.", 0, 4, 0, kRegion};
const Field kNs{"ns", "Non-secure access.", 2, 1, 0, kNone};

// The fields of a row must stay in the order of the matching fire() arguments. A read carries its
// bytes in data_read, when they are known, and only a size at the start; a write carries them in
// data_write_start and only a size afterwards.
const Row kRows[11] = {
    {"register_read", "A read of the register file.", {kAddr, kWhat, {"data", "Data read.", 0, 0, 128, kNone}}},
    {"register_read_abort", "A read of the register file caused an abort.",
     {kAddr, kWhat, {"width_in_bytes", "Width of data read.", 0, 4, 0, kNone}}},
    {"register_write", "A write of the register file.", {kAddr, kWhat, {"data", "Data written.", 0, 0, 128, kNone}}},
    {"register_write_abort", "A write of the register file caused an abort.",
     {kAddr, kWhat, {"data", "Data attempted to be written.", 0, 0, 128, kNone}}},
    {"interrupt", "The interrupt signal's state.", {{"value", "The state of the signal.", 0, 4, 0, kLevel}}},
    {"data_read_start", "The data read by the device.",
     {kAddr, kNs, {"size_in_bytes", "The size to read.", 0, 4, 0, kNone}}},
    {"data_read", "The data read by the device", {kAddr, kNs, {"data", "The data read.", 0, 0, 4096, kNone}}},
    {"data_read_abort", "The data read by the device aborted.",
     {kAddr, kNs, {"size_in_bytes", "The data size in bytes.", 0, 4, 0, kNone}}},
    {"data_write_start", "The data attempted to be written by the device.",
     {kAddr, kNs, {"data", "The data attempted to be written.", 0, 0, 4096, kNone}}},
    {"data_write", "The data write by the device completed successfully.",
     {kAddr, kNs, {"size_in_bytes", "The size of the write that completed successfully.", 0, 4, 0, kNone}}},
    {"data_write_abort", "The data write by the device aborted",
     {kAddr, kNs, {"size_in_bytes", "The size of the write that aborted.", 0, 4, 0, kNone}}},
};

bool enabled(mfw::EventSourceBase& s) { return s.isActive() || s.isBypassActive(); }

} // namespace

// The row comes from row_ and not from Signature, so nothing at compile time ties the described
// fields to the argument types; changing one means changing the other.
template <class Signature> void LegacyTrace::Source<Signature>::defineFields() {
    const Row& r = kRows[row_];
    this->defaultNameAndDescription(r.name, r.description);
    for (const Field& f : r.fields) {
        // The interrupt row fills one of three entries, so its loop ends at the second.
        if (!f.name) break;
        TraceEnumDescription d(f.description);
        if (f.names == kRegion)
            d.addValue(0, "pci-non-config").addValue(1, "pci-config").addValue(2, "non-pci-non-config").addValue(3, "non-pci-config");
        if (f.names == kLevel) d.addValue(0, "low").addValue(1, "high").addValue(2, "pulsed");
        this->addField(f.name, d, f.kind, f.size, f.maxSize);
    }
}

LegacyTrace::LegacyTrace() {
    mfw::EventSourceBase* data[] = {&dataReadStart, &dataRead, &dataReadAbort, &dataWriteStart, &dataWrite, &dataWriteAbort};
    // The index equals the kind in data(): 0 is dataReadStart and 5 is dataWriteAbort, so both
    // orders have to change together.
    for (unsigned i = 0; i < 6; ++i) dataHearing_.watch(*data[i], i);
}
LegacyTrace::~LegacyTrace() = default;

void LegacyTrace::registerWith(mfw::ComponentTrace& trace) {
    // A repeated call returns here, so no source gets its fields or its registration twice.
    if (registered_) return;
    registered_ = true;
    mfw::EventSourceBase* all[] = {&read, &readAbort, &write, &writeAbort, &interruptSource, &dataReadStart,
                                   &dataRead, &dataReadAbort, &dataWriteStart, &dataWrite, &dataWriteAbort};
    // Called one by one because the sources have different Signature types and the array holds
    // only base pointers. The fields are in place before any source reaches the trace.
    read.defineFields();
    readAbort.defineFields();
    write.defineFields();
    writeAbort.defineFields();
    interruptSource.defineFields();
    dataReadStart.defineFields();
    dataRead.defineFields();
    dataReadAbort.defineFields();
    dataWriteStart.defineFields();
    dataWrite.defineFields();
    dataWriteAbort.defineFields();
    for (mfw::EventSourceBase* s : all) trace.addTraceSource(s);
}

void LegacyTrace::registerRead(uint64_t offset, uint32_t what, const uint8_t* data, uint32_t bytes) {
    if (enabled(read)) read.fire(offset, what, Register{bytes, data});
}

void LegacyTrace::registerReadAbort(uint64_t offset, uint32_t what, uint32_t width) {
    if (enabled(readAbort)) readAbort.fire(offset, what, width);
}

void LegacyTrace::registerWrite(uint64_t offset, uint32_t what, const uint8_t* data, uint32_t bytes, bool ok) {
    using RegisterSource = Source<void(uint64_t, uint32_t, Register)>;
    // Both sources share one signature, so a cast to that common type lets the conditional choose
    // between them. A failed write still reports the attempted bytes, whereas a failed read
    // reports only its width.
    RegisterSource& s = ok ? static_cast<RegisterSource&>(write) : writeAbort;
    if (enabled(s)) s.fire(offset, what, Register{bytes, data});
}

void LegacyTrace::interrupt(uint32_t value) {
    if (enabled(interruptSource)) interruptSource.fire(value);
}

// Only kinds 1 and 3 use bytes; the others report size alone. Any kind above 4 counts as an
// aborted write.
void LegacyTrace::data(uint32_t kind, uint64_t address, bool ns, const uint8_t* bytes, uint32_t size) {
    switch (kind) {
    case 0: if (enabled(dataReadStart)) dataReadStart.fire(address, ns, size); break;
    case 1: if (enabled(dataRead)) dataRead.fire(address, ns, Data{size, bytes}); break;
    case 2: if (enabled(dataReadAbort)) dataReadAbort.fire(address, ns, size); break;
    case 3: if (enabled(dataWriteStart)) dataWriteStart.fire(address, ns, Data{size, bytes}); break;
    case 4: if (enabled(dataWrite)) dataWrite.fire(address, ns, size); break;
    default: if (enabled(dataWriteAbort)) dataWriteAbort.fire(address, ns, size); break;
    }
}

// One listener in the asked direction is enough: with only dataWriteAbort heard, the answer is
// true for writes and false for reads.
bool LegacyTrace::tracesData(bool write) {
    if (write) return enabled(dataWriteStart) || enabled(dataWrite) || enabled(dataWriteAbort);
    return enabled(dataReadStart) || enabled(dataRead) || enabled(dataReadAbort);
}

} // namespace mfw_virtio
