// The register tracer: the raw register-port sources, the six text sources and the warning
// source, defined from rows, in the order the component registers them.
#pragma once

#include <string>
#include <vector>

#include "mfw/event_source.h"
#include "smmu/message_stream.h"
#include "smmu/trace_classes.h"
#include "smmuv3/register_access.h"

namespace smmuv3 {

class v3_register_tracer_t : public register_trace_sink_if {
public:
    using raw_register_start_read_trace_t = SMMU::table_trace_t<void(uint64_t, uint64_t, bool, uint8_t, uint8_t)>;
    using raw_register_end_read_trace_t = SMMU::table_trace_t<void(uint64_t, bool, mfw::size_and_pointer<4096>)>;
    using raw_register_start_write_trace_t =
        SMMU::table_trace_t<void(uint64_t, uint64_t, bool, uint8_t, uint8_t, mfw::size_and_pointer<4096>)>;
    using raw_register_end_write_trace_t = SMMU::table_trace_t<void(uint64_t, bool)>;
    using text_t = SMMU::string_trace_t<400>;  // lines cut to 399 characters
    // Reports become events of at most 119 characters, one line or chunk each.
    using warning_stream_t = SMMU::message_stream_t<120>;

    v3_register_tracer_t();
    ~v3_register_tracer_t() override;
    // A plain load for the hot path: subscribed (mirrored by the sources) or bypass on.
    bool heard(register_trace_t t) const { return bypass_ || subscribed_[static_cast<unsigned>(t)]; }
    // No fire of an accepted read (write) would do anything: the raw sources, the text source
    // and (writes) the warning source have no subscriber and their bypass off, nor is the
    // warning captured. Both answer false until define_fields.
    bool reads_unheard() const { return !(hearing_.bits() & kReadBits); }
    bool writes_unheard() const {
        return !(hearing_.bits() & kWriteBits) && !warning_reg_after_doesnt_match_written_value.capturing();
    }
    // The word behind both: bit i is source i of sources() open, kUndefinedBit until define_fields.
    // Kept by the sources at every subscription and bypass change, so a reader tests it alone.
    static constexpr uint32_t kUndefinedBit = 1u << 31;
    static constexpr uint32_t kReadBits = kUndefinedBit | 1u << 0 | 1u << 1 | 1u << 4;
    static constexpr uint32_t kWriteBits = kUndefinedBit | 1u << 2 | 1u << 3 | 1u << 6 | 1u << 10;
    // Keeps `w` as a copy of that word, for a reader that tests it beside its other members
    // (kUndefinedBit until define_fields, then the sources' bits), until stop_sharing.
    void share_hearing(mfw::HearingWord& w);
    void stop_sharing(mfw::HearingWord& w);
    // Names the sources (where unnamed) and adds their fields; once, before registration.
    void define_fields();
    // The eleven sources in registration order.
    std::vector<mfw::EventSourceBase*> sources();

    bool active(register_trace_t t) const override;
    const uint32_t* hearing_word(register_trace_t t, uint32_t& mask) const override;
    void fire(register_trace_t t, const std::string& text) override;
    // An access the port refuses for its shape, on the disallowed source of its direction.
    void trace_disallowed_access_shape(bool is_read, uint64_t address, uint32_t beats, uint32_t beat_bytes);

    raw_register_start_read_trace_t raw_register_start_read;
    raw_register_end_read_trace_t raw_register_end_read;
    raw_register_start_write_trace_t raw_register_start_write;
    raw_register_end_write_trace_t raw_register_end_write;
    text_t register_read_string;
    text_t register_disallowed_read_string;
    text_t register_write_string;
    text_t register_disallowed_write_string;
    text_t register_read_reserved;
    text_t register_write_reserved;
    warning_stream_t warning_reg_after_doesnt_match_written_value;
    bool secure_implemented = false;

private:
    text_t* text(register_trace_t t) const;
    mfw::EventSourceBase& source(register_trace_t t);
    bool subscribed_[static_cast<unsigned>(register_trace_t::count)] = {};
    bool bypass_ = false;
    bool defined_ = false;
    // After the sources: it stops watching them before they go.
    mfw::HearingWord hearing_;
    std::vector<mfw::HearingWord*> shared_;  // hearing_ first
};

} // namespace smmuv3
