#include "vis/event_recorder.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <ctime>

#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {

gen::ShellProperties recorderProperties() { return gen::describedProperties("VisEventRecorder", {}); }

const char* const kTypeNames[] = {"None", "KEYDOWN", "KEYUP", "MOUSEBUTTONDOWN", "MOUSEBUTTONUP", "MOUSEMOTION", "QUIT"};

mfw::Port& childPort(mfw::ComponentBase* child, const char* name) {
    mfw::Port* p = child ? child->lookupPort(name) : nullptr;
    if (!p) throw std::runtime_error(std::string("VisEventRecorder: child port '") + name + "' missing");
    return *p;
}

void connect(mfw::Port& a, mfw::Port& b) {
    if (!a.connectTo(b)) throw std::runtime_error("VisEventRecorder: a child connection failed");
}

// "Thu Dec 17 03:05:25 2026", in English whatever the locale.
std::string localDate() {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", days[tm.tm_wday % 7], months[tm.tm_mon % 12],
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return buf;
}

// Strict reading of one record's fields: numbers in decimal, 0x hexadecimal or 0 octal.
struct Cursor {
    const char* p;
    void skip() {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    }
    bool unsignedNumber(uint64_t& out) {
        skip();
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(p, &end, 0);
        if (errno == ERANGE || end == p) return false;
        if (*end && !std::isspace(static_cast<unsigned char>(*end)) && !std::isalpha(static_cast<unsigned char>(*end)))
            return false;
        p = end;
        out = v;
        return true;
    }
    // A signed number kept in 32 bits (0xFFFFFFFF reads as -1).
    bool signedNumber(int32_t& out) {
        skip();
        const char* start = p;
        bool negative = false;
        if (*p == '-' || *p == '+') {
            negative = *p == '-';
            ++p;
        }
        uint64_t v = 0;
        if (!unsignedNumber(v)) {
            p = start;
            return false;
        }
        if (negative ? v > 0x80000000ull : v > 0xFFFFFFFFull) return false;
        const uint32_t bits = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
        out = static_cast<int32_t>(bits);
        return true;
    }
    std::string word(bool underscores) {
        skip();
        const char* s = p;
        while (*p && (std::isalnum(static_cast<unsigned char>(*p)) || (underscores && *p == '_'))) ++p;
        return std::string(s, p);
    }
    bool atEnd() {
        skip();
        return *p == 0;
    }
};

} // namespace

Component__VisEventRecorder::Component__VisEventRecorder(const char* name, mfw::SimulationContext* context,
                                                         const mfw::Params& params)
    : gen::ComponentShell("VisEventRecorder", name, context, params, recorderProperties()) {
    mfw::ComponentBase* playbackTimer = createChild("playbackTimer");
    mfw::ComponentBase* playbackDivider = createChild("playbackDivider", {{"mul", "1"}});
    mfw::ComponentBase* recordingTimer = createChild("recordingTimer");
    const uint64_t base = uintParameter("recordingTimeBase");
    mfw::ComponentBase* recordingDivider = createChild("recordingDivider", {{"mul", std::to_string(base)}});
    mfw::ComponentBase* masterClock = createChild("masterClock");
    finishControl();

    control.getEvent.bindFunction([this](VisEvent* e) { return getEvent(e); });
    control.putEvent.bindFunction([this](const VisEvent* e) { putEvent(e); });
    control.registerVisRegion.bindFunction([this](VisRegion* r, const char* n) { registerVisRegion(r, n); });
    playbackCallback_.signal.bindFunction([this]() -> unsigned { return playbackTick(); });
    recordingCallback_.signal.bindFunction([this]() -> unsigned { return recordingTick(); });
    publishPort("ticks", &ticks);
    publishPort("control", &control);

    connect(childPort(masterClock, "clk_out"), childPort(playbackDivider, "clk_in"));
    connect(childPort(masterClock, "clk_out"), childPort(recordingDivider, "clk_in"));
    connect(childPort(playbackDivider, "clk_out"), childPort(playbackTimer, "clk_in"));
    connect(childPort(recordingDivider, "clk_out"), childPort(recordingTimer, "clk_in"));
    connect(childPort(playbackTimer, "timer_callback"), playbackCallback_);
    connect(childPort(recordingTimer, "timer_callback"), recordingCallback_);
    connect(playbackControl_, childPort(playbackTimer, "timer_control"));
    connect(recordingControl_, childPort(recordingTimer, "timer_control"));
    connect(playbackRate_, childPort(playbackDivider, "rate"));
    reapplyParameters();
}

