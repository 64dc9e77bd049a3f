// The ATS, PASID, PRI and ACS extended capability structures: each a small register image with
// its masks and watchers, described by a table of fields, whose control bits reach the
// endpoint's translation cache or the bridge's access-control unit as they change.
#include "pcie/acs.h"
#include "pcie/capability_manager.h"
#include "pcie/register_image.h"

#include "atc/atc.h"
#include "mfw/component_trace.h"
#include "smmu/trace_classes.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace pcie {

namespace {

// One printable bit field: width bits starting at bit lo of the given dword. {"NextCapability", 0,
// 20, 12, 3} is bits 31:20 of dword 0, printed as three hex digits.
struct field_t {
    const char* name;
    uint8_t dword, lo, width;
    uint8_t hexDigits; // 0: decimal
};

// Describes one structure. id goes into the header dword, bytes has to be a multiple of four
// because the image is handled in dwords, and shortName becomes part of the trace names.
struct structure_t {
    const char* shortName;
    const char* title;
    uint16_t id;
    uint32_t bytes;
    // Read only by print(), in this order. What software can change is decided by literal masks in
    // the adaptors, so moving a field means editing both places.
    std::vector<field_t> fields;
};

const structure_t kAts{"ats", "ATS Extended Capability Structure", 0x000F, 8,
                       {{"ATSExtendedCapabilityID", 0, 0, 16, 4},
                        {"CapabilityVersion", 0, 16, 4, 1},
                        {"NextCapability", 0, 20, 12, 3},
                        {"InvalidateQueueDepth", 1, 0, 5, 0},
                        {"PageAlignedRequest", 1, 5, 1, 0},
                        {"GlobalInvalidateSupported", 1, 6, 1, 0},
                        {"STU", 1, 16, 5, 0},
                        {"E", 1, 31, 1, 0}}};

const structure_t kPasid{"pasid", "PASID Extended Capability Structure", 0x001B, 8,
                         {{"PASIDExtendedCapabilityID", 0, 0, 16, 4},
                          {"CapabilityVersion", 0, 16, 4, 1},
                          {"NextCapability", 0, 20, 12, 3},
                          {"ExecutePermissionSupported", 1, 1, 1, 0},
                          {"PrivilegedModeSupported", 1, 2, 1, 0},
                          {"MaxPASIDWidth", 1, 8, 5, 0},
                          {"PASIDEnable", 1, 16, 1, 0},
                          {"ExecutePermissionEnable", 1, 17, 1, 0},
                          {"PrivilegedModeEnable", 1, 18, 1, 0}}};

const structure_t kAcs{"acs", "ACS Extended Capability Structure", 0x000D, 8,
                       {{"ACSExtendedCapabilityID", 0, 0, 16, 4},
                        {"CapabilityVersion", 0, 16, 4, 1},
                        {"NextCapability", 0, 20, 12, 3},
                        {"SourceValidationSupported", 1, 0, 1, 0},
                        {"TranslationBlockingSupported", 1, 1, 1, 0},
                        {"P2PRequestRedirectSupported", 1, 2, 1, 0},
                        {"P2PCompletionRedirectSupported", 1, 3, 1, 0},
                        {"UpstreamForwardingSupported", 1, 4, 1, 0},
                        {"P2PEgressControlSupported", 1, 5, 1, 0},
                        {"DirectTranslatedP2PSupported", 1, 6, 1, 0},
                        {"Reserved_bit", 1, 7, 1, 0},
                        {"EgressControlVectorSize", 1, 8, 8, 0},
                        {"SourceValidationEnable", 1, 16, 1, 0},
                        {"TranslationBlockingEnable", 1, 17, 1, 0},
                        {"P2PRequestRedirectEnable", 1, 18, 1, 0},
                        {"P2PCompletionRedirectEnable", 1, 19, 1, 0},
                        {"UpstreamForwardingEnable", 1, 20, 1, 0},
                        {"P2PEgressControlEnable", 1, 21, 1, 0},
                        {"DirectTranslatedP2PEnable", 1, 22, 1, 0},
                        {"Reserved", 1, 23, 9, 0}}};

// Unlike the other tables this one spans four dwords: the header, control and status bits, the
// capacity and the allocation.
const structure_t kPri{"pri", "Page Request Extended Capability Structure", 0x0013, 16,
                       {{"NextCapability", 0, 20, 12, 3},
                        {"CapabilityVersion", 0, 16, 4, 1},
                        {"PRIExtendedCapabilityID", 0, 0, 16, 4},
                        {"Enable", 1, 0, 1, 0},
                        {"Reset", 1, 1, 1, 0},
                        {"RF", 1, 16, 1, 0},
                        {"UPRGI", 1, 17, 1, 0},
                        {"Stopped", 1, 24, 1, 0},
                        {"PRGResponsePASIDRequired", 1, 31, 1, 0},
                        {"Capacity", 2, 0, 32, 0},
                        {"Allocation", 3, 0, 32, 0}}};

// The structures a register block holds, each naming its table.
template <class T>
struct template2_ats_extended_capability_structure_t {
    static const structure_t& table() { return kAts; }
};
template <class T>
struct template2_pasid_extended_capability_structure_t {
    static const structure_t& table() { return kPasid; }
};
template <class T>
struct template2_pri_extended_capability_structure_t {
    static const structure_t& table() { return kPri; }
};
template <class T>
struct template2_acs_extended_capability_structure_t {
    static const structure_t& table() { return kAcs; }
};

// Width 32 is handled apart because shifting a 32-bit value by 32 is undefined in C++. For lo 16
// and width 5 the result is 0x1F << 16, or 0x001F0000.
uint32_t fieldMask(uint32_t lo, uint32_t width) {
    return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1) << lo;
}

