// Capture buffer, trace control, configuration items, status events and the execution-mode
// callbacks of the trace server plugin.
#include "tracedock/tracedock_plugin.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/listen_address.h"
#include "tracedock/trace_packet.h"

namespace tracedock {

namespace {

// Decimal text as far as its digits go (no digits give 0).
uint64_t decimal(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

// A point value: switch, slot, first and second address, separated by commas.
struct PointValue {
    bool on = false;
    int slot = 0;
    uint64_t first = 0, second = 0;
};

PointValue parsePoint(const std::string& text) {
    std::string fields[4];
    std::string rest = text;
    for (std::string& f : fields) {
        const std::size_t comma = rest.find(',');
        if (comma == std::string::npos) {
            // Without a further comma rest stays as it is, so its text also fills the fields after
            // this one. "ON,2,4096,8191" gives slot 2 and two addresses; "ON,2,4096" gives 4096
            // for both.
            f = rest;
        } else {
            f = rest.substr(0, comma);
            rest = rest.substr(comma + 1);
        }
    }
    PointValue p;
    // Only the exact text "ON" switches a point on; anything else, lower case included, leaves
    // p.on false and makes setConfigItem() remove the point.
    p.on = fields[0] == "ON";
    p.slot = static_cast<int>(std::strtol(fields[1].c_str(), nullptr, 10));
    p.first = decimal(fields[2]);
    p.second = decimal(fields[3]);
    return p;
}

unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

} // namespace

// The buffer, the ring and the parameters are in place before the listener thread starts, because
// from then on a client command may arrive at once. clear() sends no event, so it can run while
// server_ is still empty.
TracedockPlugin::TracedockPlugin(const char* name, uint32_t count, const vrtapi::HUVEParameterValue_t* values)
    : name_(name ? name : "") {
    buffer_.assign(bufferSize_, 0);
    transmitRing_.reset(new TransmitRing);
    transmitRing_->init(kTransmitRingBytes);
    answer_.reserve(kMaxReadBytes);
    std::string address = net::kDefaultListenAddress;
    uint16_t port = kDefaultPort;
    for (uint32_t i = 0; values && i < count; ++i) {
        switch (values[i].parameterID) {
        case 0: address = vrtapi::getText(values[i].stringValue); break;
        case 1: port = static_cast<uint16_t>(values[i].intValue & 0xFFFF); break;
        case 2: g_traceLog = values[i].intValue != 0; break;
        case 3: g_huveLog = values[i].intValue != 0; break;
        default: break;
        }
    }
    if (g_traceLog)
        std::printf("Trace RESET, %d bytes trace data cleared\n", 0);
    clear();
    server_.reset(new TracedockServer(address, port, transmitRing_, this));
    server_->StartListenerThread();
    std::printf("Tavro Models v%s TRACEDOCK trace server\n", kVersion);
    std::fflush(stdout);
}

// Stopping the server joins its thread first, then the callbacks that could enter this object are
// removed, and only then do the server, buffer and ring go. statusEvent() uses server_ and
// appendPacket() uses buffer_, so neither may go while a callback can still fire.
TracedockPlugin::~TracedockPlugin() {
    server_->stop();
    for (vrtapi::HUVE* target : executionTargets_)
        target->HUVEXfaceRemoveCallback(this);
    // The sources must not call into a freed instance.
    if (callbacksRegistered_)
        unregisterRecordCallbacks();
    server_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    transmitRing_->release();
    transmitRing_.reset();
}

// Answers with the base that matches the name. The casts matter, as the interface bases can lie at
// different addresses inside the object. A null or unknown name, or a required revision other than
// 0, gives null and leaves *revOut untouched.
vrtapi::CAInterface* TracedockPlugin::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (!name || minRev != 0)
        return nullptr;
    vrtapi::CAInterface* self = nullptr;
    if (!std::strcmp(name, "PluginInstance0") || !std::strcmp(name, "vrtapi.CAInterface"))
        self = static_cast<RZO::v0::PluginInstance*>(this);
    else if (!std::strcmp(name, "vrtapi.HUVECallbackObj2"))
        self = static_cast<vrtapi::HUVECallbackObj*>(this);
    if (self && revOut)
        *revOut = 0;
    return self;
}

// ---- capture buffer ----------------------------------------------------------------------

bool TracedockPlugin::configFlag(const std::string& name) const {
    auto it = configSettings_.find(name);
    // An item without an entry counts as on, so wrapping and named events need no setting to be
    // active. An existing entry has to read "on" or "true" in any case; "1" means off.
    if (it == configSettings_.end())
        return true;
    std::string v = it->second;
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    return v == "on" || v == "true";
}

// Stores one packet whole or not at all; the caller has to hold mutex_. What does not fit either
// restarts at offset 0 in wrap mode or is dropped, and full_ then lets only the first drop send an
// event until clear() resets it.
void TracedockPlugin::appendPacket(const uint8_t* bytes, uint32_t n) {
    // The sum is taken in 64 bits so that it cannot overflow, and the strict comparison keeps
    // writePos_ below bufferSize_: with 1024 bytes and writePos_ 1000, 23 bytes fit and 24 do not.
    if (uint64_t(writePos_) + n < bufferSize_) {
        std::memcpy(buffer_.data() + writePos_, bytes, n);
        writePos_ += n;
    } else if (configFlag("WRAP_ON_FULL")) {
        if (n >= bufferSize_)
            return; // a buffer smaller than one packet keeps nothing
        wrapped_ = true;
        // Packets are never split across the end. The unused tail is zeroed so that no remains of
        // an older packet can be taken for one when requestData() reads across it.
        std::memset(buffer_.data() + writePos_, 0, bufferSize_ - writePos_);
        std::memcpy(buffer_.data(), bytes, n);
        writePos_ = n;
        statusEvent(false, bufferSize_);
    } else if (!full_) {
        full_ = true;
        statusEvent(false, filled());
    }
}

// With STOP_AFTER_TRIGGER on, nothing passes until afterTrigger_ is set, and then only while
// filled() is below triggerRunLength_; a run length of 0 lets nothing through. The check comes
// before the packet is added, so the last one may go past the limit.
bool TracedockPlugin::captureGate() const {
    if (!stopAfterTrigger_)
        return true;
    return afterTrigger_ && filled() < triggerRunLength_;
}

// Sends position, START or STOP and the status bits straight to the client; nothing goes into the
// capture buffer. Example: a stop with data captured after a trigger gives 0x1 + 0x100 + 0x2 =
// 0x103, and a wrap on top makes it 0x107.
void TracedockPlugin::statusEvent(bool stop, uint32_t position) {
    uint32_t bits = triggered_ ? 0x1u : 0u;
    if (position != 0) bits |= 0x100;
    if (full_) bits |= 0x200000;
    if (wrapped_) bits |= 0x4;
    if (stop) bits |= 0x2;
    if (g_huveLog) {
        std::printf("TRACE status event pos:%d status:0x%x %s%s%s%s%s\n", static_cast<int>(position), bits,
                    (bits & 0x2) ? "STOP " : "START ", (bits & 0x200000) ? "FULL " : "",
                    (bits & 0x4) ? "WRAPPED " : "", (bits & 0x100) ? "GOTDATA " : "", (bits & 0x1) ? "TRIGGERED " : "");
        std::fflush(stdout);
    }
    TraceEncoder e;
    e.begin(kStatusEvent);
    e.addInt32(position);
    e.addTextZ(stop ? "STOP" : "START");
    e.addInt32(bits);
    // Never waits: the simulation thread may be the one sending, and the ring has room
    // for a full data answer and many events behind it.
    server_->socket().queueWhole(e.data(), e.size(), 0);
}

// Drops the capture but keeps ranges, settings and buffer size. Zeroing the whole buffer matters:
// requestData() relies on zeros behind writePos_ while nothing has wrapped. It takes no lock, so
// the caller has to hold mutex_ once the listener runs.
void TracedockPlugin::clear() {
    full_ = wrapped_ = triggered_ = afterTrigger_ = false;
    writePos_ = 0;
    tracePoints_.resetActive();
    std::fill(buffer_.begin(), buffer_.end(), 0);
    std::fill(slotInstructionCount_, slotInstructionCount_ + slotCount_, 0);
}

// ---- commands ----------------------------------------------------------------------------

void TracedockPlugin::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (g_traceLog)
        std::printf("Trace RESET, %d bytes trace data cleared\n", static_cast<int>(filled()));
    clear();
}