Component__VisEventRecorder::~Component__VisEventRecorder() = default;

// ---- recording -----------------------------------------------------------------------------------

void Component__VisEventRecorder::initCode() {
    forwardInit();
    recordingBase_ = lastReported_ = 0;
    const std::string& name = stringParameter("recordingFileName");
    recording_ = !name.empty();
    if (recording_) {
        printMessage(1, "%s: recording to file '%s' enabled\n", getName().c_str(), name.c_str());
        writeLine("# This is a VisEventRecording recording file. See VisEventRecorder for details. This line is a "
                  "comment. Feel free to edit this file.\n",
                  "wb");
        writeLine("# E record: E eventType, keysym, rel_x, rel_y, abs_x, abs_y, button, region_name\n", "ab");
        char h[4096];
        const std::string date = localDate();
        std::snprintf(h, sizeof h, "H 0x%08x, %s, %*.*s, %s # version, instance, date, original_filename\n", 0u,
                      getInstancePath().c_str(), 24, 24, date.c_str(), name.c_str());
        writeLine(h, "ab");
        std::snprintf(h, sizeof h, "T %" PRIu64 " # timebase 1/N seconds for 1Hz master clock\n",
                      uintParameter("recordingTimeBase"));
        writeLine(h, "ab");
    }
    regionsByName_["NULL"] = nullptr;
    namesByRegion_[nullptr] = "NULL";
    windowMin_ = -300;
    windowMax_ = 300;
}

void Component__VisEventRecorder::writeLine(const std::string& text, const char* mode) {
    const std::string& name = stringParameter("recordingFileName");
    // Opened and closed for every line: the file is complete on disk at any moment, and a file
    // removed or replaced meanwhile is the one the next line goes to.
    std::FILE* f = std::fopen(name.c_str(), mode);
    if (!f) {
        printMessage(-1, "%s: appendToFile(): error while opening file '%s' for mode '%s', disabling recording\n",
                     getName().c_str(), name.c_str(), mode);
        recording_ = false;
        return;
    }
    std::fputs(text.c_str(), f);
    std::fclose(f);
    if (verbose() >= 1) printMessage(1, "%s: REC: %s", getName().c_str(), text.c_str());
}

uint64_t Component__VisEventRecorder::recordingTime() {
    const uint32_t remaining = recordingControl_.remaining.isUnbound() ? kInterval : recordingControl_.remaining();
    const uint32_t d = kInterval - remaining;
    const uint64_t time = recordingBase_ + (d > 0 ? d - 1 : 0);
    if (time < lastReported_)
        printMessage(-1, "%s: reverse timeflow: %" PRIu64 " < %" PRIu64 " (but should be >=)\n", getName().c_str(), time,
                     lastReported_);
    lastReported_ = time;
    return time;
}

uint32_t Component__VisEventRecorder::recordingTick() {
    recordingBase_ += kInterval;
    return kInterval;
}

std::string Component__VisEventRecorder::formatEventRecord(uint64_t timestamp, uint64_t instructions,
                                                           const VisEvent& e, const char* suffix) {
    const char* type = "None";
    if (e.eventType >= 0 && e.eventType <= 6) type = kTypeNames[e.eventType];
    else printMessage(-1, "%s: formatEventRecord(): unknown type %d\n", getName().c_str(), e.eventType);
    auto it = namesByRegion_.find(e.region);
    const char* region = it != namesByRegion_.end() ? it->second.c_str() : "NULL";
    char buf[4096];
    std::snprintf(buf, sizeof buf, "E %10" PRIu64 " %10" PRIu64 " %-15s 0x%02x %4d %4d %4d %4d %d %s%s", timestamp,
                  instructions, type, e.keysym, e.rel_x, e.rel_y, e.abs_x, e.abs_y, e.button, region, suffix);
    return buf;
}

void Component__VisEventRecorder::putEvent(const VisEvent* e) {
    if (!recording_ || !e || e->eventType == VisEvent::None) return;
    const uint64_t time = recordingTime();
    writeLine(formatEventRecord(time, instructionCount(), *e, "\n"), "ab");
}

void Component__VisEventRecorder::registerVisRegion(VisRegion* region, const char* name) {
    if (!name) return;
    auto old = namesByRegion_.find(region);
    if (old != namesByRegion_.end()) regionsByName_.erase(old->second);
    auto oldRegion = regionsByName_.find(name);
    if (oldRegion != regionsByName_.end()) namesByRegion_.erase(oldRegion->second);
    regionsByName_[name] = region;
    namesByRegion_[region] = name;
}

