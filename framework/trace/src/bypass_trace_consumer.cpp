/*
 * Prints trace events as lines of text on an ostream. attachSource() builds a record for a source
 * with ready-made field prefixes; the put calls then write the fields one after another, and
 * endEvent() closes the line. Integers switch the stream to hexadecimal, with its former state
 * saved in the consumer and put back by endEvent(). That saved state is shared by all sources, so
 * the calls of one event must end before those of the next begin.
 */
#include "mfw/bypass_trace_consumer.h"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <string>
#include <vector>

#include "mfw/event_source.h"

namespace mfw {

// Made by attachSource() and freed by detachSource(). prefixes has an entry per field, or just the
// label when the source has no fields.
struct BypassRecord {
    EventSourceBase* source = nullptr;
    bool noFields = true;
    std::string label;
    std::vector<std::string> prefixes;
    uint64_t enumMask = 0;
};

} // namespace mfw

namespace {

using mfw::BypassRecord;
using mfw::EventSourceBase;

// Erases the matches from left to right and puts nothing in their place. The pattern must not be
// empty, or the search would find the same position for ever.
void replaceAll(std::string& text, const std::string& pattern) {
    for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at))
        text.erase(at, pattern.size());
}

class impl_t final : public qzs::OstreamBypassTraceConsumer {
public:
    impl_t(std::ostream* out, const Settings& settings)
        : stream(out), detachOnDestroy(settings.detachOnDestroy), format(settings.format) {}

    ~impl_t() override {
        // Each setBypassConsumer() call has to come back through detachSource(), which shortens
        // the list; nothing else ends the loop.
        if (detachOnDestroy)
            while (!sources.empty())
                sources.back()->setBypassConsumer(nullptr, nullptr, false);
    }

    void putField(BypassRecord* r, unsigned i, bool v) override {
        *stream << r->prefixes[i] << (v ? "Y" : "N");
    }
    void putField(BypassRecord* r, unsigned i, char v) override { putInt(r, i, static_cast<int64_t>(v)); }
    // Signed values are sign-extended to 64 bits before printing, so -1 of any signed type comes
    // out as 0xffffffffffffffff.
    void putField(BypassRecord* r, unsigned i, signed char v) override { putInt(r, i, static_cast<int64_t>(v)); }
    void putField(BypassRecord* r, unsigned i, unsigned char v) override { putInt(r, i, v); }
    void putField(BypassRecord* r, unsigned i, short v) override { putInt(r, i, static_cast<int64_t>(v)); }
    void putField(BypassRecord* r, unsigned i, unsigned short v) override { putInt(r, i, v); }
    void putField(BypassRecord* r, unsigned i, int v) override { putInt(r, i, static_cast<int64_t>(v)); }
    void putField(BypassRecord* r, unsigned i, unsigned int v) override { putInt(r, i, v); }
    void putField(BypassRecord* r, unsigned i, long v) override { putInt(r, i, static_cast<int64_t>(v)); }
    void putField(BypassRecord* r, unsigned i, unsigned long v) override { putInt(r, i, v); }
    void putField(BypassRecord* r, unsigned i, long long v) override { putInt(r, i, static_cast<int64_t>(v)); }
    void putField(BypassRecord* r, unsigned i, unsigned long long v) override { putInt(r, i, v); }

    // The bytes 0a and ff of a field named d come out as " d[2]: 0a:ff". The length stands between
    // name and colon, so the ready-made prefix does not fit and field 0 writes the label itself.
    void putBytes(BypassRecord* r, unsigned i, const unsigned char* data, std::size_t length) override {
        std::ostream& os = *stream;
        const auto flags = os.flags();
        const auto width = os.width();
        const auto fill = os.fill();
        if (i == 0)
            os << r->label << ":";
        const mfw::MFWEventFieldType* f = r->source->getField(i);
        // Integer fields earlier in the event leave the stream in hexadecimal.
        os << " " << (f ? f->getName() : "") << "[" << std::dec << static_cast<uint32_t>(length) << "]: ";
        os << std::hex << std::setfill('0');
        for (std::size_t k = 0; k < length; ++k) {
            if (k)
                os << ":";
            // The width falls back to 0 after each insertion, so it is set again for every byte.
            os.width(2);
            os << static_cast<unsigned>(data[k]);
        }
        os.flags(flags);
        os.width(width);
        os.fill(fill);
    }

