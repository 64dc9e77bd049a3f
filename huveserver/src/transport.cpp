/*
 * Provides the groundwork for exchanging messages: log lines, settings from the environment,
 * semaphores, message framing and a byte buffer with a cursor. An outgoing payload gets its header
 * from writeHeader, where needed a prefix from prefixSequence, and last its length from frame.
 * Incoming bytes go to FrameAssembler::feed in pieces of whatever size arrived; next then hands
 * out one complete payload at a time, and readHeader or readKind finds the kind behind the
 * optional prefix. Lengths, headers and buffer numbers are put together byte by byte, lowest
 * first, so the machine's own byte order plays no part.
 */
#include "huveserver/transport.h"

#include "vqm/environment.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace vrtapi {

namespace commlog {
namespace {
std::atomic<int> gLevel{0};
// A function-local static is built on first use, so logging also works from static initialisers of
// other source files.
std::mutex& reportLock() {
    static std::mutex m;
    return m;
}
constexpr const char* kPrefix = "server:HUVEComm: ";
} // namespace

int level() { return gLevel.load(std::memory_order_relaxed); }
void setLogLevel(int l) { gLevel.store(l, std::memory_order_relaxed); }

// A value without leading digits parses as 0 and so sets level 0, while a number outside 0 to 3
// leaves the level as it was.
void setLevelFromEnvironment() {
    std::string v;
    if (!VQMEnvironmentVariables::get_env_optional("HUVE_COMM_LOG", v)) return;
    const int32_t l = parseDecimal(v);
    if (l >= 0 && l <= 3) setLogLevel(l);
}

// Prints at every level; callers that want to be quiet test level() first. Text beyond 499
// characters is cut off.
void error(const char* fmt, ...) {
    // Taken before anything else, because formatting, locking and printing may change errno
    // themselves.
    const int saved = errno;
    char msg[500];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(reportLock());
    std::fprintf(stderr, "%s%s, errno = %d\n%s\n", kPrefix, msg, saved, std::strerror(saved));
    std::fflush(stderr);
}

void trace(const char* fmt, ...) {
    char msg[500];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(reportLock());
    std::fprintf(stdout, "%s%s\n", kPrefix, msg);
    std::fflush(stdout);
}
} // namespace commlog

bool readEnvSetting(const std::string& prefix, const std::string& name, std::string& out) {
    return VQMEnvironmentVariables::get_env_optional(prefix + "_" + name, out);
}

// Reads blanks, one optional sign and then digits up to the first other character. "12ab" gives 12
// and "abc" gives 0, so the result alone does not tell a zero from text that is no number.
int32_t parseDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > 0x80000000ll) v = 0x80000000ll; // saturate instead of overflowing
    }
    if (negative) v = -v;
    // The loop stops at 2147483648, which is the right magnitude for the lowest negative value but
    // one too many for a positive one; "2147483648" therefore ends as 2147483647.
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

// The result tells whether the variable was set, not whether it held a number: "abc" returns true
// with out = 0, not the fallback.
bool readEnvInt(const std::string& prefix, const std::string& name, int32_t& out, int32_t fallback) {
    out = fallback;
    std::string v;
    if (!readEnvSetting(prefix, name, v)) return false;
    out = parseDecimal(v);
    return true;
}

bool readEnvString(const std::string& prefix, const std::string& name, std::string& out,
                   const std::string& fallback) {
    out = fallback;
    return readEnvSetting(prefix, name, out);
}

// The buffer needs 12 bytes for the longest case: "-2147483648" has 11 characters, plus the
// terminating zero.
void formatDecimal(int32_t value, char* buffer) {
    // Through 64 bits, so that the most negative value has a magnitude too.
    int64_t v = value;
    char digits[12];
    int n = 0;
    const bool negative = v < 0;
    if (negative) v = -v;
    // Digits come out lowest first and are copied back in reverse. Testing at the end gives 0 its
    // one digit.
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) *buffer++ = '-';
    while (n > 0) *buffer++ = digits[--n];
    *buffer = 0;
}

