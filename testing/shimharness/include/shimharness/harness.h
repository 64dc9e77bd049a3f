// Plays the target-side graphics shim and the simulation thread against the reconciler library:
// loads it as hostwire does, opens channels over a fake target memory and moves messages
// through them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostwire/side_channel.h"

namespace shimharness {

using Bytes = std::vector<uint8_t>;

// Sparse target memory behind the model interface; unwritten bytes read as 0. Addresses of a
// 32-bit target stop at 4 GiB.
class FakeMemory : public scModelInterface {
public:
    explicit FakeMemory(int pointerBytes = 8) : pointerBytes_(pointerBytes) {}
    int readVAddr(uint64_t address, uint8_t* buffer, uint32_t length) override;
    int writeVAddr(uint64_t address, const uint8_t* buffer, uint32_t length) override;
    uint32_t findRegister(const char*) override { return 0xFFFFFFFFu; }
    uint64_t readRegister(uint32_t) override { return 0; }

    void put(uint64_t address, const Bytes& bytes);
    Bytes get(uint64_t address, uint32_t length) const;
    // Writes from here on stop after this many bytes (a short write); -1 for none.
    void limitWrites(int bytes) { writeLimit_ = bytes; }
    int pointerBytes() const { return pointerBytes_; }
    uint64_t writes() const { return writes_; }
    // Every write through the model interface: address and length.
    const std::vector<std::pair<uint64_t, uint32_t>>& writeLog() const { return writeLog_; }
    void clearWriteLog() { writeLog_.clear(); }

private:
    bool inRange(uint64_t address, uint32_t length) const;
    std::map<uint64_t, uint8_t> bytes_;
    int pointerBytes_;
    int writeLimit_ = -1;
    uint64_t writes_ = 0;
    std::vector<std::pair<uint64_t, uint32_t>> writeLog_;
};

// The library, loaded with immediate binding under the loader lock, as hostwire loads it.
class Library {
public:
    explicit Library(const std::string& path);
    ~Library();
    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    void* symbol(const char* name) const;
    template <typename F>
    F function(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }
    scPluginInterface* enter() const;

private:
    void* handle_ = nullptr;
    std::string error_;
};

// A message: header, then the payload.
Bytes message(uint32_t type, int pid, uint64_t tid, const Bytes& payload = {});
void append32(Bytes& b, uint32_t v);
void append64(Bytes& b, uint64_t v);
// The inbound type of a call or service name from the call tables ("eglGetError",
// "batch_commands"); 0 when unknown.
uint32_t typeOf(const std::string& name);
// The shim's settings request.
Bytes settingsRequest(int pid, uint64_t tid, uint32_t width, uint32_t height, uint32_t pointerBits,
                      const std::string& revision, uint64_t settingsAddress, uint64_t whiteListAddress);
// The shim's answer to a request of the reconciler.
Bytes confirmation(int pid, uint64_t tid, uint32_t error, const Bytes& result);
Bytes batch(int pid, uint64_t tid, const std::vector<Bytes>& members);
struct Header {
    uint32_t size, type;
    int32_t pid;
    uint64_t tid;
    // The message's length: its size field, but for the window-system buffer's begin-use (460)
    // and map (467), whose size fields differ from their lengths, the length their ids give.
    uint32_t bytes;
};
Header parse(const Bytes& b, size_t offset = 0);

// One side channel as the simulation thread drives it. Messages travel through target memory
// at fixed addresses of the channel's own.
class Channel {
public:
    Channel(scChannelInterface* channel, FakeMemory& memory, uint64_t base);
    // One write of the whole message; the result of the channel's write.
    int send(const Bytes& bytes);
    // Writes in pieces of the given sizes.
    std::vector<int> sendInPieces(const Bytes& bytes, const std::vector<uint32_t>& pieces);
    // One read of up to `length` bytes; `result` gets the read's result.
    Bytes receive(uint32_t length, int* result = nullptr);
    // Reads whole messages until a leave (type 439) for the thread arrives, answering nothing;
    // the messages before it are returned. Stops after `maxReads`.
    std::vector<Bytes> untilLeave(uint64_t tid, int maxReads = 64);
    scChannelInterface* raw() const { return channel_; }
    // Once: a test may close its channel itself before its fixture does.
    void close() {
        if (!closed_) channel_->close();
        closed_ = true;
    }

private:
    scChannelInterface* channel_;
    FakeMemory& memory_;
    uint64_t base_;
    bool closed_ = false;
};

// Plays the shim for one target thread: sends a call and answers the requests it makes until
// the call ends, from a fake target memory and the sizes of the frame buffer and windows.
class Shim {
public:
    struct Answers {
        uint32_t fbWidth = 0, fbHeight = 0;
        std::map<uint64_t, std::pair<uint32_t, uint32_t>> windows; // native window: width, height
        uint32_t osVersion = 1;
        std::string processName = "target";
    };
    Shim(Channel& channel, FakeMemory& memory, int pid, uint64_t tid) : channel_(channel), memory_(memory), pid_(pid), tid_(tid) {}
    Answers answers;
    // Plays the target's own library: a call forwarded to it (request type, whole message) that
    // this answers true for gets `result` and `error` in its confirmation.
    std::function<bool(uint32_t type, const Bytes& message, Bytes* result, uint32_t* error)> library;
    // The call's return value (0 when none came) and every request it made, by id.
    struct Result {
        bool left = false;
        Bytes value;
        std::vector<uint32_t> requests;
        std::vector<uint64_t> freed; // the blocks the call gave back (443), in order
        uint64_t u64() const;
        uint32_t u32() const;
    };
    Result call(uint32_t type, const Bytes& payload);
    // A fresh block of the fake memory, zeroed.
    uint64_t allocate(uint32_t bytes);
    int pid() const { return pid_; }
    uint64_t tid() const { return tid_; }

private:
    Bytes answer(const Header& h, const Bytes& m);
    Channel& channel_;
    FakeMemory& memory_;
    int pid_;
    uint64_t tid_;
    uint64_t next_ = 0x70000000;
    uint64_t nameAddress_ = 0;
    std::string nameWritten_; // the name at nameAddress_
};

} // namespace shimharness
