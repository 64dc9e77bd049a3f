// Transport primitives of the remote component-debug server: the comm log, environment
// settings, the channel lock and local semaphore, length-prefixed frames and their
// reassembly, and the payload header of an attached channel.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vrtapi {

// ---- comm log: "server:HUVEComm: " lines; errors to standard error with errno and its text,
// traces to standard output. The level is set once at start-up and read without a lock.
namespace commlog {
int level();
void setLogLevel(int level);
// From HUVE_COMM_LOG when it holds 0 to 3.
void setLevelFromEnvironment();
void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
} // namespace commlog

// ---- environment settings named prefix + "_" + name
bool readEnvSetting(const std::string& prefix, const std::string& name, std::string& out);
bool readEnvInt(const std::string& prefix, const std::string& name, int32_t& out, int32_t fallback);
bool readEnvString(const std::string& prefix, const std::string& name, std::string& out, const std::string& fallback);
// Leading blanks and a sign, then decimal digits up to the first other character; none give 0.
int32_t parseDecimal(const std::string& text);
// The value in decimal with its sign and a zero byte: at most 12 bytes ("-2147483648").
void formatDecimal(int32_t value, char* buffer);
// base, the wall-clock microseconds as a signed 32-bit number, "_" and the process id.
std::string makeUniqueName(const std::string& base);

// Debug text of a message: a 4-byte message as its host-order word in decimal, a shorter one as
// "NULL", a longer one byte by byte, printable bytes as themselves and others as 0x%02X.
std::string describeBytes(const uint8_t* data, size_t size);

// The byte buffer a message is built, sent and received in: a view of memory it does not own,
// or memory of its own. Its readers do not check the size: callers read only what the
// message's layout guarantees.
class MessageBuffer {
public:
    MessageBuffer() = default;
    static MessageBuffer view(const uint8_t* data, int32_t size);
    static MessageBuffer copy(const uint8_t* data, int32_t size);
    // size bytes of undefined contents, or empty.
    static MessageBuffer sized(int32_t size);
    MessageBuffer(MessageBuffer&& other) noexcept;
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;
    MessageBuffer& operator=(MessageBuffer&&) = delete;
    ~MessageBuffer() { release(); }

    // As a view or a copy of data; with adopt, data (from new[]) is the buffer's from then on.
    void assign(uint8_t* data, int32_t size, bool view, bool adopt);
    // Room for size bytes: new memory with the cursor at its start when that is more than the
    // buffer has, otherwise only the size changes.
    void reserve(int32_t size);

    uint32_t readU32();
    uint64_t readU64();
    void writeU32(uint32_t value);
    void writeU64(uint64_t value);
    // The text at the cursor; the cursor then stands on its terminating zero byte.
    void readString(std::string& out);
    // The text and a zero byte; the cursor stands on the zero byte, which a next write replaces.
    void writeString(const std::string& text);
    std::string describeBytes() const { return vrtapi::describeBytes(data_, size_ > 0 ? size_t(size_) : 0); }

    uint8_t* data() const { return data_; }
    uint8_t* cursor() const { return cursor_; }
    void rewind() { cursor_ = data_; }
    int32_t size() const { return size_; }
    bool owns() const { return owns_; }
    bool adopted() const { return adopted_; }

private:
    void release();

    uint8_t* data_ = nullptr;
    uint8_t* cursor_ = nullptr;
    int32_t size_ = 0;
    bool owns_ = false;
    bool adopted_ = false;
};

// One system semaphore, opened under a name that is removed at once: usable through its handle
// by this process only. Failures are told in the comm log.
class NamedSemaphore {
public:
    NamedSemaphore() = default;
    ~NamedSemaphore() { close(); }
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // Mode 0644; exclusive fails when the name exists. The maximum is not used.
    bool create(const std::string& name, bool exclusive, uint32_t initial, uint32_t maximum);
    // count units, one at a time: 1, or -1 on failure (the units taken stay taken). A time-out
    // of -1 blocks; any other polls every 10 ms for at most that long per unit.
    int32_t acquire(int32_t timeoutMs, int32_t count);
    bool release(int32_t count);
    bool close();

private:
    std::string name_;
    bool exclusive_ = false;
    uint32_t initial_ = 0;
    void* handle_ = nullptr; // sem_t*
};