// Joins the time in microseconds and the process id, so processes that start from the same base at
// the same instant still differ. Only the low 32 bits of the time are kept and printed as signed:
// low bits of 4294967295 give "-1", hence base + "-1_" + pid.
std::string makeUniqueName(const std::string& base) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const uint64_t us = uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec);
    char stamp[12], pid[12];
    formatDecimal(static_cast<int32_t>(static_cast<uint32_t>(us)), stamp);
    formatDecimal(static_cast<int32_t>(getpid()), pid);
    return base + stamp + "_" + pid;
}

bool NamedSemaphore::create(const std::string& name, bool exclusive, uint32_t initial, uint32_t) {
    // Drops a semaphore held from an earlier create, whose handle would otherwise be overwritten
    // and lost.
    close();
    name_ = name;
    exclusive_ = exclusive;
    initial_ = initial;
    sem_t* s = ::sem_open(name.c_str(), O_CREAT | (exclusive ? O_EXCL : 0), 0644, initial);
    if (s == SEM_FAILED) {
        if (commlog::level() >= 1) commlog::error("Failed to open semaphore: %s", name.c_str());
        return false;
    }
    handle_ = s;
    // Unlinking removes just the name. The semaphore itself lives on until its last user closes
    // it, and a later create with this name makes a new one.
    if (::sem_unlink(name.c_str()) != 0) commlog::error("Failed to unlink semaphore");
    return true;
}

