/*
 * Carries framed messages between a test and the reconciler library through a sparse fake memory.
 * Each message is laid out as bytes and put into that memory, and the library is given an address
 * and a length; replies come back the same way and are cut apart by their 20-byte headers. On top
 * of this the shim sends one call, answers the requests the library raises meanwhile and stops at
 * the leave message. The test's own access to the memory goes past the write limit and the write
 * log, which apply to writes through the model interface.
 */
#include "shimharness/harness.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reconciler_calls.h"
#include "vqm/os.h"

namespace shimharness {

bool FakeMemory::inRange(uint64_t address, uint32_t length) const {
    // The length is compared with the room left below 4 GiB, so no sum can wrap: at 0xFFFFFFF0 a
    // length of 16 passes and 17 fails. The address test comes first, or the subtraction itself
    // could wrap.
    if (pointerBytes_ == 4)
        return address <= 0xFFFFFFFFull && length <= 0x100000000ull - address;
    // A wrapped 64-bit sum comes out below the address. Subtracting one lets a range end on the
    // very last byte, and length 0 is let through first because it would otherwise fail at every
    // address but 0.
    return length == 0 || address + length - 1 >= address;
}

int FakeMemory::readVAddr(uint64_t address, uint8_t* buffer, uint32_t length) {
    if (!inRange(address, length)) {
        // A failed read still overwrites the whole buffer, so a caller that ignores the -1 sees a
        // pattern and not zeros that look like unwritten memory.
        memset(buffer, 0xBB, length);
        return -1;
    }
    for (uint32_t i = 0; i < length; ++i) {
        auto it = bytes_.find(address + i);
        buffer[i] = it == bytes_.end() ? 0 : it->second;
    }
    return 0;
}

int FakeMemory::writeVAddr(uint64_t address, const uint8_t* buffer, uint32_t length) {
    // A refused write reports 0 bytes and is neither counted nor logged.
    if (!inRange(address, length))
        return 0;
    // The limit holds for each write, not for their sum: with a limit of 4, two writes of 10 bytes
    // store 4 bytes each.
    uint32_t n = writeLimit_ >= 0 && uint32_t(writeLimit_) < length ? uint32_t(writeLimit_) : length;
    for (uint32_t i = 0; i < n; ++i)
        bytes_[address + i] = buffer[i];
    ++writes_;
    // The logged length is what was stored, not what was asked for.
    writeLog_.emplace_back(address, n);
    return int(n);
}

void FakeMemory::put(uint64_t address, const Bytes& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes_[address + i] = bytes[i];
}

Bytes FakeMemory::get(uint64_t address, uint32_t length) const {
    Bytes out(length);
    for (uint32_t i = 0; i < length; ++i) {
        auto it = bytes_.find(address + i);
        out[i] = it == bytes_.end() ? 0 : it->second;
    }
    return out;
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define SHIMHARNESS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature, GCC through the macro above. The inner test has its own
// line because a preprocessor without __has_feature could not parse the call.
#define SHIMHARNESS_ADDRESS_SANITIZER 1
#endif
#endif

// The host's EGL unloads its software rasteriser when a display ends; what the rasteriser keeps
// for the process would then be reported without a name, past the leak suppressions. Sanitized
// runs keep it loaded.
void pinSoftwareRasteriser() {
#ifdef SHIMHARNESS_ADDRESS_SANITIZER
    static const bool pinned = [] {
        const char* dir = std::getenv("LIBGL_DRIVERS_PATH");
        const std::string path = std::string(dir && *dir ? dir : "/usr/lib/x86_64-linux-gnu/dri") + "/swrast_dri.so";
        // RTLD_NODELETE keeps the object mapped even after a later dlclose(). A failed load is
        // tolerated.
        return dlopen(path.c_str(), RTLD_LAZY | RTLD_NODELETE) != nullptr;
    }();
    (void)pinned;
#endif
}

} // namespace

Library::Library(const std::string& path) {
    pinSoftwareRasteriser();
    // A failed load does not throw: the handle stays null, and symbol() and enter() then return
    // null.
    handle_ = openSharedLibraryLocked(path);
    if (!handle_)
        error_ = getDlErrorText();
}

Library::~Library() {
    // Kept loaded: worker threads of the library may still be ending.
}

void* Library::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

scPluginInterface* Library::enter() const {
    auto entry = function<scPluginEntryPointFn>("scPluginEntryPoint");
    return entry ? entry() : nullptr;
}

void append32(Bytes& b, uint32_t v) {
    // Least significant byte first, whatever the host's order: 440 (0x1B8) becomes B8 01 00 00.
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void append64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

Bytes message(uint32_t type, int pid, uint64_t tid, const Bytes& payload) {
    Bytes b;
    // The size field counts the header too (4 + 4 + 4 + 8 bytes), so a payload of 4 gives 24.
    append32(b, uint32_t(20 + payload.size()));
    append32(b, type);
    append32(b, uint32_t(pid));
    append64(b, tid);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

uint32_t typeOf(const std::string& name) {
    // Types start at 1, which leaves 0 free to mean unknown. The bound is inclusive.
    for (int t = 1; t <= recon::calls::kLastType; ++t) {
        if (name == recon::calls::kInboundName[t])
            return uint32_t(t);
    }
    return 0;
}

Bytes settingsRequest(int pid, uint64_t tid, uint32_t width, uint32_t height, uint32_t pointerBits,
                      const std::string& revision, uint64_t settingsAddress, uint64_t whiteListAddress) {
    Bytes p;
    append32(p, width);
    append32(p, height);
    append32(p, pointerBits);
    p.insert(p.end(), revision.begin(), revision.end());
    // The zero byte is the only mark of where the revision ends; the addresses follow unaligned.
    // With revision "ab" the first one starts at payload offset 15.
    p.push_back(0);
    append64(p, settingsAddress);
    append64(p, whiteListAddress);
    return message(typeOf("get_settings"), pid, tid, p);
}

Bytes confirmation(int pid, uint64_t tid, uint32_t error, const Bytes& result) {
    Bytes p;
    append32(p, error);
    // The length travels in one byte, so a result may hold at most 255 bytes.
    p.push_back(uint8_t(result.size()));
    p.insert(p.end(), result.begin(), result.end());
    return message(typeOf("command_executed"), pid, tid, p);
}

Bytes batch(int pid, uint64_t tid, const std::vector<Bytes>& members) {
    Bytes p;
    append32(p, uint32_t(members.size()));
    for (const Bytes& m : members)
        p.insert(p.end(), m.begin(), m.end());
    return message(typeOf("batch_commands"), pid, tid, p);
}

Header parse(const Bytes& b, size_t offset) {
    Header h{};
    // Too few bytes leave the header all zero. The fields are copied with memcpy because the
    // thread id, at offset 12, need not be aligned.
    if (b.size() >= offset + 20) {
        memcpy(&h.size, &b[offset], 4);
        memcpy(&h.type, &b[offset + 4], 4);
        memcpy(&h.pid, &b[offset + 8], 4);
        memcpy(&h.tid, &b[offset + 12], 8);
        // The receive loops read this length less 20 after the header, so a 467 is followed by 72
        // bytes. A wrong value would start the next read in the middle of a message.
        h.bytes = h.type == 460 ? 32 : h.type == 467 ? 92 : h.size;
    }
    return h;
}

Channel::Channel(scChannelInterface* channel, FakeMemory& memory, uint64_t base)
    : channel_(channel), memory_(memory), base_(base) {}

int Channel::send(const Bytes& bytes) {
    memory_.put(base_, bytes);
    return channel_->write(base_, uint32_t(bytes.size()), &memory_);
}

std::vector<int> Channel::sendInPieces(const Bytes& bytes, const std::vector<uint32_t>& pieces) {
    std::vector<int> results;
    size_t at = 0;
    for (uint32_t n : pieces) {
        // The sizes must not add up to more than the message. The position moves on by the full
        // piece, whatever the write returned.
        Bytes part(bytes.begin() + long(at), bytes.begin() + long(at + n));
        memory_.put(base_ + at, part);
        results.push_back(channel_->write(base_ + at, n, &memory_));
        at += n;
    }
    return results;
}

Bytes Channel::receive(uint32_t length, int* result) {
    // Replies land 16 MiB above the sent messages, so the two do not overlap as long as a message
    // is shorter than that.
    uint64_t at = base_ + 0x01000000;
    memory_.put(at, Bytes(length, 0));
    int n = channel_->read(at, length, &memory_);
    if (result)
        *result = n;
    return n > 0 ? memory_.get(at, uint32_t(n)) : Bytes();
}

std::vector<Bytes> Channel::untilLeave(uint64_t tid, int maxReads) {
    std::vector<Bytes> before;
    for (int i = 0; i < maxReads; ++i) {
        int rc = 0;
        Bytes head = receive(20, &rc);
        if (rc != 20)
            break;
        Header h = parse(head);
        Bytes body;
        if (h.bytes > 20)
            body = receive(h.bytes - 20);
        head.insert(head.end(), body.begin(), body.end());
        // A leave for another thread is kept as an ordinary message.
        if (h.type == 439 && h.tid == tid)
            return before;
        before.push_back(head);
    }
    // One byte cannot be taken for a message, which has at least 20.
    before.push_back(Bytes{0xFF}); // marks "no leave arrived"
    return before;
}

uint64_t Shim::Result::u64() const {
    uint64_t v = 0;
    memcpy(&v, value.data(), std::min<size_t>(value.size(), 8));
    return v;
}

uint32_t Shim::Result::u32() const { return uint32_t(u64()); }

uint64_t Shim::allocate(uint32_t bytes) {
    uint64_t at = next_;
    // Blocks start on multiples of 16: 20 bytes move the next one on by 32. Nothing is reused,
    // even after a release.
    next_ += (uint64_t(bytes) + 15) & ~uint64_t(15);
    memory_.put(at, Bytes(bytes, 0));
    return at;
}

namespace {
uint64_t field64(const Bytes& m, size_t at) {
    uint64_t v = 0;
    if (m.size() >= at + 8)
        memcpy(&v, &m[at], 8);
    return v;
}
uint32_t field32(const Bytes& m, size_t at) {
    uint32_t v = 0;
    if (m.size() >= at + 4)
        memcpy(&v, &m[at], 4);
    return v;
}
} // namespace

Bytes Shim::answer(const Header& h, const Bytes& m) {
    Bytes r;
    uint32_t error = 0;
    // The test's hook is asked first, so it can take over any request handled below, and only it
    // can report an error.
    if (library && library(h.type, m, &r, &error))
        return confirmation(pid_, tid_, error, r);
    switch (h.type) {
    case 442: append64(r, allocate(field32(m, 20))); break;
    case 444: { // the attribute list's bytes, EGL_NONE included; no list has none
        uint64_t at = field64(m, 20);
        uint32_t n = 0;
        if (!at) {
            append32(r, 0);
            break;
        }
        // The list is walked in pairs of 8 bytes and only the first word of each is compared, so a
        // value of 0x3038 does not end it. One pair and the end mark give 8 + 4 = 12.
        for (; n < 4096 * 4; n += 8) {
            Bytes w = memory_.get(at + n, 4);
            uint32_t word = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
            if (word == 0x3038)
                break;
        }
        append32(r, n + 4);
        break;
    }
    case 445: append32(r, answers.fbHeight); break;
    case 446: append32(r, answers.fbWidth); break;
    case 447: {
        uint64_t at = field64(m, 20);
        uint32_t n = 0;
        while (n < (1u << 20) && memory_.get(at + n, 1)[0] != 0)
            ++n;
        append32(r, n);
        break;
    }
    case 448: append32(r, uint32_t(memory_.pointerBytes())); break;
    case 464: append32(r, answers.osVersion); break;
    case 465:
    case 466: {
        auto it = answers.windows.find(field64(m, 20));
        uint32_t v = it == answers.windows.end() ? 0 : (h.type == 466 ? it->second.first : it->second.second);
        append32(r, v);
        break;
    }
    case 471: {
        // A name the process has changed since is written anew.
        if (!nameAddress_ || nameWritten_ != answers.processName) {
            nameWritten_ = answers.processName;
            nameAddress_ = allocate(uint32_t(answers.processName.size() + 1));
            // No terminator is written: the block is one byte longer than the name and already
            // zeroed.
            memory_.put(nameAddress_, Bytes(answers.processName.begin(), answers.processName.end()));
        }
        append64(r, nameAddress_);
        break;
    }
    // Any other request still gets a confirmation, with an empty result.
    default: break;
    }
    return confirmation(pid_, tid_, 0, r);
}

Shim::Result Shim::call(uint32_t type, const Bytes& payload) {
    Result out;
    channel_.send(message(type, pid_, tid_, payload));
    // Bounded against a call that never ends; an attribute list read word by word up to its
    // bound takes more than 4096 requests.
    for (int i = 0; i < 16384; ++i) {
        int rc = 0;
        Bytes head = channel_.receive(20, &rc);
        if (rc != 20)
            break;
        Header h = parse(head);
        Bytes body = h.bytes > 20 ? channel_.receive(h.bytes - 20) : Bytes();
        head.insert(head.end(), body.begin(), body.end());
        if (h.type == 439) {
            out.left = true;
            return out;
        }
        if (h.type == 438) {
            // The value starts at offset 21, one byte after the header; a shorter message leaves
            // it empty.
            if (head.size() > 21)
                out.value.assign(head.begin() + 21, head.end());
            continue;
        }
        out.requests.push_back(h.type);
        if (h.type == 443) {
            out.freed.push_back(field64(head, 20));
            continue; // a release waits for nothing
        }
        channel_.send(answer(h, head));
    }
    return out;
}

} // namespace shimharness