// Registers the record callbacks if needed, then empties the buffer and reports START. Another
// start() while they are registered adds no registration but still clears the capture.
void TracedockPlugin::start() {
    bool registerNow;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (g_traceLog)
            std::printf("Trace START, %s cleared %d:bytes trace%s%s\n",
                        callbacksRegistered_ ? "" : "registering for trace callbacks", static_cast<int>(filled()),
                        tracePoints_.hasStarts() ? ", trace points enabled " : "",
                        ranges_.hasEntries() ? ", trace range enabled " : "");
        started_ = true;
        // Before the simulation is registered there is nothing to register on: the
        // registration does it then (a client may start as soon as the server listens).
        registerNow = simulationRegistered_ && !callbacksRegistered_;
        // The flag is set under the lock before the registration itself, so a second caller in
        // between does not register again; a failed registration takes it back below.
        if (registerNow)
            callbacksRegistered_ = true;
    }
    // Outside the lock: a source may be firing into the callback meanwhile.
    if (registerNow && !registerRecordCallbacks()) {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacksRegistered_ = false;
    }
    // Clearing after the registration also drops records that arrived in between, so the capture
    // is empty at the START event.
    std::lock_guard<std::mutex> lock(mutex_);
    clear();
    statusEvent(false, filled());
}

// Takes the lock in separate steps because unregisterRecordCallbacks() has to run without it: a
// source may be inside a callback that waits for mutex_. The STOP event goes out even when no
// trace was started.
void TracedockPlugin::stop() {
    bool unregisterNow = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_) {
            if (g_traceLog)
                std::printf("Trace STOP, unregistering, %d bytes trace data captured ", static_cast<int>(filled()));
            unregisterNow = callbacksRegistered_;
        } else if (g_traceLog) {
            std::printf("Trace STOP, instructions captured ");
        }
    }
    if (unregisterNow) {
        const bool ok = unregisterRecordCallbacks();
        std::lock_guard<std::mutex> lock(mutex_);
        // After a failure the flag stays set, so the next start() does not register twice and the
        // destructor tries to unregister once more.
        if (ok)
            callbacksRegistered_ = false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (g_traceLog) {
        for (uint32_t s = 0; s < slotCount_; ++s)
            std::printf("Core%d:%d ", static_cast<int>(s), static_cast<int>(slotInstructionCount_[s]));
        std::printf("\n");
    }
    statusEvent(true, filled());
    std::fflush(stdout);
    started_ = false;
}