// Takes count units one after the other. A timeout of -1 waits without limit; any other value
// applies to each unit anew, not to the whole call.
int32_t NamedSemaphore::acquire(int32_t timeoutMs, int32_t count) {
    sem_t* s = static_cast<sem_t*>(handle_);
    for (int32_t i = 0; i < count; ++i) {
        if (timeoutMs == -1) {
            int rc;
            // A signal handler can interrupt sem_wait without a unit having been taken, so EINTR
            // means try again. A missing handle is turned into EINVAL, which ends the loop as a
            // failure.
            while ((rc = s ? ::sem_wait(s) : (errno = EINVAL, -1)) != 0 && errno == EINTR) {
            }
            if (rc != 0) {
                if (commlog::level() >= 1)
                    commlog::error("Could not acquire semaphore: %s", name_.empty() ? "NULL" : name_.c_str());
                return -1;
            }
            continue;
        }
        // Polls every 10 ms and counts the intended sleep, not the clock. With a timeout of 25 it
        // tries at 0, 10, 20 and 30 ms and then gives up; with 0 it tries just once.
        for (int64_t sleptUs = 0;; sleptUs += 10000) {
            if (s && ::sem_trywait(s) == 0) break;
            if (sleptUs >= int64_t(timeoutMs) * 1000) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return 1;
}

bool NamedSemaphore::release(int32_t count) {
    sem_t* s = static_cast<sem_t*>(handle_);
    for (int32_t i = 0; i < count; ++i)
        if (!s || ::sem_post(s) != 0) {
            if (commlog::level() >= 1)
                commlog::error("Could not release semaphore: %s", name_.empty() ? "NULL" : name_.c_str());
            return false;
        }
    return true;
}

// Clearing the handle even when sem_close fails makes a second close do nothing.
bool NamedSemaphore::close() {
    if (handle_) {
        if (::sem_close(static_cast<sem_t*>(handle_)) != 0) commlog::error("Failed to close semaphore");
        handle_ = nullptr;
    }
    return true;
}

bool ChannelLock::acquire(bool writer, int32_t timeoutMs) {
    if (!writer) return units_.acquire(timeoutMs, 1) != -1;
    // Lets one writer at a time collect its five units. Two writers collecting together could each
    // hold some of them and wait for the rest for ever. A reader needs one unit and skips this
    // lock.
    std::lock_guard<std::mutex> one(writers_);
    return units_.acquire(timeoutMs, 5) != -1;
}

void LocalSemaphore::post() {
    {
        std::lock_guard<std::mutex> g(m_);
        ++count_;
    }
    // Notified after the lock is released, so that the woken thread does not run straight into a
    // mutex still held here.
    cv_.notify_one();
}

void LocalSemaphore::wait() {
    std::unique_lock<std::mutex> g(m_);
    // The count is tested before sleeping, so a post made earlier is not lost, and a spurious
    // wake-up goes back to waiting.
    cv_.wait(g, [this] { return count_ > 0; });
    --count_;
}

bool LocalSemaphore::waitFor(int milliseconds) {
    std::unique_lock<std::mutex> g(m_);
    if (!cv_.wait_for(g, std::chrono::milliseconds(milliseconds), [this] { return count_ > 0; })) return false;
    --count_;
    return true;
}

// ---- frames

namespace {
// The top byte is widened to unsigned first; shifted as an int, a value from 0x80 up would reach
// the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
} // namespace

std::vector<uint8_t> frame(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    out.reserve(payload.size() + 4);
    put32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The buffer holds three stretches: up to start_ what next has handed on, up to whole_ complete
// frames still to fetch, and behind that an unfinished frame. Feeding moves or reallocates the
// bytes, so pointers from next are good only until the next feed.
bool FrameAssembler::feed(const uint8_t* data, size_t n) {
    if (failed_) return false;
    // What was handed on goes; the rest moves to the front of the buffer, which keeps its room.
    if (start_) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        whole_ -= start_;
        start_ = 0;
    }
    if (n) buffer_.insert(buffer_.end(), data, data + n);
    while (buffer_.size() - whole_ >= 4) {
        const uint32_t len = le32(buffer_.data() + whole_);
        // Checked as soon as the length is known, before its body is collected. The stream cannot
        // be resynchronised after that, so failed_ stays set, but complete frames received earlier
        // can still be fetched.
        if (len > kMaxMessageSize) {
            failed_ = true;
            refused_ = len;
            buffer_.resize(whole_);
            return false;
        }
        // The body is not all here yet. With 10 bytes holding a frame of length 2 and then a
        // length of 3, whole_ stops at 6 and the last 4 bytes wait for more.
        if (buffer_.size() - whole_ - 4 < len) break;
        whole_ += 4 + size_t(len);
    }
    return true;
}

// Points into the buffer without copying. An empty payload still returns true, with size 0, so the
// result and not the size must end a caller's loop.
bool FrameAssembler::next(const uint8_t*& data, size_t& size) {
    if (start_ == whole_) return false;
    size = le32(buffer_.data() + start_);
    data = buffer_.data() + start_ + 4;
    start_ += 4 + size;
    return true;
}

// The body starts at 8 without the prefix and at 16 with it. A false result can leave h partly
// filled, for instance with a sequence but no kind.
bool readHeader(const uint8_t* data, size_t size, uint32_t channelVersion, PayloadHeader& h) {
    h = PayloadHeader{};
    if (size < 4) return false;
    size_t at = 0;
    if (sequenced(channelVersion) && le32(data) == kSequencedMarker) {
        if (size < 8) return false;
        h.hasSequence = true;
        h.sequence = le32(data + 4);
        at = 8;
    }
    if (size < at + 8) return false;
    h.kind = le32(data + at);
    h.type = le32(data + at + 4);
    h.bodyOffset = at + 8;
    return true;
}

// Asks for less than readHeader: the kind word is enough, without a type behind it. That allows
// routing a payload of 4 bytes, or 12 with the prefix.
bool readKind(const uint8_t* data, size_t size, uint32_t channelVersion, uint32_t& kind) {
    size_t at = 0;
    if (size >= 4 && sequenced(channelVersion) && le32(data) == kSequencedMarker) at = 8;
    if (size < at + 4) return false;
    kind = le32(data + at);
    return true;
}

void writeHeader(std::vector<uint8_t>& out, uint32_t kind, uint32_t type) {
    put32(out, kind);
    put32(out, type);
}

void prefixSequence(std::vector<uint8_t>& payload, uint32_t sequence) {
    std::vector<uint8_t> head;
    put32(head, kSequencedMarker);
    put32(head, sequence);
    payload.insert(payload.begin(), head.begin(), head.end());
}

// For log output only: the text is not reversible, since a real "0x0A" and a byte of value 10 look
// the same.
std::string describeBytes(const uint8_t* data, size_t size) {
    if (size < 4) return "NULL";
    if (size == 4) {
        uint32_t w;
        std::memcpy(&w, data, 4);
        return std::to_string(w);
    }
    std::string out;
    out.reserve(size);
    char hex[8];
    for (size_t i = 0; i < size; ++i) {
        // isprint is defined only for unsigned char values and EOF, so a plain char, which may be
        // negative, must not be passed.
        const unsigned char c = data[i];
        if (std::isprint(c)) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "0x%02X", unsigned(c));
            out += hex;
        }
    }
    return out;
}