// Writes bit 31 first with an underscore between bytes, 35 characters in all. Bits clear in shown
// appear as '-', which separates "not applicable" from a real 0.
std::string binary(uint32_t v, uint32_t shown = 0xFFFFFFFFu) {
    std::string s;
    for (int b = 31; b >= 0; --b) {
        s += (shown >> b & 1) ? char('0' + (v >> b & 1)) : '-';
        if (b % 8 == 0 && b) s += '_';
    }
    return s;
}

// One structure's bytes with their access rules. Control bits reach the model through the
// image's watchers; every handler reads its field from the current dword. The single control
// fields of dword 1 are passed on as they change and cleared by reset in table order.
template <class S>
class header_base_t : public pcie_capability_header_if, public to_delete_base_t {
public:
    // One software-controlled field of dword 1. apply receives the field's value already shifted
    // down to bit 0.
    struct control_t {
        uint32_t lo, width;
        std::function<void(uint32_t)> apply;
    };

    header_base_t() : s_(S::table()), image_(S::table().bytes) {
        const structure_t& s = s_;
        for (uint32_t k = 0; k < s.bytes / 4; ++k) image_.set(k * 4, 4, 0, 0xFFFFFFFFu);
        image_.setFixed(0, 0); // the structure's writes go through the masks and watchers
    }
    std::string name() const override { return s_.shortName; }

    // Places the structure and builds its header dword. At offset 0x100 with 8 bytes, ATS ends at
    // 0x107 and points to 0x108, giving 0x1081000F: next pointer, version 1 and id 0x000F. If the
    // end would wrap past 64 bits, the interval becomes empty.
    std::pair<uint64_t, uint64_t> layout(uint64_t offset, bool isLast) override {
        const uint64_t last = offset + s_.bytes - 1;
        if (last < offset) {
            first_ = 1, last_ = 0;
        } else {
            first_ = offset, last_ = last;
        }
        // An unplaced structure still points past its (empty) interval.
        const uint32_t next = isLast ? 0 : uint32_t((last_ + 1) & 0xFFF);
        image_.storeDword(0, s_.id | (1u << 16) | (next << 20));
        // The header is complete only now that the next pointer is known, so it is fixed here and
        // not in the constructor.
        image_.setFixed(0, 0xFFFFFFFFu);
        return {first_, last_};
    }