// ---- playback --------------------------------------------------------------------------------------

void Component__VisEventRecorder::initPlayback() {
    const std::string& name = stringParameter("playbackFileName");
    playing_ = !name.empty();
    if (!playing_) return;
    printMessage(1, "%s: playback from file '%s' enabled\n", getName().c_str(), name.c_str());
    next_ = 0;
    current_ = lastScheduled_ = remainingWait_ = 0;
    records_.clear();
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
        printMessage(-1, "%s: initPlayback(): error while opening file '%s' for reading, disabling playback\n",
                     getName().c_str(), name.c_str());
        playing_ = false;
        return;
    }
    char buf[4096];
    int line = 0;
    // A line longer than the buffer is read in pieces, each taken as a line of its own.
    while (std::fgets(buf, sizeof buf, f)) {
        ++line;
        std::string text(buf);
        const size_t cut = text.find_first_of("#\n");
        if (cut != std::string::npos) text.erase(cut);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        size_t lead = 0;
        while (lead < text.size() && std::isspace(static_cast<unsigned char>(text[lead]))) ++lead;
        text.erase(0, lead);
        if (!text.empty()) parseLine(name, line, text);
    }
    std::fclose(f);
    if (verbose() >= 2)
        for (size_t i = 0; i < records_.size(); ++i)
            printMessage(1, "%s: PLAYINIT[%3d]: %s\n", getName().c_str(), static_cast<int>(i),
                         formatEventRecord(records_[i].timestamp, records_[i].instructions, records_[i].event, "")
                             .c_str());
}

void Component__VisEventRecorder::parseLine(const std::string& file, int line, const std::string& text) {
    const unsigned char kind = static_cast<unsigned char>(text[0]);
    switch (kind) {
    case 'H':
    case 'Z': return;
    case 'E': parseEvent(file, line, text.substr(1)); return;
    case 'T': parseTimeBase(file, line, text.substr(1)); return;
    default: {
        const unsigned char shown = std::isprint(kind) ? kind : '?';
        printMessage(-1,
                     "%s:%d: unknown '%c'-record (ASCII 0x%02X) in VisEventRecorder recording file (see "
                     "VisEventRecord for details)\n",
                     file.c_str(), line, shown, shown);
    }
    }
}

void Component__VisEventRecorder::parseEvent(const std::string& file, int line, const std::string& text) {
    Cursor c{text.c_str()};
    Record r;
    auto syntax = [&] {
        printMessage(-1, "%s:%d: syntax error in event (E) record '%s'\n", file.c_str(), line, text.c_str());
    };
    if (!c.unsignedNumber(r.timestamp) || !c.unsignedNumber(r.instructions)) return syntax();
    if (!records_.empty() && r.timestamp < records_.back().timestamp)
        printMessage(-1, "%s:%d: timestamp goes backwards in time in event (E) record '%s'\n", file.c_str(), line,
                     text.c_str());
    const std::string type = c.word(false);
    r.event.eventType = VisEvent::None;
    bool known = false;
    for (int i = 0; i < 7; ++i)
        if (type == kTypeNames[i]) {
            r.event.eventType = i;
            known = true;
        }
    if (!known) printMessage(-1, "%s:%d: unknown event type '%s' in E record\n", file.c_str(), line, type.c_str());
    int32_t v[6];
    for (auto& x : v)
        if (!c.signedNumber(x)) return syntax();
    r.event.keysym = static_cast<uint32_t>(v[0]);
    r.event.rel_x = v[1];
    r.event.rel_y = v[2];
    r.event.abs_x = v[3];
    r.event.abs_y = v[4];
    r.event.button = v[5];
    const std::string region = c.word(true);
    if (region.empty() || !c.atEnd()) return syntax();
    auto it = regionsByName_.find(region);
    if (it == regionsByName_.end())
        printMessage(-1, "%s:%d: unknown region name '%s' in E record\n", file.c_str(), line, region.c_str());
    else r.event.region = it->second;
    records_.push_back(r);
}

void Component__VisEventRecorder::parseTimeBase(const std::string& file, int line, const std::string& text) {
    Cursor c{text.c_str()};
    uint64_t v = 0;
    if (!c.unsignedNumber(v) || !c.atEnd() || v > 0xFFFFFFFFull || v == 0) {
        printMessage(-1, "%s:%d: syntax error in time base (T) record '%s'\n", file.c_str(), line, text.c_str());
        return;
    }
    if (!playbackRate_.set.isUnbound()) playbackRate_.set(static_cast<uint32_t>(v), 1);
    if (verbose() >= 1)
        printMessage(1, "%s:%d: setting playback time base to %u\n", file.c_str(), line, static_cast<unsigned>(v));
}

