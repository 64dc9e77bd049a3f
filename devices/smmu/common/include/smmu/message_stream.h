// Message streams: text written to an output stream becomes string events of a trace source,
// one per flushed line (long lines cut to the field's capacity). Between start_capture and
// end_capture the stream counts as active and keeps its chunks; end_capture delivers them if
// someone listens by then.
#pragma once

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "smmu/trace_classes.h"
#include "vqm/stream_buffers.h"

namespace SMMU {

// A source with one string field of N bytes (NUL included), described by a row.
template <std::size_t N>
using string_trace_t = table_trace_t<void(trace_fixed_length_string<N>)>;

// The four message streams of an SMMU model. Writers ask the matching active test first and
// compose no text when it answers false.
class streams_if {
public:
    virtual ~streams_if() = default;
    virtual std::ostream& debug_stream() = 0;
    virtual bool debug_stream_active() = 0;
    virtual std::ostream& info_stream() = 0;
    virtual bool info_stream_active() = 0;
    virtual std::ostream& warning_stream() = 0;
    virtual bool warning_stream_active() = 0;
    virtual std::ostream& error_stream() = 0;
    virtual bool error_stream_active() = 0;
    // The same tests as the product wrapper asks them.
    bool is_debug_enabled() { return debug_stream_active(); }
    bool is_info_enabled() { return info_stream_active(); }
    bool is_warning_enabled() { return warning_stream_active(); }
    bool is_error_enabled() { return error_stream_active(); }
};

// The four streams kept as text for whoever reads them later: warnings (unless switched off) and
// errors are written, debug and info are not asked for.
struct recorded_streams_t : streams_if {
    std::ostringstream debug, info, warning, error;
    bool warnings = true;
    std::ostream& debug_stream() override { return debug; }
    bool debug_stream_active() override { return false; }
    std::ostream& info_stream() override { return info; }
    bool info_stream_active() override { return false; }
    std::ostream& warning_stream() override { return warning; }
    bool warning_stream_active() override { return warnings; }
    std::ostream& error_stream() override { return error; }
    bool error_stream_active() override { return true; }
};

} // namespace SMMU

namespace mfw {

// What becomes of the blank pieces of a flushed text. The chunker gives a line end a blank
// piece of its own after the line it ends, and a blank line one more.
enum class blank_pieces {
    dropped_after_text,  // dropped once the stream has said something
    kept,                // every piece is an event, the line ends' own too
    one_per_line,        // one event per line: a blank event only for a blank line
};

// A trace class may keep the stream's "last piece emitted held text" flag itself, as the member
// last_piece_non_empty; the stream then reads and sets that one.
template <class X, class = void>
struct keeps_piece_flag : std::false_type {};
template <class X>
struct keeps_piece_flag<X, std::void_t<decltype(std::declval<X&>().last_piece_non_empty)>> : std::true_type {};

template <class X, std::size_t N, blank_pieces Blanks = blank_pieces::dropped_after_text>
class no_defer_stream_to_trace_source_t : public chunked_fostream, public X {
public:
    static constexpr std::size_t kFixedArea = 256;

    template <class... A>
    explicit no_defer_stream_to_trace_source_t(A&&... trace_args)
        : chunked_fostream(uint32_t(N - 1), kFixedArea), X(std::forward<A>(trace_args)...) {}

    std::ostream& stream() { return *this; }

    // Subscribed, bypass on, or capturing. Cheap enough to ask before every message.
    bool active() {
        // The fire gate is closed while nobody subscribes and the bypass is off: one load.
        return capture_ || (X::mayBeHeard() && (X::isActive() || X::isBypassActive()));
    }

    void start_capture() { capture_ = true; }
    void end_capture() {
        capture_ = false;
        if (captured_.empty())
            return;
        if (X::isActive() || X::isBypassActive())
            for (std::size_t at = 0; at < captured_.size(); at += std::char_traits<char>::length(&captured_[at]) + 1)
                X::fire(&captured_[at]);
        captured_.clear();
    }
    bool capturing() const { return capture_; }
    // Another rule for this stream's blank pieces than its type's.
    void set_blank_pieces(blank_pieces b) { blanks_ = b; }

protected:
    void write_text(const char* text) override {
        line_ended_ = false;
        chunked_fostream::write_text(text);
    }
    void write_chunk(const char* chunk) override {
        const bool empty = *chunk == '\0';
        const bool follows_text = line_ended_;
        line_ended_ = !empty;
        // The blank piece of the line end that closes a line of text.
        if (blanks_ == blank_pieces::one_per_line && empty && follows_text)
            return;
        // Empty lines say nothing once the stream has said something.
        if (blanks_ == blank_pieces::dropped_after_text && empty && last_not_empty())
            return;
        last_not_empty() = !empty;
        if (!capture_) {
            X::fire(chunk);
            return;
        }
        captured_.append(chunk);
        captured_.push_back('\0');
    }

private:
    bool& last_not_empty() {
        if constexpr (keeps_piece_flag<X>::value)
            return X::last_piece_non_empty;
        else
            return last_not_empty_;
    }

    blank_pieces blanks_ = Blanks;
    bool last_not_empty_ = false;
    bool line_ended_ = false;  // the last piece of this flush held text
    bool capture_ = false;
    std::string captured_;
};

} // namespace mfw

namespace SMMU {

// The message stream of the component shell and of the models: 119 characters per event.
template <std::size_t N = 120>
using message_stream_t = mfw::no_defer_stream_to_trace_source_t<string_trace_t<N>, N>;

} // namespace SMMU