    // Copies only the overlapping bytes, leaving the rest of the buffer, including any fill, as
    // the manager prepared it. buffer[0] corresponds to start, not to the first byte of this
    // structure.
    uint64_t read(uint8_t* buffer, uint64_t start, uint64_t end) override {
        initialiseOnce();
        uint64_t lo, hi;
        if (!overlap(start, end, lo, hi)) return 0;
        image_.readBytes(lo - first_, uint32_t(hi - lo + 1), buffer + (lo - start));
        return hi - lo + 1;
    }
    uint64_t write(const uint8_t* data, uint64_t start, uint64_t end) override {
        // Has to come before writeBytes(), because the watchers that carry control bits to the
        // model are installed by initialise().
        initialiseOnce();
        uint64_t lo, hi;
        if (!overlap(start, end, lo, hi)) return 0;
        image_.writeBytes(lo - first_, uint32_t(hi - lo + 1), data + (lo - start));
        return hi - lo + 1;
    }

    // Being const, this does not trigger initialise(), so before the first read, write or reset
    // the model-supplied fields are not yet filled in. Any nonzero flags value adds the raw
    // dwords, and bit 1 adds the mask table as well.
    std::ostream& print(std::ostream& os, unsigned flags) const override {
        char line[160];
        std::snprintf(line, sizeof line, "%s: at 0x%016llx for %llu bytes\n", s_.title,
                      static_cast<unsigned long long>(first_),
                      static_cast<unsigned long long>(last_ < first_ ? 0 : last_ - first_ + 1));
        os << line << s_.title << ":[ ";
        for (const field_t& f : s_.fields) {
            const uint32_t v = (image_.dword(f.dword) & fieldMask(f.lo, f.width)) >> f.lo;
            if (f.hexDigits) {
                std::snprintf(line, sizeof line, "0x%0*x", int(f.hexDigits), v);
                os << f.name << ":" << line << " ";
            } else {
                os << f.name << ":" << v << " ";
            }
        }
        os << "]\n";
        if (flags != 0)
            for (uint32_t k = 0; k < s_.bytes / 4; ++k) {
                std::snprintf(line, sizeof line, "%3u : data:%s preserved:%s\n", k, binary(image_.dword(k)).c_str(),
                              binary(image_.fixed(k)).c_str());
                os << line;
            }
        if (flags & 2) {
            os << "       RW1C | Constant data | Preserved\n";
            for (uint32_t k = 0; k < s_.bytes / 4; ++k) {
                // The longest line here takes 120 characters, three 35-character bit strings plus
                // separators, and has to fit in line.
                std::snprintf(line, sizeof line, "%3u : 0b%s | %s | %s\n", k, binary(image_.w1cMask(k)).c_str(),
                              binary(image_.constantValue(k), image_.constantCare(k)).c_str(),
                              binary(image_.preserved(k), image_.preserved(k)).c_str());
                os << line;
            }
        }
        return os;
    }

    void reset() override {
        // Without this a reset before any access would find controls_ empty and clear nothing.
        initialiseOnce();
        for (const control_t& c : controls_) image().updateBits(1, fieldMask(c.lo, c.width), 0);
    }