    void putString(BypassRecord* r, unsigned i, const char* text) override {
        // Inserting a null text would put the stream in its failed state and silence every
        // later line: nothing is written in its place.
        *stream << r->prefixes[i];
        if (text)
            *stream << text;
    }
    void putPointer(BypassRecord* r, unsigned i, const void* p) override { *stream << r->prefixes[i] << p; }
    void putEnum(BypassRecord* r, unsigned i, uint64_t value, unsigned) override { putInt(r, i, value); }

    void endEvent(BypassRecord* r) override {
        std::ostream& os = *stream;
        // With no fields there is no put call to write the label.
        if (r->noFields)
            os << r->prefixes[0];
        // Set by the first integer field of the event; without one there is nothing to put back.
        if (stateSaved) {
            stateSaved = false;
            os.fill(savedFill);
            os.width(savedWidth);
            os.flags(savedFlags);
        }
        os << os.widen('\n');
        os.flush();
    }

    void attachSource(EventSourceBase* source) override {
        auto* r = new BypassRecord;
        r->source = source;
        // Without a stream no prefixes are built, so the put methods must not be called with this
        // record.
        if (!stream) {
            source->setBypassConsumer(this, r, false);
            list(source);
            return;
        }
        source->setBypassConsumer(this, r, true);
        list(source);
        const uint32_t n = source->getNumFields();
        r->noFields = n == 0;
        r->label = source->getFullName();
        if (format == 1)
            replaceAll(r->label, "<UNKNOWN COMPONENT>.");
        if (n == 0) {
            r->prefixes.push_back(r->label + ": ");
            return;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const mfw::MFWEventFieldType* f = source->getField(i);
            // For a source a.b with fields x and y the prefixes are "a.b: x: " and " y: ", which
            // gives a line such as "a.b: x: 0x1 y: 0x2".
            r->prefixes.push_back((i == 0 ? r->label + ": " : std::string(" ")) + f->getName() + ": ");
            if (format == 1 && f->getEnumCount() != 0)
                r->enumMask |= uint64_t{1} << (i % 64);
        }
    }

    void detachSource(EventSourceBase* source, BypassRecord* record) override {
        // With no source listed the record is left alone: a second detach would free it twice.
        if (sources.empty())
            return;
        auto it = std::find(sources.begin(), sources.end(), source);
        if (it != sources.end()) {
            *it = sources.back();
            sources.pop_back();
        }
        delete record;
    }

    void registerSource(EventSourceBase* source) override {
        source->setBypassConsumer(this, nullptr, false);
        list(source);
    }

private:
    void list(EventSourceBase* source) {
        if (std::find(sources.begin(), sources.end(), source) == sources.end())
            sources.push_back(source);
    }

    void putInt(BypassRecord* r, unsigned i, uint64_t v) {
        std::ostream& os = *stream;
        // Only the first integer of an event saves the state: a later one would save the
        // hexadecimal setting.
        if (!stateSaved) {
            savedFlags = os.flags();
            savedWidth = os.width();
            savedFill = os.fill();
            stateSaved = true;
        }
        // Any other format drops integer and enum fields whole, prefix included.
        if (format != 0 && format != 1)
            return;
        os << r->prefixes[i];
        if (format == 1 && ((r->enumMask >> (i % 64)) & 1u)) {
            const mfw::MFWEventFieldType* f = r->source->getField(i);
            if (const char* name = f ? f->lookupEnumName(static_cast<uint32_t>(v)) : nullptr) {
                os << name;
                return;
            }
            // A value without a name, say 7, is printed as "?0x7".
            os << "?";
        }
        os.setf(std::ios_base::hex, std::ios_base::basefield);
        os << "0x" << v;
    }

    std::vector<EventSourceBase*> sources;
    std::ostream* stream;
    bool detachOnDestroy;
    bool stateSaved = false;
    std::ios_base::fmtflags savedFlags{};
    std::streamsize savedWidth = 0;
    char savedFill = ' ';
    int format;
};

} // namespace

namespace qzs {

// The caller owns the result. The stream is borrowed, not deleted, and has to stay valid while
// events are printed.
OstreamBypassTraceConsumer* OstreamBypassTraceConsumer::create(std::ostream* stream, const Settings& settings) {
    return new impl_t(stream, settings);
}

} // namespace qzs
