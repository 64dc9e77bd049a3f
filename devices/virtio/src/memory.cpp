/*
 * Moves data between the device and memory, and presents a chain of memory areas as one byte
 * stream. A MemoryStream gets its areas through addArea() before first use; each read or write
 * then takes a span from the current area, copies it and releases it. DeviceMemory backs a span
 * with a small inline buffer or a larger one from the BouncePool, loading it on acquire for
 * readable areas and storing it on release for writable ones. Device keeps a few finished areas
 * for reuse, and pageBoundedTransfer() splits a transfer at 4096-byte pages.
 */
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

#include "pv/random_context_generator.h"
#include "virtio/legacy.h"

namespace mfw_virtio {

// Returns the bytes moved by complete chunks, so a result below length means a chunk failed and
// the rest was not tried. Without a generator the first chunk fails and the result is 0, though
// the observers still run.
uint64_t pageBoundedTransfer(pv::RandomContextTransactionGenerator* generator, const pv::TransactionAttributes& a,
                             bool write, uint64_t address, uint8_t* data, uint64_t length, const DmaObserver* before,
                             const DmaObserver* after) {
    uint64_t done = 0;
    pv::CoherentOperationRecord op;
    op.aceOperation = ACE::Default;
    while (done < length) {
        uint64_t chunk = length - done < 4096 ? length - done : 4096;
        // A chunk ends at the page boundary at the latest. For address 0x1FF0 and length 48, 16
        // bytes remain in the page, so the chunks are 16 bytes at 0x1FF0 and 32 at 0x2000.
        const uint64_t inPage = 4096 - (address & 4095);
        if (chunk > inPage) chunk = inPage;
        uint8_t* p = data + done;
        // The outcome is not known yet, so this observer is always told true; the one after the
        // access gets the real result. For a read, the buffer does not hold the new data at this
        // point.
        if (before) (*before)(address, p, uint32_t(chunk), true);
        bool ok = false;
        if (generator) {
            pv::AccessContext c;
            c.sizeCode = 0;
            c.beatCount = uint32_t(chunk);
            c.data = p;
            const pv::Tx_Result r =
                write ? generator->writeWithContext(&a, &op, address, c) : generator->readWithContext(&a, &op, address, c);
            ok = r.isOK();
        }
        if (after) (*after)(address, p, uint32_t(chunk), ok);
        if (!ok) return done;
        done += chunk;
        address += chunk;
    }
    return done;
}

// ---- device memory ----------------------------------------------------------------------

DeviceMemory::DeviceMemory(VirtioModel& model, uint64_t base, uint64_t size, bool writable)
    : model_(model), base_(base), size_(size), writable_(writable) {}

// A new buffer is not cleared and a reused one still holds old bytes, so callers must not rely on
// the contents.
std::unique_ptr<uint8_t[]> BouncePool::take() {
    if (free_.empty()) return std::unique_ptr<uint8_t[]>(new uint8_t[kMaxBounce]);
    std::unique_ptr<uint8_t[]> b = std::move(free_.back());
    free_.pop_back();
    return b;
}

// Keeps at most eight spare buffers; a further one is freed on return. Null is accepted, so an
// area that never needed a large buffer can call this too.
void BouncePool::give(std::unique_ptr<uint8_t[]> b) {
    if (b && free_.size() < 8) free_.push_back(std::move(b));
}

// Does not store a pending span: data that was acquired but not released is dropped with the area.
DeviceMemory::~DeviceMemory() { model_.bouncePool().give(std::move(large_)); }

// May shorten length to kMaxBounce, so the caller has to use the value it gets back. A readable
// area is loaded at once. A writable one only notes the range for release() and is not loaded, so
// the caller must fill the whole span or leftover bytes are stored too. There is one buffer per
// size, so a second span would overwrite the first.
uint8_t* DeviceMemory::acquire(uint64_t offset, uint32_t& length) {
    if (length > kMaxBounce) length = kMaxBounce;
    if (length > sizeof small_ && !large_) large_ = model_.bouncePool().take();
    uint8_t* buffer = length > sizeof small_ ? large_.get() : small_;
    inUse_ = true;
    if (writable_) {
        pendingOffset_ = offset;
        pendingLength_ = length;
    } else {
        model_.readMemory(base_ + offset, length, buffer);
    }
    return buffer;
}

void DeviceMemory::release() {
    // The same size test as in acquire() picks the buffer that was handed out. For a readable area
    // only the flags are reset.
    if (writable_ && inUse_ && pendingLength_)
        model_.writeMemory(base_ + pendingOffset_, pendingLength_, pendingLength_ > sizeof small_ ? large_.get() : small_);
    pendingLength_ = 0;
    inUse_ = false;
}

// Ends a span without storing it, so memory keeps its old contents.
void DeviceMemory::discard() {
    pendingLength_ = 0;
    inUse_ = false;
}

// An area with a span still out is refused, as its buffer may be in use. reuse() relies on this
// and does not reset inUse_.
bool DeviceMemory::recycle() {
    if (inUse_) return false;
    // The bounce buffer goes back now, as it would with the area.
    model_.bouncePool().give(std::move(large_));
    return true;
}

void DeviceMemory::reuse(uint64_t base, uint64_t size, bool writable) {
    base_ = base;
    size_ = size;
    writable_ = writable;
    pendingOffset_ = 0;
    pendingLength_ = 0;
    std::memset(small_, 0, sizeof small_);
}

// acquire() may lower k, so the copy uses k, not n.
void Memory::readField(uint64_t offset, uint8_t* destination, uint32_t n) {
    uint32_t k = n;
    std::memcpy(destination, acquire(offset, k), k);
    release();
}

void Memory::writeField(uint64_t offset, const uint8_t* source, uint32_t n) {
    uint32_t k = n;
    std::memcpy(acquire(offset, k), source, k);
    release();
}

// A field read through the inline bytes, as acquire() and release() leave them.
void DeviceMemory::readField(uint64_t offset, uint8_t* destination, uint32_t n) {
    if (writable_) return Memory::readField(offset, destination, n);
    model_.readMemory(base_ + offset, n, small_);
    std::memcpy(destination, small_, n);
    pendingLength_ = 0;
    inUse_ = false;
}

void DeviceMemory::writeField(uint64_t offset, const uint8_t* source, uint32_t n) {
    if (!writable_) return Memory::writeField(offset, source, n);
    std::memcpy(small_, source, n);
    model_.writeMemory(base_ + offset, n, small_);
    pendingLength_ = 0;
    inUse_ = false;
}

// Takes the area given back last, if there is one, and points it at the new range; otherwise
// allocates.
std::unique_ptr<Memory> Device::createMemory(uint64_t address, uint64_t size, bool writable) {
    if (spareAreas_.empty()) return std::make_unique<DeviceMemory>(model_, address, size, writable);
    std::unique_ptr<DeviceMemory> m = std::move(spareAreas_.back());
    spareAreas_.pop_back();
    m->reuse(address, size, writable);
    return m;
}

void Device::destroyMemory(std::unique_ptr<Memory> area) {
    // A few given-back areas cover a queue and its usual chains: a request then allocates none.
    constexpr std::size_t kSpareAreas = 16;
    if (!area || spareAreas_.size() >= kSpareAreas) return;
    const Memory& given = *area;
    // Only exact DeviceMemory objects are kept, because reuse() resets the state of that class and
    // nothing a derived class might add. Areas refused here are deleted when the function returns.
    if (typeid(given) != typeid(DeviceMemory)) return;
    auto* m = static_cast<DeviceMemory*>(area.get());
    if (!m->recycle()) return;
    // Ownership moves from the parameter to the spare list; without this the area would be deleted
    // on return while still listed.
    area.release();
    spareAreas_.emplace_back(m);
}

// ---- memory stream ----------------------------------------------------------------------

void MemoryStream::addArea(uint64_t address, uint32_t length, bool writable) {
    // Reading, writing or seeking marks the stream as used. After that the layout is fixed until
    // restart().
    if (used_) throw std::runtime_error("Can't add new area to a MemoryStream being used!\n");
    std::unique_ptr<Memory> m = device_.createMemory(address, length, writable);
    if (!m || m->base() != address || m->size() != length) {
        // A wrong area goes back to the device before the throw, and the stream stays as it was.
        device_.destroyMemory(std::move(m));
        throw std::runtime_error("Failed to add new area!\n");
    }
    areas_.push_back(std::move(m));
    size_ += length;
    position_ = 0;
    locate();
}

MemoryStream::~MemoryStream() {
    for (auto& a : areas_) device_.destroyMemory(std::move(a));
}

// Returns the areas to the device and clears all state, so the object can serve another chain
// under a new id. Spans not yet released are dropped, not stored.
void MemoryStream::restart(uint32_t id) {
    for (auto& a : areas_) device_.destroyMemory(std::move(a));
    areas_.clear();
    id_ = id;
    current_ = 0;
    areaOffset_ = 0;
    acquired_ = nullptr;
    size_ = 0;
    position_ = 0;
    used_ = false;
    usedLength = 0;
}

void MemoryStream::locate() {
    // The current area is the first one holding bytes at or after the position.
    uint64_t start = 0;
    // With areas of 16 and 8 bytes, position 20 gives area 1 at offset 4. Empty areas never match
    // and are passed over. Past the last byte, current_ equals the number of areas and the
    // position rests at size_.
    for (current_ = 0; current_ < areas_.size(); ++current_) {
        const uint64_t n = areas_[current_]->size();
        if (position_ < start + n) {
            areaOffset_ = position_ - start;
            return;
        }
        start += n;
    }
    areaOffset_ = 0;
    position_ = size_;
}

void MemoryStream::seek(uint64_t position) {
    used_ = true;
    position_ = position < size_ ? position : size_;
    locate();
}

// With size 24, a delta of -4 gives position 20 and -30 gives 0. Positive values stop at the end.
void MemoryStream::seekFromEnd(int64_t delta) {
    used_ = true;
    if (delta >= 0) position_ = size_;
    else position_ = uint64_t(-delta) > size_ ? 0 : size_ - uint64_t(-delta);
    locate();
}

void MemoryStream::skip(int64_t delta) {
    used_ = true;
    // Compared against the bytes left, so a large delta cannot overflow the sum. At position 20 of
    // 24, a delta of 10 ends at 24.
    if (delta >= 0) position_ = uint64_t(delta) >= size_ - position_ ? size_ : position_ + uint64_t(delta);
    else position_ = uint64_t(-delta) > position_ ? 0 : position_ - uint64_t(-delta);
    locate();
}

bool MemoryStream::targetFailed() const { return !device_.queueReady(); }

// For a readable area of 16 bytes followed by a writable one this is 16. Without a writable byte
// it is size_.
uint64_t MemoryStream::firstWritablePosition() const {
    uint64_t start = 0;
    for (const auto& a : areas_) {
        if (a->writable() && a->size()) return start;
        start += a->size();
    }
    return size_;
}

// Always throws. The range test comes first because at the end of the stream there is no current
// area to blame.
void MemoryStream::accessFault(int mode) const {
    if (current_ >= areas_.size()) throw std::range_error("Trying to access out of range data! " + describe());
    if (mode == 0) throw std::logic_error("Reading write-only memory! " + describe());
    throw std::logic_error("Writing read-only memory! " + describe());
}

// Mode 0 reads and mode 1 writes. A writable area is write-only here, so reading it is refused as
// well.
inline void MemoryStream::checkAccess(int mode) const {
    if (current_ >= areas_.size()) accessFault(mode);
    const bool w = areas_[current_]->writable();
    if ((mode == 0 && w) || (mode == 1 && !w)) accessFault(mode);
}

inline void MemoryStream::advance(const Memory& m, uint32_t length) {
    position_ += length;
    // The span ends inside the current area or at its end: only the areas after it can hold the
    // new position, so the walk from the first area that locate() makes is not needed.
    areaOffset_ += length;
    // With areas of 16, 0 and 8 bytes, 4 bytes taken at offset 12 fill the first area; the empty
    // one is skipped and the stream stands at the start of the third.
    if (areaOffset_ >= m.size()) {
        areaOffset_ = 0;
        do ++current_;
        while (current_ < areas_.size() && areas_[current_]->size() == 0);
        if (current_ == areas_.size()) position_ = size_;
    }
}

// A field inside the current area goes as one access without a span; a longer one, or one that
// runs into the next area, goes span by span.
inline Memory* MemoryStream::fieldArea(uint64_t n, int mode) {
    // Null sends the caller to its span loop. For n of 0 that loop does nothing, so an empty read
    // or write neither checks access nor marks the stream as used.
    if (n == 0 || n > Memory::kFieldBytes) return nullptr;
    used_ = true;
    checkAccess(mode);
    Memory& m = *areas_[current_];
    // A 4-byte field with 2 bytes left in the area is split by the loop: 2 bytes here and 2 from
    // the next area.
    if (n > m.size() - areaOffset_) return nullptr;
    acquired_ = nullptr;
    return &m;
}

// length may shrink twice, to the rest of the area and to the bounce limit, so callers loop on the
// value returned. Only one span is remembered: release or discard it before taking another.
uint8_t* MemoryStream::acquireSpan(uint32_t& length, int mode) {
    used_ = true;
    checkAccess(mode);
    Memory& m = *areas_[current_];
    const uint64_t left = m.size() - areaOffset_;
    if (length > left) length = uint32_t(left);
    uint8_t* p = m.acquire(areaOffset_, length);
    acquired_ = &m;
    // The stream moves on now, before the release; discardSpan() does not move it back.
    advance(m, length);
    return p;
}

void MemoryStream::releaseSpan() {
    if (acquired_) acquired_->release();
    acquired_ = nullptr;
}

void MemoryStream::discardSpan() {
    if (acquired_) acquired_->discard();
    acquired_ = nullptr;
}

// If the stream runs out or meets a writable area midway, this throws with the bytes before that
// point already copied and consumed.
void MemoryStream::readBytes(void* destination, uint64_t n) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    if (Memory* m = fieldArea(n, 0)) {
        m->readField(areaOffset_, d, uint32_t(n));
        advance(*m, uint32_t(n));
        return;
    }
    while (n) {
        uint32_t k = n > kMaxBounce ? kMaxBounce : uint32_t(n);
        const uint8_t* p = acquireSpan(k, 0);
        std::memcpy(d, p, k);
        releaseSpan();
        d += k;
        n -= k;
    }
}

