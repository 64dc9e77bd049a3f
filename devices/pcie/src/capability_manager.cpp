/*
 * Places a chain of PCIe capability structures in a function's configuration space and routes
 * reads and writes to the ones they touch. The layout starts at the base offset and gives each
 * structure the bytes after the one before it. Accesses are clipped to the resulting intervals,
 * traced per structure and handed on with the caller's whole buffer. Registering traces or
 * resetting lays the chain out if that has not happened yet, but a read or write does not and
 * finds no overlap until then. The base and the structures therefore have to be set before the
 * first of those calls.
 */
#include "pcie/capability_manager.h"

#include "mfw/component_trace.h"
#include "mfw/trace_source.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace pcie {

namespace {
using Bytes = mfw::size_and_pointer<4096>;

class start_read_trace_t : public trace_source_t<void(unsigned, unsigned, unsigned)> {
public:
    void defineFields() override {
        defaultNameAndDescription("start_read", "Start of a read to this capability header.");
        addField("offset_in_config_region", "The start offset of the read in the config region for this function.",
                 0, 4);
        addField("offset_in_capability", "The offset of the read in this capability.", 0, 4);
        addField("size", "The size of the read.", 0, 4);
    }
};
class read_trace_t : public trace_source_t<void(unsigned, unsigned, unsigned, Bytes)> {
public:
    void defineFields() override {
        defaultNameAndDescription("read", "Read of this capability header.");
        addField("offset_in_config_region", "The start offset of the read in the config region for this function.",
                 0, 4);
        addField("offset_in_capability", "The offset of the read in this capability.", 0, 4);
        addField("size", "The size of the read.", 0, 4);
        addField("data", "The data read.", 0, 0, 4096);
    }
};
class write_trace_t : public trace_source_t<void(unsigned, unsigned, unsigned, Bytes)> {
public:
    void defineFields() override {
        defaultNameAndDescription("write", "Write of this capability header.");
        addField("offset_in_config_region", "The start offset of the write in the config region for this function.",
                 0, 4);
        addField("offset_in_capability", "The offset of the write in this capability.", 0, 4);
        addField("size", "The size of the write.", 0, 4);
        addField("data", "The data written.", 0, 0, 4096);
    }
};
} // namespace

struct pcie_capability_manager_t::impl_t {
    struct entry_t {
        // first above last marks an empty interval. An entry keeps 1..0 until layout() runs, and
        // read() and write() skip it.
        uint64_t first = 1, last = 0;
        // Not owned here: the object lives in owned below, or with a caller that passed no owner.
        pcie_capability_header_if* structure = nullptr;
        // The three sources are null until register_traces(), so each fire tests its pointer
        // first.
        std::unique_ptr<start_read_trace_t> startRead;
        std::unique_ptr<read_trace_t> read;
        std::unique_ptr<write_trace_t> write;
    };
    uint64_t base = 0;
    std::vector<entry_t> entries;
    bool laidOut = false;
    uint64_t first = 1, last = 0;
    std::vector<std::unique_ptr<to_delete_base_t>> owned;

    void layout() {
        laidOut = true;
        uint64_t offset = base;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Only the final entry is told that it is last, so that it can end the linked list.
            // With base 0x100, structures of 8 and 16 bytes get 0x100-0x107 and 0x108-0x117.
            auto r = entries[i].structure->layout(offset, i + 1 == entries.size());
            entries[i].first = r.first;
            entries[i].last = r.second;
            offset = r.second + 1;
        }
        if (!entries.empty()) {
            first = entries.front().first;
            last = entries.back().last;
            if (last < first) first = 1, last = 0;
        }
    }
    bool overlaps(uint64_t start, uint64_t end) const {
        // Both ends are inclusive, so an access ending at 0x100 overlaps an extent that starts
        // there.
        return !(last < first) && std::max(start, first) <= std::min(end, last);
    }
};

pcie_capability_manager_t::pcie_capability_manager_t() : impl_(new impl_t) {}

pcie_capability_manager_t::~pcie_capability_manager_t() {
    for (auto& e : impl_->entries) {
        // Trace sources go before the owned structures. After owned is cleared, the structure
        // pointers of owned entries dangle and must not be used.
        e.startRead.reset();
        e.read.reset();
        e.write.reset();
    }
    impl_->owned.clear();
}

void pcie_capability_manager_t::layOut() {
    impl_->layout();
    first_ = impl_->first;
    last_ = impl_->last;
}

// Takes effect at the next layout; structures already placed do not move.
void pcie_capability_manager_t::set_base_offset(uint64_t offset) { impl_->base = offset; }