bool TracedockPlugin::getConfigText(const std::string& name, std::string& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = configSettings_.find(name);
    if (it == configSettings_.end())
        return false;
    out = it->second;
    return true;
}

void TracedockPlugin::dumpConfigSettings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("Current configSettings contents:\n");
    int i = 0;
    for (const auto& kv : configSettings_)
        std::printf("%d %s => %s\n", i++, kv.first.c_str(), kv.second.c_str());
    std::printf("\n\n");
}

// Names with a branch act at once; any other name lands in configSettings_, where configFlag() and
// getConfigText() find it. Spelling counts in each branch: "on" for the range switch, "True" for
// STOP_AFTER_TRIGGER, "ON" for points.
void TracedockPlugin::setConfigItem(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (g_traceLog)
        std::printf("SetConfigItem %s %s\n", name.c_str(), value.c_str());
    if (name == "fmTraceBufferSize") {
        const uint64_t blocks = decimal(value);
        // An empty buffer could hold no packet, and the size is kept in 32 bits.
        if (blocks < 1 || blocks > kMaxBufferBlocks) {
            std::printf("Trace buffer size of %s blocks refused: 1 to %u blocks of %u bytes\n", value.c_str(),
                        kMaxBufferBlocks, kBlockBytes);
        } else if (blocks * kBlockBytes != bufferSize_) {
            const uint32_t bytes = static_cast<uint32_t>(blocks * kBlockBytes);
            if (g_traceLog)
                std::printf("Trace buffer size %dKB (%s blocks)\n", static_cast<int>(bytes / 1024), value.c_str());
            std::vector<uint8_t> fresh;
            try {
                fresh.assign(bytes, 0);
            } catch (const std::bad_alloc&) {
                // The capture goes on in the buffer it has.
                std::printf("ERROR:Trace buffer of %u bytes could not be allocated\n", bytes);
            }
            if (fresh.size() == bytes) {
                bufferSize_ = bytes;
                buffer_.swap(fresh);
                if (g_traceLog)
                    std::printf("Trace RESET, %d bytes trace data cleared\n", static_cast<int>(filled()));
                writePos_ = 0;
                clear();
            }
        }
    } else if (name == "trace_range_enable") {
        rangeEnabled_ = value == "on";
        if (rangeEnabled_ && g_traceLog)
            std::printf("TraceRange enabled start:0x%lx end:0x%lx\n", ul(rangeStart_), ul(rangeEnd_));
    } else if (name == "trace_range_start") {
        rangeStart_ = decimal(value);
    } else if (name == "trace_range_end") {
        rangeEnd_ = decimal(value);
    } else if (name == "tracepoint_range") {
        const PointValue p = parsePoint(value);
        if (g_traceLog)
            std::printf("tracepoint_range %s core:%d start:0x%lx end:0x%lx\n", p.on ? "ON" : "OFF", p.slot,
                        ul(p.first), ul(p.second));
        if (p.on)
            ranges_.add(p.slot, p.first, p.second);
        else
            ranges_.remove(p.slot, p.first, p.second);
    } else if (name == "tracepoint_debug") {
        if (g_traceLog)
            std::printf("\n*** Trace Point Debug Info ***\n");
        tracePoints_.print();
        ranges_.print();
        triggers_.print();
        if (g_traceLog)
            std::printf("\n");
    } else if (name == "tracepoint_trigger" || name == "tracepoint_start" || name == "tracepoint_stop") {
        const PointValue p = parsePoint(value);
        if (g_traceLog)
            std::printf("%s %s core:%d address:0x%lx\n", name.c_str(), p.on ? "ON" : "OFF", p.slot, ul(p.first));
        if (name == "tracepoint_trigger")
            p.on ? triggers_.add(p.slot, p.first) : triggers_.remove(p.slot, p.first);
        else if (name == "tracepoint_start")
            p.on ? tracePoints_.addStart(p.slot, p.first) : tracePoints_.removeStart(p.slot, p.first);
        else
            p.on ? tracePoints_.addStop(p.slot, p.first) : tracePoints_.removeStop(p.slot, p.first);
    } else if (name == "tracepoint_range_clearall") {
        ranges_.clear();
    } else if (name == "tracepoint_trigger_clearall") {
        triggers_.clear();
    } else if (name == "tracepoint_start_clearall") {
        tracePoints_.clearStarts();
    } else if (name == "tracepoint_stop_clearall") {
        tracePoints_.clearStops();
    } else if (name == "TRIGGER_RUN_LENGTH") {
        const uint64_t blocks = decimal(value);
        const uint64_t bytes = blocks * kBlockBytes;
        // Clamped because the length is held in 32 bits; otherwise a large block count would wrap
        // to a short run.
        triggerRunLength_ = bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
        if (g_traceLog)
            std::printf("Trigger Run length set to %d (= %d blocks of %d)\n", static_cast<int>(triggerRunLength_),
                        static_cast<int>(blocks), static_cast<int>(kBlockBytes));
    } else if (name == "STOP_AFTER_TRIGGER") {
        stopAfterTrigger_ = value == "True";
        if (g_traceLog)
            std::printf("stopAfterTrigger %s \n", stopAfterTrigger_ ? "Enabled" : "Disabled");
    } else {
        configSettings_[name] = value;
    }
    std::fflush(stdout);
}

