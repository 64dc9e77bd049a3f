// Write snooper: tells the holder of a direct-access view of a host page whether the page
// has been written since the view was taken, by any thread and through any pointer. Watched
// pages are write-protected; the first write faults, the fault handler makes the page
// writable again and advances the slot's sequence number. Off unless KELVANE_WRITE_SNOOPER
// selects a mode (1 to 3). Pages are 4096 bytes.
//
// A watched page is read-only to the kernel too: a system call that writes into it (read()
// from a file or a TAP device straight into simulated memory) fails with EFAULT and raises
// no signal. Code that hands such memory to a system call must call unwatchPage (or
// prepareForSystemWrite) for every page of the buffer first, or go through a bounce buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mfw {
namespace WriteSnooper_MT_AS {

constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kBusy = 1ull << 63;
constexpr uint64_t kNeverChanged = 0x7fffffffffffffffull;

struct alignas(16) Slot {
    uint64_t sequence;
    uint64_t page; // page address | watcher count (low 12 bits)
};

class WriteQuery {
public:
    uint64_t sequence = kNeverChanged;
    uint64_t page = 0;
    const Slot* slot = nullptr;

    // One atomic load of the slot's sequence word.
    bool hasChanged() const { return __atomic_load_n(&slot->sequence, __ATOMIC_ACQUIRE) != sequence; }
    // Re-arms the query on the page of the address.
    void moveTo(const void* address);
    // Whether the query holds a watch of its own (not one of the fixed answers).
    bool registered() const;

    static WriteQuery neverChanging(uint64_t page);
    static WriteQuery alwaysChanging(uint64_t page);
    std::string toString() const;
};

// Configure on first use (environment read once per process).
bool isActive();
int mode();
WriteQuery watchPage(const void* address);
void unwatchPage(const void* address);
// Drops every watcher of the pages of [address, address + length) so that a system call may
// write into them; their queries report a change.
void prepareForSystemWrite(const void* address, std::size_t length);
// Unprotects every watched page and deactivates. The slot table stays allocated (queries
// of other threads may still read it).
void disable();

// Page memory for simulated memories (4096-aligned, whole pages).
void* allocatePages(std::size_t count);
void* allocateBytes(std::size_t n);
void freePages(void* pointer);

// Diagnostics.
std::string slotToString(const Slot& slot);
const Slot* slotOf(const void* address);
// This module's retry records (0 to 19) of faults on pages no slot explains: 0, or the page
// with its retry count in the low 12 bits.
uint64_t retryRecord(unsigned index);
std::string retryRecordToString(uint64_t value);

} // namespace WriteSnooper_MT_AS
} // namespace mfw