    register_image_t& image() { return image_; }
    bool bit(uint32_t dword, uint32_t b) const { return (image_.dword(dword) >> b & 1) != 0; }
    void setBit(uint32_t dword, uint32_t b, bool v) { image_.updateBits(dword, 1u << b, v ? 1u << b : 0); }

protected:
    virtual void initialise() = 0;
    // Setup waits for the first access or reset because it calls a virtual function, which a base
    // constructor cannot dispatch to the derived class, and because it queries the model.
    void initialiseOnce() {
        if (initialised_) return;
        // Set before the call, so that a model callback that re-enters this structure during setup
        // does not start it again.
        initialised_ = true;
        initialise();
    }
    // Installs one watcher per field and keeps the list for reset(), so the order given here is
    // also the order in which reset clears the fields. It replaces any earlier list and is called
    // once, from initialise().
    void watch(std::vector<control_t> controls) {
        controls_ = std::move(controls);
        for (const control_t& c : controls_) {
            const uint32_t mask = fieldMask(c.lo, c.width), lo = c.lo;
            auto apply = c.apply;
            // Captures this, so the object must stay at one address; the mask, shift and callback
            // are held by value. With dword 1 at 0x80030000, the STU field (bits 20:16) yields 3
            // and the E field yields 1.
            image().addWatcher(1, mask, [this, mask, lo, apply](uint32_t, uint32_t, uint32_t) {
                apply((image().dword(1) & mask) >> lo);
            });
        }
    }
    // A model-supplied field: stored, then fixed against software and later updates.
    void supply(uint32_t dword, uint32_t mask, uint32_t value) {
        image_.updateBits(dword, mask, value);
        // Or-ing with the current mask keeps what earlier calls fixed, so fields can be supplied
        // one at a time.
        image_.setFixed(dword, image_.fixed(dword) | mask);
    }

private:
    // Clips an inclusive range to this structure. False covers a reversed range, an unplaced
    // structure and no common byte. lo and hi may be unset then, so callers test the result first.
    bool overlap(uint64_t start, uint64_t end, uint64_t& lo, uint64_t& hi) const {
        if (end < start || last_ < first_) return false;
        lo = std::max(start, first_);
        hi = std::min(end, last_);
        return lo <= hi;
    }

    const structure_t& s_;
    register_image_t image_;
    uint64_t first_ = 1, last_ = 0;
    bool initialised_ = false;
    std::vector<control_t> controls_;
};

class ats_capability_adaptor_t final : public header_base_t<template2_ats_extended_capability_structure_t<int>> {
public:
    explicit ats_capability_adaptor_t(pcie_atc_if& atc) : atc_(atc) {}

private:
    // Queue depth is supplied as 0 and page-aligned requests as 1; neither is asked of the model.
    void initialise() override {
        supply(1, 0x1F, 0);
        supply(1, 0x20, 0x20);
        // Global invalidate is a PASID matter, so the model is asked only when PASID is supported.
        if (atc_.get_pasid_supported()) supply(1, 0x40, atc_.get_global_invalidate_supported() ? 0x40 : 0);
        // Replaces the mask built by supply(): the low half is fixed as a whole, and the upper
        // half, with STU and E, stays open to software.
        image().setFixed(1, 0x0000FFFF);
        // E is listed first, so a reset turns ATS off before it clears the STU.
        watch({{31, 1, [this](uint32_t v) { atc_.write_ats_enable(v != 0); }},
               {16, 5, [this](uint32_t v) { atc_.write_ats_stu(v); }}});
    }
    pcie_atc_if& atc_;
};

class pasid_capability_adaptor_t final
    : public header_base_t<template2_pasid_extended_capability_structure_t<int>> {
public:
    explicit pasid_capability_adaptor_t(pcie_atc_if& atc) : atc_(atc) {}

private:
    void initialise() override {
        supply(1, 0x2, atc_.get_execute_permission_supported() ? 0x2 : 0);
        supply(1, 0x4, atc_.get_privileged_mode_supported() ? 0x4 : 0);
        // The width is cut to its 5-bit field at bits 12:8; a width of 20 becomes 0x1400.
        supply(1, 0x1F00, (atc_.get_max_pasid_width() & 0x1F) << 8);
        image().setFixed(1, 0x0000FFFF);
        watch({{16, 1, [this](uint32_t v) { atc_.write_pasid_enable(v != 0); }},
               {17, 1, [this](uint32_t v) { atc_.write_execute_permission_enable(v != 0); }},
               {18, 1, [this](uint32_t v) { atc_.write_privileged_mode_enable(v != 0); }}});
    }
    pcie_atc_if& atc_;
};