// Copies a window of the buffer into answer_ under the lock and sends it after unlocking. A start
// beyond the buffer becomes 0 and a length above kMaxReadBytes is cut, so the request is
// corrected, not refused. Each path below leaves exactly length32 bytes in answer_, padded with
// zeros where the buffer has no more.
void TracedockPlugin::requestData(uint32_t startBlocks, uint32_t lengthBlocks) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Block counts multiply in 32 bits and print signed: a count from 2^24 on wraps.
    uint32_t start32 = startBlocks * uint32_t(kBlockBytes);
    uint32_t length32 = lengthBlocks * uint32_t(kBlockBytes);
    if (g_traceLog) {
        std::printf("Request data start:%d length:%d settings:%s\n", static_cast<int32_t>(start32),
                    static_cast<int32_t>(length32), configFlag("WRAP_ON_FULL") ? "WrapOnFull" : "StopOnFull");
        if (rangeEnabled_)
            std::printf("TraceRange enabled start:0x%lx end:0x%lx\n", ul(rangeStart_), ul(rangeEnd_));
    }
    if (start32 >= bufferSize_) {
        std::printf("ERROR:requesting data starting from %d which beyond end of buffer %d\n",
                    static_cast<int32_t>(start32), static_cast<int>(bufferSize_));
        start32 = 0;
    }
    if (length32 > kMaxReadBytes) {
        std::printf("ERROR:Maximum data per read is %d requested %d\n", static_cast<int>(kMaxReadBytes),
                    static_cast<int32_t>(length32));
        length32 = kMaxReadBytes;
    }
    uint64_t start = start32;
    const uint64_t length = length32;
    if (wrapped_) {
        // After a wrap the oldest bytes begin at the write position, so start counts from there:
        // with 1024 bytes, writePos_ 300 and a start of 800, 1100 becomes 76. One subtraction is
        // enough because both terms are below bufferSize_.
        start += writePos_;
        if (start >= bufferSize_)
            start -= bufferSize_;
    }
    // Back to the start of the packet the window begins in. Behind the write position of a
    // buffer that has not wrapped lie only zeros, which start no packet: the walk begins there.
    uint64_t p = 0;
    const uint64_t from = !wrapped_ && start > writePos_ ? writePos_ : start;
    // Walks back to the nearest pair of bytes that reads as a packet start and settles for 0 if
    // there is none. The q + 1 test keeps the second byte inside the buffer. The answer may so
    // begin before the requested start, with its length unchanged.
    for (uint64_t q = from; q > 0; --q)
        if (q + 1 < bufferSize_ && TraceDecoder::isPacketStart(buffer_[q], buffer_[q + 1])) {
            p = q;
            break;
        }
    answer_.clear();
    if (wrapped_) {
        const uint64_t fromBuffer = std::min<uint64_t>(length, bufferSize_);
        // Example with 1024 bytes, p 900 and length 512: 124 bytes come from the end of the buffer
        // and 388 from its beginning.
        const uint64_t first = std::min<uint64_t>(fromBuffer, bufferSize_ - p);
        answer_.insert(answer_.end(), buffer_.begin() + p, buffer_.begin() + p + first);
        answer_.insert(answer_.end(), buffer_.begin(), buffer_.begin() + (fromBuffer - first));
        answer_.resize(length, 0);
    } else if (p + length <= bufferSize_) {
        answer_.insert(answer_.end(), buffer_.begin() + p, buffer_.begin() + p + length);
    } else {
        answer_.insert(answer_.end(), buffer_.begin() + p, buffer_.end());
        const uint64_t pad = length - (bufferSize_ - p);
        answer_.resize(length, 0);
        if (g_traceLog)
            std::printf("More data requested than available, so padded with %d bytes\n", static_cast<int>(pad));
    }
    std::fflush(stdout);
    // From here on capture can continue while the ring drains. answer_ is still read without the
    // lock, so two requestData() calls must not overlap.
    lock.unlock();
    // Room for the whole answer first (the client drains the ring meanwhile); what still does
    // not fit is dropped. One write, so no status event lands inside the answer.
    const uint32_t n = static_cast<uint32_t>(answer_.size());
    server_->socket().makeRoom(n);
    server_->socket().send(answer_.data(), n);
}