// Each span is stored as it is released, so an exception midway leaves the earlier spans written.
void MemoryStream::writeBytes(const void* source, uint64_t n) {
    const uint8_t* s = static_cast<const uint8_t*>(source);
    if (Memory* m = fieldArea(n, 1)) {
        m->writeField(areaOffset_, s, uint32_t(n));
        advance(*m, uint32_t(n));
        return;
    }
    while (n) {
        uint32_t k = n > kMaxBounce ? kMaxBounce : uint32_t(n);
        uint8_t* p = acquireSpan(k, 1);
        std::memcpy(p, s, k);
        releaseSpan();
        s += k;
        n -= k;
    }
}

namespace {
// Builds the value byte by byte, so the result does not depend on the host's byte order: bytes 34
// 12 give 0x1234.
template <class T> T fromLittle(const uint8_t* b) {
    T v = 0;
    for (unsigned i = 0; i < sizeof(T); ++i) v |= T(b[i]) << (8 * i);
    return v;
}
template <class T> void toLittle(T v, uint8_t* b) {
    for (unsigned i = 0; i < sizeof(T); ++i) b[i] = uint8_t(v >> (8 * i));
}
} // namespace

uint8_t MemoryStream::readU8() { uint8_t b[1]; readBytes(b, 1); return b[0]; }
uint16_t MemoryStream::readU16() { uint8_t b[2]; readBytes(b, 2); return fromLittle<uint16_t>(b); }
uint32_t MemoryStream::readU32() { uint8_t b[4]; readBytes(b, 4); return fromLittle<uint32_t>(b); }
uint64_t MemoryStream::readU64() { uint8_t b[8]; readBytes(b, 8); return fromLittle<uint64_t>(b); }
// The string is sized before the read, so n bytes are allocated even if the stream turns out to be
// shorter and throws.
void MemoryStream::readString(std::string& s, uint64_t n) {
    s.clear();
    s.resize(n);
    if (n) readBytes(&s[0], n);
}
void MemoryStream::writeU8(uint8_t v) { writeBytes(&v, 1); }
void MemoryStream::writeU16(uint16_t v) { uint8_t b[2]; toLittle(v, b); writeBytes(b, 2); }
void MemoryStream::writeU32(uint32_t v) { uint8_t b[4]; toLittle(v, b); writeBytes(b, 4); }
void MemoryStream::writeU64(uint64_t v) { uint8_t b[8]; toLittle(v, b); writeBytes(b, 8); }
// Writes only the characters, with no length and no terminator.
void MemoryStream::writeString(const std::string& s) { writeBytes(s.data(), s.size()); }

void MemoryStream::print(std::ostream& os) const {
    // The caller's number format is put back at the end, since the hex setting would otherwise
    // stay on its stream.
    const std::ios::fmtflags f = os.flags();
    os << "MemoryStream id: " << std::dec << id_ << ", size: 0x" << std::hex << size_ << ", pos: 0x" << position_ << "[";
    for (const auto& a : areas_)
        os << "Memory addr: 0x" << a->base() << " size: 0x" << a->size() << ' ' << (a->writable() ? "WO" : "RO") << ' ';
    os << "]";
    os.flags(f);
}

std::string MemoryStream::describe() const {
    std::ostringstream os;
    print(os);
    return os.str();
}

} // namespace mfw_virtio