class acs_capability_adaptor_t final : public header_base_t<template2_acs_extended_capability_structure_t<int>> {
public:
    explicit acs_capability_adaptor_t(pcie_acs_capability_if& acs) : acs_(acs) {}

private:
    void initialise() override {
        // Index b stands for capability bit b, and the same index in setters belongs to enable bit
        // 16 + b. The two arrays must keep the same order: index 2 is P2P request redirect in
        // both, at bits 2 and 18.
        const bool supported[7] = {acs_.get_source_validation_supported(),
                                   acs_.get_translation_blocking_supported(),
                                   acs_.get_p2p_request_redirect_supported(),
                                   acs_.get_p2p_completion_redirect_supported(),
                                   acs_.get_upstream_forwarding_supported(),
                                   acs_.get_p2p_egress_control_supported(),
                                   acs_.get_direct_translated_p2p_supported()};
        for (uint32_t b = 0; b < 7; ++b)
            if (supported[b]) supply(1, 1u << b, 1u << b);
        supply(1, 0x80, 0);
        supply(1, 0xFF00, (acs_.get_egress_control_vector_size() & 0xFF) << 8);
        supply(1, 0xFF800000u, 0);
        // Leaves just bits 22:16, the seven enables, writable.
        image().setFixed(1, 0xFF80FFFFu);
        using S = void (pcie_acs_capability_if::*)(bool);
        const S setters[7] = {&pcie_acs_capability_if::set_source_validation_enable,
                              &pcie_acs_capability_if::set_translation_blocking_enable,
                              &pcie_acs_capability_if::set_p2p_request_redirect_enable,
                              &pcie_acs_capability_if::set_p2p_completion_redirect_enable,
                              &pcie_acs_capability_if::set_upstream_forwarding_enable,
                              &pcie_acs_capability_if::set_p2p_egress_control_enable,
                              &pcie_acs_capability_if::set_direct_translated_p2p_enable};
        std::vector<control_t> controls;
        for (uint32_t b = 0; b < 7; ++b) {
            // Copied into the lambda by value because setters is a local array that is gone once
            // initialise() returns.
            const S set = setters[b];
            controls.push_back({16 + b, 1, [this, set](uint32_t v) { (acs_.*set)(v != 0); }});
        }
        watch(std::move(controls));
    }
    pcie_acs_capability_if& acs_;
};

// ---- PRI --------------------------------------------------------------------------------------

using SMMU::field_kind;
using SMMU::trace_field_row_t;
using SMMU::trace_source_row_t;

// The numbers are the arguments given to undefined_.fire() in onEnable() and onAllocation(), so
// both have to change together. The count in kWhy has to match as well.
const SMMU::value_name_t kWhyNames[] = {
    {0, "enabled-when-not-stopped"}, {1, "allocation-greater-than-capacity"}, {2, "allocation-written-when-enabled"}};
const SMMU::value_list_t kWhy{kWhyNames, 3};
const trace_field_row_t kWhyField[] = {{"why", field_kind::u32, "Why the behaviour is undefined.", &kWhy}};
const trace_field_row_t kEnabledField[] = {{"enabled", field_kind::boolean, "Is PRI enabled?"}};
const trace_field_row_t kAllocationField[] = {
    {"allocation", field_kind::u32, "Number of credits allowed to be used."}};
const trace_field_row_t kRfField[] = {{"value", field_kind::boolean, "The value of the RF bit in the header."}};
const trace_field_row_t kUprgiField[] = {{"value", field_kind::boolean, "The value of the UPRGI bit."}};

const trace_source_row_t kUndefinedRow = SMMU::make_row(
    "ArchMsg.Warning.pri_undefined_behaviour",
    "The PRI has been programmed in a way that is UNDEFINED by the PCIe specification.\nThe model chooses to:\n"
    "   * enabled-when-not-stopped -- does not enable the PRI or clear RF/UPRGI.\n"
    "   * allocation-greater-than-capacity -- ignores the written value.\n"
    "   * allocation-written-when-enabled -- ignores the written value.\n",
    kWhyField);