// The channel set's lock: five units of a named semaphore; a reader holds one, a writer all
// five, so up to five readers share it and a writer holds it alone.
class ChannelLock {
public:
    bool create(const std::string& name, bool exclusive) { return units_.create(name, exclusive, 5, 5); }
    bool acquire(bool writer, int32_t timeoutMs = -1);
    bool release(bool writer) { return units_.release(writer ? 5 : 1); }
    bool close() { return units_.close(); }

private:
    NamedSemaphore units_;
    // Writers take their five units one after another: two at once could each hold some and
    // wait for the other's for ever.
    std::mutex writers_;
};

// Holds a ChannelLock as reader or writer for a scope.
class ChannelLockHold {
public:
    ChannelLockHold(ChannelLock& lock, bool writer) : lock_(lock), writer_(writer) { lock_.acquire(writer_); }
    ~ChannelLockHold() { lock_.release(writer_); }
    ChannelLockHold(const ChannelLockHold&) = delete;
    ChannelLockHold& operator=(const ChannelLockHold&) = delete;

private:
    ChannelLock& lock_;
    const bool writer_;
};

// A process-local counting semaphore, created with count 0.
class LocalSemaphore {
public:
    void post();
    void wait();
    // False when no unit came within the time.
    bool waitFor(int milliseconds);

private:
    std::mutex m_;
    std::condition_variable cv_;
    uint32_t count_ = 0;
};

// ---- frames: a u32 little-endian length, then that many bytes
constexpr uint32_t kMaxMessageSize = 16u << 20;

std::vector<uint8_t> frame(const std::vector<uint8_t>& payload);

// Reassembles the frames of one connection from whatever pieces the socket delivers, in one
// buffer that only grows: messages are handed on as views of it.
class FrameAssembler {
public:
    // Takes the bytes; false once a frame announces more than kMaxMessageSize bytes (the
    // connection is then to be closed and nothing more is taken; the whole messages before
    // that frame are still handed on).
    bool feed(const uint8_t* data, size_t n);
    // The next whole message, valid until the next feed.
    bool next(const uint8_t*& data, size_t& size);
    // A whole message is waiting for next.
    bool hasWhole() const { return start_ != whole_; }
    bool failed() const { return failed_; }
    uint32_t refusedLength() const { return refused_; }
    size_t pending() const { return buffer_.size() - start_; }
    size_t capacity() const { return buffer_.capacity(); }

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0; // the first byte not handed on
    size_t whole_ = 0; // the end of the whole messages
    bool failed_ = false;
    uint32_t refused_ = 0;
};

// ---- the header of a payload on an attached channel
constexpr uint32_t kSequencedMarker = 3;
// Channels above 7.0 carry the sequence prefix.
inline bool sequenced(uint32_t channelVersion) { return channelVersion > 0x70000; }

struct PayloadHeader {
    bool hasSequence = false;
    uint32_t sequence = 0;
    uint32_t kind = 0;
    uint32_t type = 0;
    size_t bodyOffset = 0;
};

// False when the payload is too short for its header.
bool readHeader(const uint8_t* data, size_t size, uint32_t channelVersion, PayloadHeader& h);
// The kind word alone, behind the sequence prefix where the channel carries one; false when
// the payload ends before it.
bool readKind(const uint8_t* data, size_t size, uint32_t channelVersion, uint32_t& kind);
void writeHeader(std::vector<uint8_t>& out, uint32_t kind, uint32_t type);
// Puts 3 and the sequence number in front of a payload.
void prefixSequence(std::vector<uint8_t>& payload, uint32_t sequence);

} // namespace vrtapi
