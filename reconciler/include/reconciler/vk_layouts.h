// The Vulkan structures that cross between target and host, as one generated table (members in
// declaration order with their host and 32-bit offsets, and the members reception follows), and
// the engines over it: unpacking a 32-bit target's structure into host layout, packing a host
// structure for a 32-bit target, and receiving a structure with its nested data from a message.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "reconciler_vk_structs.h"

namespace recon::vk {

// Word: a 4-byte value; Quad: an 8-byte value; Handle: a non-dispatchable handle; Dispatch: a
// dispatchable handle; Pointer: any pointer; Size: a size_t; Bytes: a character or byte array;
// Clear: a 16-byte clear value; Struct: an embedded structure.
enum class MemberKind : uint8_t { Word, Quad, Handle, Dispatch, Pointer, Size, Bytes, Clear, Struct };

struct MemberRow {
    const char* name;
    MemberKind kind;
    uint16_t hostOffset;
    uint16_t targetOffset;
    uint16_t hostSize;   // of one element
    uint16_t targetSize; // of one element
    uint16_t count;      // elements of a fixed array, else 1
    int16_t type;        // the embedded structure's id, a handle's kind (VkKind), or -1
};

// How reception follows a pointer member: String (NUL-terminated), One (one structure of type),
// Embedded (the embedded structure's own followed members), Array (count structures), InPlace
// (count elements of element bytes, the same for both widths), DispatchHandles (count handles, 4
// bytes each from a 32-bit target), Data (size bytes), Strings (count string pointers, then each
// string), SampleMask (one word received, room for one per 32 samples), NativeBuffer (one
// native-buffer structure behind pNext), Single (one element of element bytes received, room for
// count of them).
enum class FollowForm : uint8_t {
    String, One, Embedded, Array, InPlace, DispatchHandles, Data, Strings, SampleMask, NativeBuffer, Single
};

struct FollowRow {
    FollowForm form;
    uint8_t member;
    int8_t countMember; // -1 where the form has none
    int16_t type;       // the structure's id, the handles' kind (VkKind) of an in-place array, or -1
    uint8_t elementBytes;
};

struct StructRow {
    const char* name;
    uint16_t hostSize;
    uint16_t targetSize;
    const MemberRow* members;
    uint8_t memberCount;
    const FollowRow* follow;
    uint8_t followCount;
    int16_t pNextOffset; // the host offset of a pNext that reception clears, or -1
};

extern const StructRow kStructs[kStructCount];

// By name; -1 when the table has no such structure.
int structId(const char* name);

// The alignment the host reads a structure with: 8 where it holds an 8-byte member, else 4.
unsigned hostAlignment(int id);

// Converts one structure from a 32-bit target's layout at source into host layout at destination
// and returns the 32-bit size. Pointers, size_t values and dispatchable handles are widened with
// zeros; padding of the destination is not written.
uint32_t unpack(int id, const void* source, void* destination);

// Writes a host structure in a 32-bit target's layout and returns the 32-bit size. Values that
// are pointers on the host are written as 0: no host address reaches the target. size_t values
// and dispatchable handles keep their low 32 bits.
uint32_t pack(int id, const void* source, void* destination);

// One message's reception: the writable message and room for what cannot stay there, with the
// part of it used so far. What the host reads stays where it lies in the message when that place
// has the alignment the host reads it with, and is copied otherwise (the message packs items at
// any offset); a 32-bit target's structures are converted always. A 32-bit target's room is its
// thread's scratch area; a 64-bit target has none, and the few items that must move are copied
// into its worker's arena (copies), scratchSize bounding their total. Every count, size and
// offset is checked in 64 bits; the first failure sets ok to false and says why (need: the
// message bytes it would have taken).
// The reason a reception gives when its conversions would pass the thread's scratch area.
extern const char* const kScratchFull;

// Room for a 64-bit target's copies, carved from blocks that are kept from message to message,
// so that decoding allocates nothing once they have grown. What one message took stays in place
// until reset, which starts the next message at the first block again.
class CopyArena {
public:
    uint8_t* take(uint64_t bytes); // 8-byte aligned; null when no block can be had
    void reset();

private:
    struct Block {
        std::unique_ptr<uint64_t[]> words;
        uint64_t bytes;
    };
    std::vector<Block> blocks_;
    size_t current_ = 0;
    uint64_t used_ = 0;
};

struct Reception {
    uint8_t* message;
    uint64_t length;
    int width; // 64 or 32
    uint8_t* scratch;
    uint64_t scratchSize;
    uint64_t scratchUsed;
    bool ok;
    uint64_t need;
    const char* why;
    CopyArena* copies = nullptr; // a 64-bit target's, else null

    // Room for bytes (8-byte aligned); null, with the reason set, when full.
    uint8_t* reserve(uint64_t bytes);
    // True when [at, at + bytes) lies in the message; else the reason and need are set.
    bool has(uint64_t at, uint64_t bytes);
    // The bytes at message offset at, where they lie when aligned to align, else copied to the
    // room; null when they do not fit.
    uint8_t* place(uint64_t at, uint64_t bytes, unsigned align);
};

// Receives one structure of type id whose wire form starts at message offset at. *view holds 0
// when the structure is absent (nothing is consumed) and any other value when it is there; on
// return it addresses the host-layout structure. With present false the fixed part is already
// in host layout at *view and only its nested data is received. Returns the bytes consumed.
// Every pNext met is cleared (the native-buffer one of an image is received instead).
uint64_t receive(Reception& r, int id, void** view, uint64_t at, bool present);

// An array of count structures whose fixed parts start at message offset at: placed in the
// message (64-bit target) or unpacked into the scratch area (32-bit target), then each element's
// nested data received. *view is set to the first element; returns the bytes consumed.
uint64_t receiveArray(Reception& r, int id, uint64_t count, void** view, uint64_t at);

} // namespace recon::vk

// The string at message offset at: *view is set to it and its length with the NUL is returned;
// 0, with *view left alone, when *view holds 0.
uint64_t receive_string(recon::vk::Reception& r, void** view, uint64_t at);
// A structure's extension chain (sType is the structure's): the message holds none, so nothing is
// consumed, and the target's pointer is cleared.
uint64_t receive_pNext(recon::vk::Reception& r, uint32_t sType, void** pNext, uint64_t at);

struct _reconciler_object_manager_data_vk_device;

namespace recon::vk {
// Replaces, in place, every handle inside a received structure of type id (its members, the
// structures it embeds or points to, its arrays of handles) by the host handle the locked device
// records; semaphore lists drop the semaphores an image acquisition signalled. A null handle
// stays null; a handle without a pair becomes null and the result is false (the handler then
// makes no host call). Extension chains are not followed.
bool prepare(_reconciler_object_manager_data_vk_device* device, int id, void* host);

// A structure a handler holds, through its preparation routine (`prepare_host_` and the type's
// name), which takes the address of a pointer to it.
inline bool prepareHost(bool (*routine)(_reconciler_object_manager_data_vk_device*, void**),
                        _reconciler_object_manager_data_vk_device* device, void* structure) {
    return routine(device, &structure);
}
} // namespace recon::vk