// ---- debug notes and execution-mode callbacks ------------------------------------------------

void TracedockPlugin::appendNote(uint32_t kind, const char* text) {
    // Nothing here takes mutex_, so the caller must already hold it when appendPacket() changes
    // the buffer.
    if (!captureGate())
        return;
    TraceEncoder e;
    e.begin(kSlotRecord);
    e.addInt32(0);
    e.addInt32(kind);
    e.addText(text);
    appendPacket(e.data(), e.size());
}

void TracedockPlugin::appendValueRecord(uint32_t slot, uint64_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The slot is added to the packet's type byte below, so a slot of kSlots or more would turn
    // the record into a different type.
    if (slot >= kSlots || !captureGate())
        return;
    TraceEncoder e;
    e.begin(static_cast<uint8_t>(kSlotRecord + slot));
    e.addInt64(value);
    e.addInt32(6);
    appendPacket(e.data(), e.size());
}

void TracedockPlugin::appendNamedEvent(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    appendNamedEventLocked(name);
}

// The event's name is also the name of the setting that switches it. Unlike the slot records it
// does not ask captureGate(), so named events are stored even before a trigger. The caller has to
// hold mutex_.
void TracedockPlugin::appendNamedEventLocked(const std::string& name) {
    if (!configFlag(name))
        return;
    TraceEncoder e;
    e.begin(kNamedEvent);
    e.addInt32(static_cast<uint32_t>(namedEventSequence_++));
    e.addText(name.c_str());
    appendPacket(e.data(), e.size());
}

