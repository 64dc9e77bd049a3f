// The extended capabilities of a function: laid out one after another from a base offset,
// reached by byte range, reset together, each with three trace sources.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mfw { class ComponentTrace; }

namespace pcie {

class pcie_atc_if;
class pcie_acs_capability_if;

// What every extended capability structure offers the manager.
class pcie_capability_header_if {
public:
    virtual ~pcie_capability_header_if() = default;
    virtual void register_extra_traces(const std::string& prefix, mfw::ComponentTrace& trace) {
        (void)prefix;
        (void)trace;
    }
    // Short name used in trace-source names ("ats", "pasid", "pri", "acs").
    virtual std::string name() const = 0;
    // Flags 0: fields only; any flag: the dwords with their fixed masks; bit 1: the software masks too.
    virtual std::ostream& print(std::ostream& os, unsigned flags) const = 0;
    // Places the structure at `offset` (next pointer 0 when last); answers its inclusive range.
    virtual std::pair<uint64_t, uint64_t> layout(uint64_t offset, bool isLast) = 0;
    virtual void reset() = 0;
    // Copies the structure's bytes inside [start, end] to buffer[offset - start]; answers the count.
    virtual uint64_t read(uint8_t* buffer, uint64_t start, uint64_t end) = 0;
    virtual uint64_t write(const uint8_t* data, uint64_t start, uint64_t end) = 0;
};

// What the manager deletes the structures it owns through.
class to_delete_base_t {
public:
    virtual ~to_delete_base_t() = default;
};

class pcie_capability_manager_t {
public:
    pcie_capability_manager_t();
    ~pcie_capability_manager_t();
    pcie_capability_manager_t(const pcie_capability_manager_t&) = delete;
    pcie_capability_manager_t& operator=(const pcie_capability_manager_t&) = delete;

    void set_base_offset(uint64_t offset);
    // Appends a structure; structures added after the first layout are never reached. `owner`
    // (the structure itself, or what holds it) is deleted with the manager.
    void add_capability(pcie_capability_header_if* structure, std::unique_ptr<to_delete_base_t> owner);
    // A structure of both kinds, owned from now on.
    template <class T>
    void add_capability(std::unique_ptr<T> structure) {
        pcie_capability_header_if* s = structure.get();
        add_capability(s, std::unique_ptr<to_delete_base_t>(std::move(structure)));
    }
    // ATS, PASID and (with ATS) PRI structures over an endpoint's cache; the PRI structure
    // becomes the cache's way to change PRI status bits.
    void add_translation_capabilities(pcie_atc_if& atc, bool ats, bool pasid, bool pri);
    // The ACS structure of a bridge over its access-control unit.
    void add_acs_capability(pcie_acs_capability_if& acs, bool supported);
    // Every structure's listing, in layout order.
    std::ostream& print(std::ostream& os, unsigned flags) const;
    void register_traces(const std::string& prefix, mfw::ComponentTrace& trace);
    void reset();

    // An access of `bytes` bytes at `address` (low 12 bits count); `regular` is false for an
    // access without a regular beat size. Fill values above 255 leave outside bytes untouched.
    // Answers the access bytes inside the extent.
    uint64_t read(uint64_t address, uint64_t bytes, bool regular, uint8_t* data, uint32_t fill);
    uint64_t write(uint64_t address, uint64_t bytes, bool regular, const uint8_t* data);
    // Whether such an access meets a laid-out structure; one that does not is answered by none,
    // so a caller that has already cleared its bytes need not call `read`.
    bool reaches(uint64_t address, uint64_t bytes) const {
        const uint64_t start = address & 0xFFF, end = start + bytes - 1;
        return bytes != 0 && !(last_ < first_) && (start > first_ ? start : first_) <= (end < last_ ? end : last_);
    }

    bool laidOut() const;
    uint64_t extentFirst() const;
    uint64_t extentLast() const;
    std::size_t entryCount() const;
    std::pair<uint64_t, uint64_t> entryRange(std::size_t index) const;

    struct impl_t;

private:
    void layOut();

    std::unique_ptr<impl_t> impl_;
    uint64_t first_ = 1, last_ = 0; // the laid-out extent, for `reaches`
};

} // namespace pcie
