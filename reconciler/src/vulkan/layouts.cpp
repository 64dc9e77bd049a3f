#include "reconciler/vk_layouts.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

namespace recon::vk {
namespace {

template <typename T> T rd(const uint8_t* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> void wr(uint8_t* p, T v) { memcpy(p, &v, sizeof v); }

uint64_t address(const void* p) { return uint64_t(uintptr_t(p)); }

uint64_t countOf(const uint8_t* host, const MemberRow& m) {
    return m.kind == MemberKind::Size ? rd<uint64_t>(host + m.hostOffset) : rd<uint32_t>(host + m.hostOffset);
}

} // namespace

const char* const kScratchFull = "its converted structures pass the thread's 4 MiB scratch area";

namespace {
constexpr const char* kCopiesFull = "its copied structures pass the message's length and 4 MiB more";

unsigned alignmentOf(int id, int depth) {
    const StructRow& s = kStructs[id];
    for (int i = 0; i < s.memberCount; ++i) {
        switch (s.members[i].kind) {
        case MemberKind::Quad:
        case MemberKind::Handle:
        case MemberKind::Dispatch:
        case MemberKind::Pointer:
        case MemberKind::Size: return 8;
        case MemberKind::Struct:
            if (depth < 8 && alignmentOf(s.members[i].type, depth + 1) == 8)
                return 8;
            break;
        default: break;
        }
    }
    return 4;
}
} // namespace

unsigned hostAlignment(int id) {
    static const std::array<uint8_t, kStructCount> table = [] {
        std::array<uint8_t, kStructCount> t{};
        for (int i = 0; i < kStructCount; ++i)
            t[size_t(i)] = uint8_t(alignmentOf(i, 0));
        return t;
    }();
    return table[size_t(id)];
}

int structId(const char* name) {
    // The generator sorts the table by name.
    int lo = 0, hi = kStructCount;
    while (name && lo < hi) {
        int mid = (lo + hi) / 2;
        int c = strcmp(kStructs[mid].name, name);
        if (c == 0)
            return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

uint32_t unpack(int id, const void* source, void* destination) {
    const StructRow& s = kStructs[id];
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);
    for (int i = 0; i < s.memberCount; ++i) {
        const MemberRow& m = s.members[i];
        const uint8_t* from = in + m.targetOffset;
        uint8_t* to = out + m.hostOffset;
        switch (m.kind) {
        case MemberKind::Word:
        case MemberKind::Quad:
        case MemberKind::Handle:
        case MemberKind::Bytes:
        case MemberKind::Clear: memcpy(to, from, size_t(m.hostSize) * m.count); break;
        case MemberKind::Dispatch:
        case MemberKind::Pointer:
        case MemberKind::Size:
            // Zero-extended: a 32-bit value with its top bit set stays positive.
            for (int e = 0; e < m.count; ++e)
                wr<uint64_t>(to + 8 * e, rd<uint32_t>(from + 4 * e));
            break;
        case MemberKind::Struct:
            for (int e = 0; e < m.count; ++e)
                kStructRoutines[m.type].unpack(from + size_t(e) * m.targetSize, to + size_t(e) * m.hostSize);
            break;
        }
    }
    return s.targetSize;
}

uint32_t pack(int id, const void* source, void* destination) {
    const StructRow& s = kStructs[id];
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);
    for (int i = 0; i < s.memberCount; ++i) {
        const MemberRow& m = s.members[i];
        const uint8_t* from = in + m.hostOffset;
        uint8_t* to = out + m.targetOffset;
        switch (m.kind) {
        case MemberKind::Word:
        case MemberKind::Quad:
        case MemberKind::Handle:
        case MemberKind::Bytes:
        case MemberKind::Clear: memcpy(to, from, size_t(m.hostSize) * m.count); break;
        case MemberKind::Pointer:
            // A host address means nothing to the target, and must not reach it.
            memset(to, 0, size_t(4) * m.count);
            break;
        case MemberKind::Dispatch:
        case MemberKind::Size:
            for (int e = 0; e < m.count; ++e)
                wr<uint32_t>(to + 4 * e, uint32_t(rd<uint64_t>(from + 8 * e)));
            break;
        case MemberKind::Struct:
            for (int e = 0; e < m.count; ++e)
                kStructRoutines[m.type].pack(to + size_t(e) * m.targetSize, from + size_t(e) * m.hostSize);
            break;
        }
    }
    return s.targetSize;
}

uint8_t* CopyArena::take(uint64_t bytes) {
    const uint64_t need = (bytes + 7) & ~uint64_t(7);
    for (; current_ < blocks_.size(); ++current_, used_ = 0) {
        Block& b = blocks_[current_];
        if (need <= b.bytes - used_) {
            uint8_t* at = reinterpret_cast<uint8_t*>(b.words.get()) + used_;
            used_ += need;
            return at;
        }
    }
    constexpr uint64_t kBlockBytes = 64u << 10;
    const uint64_t size = need > kBlockBytes ? need : kBlockBytes;
    uint64_t* words = new (std::nothrow) uint64_t[size_t(size / 8)];
    if (!words)
        return nullptr;
    blocks_.push_back(Block{std::unique_ptr<uint64_t[]>(words), size});
    current_ = blocks_.size() - 1;
    used_ = need;
    return reinterpret_cast<uint8_t*>(words);
}

void CopyArena::reset() {
    // A rare large message does not keep its room for the rest of the run.
    uint64_t kept = 0;
    for (const Block& b : blocks_)
        kept += b.bytes;
    if (kept > (4u << 20))
        blocks_.clear();
    current_ = 0;
    used_ = 0;
}

uint8_t* Reception::reserve(uint64_t bytes) {
    if (!ok)
        return nullptr;
    if (copies) {
        uint8_t* to = bytes <= scratchSize - scratchUsed ? copies->take(bytes) : nullptr;
        if (!to) {
            ok = false;
            why = kCopiesFull;
            return nullptr;
        }
        scratchUsed += bytes;
        return to;
    }
    // Aligned, so that the host reads its structures at their natural alignment.
    uint64_t start = (scratchUsed + 7) & ~uint64_t(7);
    if (!scratch || start > scratchSize || bytes > scratchSize - start) {
        ok = false;
        why = kScratchFull;
        return nullptr;
    }
    scratchUsed = start + bytes;
    return scratch + start;
}

bool Reception::has(uint64_t at, uint64_t bytes) {
    if (!ok)
        return false;
    if (at <= length && bytes <= length - at)
        return true;
    ok = false;
    need = bytes > UINT64_MAX - at ? UINT64_MAX : at + bytes;
    return false;
}

uint8_t* Reception::place(uint64_t at, uint64_t bytes, unsigned align) {
    if (!has(at, bytes))
        return nullptr;
    if ((uintptr_t(message + at) & (align - 1)) == 0)
        return message + at;
    uint8_t* to = reserve(bytes);
    if (to && bytes)
        memcpy(to, message + at, size_t(bytes));
    return to;
}

} // namespace recon::vk

using recon::vk::Reception;

uint64_t receive_string(Reception& r, void** view, uint64_t at) {
    if (!r.ok || !*view)
        return 0;
    const void* nul = at < r.length ? memchr(r.message + at, 0, size_t(r.length - at)) : nullptr;
    if (!nul) {
        r.ok = false;
        r.need = (at < r.length ? r.length : at) + 1;
        return 0;
    }
    *view = r.message + at;
    return uint64_t(static_cast<const uint8_t*>(nul) - (r.message + at)) + 1;
}

// The message carries no extension structures, so nothing is consumed; the chain the target sent
// is cleared, as a target address must not reach the host (the place may be unaligned).
uint64_t receive_pNext(Reception& r, uint32_t /*sType*/, void** pNext, uint64_t /*at*/) {
    if (r.ok)
        memset(pNext, 0, sizeof(void*));
    return 0;
}

namespace recon::vk {

uint64_t receiveArray(Reception& r, int id, uint64_t count, void** view, uint64_t at) {
    if (!r.ok || count == 0)
        return 0;
    const StructRow& s = kStructs[id];
    // Every element takes at least one message byte: a larger count cannot fit.
    if (count > r.length) {
        r.has(at, count);
        return 0;
    }
    uint8_t* first;
    uint64_t used;
    if (r.width == 64) {
        used = count * s.hostSize;
        if (!(first = r.place(at, used, hostAlignment(id))))
            return 0;
    } else {
        used = count * s.targetSize;
        if (!r.has(at, used) || !(first = r.reserve(count * s.hostSize)))
            return 0;
        for (uint64_t i = 0; i < count; ++i)
            kStructRoutines[id].unpack(r.message + at + i * s.targetSize, first + i * s.hostSize);
    }
    *view = first;
    if (s.followCount || s.pNextOffset >= 0) {
        for (uint64_t i = 0; i < count && r.ok; ++i) {
            void* element = first + i * s.hostSize;
            used += kStructRoutines[id].receive(r, &element, at + used, false);
        }
    }
    return r.ok ? used : 0;
}

uint64_t receive(Reception& r, int id, void** view, uint64_t at, bool present) {
    if (!r.ok || !*view)
        return 0;
    const StructRow& s = kStructs[id];
    uint8_t* host;
    uint64_t used = 0;
    if (present) {
        if (r.width == 64) {
            if (!(host = r.place(at, s.hostSize, hostAlignment(id))))
                return 0;
            used = s.hostSize;
        } else {
            if (!r.has(at, s.targetSize) || !(host = r.reserve(s.hostSize)))
                return 0;
            used = kStructRoutines[id].unpack(r.message + at, host);
        }
        *view = host;
    } else {
        host = static_cast<uint8_t*>(*view);
    }
    if (s.pNextOffset >= 0)
        used += receive_pNext(r, rd<uint32_t>(host), reinterpret_cast<void**>(host + s.pNextOffset), at + used);
    for (int k = 0; k < s.followCount && r.ok; ++k) {
        const FollowRow& f = s.follow[k];
        uint8_t* slot = host + s.members[f.member].hostOffset;
        const uint64_t pointer = rd<uint64_t>(slot);
        const uint64_t count = f.countMember >= 0 ? countOf(host, s.members[f.countMember]) : 0;
        const uint64_t pos = at + used;
        // A followed pointer whose data does not travel is cleared, never left a target address;
        // an array of no elements keeps its pointer as sent, which Vulkan never reads.
        uint64_t placed = 0;
        switch (f.form) {
        case FollowForm::String: {
            void* v = reinterpret_cast<void*>(uintptr_t(pointer));
            used += receive_string(r, &v, pos);
            placed = pointer ? address(v) : 0;
            break;
        }
        case FollowForm::One:
        case FollowForm::NativeBuffer: {
            void* v = reinterpret_cast<void*>(uintptr_t(pointer));
            used += kStructRoutines[f.type].receive(r, &v, pos, true);
            placed = pointer ? address(v) : 0;
            break;
        }
        case FollowForm::Embedded: {
            void* v = slot;
            used += kStructRoutines[f.type].receive(r, &v, pos, false);
            continue; // the member is the structure itself
        }
        case FollowForm::Array:
            if (!count)
                placed = pointer;
            else if (pointer) {
                void* v = nullptr;
                used += receiveArray(r, f.type, count, &v, pos);
                placed = address(v);
            }
            break;
        case FollowForm::InPlace:
        case FollowForm::Data:
        case FollowForm::DispatchHandles: {
            if (!count)
                placed = pointer;
            if (!pointer || !count)
                break;
            uint64_t bytes = f.form == FollowForm::Data ? count
                           : f.form == FollowForm::InPlace ? count * f.elementBytes // count < 2^32
                           : r.width == 64 ? count * 8
                                           : count * 4;
            uint8_t* to;
            if (f.form == FollowForm::DispatchHandles && r.width != 64) {
                if (!r.has(pos, bytes) || !(to = r.reserve(count * 8)))
                    break;
                for (uint64_t i = 0; i < count; ++i)
                    wr<uint64_t>(to + 8 * i, rd<uint32_t>(r.message + pos + 4 * i));
            } else if (!(to = r.place(pos, bytes, f.form == FollowForm::DispatchHandles || f.elementBytes == 8 ? 8 : 4))) {
                break;
            }
            placed = address(to);
            used += bytes;
            break;
        }
        case FollowForm::SampleMask:
        case FollowForm::Single: {
            // The message carries one element; the host reads (or writes) the Vulkan length. The
            // elements after it stand for nothing: first word all ones (no attachment, every sample).
            if (!pointer)
                break;
            const unsigned element = f.form == FollowForm::SampleMask ? 4 : f.elementBytes;
            const uint64_t n = f.form == FollowForm::SampleMask ? (count > 32 ? (count + 31) / 32 : 1)
                                                                : (count ? count : 1);
            uint8_t* to;
            if (n == 1) {
                if (!(to = r.place(pos, element, 4)))
                    break;
            } else {
                if (!r.has(pos, element) || !(to = r.reserve(n * element)))
                    break;
                memcpy(to, r.message + pos, element);
                memset(to + element, 0, size_t((n - 1) * element));
                for (uint64_t i = 1; i < n; ++i)
                    wr<uint32_t>(to + i * element, ~0u);
            }
            placed = address(to);
            used += element;
            break;
        }
        case FollowForm::Strings: {
            // The entries travel whatever the pointer holds; a zero entry has no string.
            uint8_t* entries;
            if (r.width == 64) {
                if (!(entries = r.place(pos, count * 8, 8)))
                    break;
                used += count * 8;
            } else {
                if (!r.has(pos, count * 4) || !(entries = r.reserve(count * 8)))
                    break;
                for (uint64_t i = 0; i < count; ++i)
                    wr<uint64_t>(entries + 8 * i, rd<uint32_t>(r.message + pos + 4 * i));
                used += count * 4;
            }
            for (uint64_t i = 0; i < count && r.ok; ++i) {
                void* v = reinterpret_cast<void*>(uintptr_t(rd<uint64_t>(entries + 8 * i)));
                used += receive_string(r, &v, at + used);
                wr<uint64_t>(entries + 8 * i, v && r.ok ? address(v) : 0);
            }
            placed = address(entries);
            break;
        }
        }
        wr<uint64_t>(slot, r.ok ? placed : 0);
    }
    return r.ok ? used : 0;
}

} // namespace recon::vk

#include "reconciler/vk_objects.h"

namespace recon::vk {
namespace {



bool translate(_reconciler_object_manager_data_vk_device* device, int kind, uint8_t* slot) {
    uint64_t target = rd<uint64_t>(slot), host = 0;
    const bool ok = kVkKindOps[kind].getHost(device, target, &host);
    wr<uint64_t>(slot, ok ? host : 0);
    return ok;
}

} // namespace

namespace {

// One followed member: what it points to, prepared or translated in place.
bool prepareFollowed(_reconciler_object_manager_data_vk_device* device, const StructRow& s, const FollowRow& f,
                     uint8_t* host) {
    uint8_t* slot = host + s.members[f.member].hostOffset;
    uint8_t* target = reinterpret_cast<uint8_t*>(uintptr_t(rd<uint64_t>(slot)));
    const uint64_t count = f.countMember >= 0 ? countOf(host, s.members[f.countMember]) : 0;
    if (!target)
        return true;
    bool ok = true;
    switch (f.form) {
    case FollowForm::One: {
        void* structure = target;
        ok = kStructRoutines[f.type].prepare(device, &structure);
        break;
    }
    case FollowForm::Array:
        for (uint64_t i = 0; i < count; ++i) {
            void* element = target + i * kStructs[f.type].hostSize;
            ok = kStructRoutines[f.type].prepare(device, &element) && ok;
        }
        break;
    case FollowForm::InPlace:
        if (f.type < 0 || !count)
            break;
        if (f.type == kVkSemaphore) {
            // The list may shorten: its count member changes with it.
            uint32_t n = uint32_t(count);
            ok = reconciler_object_manager_vk_get_valid_semaphone(device, &n, reinterpret_cast<uint64_t*>(target));
            wr<uint32_t>(host + s.members[f.countMember].hostOffset, n);
            break;
        }
        for (uint64_t i = 0; i < count; ++i)
            ok = translate(device, f.type, target + 8 * i) && ok;
        break;
    default: break; // no handles, or an embedded structure met with its member, or the extension chain
    }
    return ok;
}

} // namespace

bool prepare(_reconciler_object_manager_data_vk_device* device, int id, void* structure) {
    if (!structure || !device)
        return structure == nullptr;
    const StructRow& s = kStructs[id];
    uint8_t* host = static_cast<uint8_t*>(structure);
    bool ok = true;
    // Member by member in declaration order, what a pointer member points to with it, so that the
    // lookups report in the structure's own order; every one is tried, whatever failed before.
    for (int i = 0; i < s.memberCount; ++i) {
        const MemberRow& m = s.members[i];
        for (int e = 0; e < m.count; ++e) {
            uint8_t* at = host + m.hostOffset + size_t(e) * m.hostSize;
            if (m.kind == MemberKind::Handle)
                ok = translate(device, m.type, at) && ok;
            else if (m.kind == MemberKind::Struct) {
                void* embedded = at;
                ok = kStructRoutines[m.type].prepare(device, &embedded) && ok;
            }
        }
        for (int k = 0; k < s.followCount; ++k)
            if (s.follow[k].member == i)
                ok = prepareFollowed(device, s, s.follow[k], host) && ok;
    }
    return ok;
}

} // namespace recon::vk