// ---- message buffer

MessageBuffer MessageBuffer::view(const uint8_t* data, int32_t size) {
    // Borrows the caller's memory, which must outlive the buffer; neither flag is set, so release
    // leaves it alone.
    MessageBuffer b;
    b.data_ = b.cursor_ = const_cast<uint8_t*>(data);
    b.size_ = size;
    return b;
}

MessageBuffer MessageBuffer::copy(const uint8_t* data, int32_t size) {
    MessageBuffer b;
    b.assign(const_cast<uint8_t*>(data), size, false, false);
    return b;
}

MessageBuffer MessageBuffer::sized(int32_t size) {
    MessageBuffer b;
    if (size > 0) {
        b.data_ = b.cursor_ = new uint8_t[size_t(size)];
        b.size_ = size;
        b.owns_ = true;
    }
    return b;
}

MessageBuffer::MessageBuffer(MessageBuffer&& other) noexcept
    : data_(other.data_), cursor_(other.cursor_), size_(other.size_), owns_(other.owns_), adopted_(other.adopted_) {
    // The source must forget the memory, or both buffers would delete it.
    other.data_ = other.cursor_ = nullptr;
    other.size_ = 0;
    other.owns_ = other.adopted_ = false;
}

// Leaves size_ as it is; assign and reserve set it themselves afterwards.
void MessageBuffer::release() {
    // Adopted memory is the buffer's as much as its own.
    if (owns_ || adopted_) delete[] data_;
    data_ = cursor_ = nullptr;
    owns_ = adopted_ = false;
}

// The old memory goes first, so data must not point into it. Adopted memory is freed with delete[]
// and so has to come from new[]. With view it is used in place, otherwise it is copied and the
// original deleted.
void MessageBuffer::assign(uint8_t* data, int32_t size, bool view, bool adopt) {
    release();
    size_ = size;
    adopted_ = adopt;
    if (view) {
        data_ = cursor_ = data;
        return;
    }
    if (size <= 0 || !data) return;
    data_ = cursor_ = new uint8_t[size_t(size)];
    std::memcpy(data_, data, size_t(size));
    owns_ = true;
    // The adopted original is not kept: the copy stands for it.
    if (adopt) delete[] data;
    adopted_ = false;
}

// Growing throws the old contents away and puts the cursor at the start. A size that fits keeps
// both memory and cursor.
void MessageBuffer::reserve(int32_t size) {
    if (size > size_) {
        release();
        data_ = cursor_ = new uint8_t[size_t(size)];
        owns_ = true;
    }
    size_ = size;
}

// The cursor is not compared with size_, so the caller has to know that four bytes are left. The
// same holds for the other reads and writes.
uint32_t MessageBuffer::readU32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(cursor_[i]) << (8 * i);
    cursor_ += 4;
    return v;
}

uint64_t MessageBuffer::readU64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(cursor_[i]) << (8 * i);
    cursor_ += 8;
    return v;
}

void MessageBuffer::writeU32(uint32_t value) {
    for (int i = 0; i < 4; ++i) cursor_[i] = uint8_t(value >> (8 * i));
    cursor_ += 4;
}

void MessageBuffer::writeU64(uint64_t value) {
    for (int i = 0; i < 8; ++i) cursor_[i] = uint8_t(value >> (8 * i));
    cursor_ += 8;
}

void MessageBuffer::readString(std::string& out) {
    const char* text = reinterpret_cast<const char*>(cursor_);
    out.assign(text);
    cursor_ += out.size();
}

// Copies the terminating zero but stops the cursor on it: "abc" writes 4 bytes and advances by 3,
// so whatever is written next replaces the zero. readString stops at the same place.
void MessageBuffer::writeString(const std::string& text) {
    std::memcpy(cursor_, text.c_str(), text.size() + 1);
    cursor_ += text.size();
}

} // namespace vrtapi