// The case labels are ARM processor mode numbers in decimal, so 19 is 0x13. The caller has to pass
// the bare mode number, since any further bit in the value leads to "?".
const char* TracedockPlugin::modeName(uint32_t mode) {
    switch (mode) {
    case 16: return "usr";
    case 17: return "fiq";
    case 18: return "irq";
    case 19: return "svc";
    case 22: return "mon";
    case 23: return "abt";
    case 27: return "und";
    case 31: return "sys";
    default: return "?";
    }
}

// Counts running targets, so the client hears START when the first one runs and STOP when the last
// one stops: Run, Run, Stop, Stop sends events on the first and fourth call only. Log lines and
// notes are written before the count changes and show the old value.
void TracedockPlugin::modeChange(uint32_t newMode, uint32_t bptNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    char line[96];
    switch (newMode) {
    case vrtapi::HUVE_EXECMODE_Stop:
        if (g_huveLog) {
            std::snprintf(line, sizeof line, "HUVE_EXECMODE_Stop:%d ", static_cast<int>(runningTargets_));
            std::printf("%s\n", line);
            noteKind5(line);
        }
        // The test for a positive count keeps a Stop without a matching Run from taking the count
        // below zero or sending another STOP.
        if (runningTargets_ > 0 && --runningTargets_ == 0)
            statusEvent(true, filled());
        break;
    case vrtapi::HUVE_EXECMODE_Run:
    case vrtapi::HUVE_EXECMODE_RunUnconditionally: // running, as the debug interface defines it
        if (g_huveLog) {
            std::snprintf(line, sizeof line, "HUVE_EXECMODE_Run:%d", static_cast<int>(runningTargets_));
            std::printf("%s\n", line);
            noteKind5(line);
        }
        if (runningTargets_ == 0)
            statusEvent(false, filled());
        ++runningTargets_;
        break;
    case vrtapi::HUVE_EXECMODE_Bpt:
        if (g_huveLog) {
            std::snprintf(line, sizeof line, "HUVE_EXECMODE_Bpt:%d noCores:%d", static_cast<int>(bptNumber),
                          static_cast<int>(runningTargets_));
            std::printf("%s\n", line);
            noteKind5(line);
        }
        break;
    case vrtapi::HUVE_EXECMODE_Error: noteKind4("HUVE_EXECMODE_Error"); break;
    case vrtapi::HUVE_EXECMODE_HighLevelStep: noteKind4("HUVE_EXECMODE_HighLevelStep"); break;
    default:
        if (g_huveLog)
            std::printf("Unknown HUVE callback:%d", static_cast<int>(newMode));
        noteKind4("Unknown HUVE callback");
        break;
    }
    std::fflush(stdout);
}

// Reads one line from standard input, at most count - 1 characters, newline included if it fits.
// End of input, a null buffer or a zero count reports 0.
void TracedockPlugin::appliInput(uint32_t, uint32_t count, uint32_t* actualCount, char* buffer) {
    uint32_t n = 0;
    if (buffer && count > 0 && std::fgets(buffer, static_cast<int>(count), stdin))
        n = static_cast<uint32_t>(std::strlen(buffer));
    if (actualCount)
        *actualCount = n;
}

// The count sets the length, so buffer needs no terminating zero. *actualCount gets what fwrite()
// accepted, which may be less than count.
void TracedockPlugin::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) {
    uint32_t n = 0;
    if (buffer && count > 0) {
        FILE* f = streamId == 2 ? stderr : stdout;
        n = static_cast<uint32_t>(std::fwrite(buffer, 1, count, f));
        std::fflush(f);
    }
    if (actualCount)
        *actualCount = n;
}

} // namespace tracedock