const trace_source_row_t kResetWhenEnabledRow{
    "ArchMsg.Warning.pri_reset_when_enabled",
    "The PRI Reset was written whilst Enabled.  This is required to be ignored by PCIe.", nullptr, 0};
const trace_source_row_t kEnableRow = SMMU::make_row("pri_enable", "The PRI Enable has changed.", kEnabledField);
const trace_source_row_t kResetViaRegisterRow{
    "pri_reset_via_register",
    "The PRI Reset flag has been set in the PRI header.  The flag automatically resets to zero.", nullptr, 0};
const trace_source_row_t kAllocationRow = SMMU::make_row(
    "pri_allocation",
    "The PRI Allocation Register was set.  This is the number of credits that the PRI is allowed to use.",
    kAllocationField);
const trace_source_row_t kResponseFailureRow = SMMU::make_row(
    "pri_response_failure",
    "The PRI header has a 'Response Failure' status bit that is set when the PRI receives a\nResponse Failure.  "
    "It is reset when SW writes one to clear it or when the PRI interface\nis re-enabled.\n",
    kRfField);
const trace_source_row_t kUprgiRow =
    SMMU::make_row("pri_uprgi", "The UPRGI bit of the PRI header has been updated.", kUprgiField);

// Bit positions in dword 1, not masks, so they are shifted before use as a mask. They have to
// agree with the entries in kPri.
enum : uint32_t { kEnable = 0, kReset = 1, kRf = 16, kUprgi = 17, kStopped = 24, kPasidRequired = 31 };