uint64_t Component__VisEventRecorder::scheduleNext() {
    if (next_ >= records_.size()) {
        playing_ = false;
        return 0;
    }
    Record& r = records_[next_];
    // A record stamped before the one played last is due at once rather than never.
    if (r.timestamp < lastScheduled_) r.timestamp = lastScheduled_;
    const uint64_t delta = r.timestamp - lastScheduled_;
    lastScheduled_ = r.timestamp;
    if (delta > kInterval) {
        remainingWait_ = delta - kInterval;
        return kInterval;
    }
    remainingWait_ = 0;
    return delta;
}

uint32_t Component__VisEventRecorder::playbackTick() {
    if (remainingWait_) {
        const uint64_t step = std::min<uint64_t>(remainingWait_, kInterval);
        remainingWait_ -= step;
        if (verbose() >= 2)
            printMessage(1, "%s: playbackTimerCallback: restarting timer (interval=%u, long wait, no event)\n",
                         getName().c_str(), static_cast<unsigned>(step));
        return static_cast<uint32_t>(step);
    }
    for (;;) {
        current_ = lastScheduled_;
        if (verbose() >= 2)
            printMessage(1, "%s: playbackTimerCallback: emitting messages for timestamp %" PRIu64 "\n",
                         getName().c_str(), current_);
        if (!control.processEvents.isUnbound()) control.processEvents();
        // Records of this time that nobody took are passed over, or playback would stand still.
        while (next_ < records_.size() && records_[next_].timestamp == current_) ++next_;
        current_ = ~0ull;
        const uint64_t delay = scheduleNext();
        if (verbose() >= 2)
            printMessage(1, "%s: playbackTimerCallback: restarting timer (interval=%u)\n", getName().c_str(),
                         static_cast<unsigned>(delay));
        if (delay == 0 && playing_) continue; // a record stamped earlier than the last: due now
        return static_cast<uint32_t>(delay);
    }
}

bool Component__VisEventRecorder::getEvent(VisEvent* e) {
    if (!e) return false;
    *e = VisEvent{};
    if (!playing_ || next_ >= records_.size() || records_[next_].timestamp != current_) return false;
    const Record& r = records_[next_];
    *e = r.event;
    const uint64_t now = instructionCount();
    if (verbose() >= 1)
        printMessage(1, "%s: PLAY[%3d]: i=%10" PRIu64 " %s\n", getName().c_str(), static_cast<int>(next_), now,
                     formatEventRecord(current_, r.instructions, r.event, "").c_str());
    if (boolParameter("checkInstructionCount")) {
        const int64_t diff = static_cast<int64_t>(r.instructions - now);
        if (diff < windowMin_ || diff > windowMax_) {
            printMessage(1,
                         "%s: PLAY[%3d]: recorded/playback instruction counts differ by %" PRId64
                         " instructions: increase recordingTimeBase value and re-record: (i=%10" PRIu64 " %s)\n",
                         getName().c_str(), static_cast<int>(next_), diff, now,
                         formatEventRecord(current_, r.instructions, r.event, "").c_str());
            if (diff < windowMin_) windowMin_ = diff;
            else windowMax_ = diff;
        }
    }
    ++next_;
    return true;
}

void Component__VisEventRecorder::startPlaybackTimer(uint64_t delay) {
    if (delay == 0 || playbackControl_.set.isUnbound()) return;
    playbackControl_.set(static_cast<uint32_t>(delay));
}

void Component__VisEventRecorder::resetCode(int level) {
    forwardReset(level);
    initPlayback();
    if (recording_ && !recordingControl_.set.isUnbound()) recordingControl_.set(kInterval);
    if (!playing_) return;
    const uint64_t delay = scheduleNext();
    if (delay != 0) {
        if (verbose() >= 2)
            printMessage(1, "%s: starting playback timer (interval=%u)\n", getName().c_str(),
                         static_cast<unsigned>(delay));
        startPlaybackTimer(delay);
    } else if (playing_) {
        // Records stamped 0 are due now: they go out inside the reset.
        startPlaybackTimer(playbackTick());
    }
}

void Component__VisEventRecorder::terminateCode() {
    forwardTerminate();
    if (recording_) {
        char z[128];
        std::snprintf(z, sizeof z, "Z %10" PRIu64 " # simulation terminated\n", recordingTime());
        writeLine(z, "ab");
    }
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(VisEventRecorder, Quorvel_Top_NMS::Component__VisEventRecorder);