void pcie_capability_manager_t::add_capability(pcie_capability_header_if* structure,
                                               std::unique_ptr<to_delete_base_t> owner) {
    // An owner is kept alive even when structure is null, in which case the chain gains no entry.
    if (owner) impl_->owned.push_back(std::move(owner));
    if (!structure) return;
    impl_t::entry_t e;
    e.structure = structure;
    impl_->entries.push_back(std::move(e));
}

void pcie_capability_manager_t::register_traces(const std::string& prefix, mfw::ComponentTrace& trace) {
    if (!impl_->laidOut) layOut();
    for (auto& e : impl_->entries) {
        e.startRead.reset(new start_read_trace_t);
        e.read.reset(new read_trace_t);
        e.write.reset(new write_trace_t);
        const std::string n = prefix + e.structure->name();
        e.startRead->setName(n + "_start_read");
        e.read->setName(n + "_read");
        e.write->setName(n + "_write");
        e.startRead->defineFields();
        e.read->defineFields();
        e.write->defineFields();
        // The entry keeps ownership and the trace component gets raw pointers, so the sources have
        // to live as long as it uses them.
        trace.addTraceSource(e.startRead.get());
        trace.addTraceSource(e.read.get());
        trace.addTraceSource(e.write.get());
        e.structure->register_extra_traces(prefix, trace);
    }
}

void pcie_capability_manager_t::reset() {
    if (!impl_->laidOut) layOut();
    for (auto& e : impl_->entries) e.structure->reset();
}

uint64_t pcie_capability_manager_t::read(uint64_t address, uint64_t bytes, bool regular, uint8_t* data,
                                         uint32_t fill) {
    // Only the low 12 bits select the byte: 0x12104 becomes 0x104. With bytes zero, end is not
    // meaningful, so the zero test below has to come before overlaps().
    const uint64_t start = address & 0xFFF, end = start + bytes - 1;
    impl_t& m = *impl_;
    if (!regular || bytes == 0 || !m.overlaps(start, end)) {
        // A fill above 255 leaves the buffer untouched, as does an access that is not regular.
        if (fill <= 255 && regular && data) std::memset(data, int(fill), bytes);
        return 0;
    }
    // The whole buffer is filled first and the structures then overwrite their part. With an
    // extent of 0x100-0x117, a 4-byte read at 0x116 returns 2 and keeps the fill in its last two
    // bytes.
    if ((start < m.first || end > m.last) && fill <= 255 && data) std::memset(data, int(fill), bytes);
    for (auto& e : m.entries) {
        if (e.last < e.first || std::max(start, e.first) > std::min(end, e.last)) continue;
        // The part inside this entry: for an entry at 0x108-0x10F and a read of 0x106-0x109, lo is
        // 0x108, n is 2 and the traced data starts at data + 2.
        const uint64_t lo = std::max(start, e.first), n = std::min(end, e.last) - lo + 1;
        if (e.startRead) e.startRead->fire(unsigned(start), unsigned(lo - e.first), unsigned(n));
        e.structure->read(data, start, end);
        if (e.read) e.read->fire(unsigned(start), unsigned(lo - e.first), unsigned(n), Bytes{n, data + (lo - start)});
    }
    return std::min(end, m.last) - std::max(start, m.first) + 1;
}

uint64_t pcie_capability_manager_t::write(uint64_t address, uint64_t bytes, bool regular, const uint8_t* data) {
    const uint64_t start = address & 0xFFF, end = start + bytes - 1;
    impl_t& m = *impl_;
    if (!regular || bytes == 0 || !m.overlaps(start, end)) return 0;
    for (auto& e : m.entries) {
        if (e.last < e.first || std::max(start, e.first) > std::min(end, e.last)) continue;
        const uint64_t lo = std::max(start, e.first), n = std::min(end, e.last) - lo + 1;
        // Fired before the structure handles the write, so this record precedes whatever its
        // watchers trace.
        if (e.write) e.write->fire(unsigned(start), unsigned(lo - e.first), unsigned(n), Bytes{n, data + (lo - start)});
        e.structure->write(data, start, end);
    }
    return std::min(end, m.last) - std::max(start, m.first) + 1;
}

std::ostream& pcie_capability_manager_t::print(std::ostream& os, unsigned flags) const {
    for (const auto& e : impl_->entries) e.structure->print(os, flags);
    return os;
}

bool pcie_capability_manager_t::laidOut() const { return impl_->laidOut; }
uint64_t pcie_capability_manager_t::extentFirst() const { return impl_->first; }
uint64_t pcie_capability_manager_t::extentLast() const { return impl_->last; }
std::size_t pcie_capability_manager_t::entryCount() const { return impl_->entries.size(); }
std::pair<uint64_t, uint64_t> pcie_capability_manager_t::entryRange(std::size_t i) const {
    // at() throws std::out_of_range for an index past the last entry.
    return {impl_->entries.at(i).first, impl_->entries.at(i).last};
}

} // namespace pcie