// Adds behaviour to the PRI registers in both directions. Software writes reach the translation
// cache through the watchers, and the cache changes status bits through alter_PRI_header_if. This
// class does not use watch(), since its fields affect one another and span two dwords.
class pri_capability_adaptor_t final : public header_base_t<template2_pri_extended_capability_structure_t<int>>,
                                       public pcieatc_impl::alter_PRI_header_if {
public:
    struct pri_undefined_behaviour_trace_t : SMMU::table_trace_t<void(uint32_t)> {
        using SMMU::table_trace_t<void(uint32_t)>::table_trace_t;
    };

    explicit pri_capability_adaptor_t(pcie_atc_if& atc) : atc_(atc) {
        // Bits 16 and 17, RF and UPRGI: software clears them by writing one. The model still sets
        // and clears them directly through setBit().
        image().setW1cMask(1, 0x00030000);
        // Stopped and the PASID-required bit are preserved instead of going through supply(),
        // because refreshStopped() has to keep updating Stopped after setup.
        image().setPreserved(1, 0x81000000);
        image().setPreserved(2, 0xFFFFFFFF);
    }

    // Called from the manager's register_traces(). The sources are members, so the pointers handed
    // over are valid only while this structure lives.
    void register_extra_traces(const std::string& prefix, mfw::ComponentTrace& trace) override {
        undefined_.setName((prefix + kUndefinedRow.name).c_str());
        resetWhenEnabled_.setName((prefix + kResetWhenEnabledRow.name).c_str());
        // A generic lambda, because the sources have different signatures and so different types.
        auto add = [&trace](auto& source) {
            source.defineFields();
            trace.addTraceSource(&source);
        };
        add(undefined_);
        add(resetWhenEnabled_);
        add(enable_);
        add(resetViaRegister_);
        add(allocation_);
        add(responseFailure_);
        add(uprgi_);
    }

    // Replaces the base version, which would clear nothing here because controls_ stays empty.
    void reset() override {
        initialiseOnce();
        // Enable has to be cleared before the allocation below, since onAllocation() rejects a
        // change made while PRI is enabled and would restore the old value.
        setBit(1, kEnable, false);
        setBit(1, kReset, false);
        setBit(1, kRf, false);
        setBit(1, kUprgi, false);
        setBit(1, kStopped, true);
        // Clears the bits that are not fixed. When that changes the value, onAllocation() passes
        // the new allocation on to the model.
        image().update(3, image().dword(3) & image().fixed(3));
    }
    uint64_t read(uint8_t* buffer, uint64_t start, uint64_t end) override {
        refreshStopped();
        return header_base_t::read(buffer, start, end);
    }
    uint64_t write(const uint8_t* data, uint64_t start, uint64_t end) override {
        // onEnable() decides by the Stopped bit, so it has to reflect the model's present state
        // before the write is applied.
        refreshStopped();
        return header_base_t::write(data, start, end);
    }

    // Lets the translation cache shut PRI down after a failure. Each bit that changes runs its
    // watcher, so the cache is called back through write_pri_enable(false) and
    // write_pri_response_failure(true).
    void disable_PRI_and_set_RF() override {
        setBit(1, kEnable, false);
        setBit(1, kRf, true);
    }
    // Only traced: the UPRGI watcher makes no call back into the translation cache.
    void set_UPRGI() override { setBit(1, kUprgi, true); }

private:
    // Counts a handler as active for the life of a scope, so that every early return also releases
    // it.
    struct guard_t {
        explicit guard_t(uint32_t& c) : c_(c) { ++c_; }
        ~guard_t() { --c_; }
        uint32_t& c_;
    };

    void refreshStopped() {
        // Stays true if the model leaves the argument alone. No watcher covers Stopped, so storing
        // it has no further effect.
        bool stopped = true;
        atc_.read_pri_stopped(stopped);
        setBit(1, kStopped, stopped);
    }

    void initialise() override {
        image().updateBits(1, 1u << kPasidRequired, (atc_.get_prg_response_pasid_required() ? 1u : 0u) << kPasidRequired);
        // The capacity has to be in place before software writes an allocation, because
        // onAllocation() compares against it.
        image().update(2, atc_.get_pri_capacity());
        auto& im = image();
        im.addWatcher(1, 1u << kEnable, [this](uint32_t, uint32_t, uint32_t) { onEnable(); });
        im.addWatcher(1, 1u << kReset, [this](uint32_t, uint32_t, uint32_t) { onReset(); });
        // The middle argument is the dword before the change, which onAllocation() needs to undo a
        // rejected write.
        im.addWatcher(3, 0xFFFFFFFFu, [this](uint32_t, uint32_t old, uint32_t) { onAllocation(old); });
        im.addWatcher(1, 1u << kRf, [this](uint32_t, uint32_t, uint32_t) { onResponseFailure(); });
        im.addWatcher(1, 1u << kUprgi, [this](uint32_t, uint32_t, uint32_t) { uprgi_.fire(bit(1, kUprgi)); });
        for (uint32_t& c : busy_) c = 0;
    }

    // Handles both edges of Enable. Enabling while not stopped is refused: the warning fires with
    // reason 0, the bit goes back to 0 and the model is not told. An accepted enable first clears
    // RF and UPRGI, then informs the model.
    void onEnable() {
        // The handler may clear Enable itself; this test keeps the resulting watcher call from
        // running the handler again.
        if (busy_[0]) return;
        guard_t g(busy_[0]);
        const bool enabled = bit(1, kEnable);
        // Fires before the Stopped check, so a refused enable is traced too.
        enable_.fire(enabled);
        if (enabled && !bit(1, kStopped)) {
            undefined_.fire(0u);
            setBit(1, kEnable, false);
            return;
        }
        if (enabled) {
            setBit(1, kRf, false);
            setBit(1, kUprgi, false);
        }
        // Reads the bit again because clearing RF above can call into the model, which may have
        // changed Enable in the meantime.
        atc_.write_pri_enable(bit(1, kEnable));
    }
    void onReset() {
        if (busy_[1]) return;
        guard_t g(busy_[1]);
        if (!bit(1, kReset)) return;
        // Reset clears itself, so software reads it back as 0 whether the request is carried out
        // or ignored.
        setBit(1, kReset, false);
        // A reset while PRI is enabled only produces the warning; pri_reset() is reached just when
        // it is disabled.
        if (bit(1, kEnable)) {
            resetWhenEnabled_.fire();
            return;
        }
        resetViaRegister_.fire();
        atc_.pri_reset();
    }
    // Accepts a new allocation only while PRI is disabled and within capacity. With a capacity of
    // 64, writing 64 is accepted and 65 is undone with reason 1. Writing 32 while enabled is
    // undone with reason 2, and 65 while enabled reports both.
    void onAllocation(uint32_t old) {
        if (busy_[2]) return;
        guard_t g(busy_[2]);
        const uint32_t a = image().dword(3);
        const bool enabled = bit(1, kEnable);
        if (a > image().dword(2)) {
            undefined_.fire(1u);
            if (enabled) undefined_.fire(2u);
        } else if (enabled) {
            undefined_.fire(2u);
        } else {
            allocation_.fire(a);
            atc_.write_pri_allocation(a);
            return;
        }
        const uint32_t f = image().fixed(3);
        // Puts back the old value in the bits that are not fixed and keeps the fixed ones as they
        // are. With no fixed bits, an old value of 16 and a rejected 65, this stores 16. The guard
        // keeps this update from being judged as a new write.
        image().update(3, (old & ~f) | (a & f));
    }
    // Runs for a set as well as a clear, whether it came from software, from an accepted enable or
    // from the translation cache.
    void onResponseFailure() {
        if (busy_[3]) return;
        guard_t g(busy_[3]);
        const bool rf = bit(1, kRf);
        responseFailure_.fire(rf);
        atc_.write_pri_response_failure(rf);
    }

    pcie_atc_if& atc_;
    // One counter per handler: 0 for Enable, 1 for Reset, 2 for Allocation and 3 for RF. They are
    // separate so that onEnable() can clear RF and still have onResponseFailure() run.
    uint32_t busy_[4] = {};
    pri_undefined_behaviour_trace_t undefined_{kUndefinedRow};
    SMMU::table_trace_t<void()> resetWhenEnabled_{kResetWhenEnabledRow};
    SMMU::table_trace_t<void(bool)> enable_{kEnableRow};
    SMMU::table_trace_t<void()> resetViaRegister_{kResetViaRegisterRow};
    SMMU::table_trace_t<void(uint32_t)> allocation_{kAllocationRow};
    SMMU::table_trace_t<void(bool)> responseFailure_{kResponseFailureRow};
    SMMU::table_trace_t<void(bool)> uprgi_{kUprgiRow};
};

} // namespace

// The order of the calls is the order in the chain. On an empty manager with base 0x100, all three
// give ATS at 0x100, PASID at 0x108 and PRI at 0x110-0x11F. PRI is added only together with ATS.
// The adaptors keep a reference to atc, which has to outlive them.
void pcie_capability_manager_t::add_translation_capabilities(pcie_atc_if& atc, bool ats, bool pasid, bool pri) {
    if (ats) add_capability(std::make_unique<ats_capability_adaptor_t>(atc));
    if (pasid) add_capability(std::make_unique<pasid_capability_adaptor_t>(atc));
    if (pri && ats) {
        auto p = std::make_unique<pri_capability_adaptor_t>(atc);
        // Taken before the move, which transfers ownership but leaves the object where it is, so
        // the pointer holds until the manager releases the structure.
        atc.set_alter_PRI_header_if(p.get());
        add_capability(std::move(p));
    }
}

// Nothing is asked of acs yet; its supported features are read at the first access or reset, so it
// has to be ready by then and outlive the structure.
void pcie_capability_manager_t::add_acs_capability(pcie_acs_capability_if& acs, bool supported) {
    if (supported) add_capability(std::make_unique<acs_capability_adaptor_t>(acs));
}

} // namespace pcie
