/*
 * Keeps one process-wide store of RAM slabs backed by host memory, with lists of who holds which
 * page and a table of exclusive-monitor entries. A Handle finds the store by name in the process
 * registry, and the store configures itself from a file when it is built. getSlab() creates slabs
 * on demand and publishes them in an atomic table, so later lookups take no lock. Within a slab,
 * watch() marks a page and lists its holder; written() tells the holders and removes the mark
 * until someone watches again.
 */
#include "pv/fast_ram.h"

#include "vqm/environment.h"

#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>

namespace FastRAM {

namespace {

void storageError(const char* reason) { std::fprintf(stderr, "FastRAM: ERROR in Storage - %s\n", reason); }

// Turns MAP_FAILED into null, so callers need only a null test. MAP_NORESERVE sets no swap aside
// for the slab; zeroed pages appear as they are first touched.
uint8_t* mapAnonymous(uint64_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

// The halves are unsigned long to suit %lx: 0x123456789 splits into 0x1 and 0x23456789 and prints
// as 0x01_23456789.
unsigned long hi32(uint64_t v) { return (unsigned long)(v >> 32); }
unsigned long lo32(uint64_t v) { return (unsigned long)(v & 0xFFFFFFFFu); }

} // namespace

// --- DMI masters and slabs -----------------------------------------------------------------

DMI::Master::~Master() { leave(); }

// The destructor runs this too, so that no page list keeps a pointer to a dead holder. slab_ is
// read here without the slab's lock, which is why remove() checks it again.
void DMI::Master::leave() {
    if (Slab* s = slab_.load(std::memory_order_acquire)) s->remove(this);
}

void Slab::remove(DMI::Master* m) {
    auto g = lock();
    // m may have left between the look in leave() and this lock, and unlinking it twice would
    // damage the list.
    if (m->slab_.load(std::memory_order_relaxed) != this) return;
    ArrayOfLists::remove(m);
}

// Marks the page of a as watched and, if m is given, lists m as its holder. A holder sits in one
// list at a time, so moving to another page gives up the old place first. Watch bits are packed 64
// to a word: page 70 is bit 6 of word 1. A null m only sets the mark and tells the present
// holders.
void Slab::watch(uint64_t a, DMI::Master* m) {
    const uint32_t p = page(a);
    const uint64_t pageBase = a & ~(kPageBytes - 1);
    const uint64_t bit = uint64_t(1) << (p % 64);
    bool back = false;
    if (m && m->away_.load(std::memory_order_relaxed)) {
        // Only m's owner thread links and unlinks m, writes page_ and sets away_.
        if (m->slab_.load(std::memory_order_acquire) == this && m->page_ == p) {
            // Tells the locked part that m is still linked here and needs its flag cleared, not a
            // second insertion.
            back = true;
            if (watch_[p / 64].load(std::memory_order_acquire) & bit) {
                // Back on a watched page without the lock. With written() reading the away flags
                // again after it clears the bit (both sequentially consistent), either this load
                // sees the bit still set and the write that clears it sees m back and tells it,
                // or it sees the bit clear and the locked path watches the page again.
                m->away_.store(false, std::memory_order_seq_cst);
                if (watch_[p / 64].load(std::memory_order_seq_cst) & bit) return;
            }
        } else {
            // Its place is on another page: give it up before joining this one.
            m->leave();
        }
    } else if (m) {
        // A holder stays listed after a write drops its window; watching another page moves it.
        Slab* at = m->slab_.load(std::memory_order_acquire);
        // Done before this slab's lock is taken, because leave() takes the lock of the slab it
        // leaves, which may be this one.
        if (at && (at != this || m->page_ != p)) m->leave();
    }
    auto g = lock();
    // Under the lock: a write that told m before has cleared the bit, one after tells it again.
    if (m) m->revoked_.store(false, std::memory_order_relaxed);
    if (!(watch_[p / 64].load(std::memory_order_relaxed) & bit)) {
        // Holders already listed learn that the page is now watched. Those set aside are passed
        // over, and so is a returning m, whose flag the attempt without the lock may already have
        // cleared.
        for (DMI::Master* x = heads_[p]; x; x = x->next_)
            if (!x->away_.load(std::memory_order_relaxed) && !(back && x == m)) x->pageWatched(pageBase, kPageBytes);
        watch_[p / 64].fetch_or(bit, std::memory_order_release);
    }
    if (!m) return;
    if (back && m->slab_.load(std::memory_order_relaxed) == this) {
        m->away_.store(false, std::memory_order_seq_cst);
    } else if (!m->slab_.load(std::memory_order_relaxed)) {
        // m goes to the head of the page's list. slab_ is stored last, with release, so a thread
        // that reads it with acquire also sees the links and page_.
        m->next_ = heads_[p];
        m->prev_ = nullptr;
        if (m->next_) m->next_->prev_ = m;
        heads_[p] = m;
        m->page_ = p;
        m->away_.store(false, std::memory_order_relaxed);
        m->slab_.store(this, std::memory_order_release);
    }
}

void Slab::written(uint64_t a) {
    const uint32_t p = page(a);
    const uint64_t bit = uint64_t(1) << (p % 64);
    // Unwatched pages cost one load and no lock.
    if (!(watch_[p / 64].load(std::memory_order_acquire) & bit)) return;
    const uint64_t pageBase = a & ~(kPageBytes - 1);
    // Holders are told under the lock: none can be destroyed meanwhile, and one that watches
    // again waits for the bit to clear, so it hears only of later writes. A callback must not
    // take this lock again.
    auto g = lock();
    // Another writer may have told the holders and cleared the bit while this one waited for the
    // lock; then nothing is left to do.
    if (!(watch_[p / 64].load(std::memory_order_relaxed) & bit)) return;
    for (DMI::Master* m = heads_[p]; m; m = m->next_) {
        // Noted so that the second pass looks only at holders passed over here, and nobody told in
        // this pass hears of the same write twice.
        m->skipped_ = m->away_.load(std::memory_order_seq_cst);
        if (!m->skipped_) m->pageWritten(pageBase, kPageBytes);
    }
    watch_[p / 64].fetch_and(~bit, std::memory_order_seq_cst);
    // A holder coming back without the lock (see watch()) that was still aside above may have
    // seen the bit set: with the bit now clear before its flag is read again, either it sees
    // the bit clear and watches again, or it is seen back here and told.
    for (DMI::Master* m = heads_[p]; m; m = m->next_)
        if (m->skipped_ && !m->away_.load(std::memory_order_seq_cst)) m->pageWritten(pageBase, kPageBytes);
}

// Gathers the observers under the lock without calling them, so the caller can do that with the
// lock released. self is left out, as are holders that are set aside or have no observer.
std::vector<DMI::ExclusiveClearObserver*> Slab::clearObservers(uint64_t a, const DMI::Master* self) {
    std::vector<DMI::ExclusiveClearObserver*> out;
    auto g = lock();
    for (DMI::Master* m = heads_[page(a)]; m; m = m->next_)
        if (m != self && m->exclusiveClearObserver && !m->away_.load(std::memory_order_acquire))
            out.push_back(m->exclusiveClearObserver);
    return out;
}

// A holder whose window was dropped by a write still counts, because it stays listed until it
// leaves.
std::size_t Slab::holders(uint64_t a) {
    auto g = lock();
    std::size_t n = 0;
    for (DMI::Master* m = heads_[page(a)]; m; m = m->next_)
        if (!m->away_.load(std::memory_order_acquire)) ++n;
    return n;
}

// --- the store -----------------------------------------------------------------------------

std::string BusMaster::configurationPath() {
    // Read under the process-wide environment lock, as every module reads the environment.
    std::string v;
    // Unset, empty and 0 all give an empty path, on which Handle::acquire() makes no store. 1
    // stands for FastRAM.cfg, and another value is itself the path.
    if (!VQMEnvironmentVariables::get_env_optional("KELVANE_FASTRAM", v) || v.empty() || v == "0") return std::string();
    return v == "1" ? std::string("FastRAM.cfg") : v;
}

BusMaster::BusMaster(const std::string& path, bool exitOnError) : exitOnError_(exitOnError) {
    // Set before the file is read, so that a T line prints these values. A log2 granule of 6 is 64
    // bytes.
    monitorConfig.number_of_monitors = 16;
    monitorConfig.setGranule(6);
    readConfiguration(path);
}

BusMaster::~BusMaster() {
    if (trace_) std::printf("FastRAM: DESTRUCT\n");
    // Aliased table entries share one slab, so slabs are deleted through owned_, where each
    // appears once. Only memory mapped by the store is unmapped; memory from getHostMemory() is
    // left alone.
    for (Slab* s : owned_) delete s;
    for (uint8_t* m : allocated_) munmap(m, kSlabBytes);
    for (auto& s : slabs_) s.store(nullptr);
    for (auto& w : present_) w.store(0);
}

// Takes one command per line, chosen by the first character. A bad line is reported and reading
// goes on, so one run shows all the errors before the failure is acted on. Commands work in file
// order: a T on the first line traces the ones after it. With exitOnError_ set, as Handle sets it,
// a failure ends the process.
bool BusMaster::readConfiguration(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::fprintf(stderr, "FastRAM: ERROR - Could not open '%s'\n", path.c_str());
        if (exitOnError_) std::exit(1);
        return false;
    }
    char line[256];
    unsigned long number = 0;
    bool failed = false;
    while (std::fgets(line, sizeof line, f)) {
        ++number;
        const char code = line[0];
        unsigned long a = 0, b = 0, c = 0;
        switch (code) {
        // The numbers are hexadecimal, with or without 0x.
        case '+':
        case '-':
            // A line whose numbers cannot all be read is a failed line.
            if (std::sscanf(line + 1, " %lx %lx", &a, &b) != 2) {
                std::fprintf(stderr, "FastRAM: ERROR - Line %lu, Expected base and size\n", number);
                failed = true;
            } else if (!setRange(a, b, code == '+')) {
                failed = true;
            }
            break;
        case '=':
            if (std::sscanf(line + 1, " %lx %lx %lx", &a, &b, &c) != 3) {
                std::fprintf(stderr, "FastRAM: ERROR - Line %lu, Expected two bases and a size\n", number);
                failed = true;
            } else if (!addAlias(a, b, c)) {
                failed = true;
            }
            break;
        case 'A':
            allocate_ = true;
            if (trace_) std::printf("FastRAM: %s\n", "Allocate RAM");
            break;
        case 'D':
            allocate_ = false;
            if (trace_) std::printf("FastRAM: %s\n", "Use platform DMI");
            break;
        case 'M': {
            // Only blanks, tabs and line ends separate tokens: a carriage return or form feed
            // stays part of the pattern, as the file has it.
            const char* const kSeparators = " \t\n";
            const char* start = line + 1 + std::strspn(line + 1, kSeparators);
            const std::string token(start, std::strcspn(start, kSeparators));
            if (token.empty()) {
                std::fprintf(stderr, "FastRAM: ERROR - Line %lu, Expected a master id\n", number);
                failed = true;
                break;
            }
            if (trace_) {
                if (token == "ALL")
                    std::printf("FastRAM: Enable ALL masters\n");
                else
                    std::printf("FastRAM: Enable masters with an id containing '%s'\n", token.c_str());
            }
            if (patterns_.size() >= kMasterPatterns) {
                std::fprintf(stderr, "FastRAM: ERROR - too many master ids\n");
                failed = true;
            } else {
                // masterEnabled() looks for a pattern anywhere in an id, so one cut to 63
                // characters still matches the ids that contain the whole token.
                patterns_.push_back(token.substr(0, 63));
            }
            break;
        }
        case '#':
            break;
        case 'T':
            setTrace(true);
            break;
        case 'Q':
            setTrace(false);
            break;
        case 'S':
            if (trace_) std::printf("FastRAM: Configured for single-threaded use only\n");
            // Slabs receive this flag when they are built, so the setting reaches only those
            // created afterwards.
            rangeLock_ = false;
            monitorLock_ = false;
            break;
        case 'g':
            std::printf("FastRAM: WARNING: Global monitor configuration may not match IP being modelled.\n");
            monitorWarning_ = true;
            break;
        default:
            std::fprintf(stderr, "FastRAM: ERROR - Line %lu, Unrecognised code '%c'\n", number, code);
            failed = true;
            break;
        }
        std::fflush(stdout);
    }
    configured_ = true;
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "FastRAM: ERROR - exit because of configuration failure in '%s'\n", path.c_str());
        if (exitOnError_) std::exit(1);
        configured_ = false;
        return false;
    }
    return true;
}

// The order of the tests matters: size is known not to be 0 before base + size - 1 is formed, and
// comparing that sum with base catches a wrap past 64 bits. The end is inclusive, so a range may
// take in the last slab.
bool BusMaster::setRange(uint64_t base, uint64_t size, bool enable) {
    const char* reason = nullptr;
    if (base & (kSlabBytes - 1))
        reason = "range base must be aligned to slab size";
    else if (size & (kSlabBytes - 1))
        reason = "range size must be aligned to slab size";
    else if (size == 0)
        reason = "range cannot be empty";
    else if ((base >> kSlabBits) > kSlabCount - 1)
        reason = "range base outside of address space size";
    else if (base + size - 1 < base || ((base + size - 1) >> kSlabBits) > kSlabCount - 1)
        reason = "range size outside of address space size";
    if (reason) {
        storageError(reason);
        return false;
    }
    // exchange() returns the old value, so repeating a setting counts as no change and prints no
    // trace line.
    bool changed = false;
    {
        auto g = rangeGuard();
        for (uint64_t i = base >> kSlabBits; i <= (base + size - 1) >> kSlabBits; ++i)
            if (enable_[i].exchange(enable ? 1 : 0) != (enable ? 1 : 0)) changed = true;
    }
    if (changed && trace_) {
        const uint64_t last = base + size - 1;
        std::printf("FastRAM: %s range 0x%02lx_%08lx...%02lx_%08lx\n", enable ? "Add" : "Remove", hi32(base),
                    lo32(base), hi32(last), lo32(last));
    }
    return true;
}

// Works in slab numbers and sorts the pair, so the bases may come in either order. For slabs 2 and
// 6, a count of 4 ends at 5 and is accepted; a count of 5 reaches 6 and overlaps.
bool BusMaster::addAlias(uint64_t a, uint64_t b, uint64_t n) {
    const uint64_t A = a >> kSlabBits, B = b >> kSlabBits, N = n >> kSlabBits;
    const uint64_t lo = A < B ? A : B, hi = A < B ? B : A;
    const char* reason = nullptr;
    if ((a & (kSlabBytes - 1)) || (b & (kSlabBytes - 1)))
        reason = "aliased range bases must be aligned to slab size";
    else if (n & (kSlabBytes - 1))
        reason = "aliased range size must be aligned to slab size";
    else if (A + N > kSlabCount || B + N > kSlabCount)
        reason = "aliased range overflows address space size";
    else if (N == 0 || A == B || lo + N - 1 >= hi)
        reason = "aliased ranges cannot be empty, equal or overlapping";
    if (reason) {
        storageError(reason);
        return false;
    }
    // Must come before the guard below, because setRange() takes the same lock itself.
    if (!setRange(a, n, true) || !setRange(b, n, true)) return false;
    auto g = rangeGuard();
    for (AliasEntry& e : aliases_) {
        // A count of 0 marks a free entry. Entries fill from the front, so an equal pair is met
        // before a free place, and repeating an alias succeeds without using a second entry.
        if (e.count != 0) {
            if (e.lower == lo && e.higher == hi && e.count == N) return true;
            continue;
        }
        e = AliasEntry{lo, hi, N};
        if (trace_)
            std::printf("FastRAM: Alias range 0x%02lx_%08lx...%02lx_%08lx <=> 0x%02lx_%08lx...%02lx_%08lx\n", hi32(a),
                        lo32(a), hi32(a + n - 1), lo32(a + n - 1), hi32(b), lo32(b), hi32(b + n - 1), lo32(b + n - 1));
        return true;
    }
    storageError("alias range table full");
    return false;
}

void BusMaster::setTrace(bool on) {
    if (trace_ == on) return;
    if (!on) {
        trace_ = false;
        std::printf("FastRAM: Trace disabled\n");
        return;
    }
    trace_ = true;
    if (!bannerPrinted_) {
        bannerPrinted_ = true;
        std::printf("FastRAM: CONSTRUCTED\n");
        std::printf("FastRAM: Address space size = %zu bits\n", std::size_t(kAddressBits));
        std::printf("FastRAM: Slab size          = %zu Mb\n", std::size_t(kSlabBytes >> 20));
        std::printf("FastRAM: Page size          = %zu kb\n", std::size_t(kPageBytes >> 10));
    }
    std::printf("FastRAM: Singleton size     = %zu kb\n", sizeof(BusMaster) / 1024);
    std::printf("FastRAM: Default GlobalMonitor configuration...\n");
    // The lines that follow go through std::cout, so stdout is flushed first to keep the output in
    // order.
    std::fflush(stdout);
    printMonitorConfiguration(std::cout, "FastRAM:   GlobalMonitor.");
    std::cout.flush();
}

void BusMaster::printMonitorConfiguration(std::ostream& os, const char* prefix) const {
    const pv::ExclusiveMonitorConfig& c = monitorConfig;
    // Decimal whatever base the stream was left in; the caller's base comes back.
    const std::ios_base::fmtflags flags = os.flags();
    os << std::dec << std::boolalpha;
    os << prefix << "number_of_monitors                             = " << c.number_of_monitors << "\n";
    os << prefix << "log2_granule_size                              = " << c.log2_granule_size << "\n";
    os << prefix << "match_secure_state                             = " << c.match_secure_state << "\n";
    os << prefix << "match_access_width                             = " << c.match_access_width << "\n";
    os << prefix << "apply_access_width_criteria_to_non_excl_stores = "
       << c.apply_access_width_criteria_to_non_excl_stores << "\n";
    os << prefix << "clear_on_stex_success                          = " << c.clear_on_stex_success << "\n";
    os << prefix << "clear_on_stex_address_mismatch                 = " << c.clear_on_stex_address_mismatch << "\n";
    os << prefix << "clear_on_store_from_same_master                = " << c.clear_on_store_from_same_master << "\n";
    os << prefix << "clear_on_atomic_from_same_master               = " << c.clear_on_atomic_from_same_master
       << "\n";
    os.flags(flags);
    os << std::noboolalpha;
}

// Settles on what suits both sides: matching conditions hold only if both ask for them, clearing
// conditions if either does, and the larger granule wins. With 6 stored and 4 asked for, the
// granule stays at 6; with 11, log2 size and mask both come from m. Returns true only if a setting
// changed.
bool BusMaster::mergeMonitorConfiguration(const pv::ExclusiveMonitorConfig& m) {
    const pv::ExclusiveMonitorConfig& f = monitorConfig;
    pv::ExclusiveMonitorConfig r = f;
    r.number_of_monitors = m.number_of_monitors < kMonitorEntries ? m.number_of_monitors : kMonitorEntries;
    if (m.log2_granule_size >= f.log2_granule_size) {
        r.log2_granule_size = m.log2_granule_size;
        r.granule_mask = m.granule_mask;
    } else {
        r.setGranule(f.log2_granule_size);
    }
    r.match_secure_state = f.match_secure_state && m.match_secure_state;
    r.match_access_width = f.match_access_width && m.match_access_width;
    r.apply_access_width_criteria_to_non_excl_stores =
        f.apply_access_width_criteria_to_non_excl_stores && m.apply_access_width_criteria_to_non_excl_stores;
    r.clear_on_stex_success = f.clear_on_stex_success || m.clear_on_stex_success;
    r.clear_on_stex_address_mismatch = f.clear_on_stex_address_mismatch || m.clear_on_stex_address_mismatch;
    r.clear_on_store_from_same_master = f.clear_on_store_from_same_master || m.clear_on_store_from_same_master;
    r.clear_on_atomic_from_same_master = f.clear_on_atomic_from_same_master || m.clear_on_atomic_from_same_master;
    if (r.number_of_monitors == f.number_of_monitors && r.log2_granule_size == f.log2_granule_size &&
        r.match_secure_state == f.match_secure_state && r.match_access_width == f.match_access_width &&
        r.apply_access_width_criteria_to_non_excl_stores == f.apply_access_width_criteria_to_non_excl_stores &&
        r.clear_on_stex_success == f.clear_on_stex_success &&
        r.clear_on_stex_address_mismatch == f.clear_on_stex_address_mismatch &&
        r.clear_on_store_from_same_master == f.clear_on_store_from_same_master &&
        r.clear_on_atomic_from_same_master == f.clear_on_atomic_from_same_master)
        return false;
    monitorConfig = r;
    monitorConfigIsDefault = false;
    return true;
}

// Without any pattern the answer is false for every id.
bool BusMaster::masterEnabled(const std::string& id) const {
    for (const std::string& p : patterns_)
        if (p == "ALL" || id.find(p) != std::string::npos) return true;
    return false;
}

// Returns null for an address past the table or when no memory can be had. The table is read first
// without the lock and again under it, since another thread may have built the slab in between.
Slab* BusMaster::getSlab(uint64_t a, DMI::Master* requester) {
    const uint64_t i = a >> kSlabBits;
    if (i >= kSlabCount) return nullptr;
    if (Slab* s = slabs_[i].load(std::memory_order_acquire)) return s;
    std::unique_lock<std::mutex> g = rangeGuard();
    if (Slab* s = slabs_[i].load(std::memory_order_acquire)) return s;
    const uint64_t base = a & ~(kSlabBytes - 1);
    if (trace_) std::printf("FastRAM: Get DMI for %010" PRIx64 "[0x%" PRIx64 "]\n", base, kSlabBytes);
    uint8_t* memory;
    if (allocate_) {
        memory = mapAnonymous(kSlabBytes);
        if (memory) allocated_.push_back(memory);
        if (trace_) std::printf("FastRAM: Allocated memory => %p\n", static_cast<void*>(memory));
    } else {
        // The lock is dropped during the callback, so a requester that comes back into the store
        // does not block on it. Another thread may finish the same slab meanwhile, hence one more
        // lookup; the memory just fetched is then not used.
        if (g.owns_lock()) g.unlock();
        memory = requester ? requester->getHostMemory(base, kSlabBytes) : nullptr;
        if (rangeLock_) g.lock();
        if (Slab* s = slabs_[i].load(std::memory_order_acquire)) return s;
        if (trace_) std::printf("FastRAM: Got platform DMI => %p\n", static_cast<void*>(memory));
    }
    if (!memory) {
        storageError("failed to gain DMI");
        return nullptr;
    }
    Slab* s = new Slab(base, memory, rangeLock_);
    owned_.push_back(s);
    slabs_[i].store(s, std::memory_order_release);
    present_[i / 64].fetch_or(uint64_t(1) << (i % 64), std::memory_order_release);
    if (trace_) std::printf("FastRAM: Slab ready 0x%010" PRIx64 "...%010" PRIx64 "\n", base, base + kSlabBytes - 1);
    // Both sides of an alias must lead to the same slab. With lower 2, higher 6 and count 4, slab
    // 3 is also stored at 3 - 2 + 6 = 7, and slab 7 at 7 - 6 + 2 = 3.
    for (const AliasEntry& e : aliases_) {
        if (e.count == 0) continue;
        if (e.lower <= i && i <= e.lower + e.count - 1)
            slabs_[i - e.lower + e.higher].store(s, std::memory_order_release);
        else if (e.higher <= i && i <= e.higher + e.count - 1)
            slabs_[i - e.higher + e.lower].store(s, std::memory_order_release);
    }
    return s;
}

// A full table is left unchanged and gives false. The entry is written before the count that makes
// it visible.
bool BusMaster::addMonitorEntry(const MonitorEntry& e) {
    std::unique_lock<std::mutex> g = monitorLock_ ? std::unique_lock<std::mutex>(monitorMutex_)
                                                  : std::unique_lock<std::mutex>();
    const uint32_t n = monitorCount_.load(std::memory_order_relaxed);
    if (n >= kMonitorEntries) return false;
    monitors_[n] = e;
    monitorCount_.store(n + 1, std::memory_order_release);
    return true;
}

// Removes the entries that a store of len bytes at a clears, and reports whether there were any.
// An empty table is answered without the lock. Addresses are compared under the granule mask, so a
// store elsewhere in the same granule matches too.
bool BusMaster::clearMonitorEntries(uint64_t a, uint64_t len) {
    if (monitorCount_.load(std::memory_order_acquire) == 0) return false;
    std::unique_lock<std::mutex> g = monitorLock_ ? std::unique_lock<std::mutex>(monitorMutex_)
                                                  : std::unique_lock<std::mutex>();
    const pv::ExclusiveMonitorConfig& c = monitorConfig;
    bool cleared = false;
    uint32_t i = 0;
    while (i < monitorCount_.load(std::memory_order_relaxed)) {
        const MonitorEntry& e = monitors_[i];
        // Width matters only with both width settings on: then a 4-byte store leaves an entry of
        // size 8 alone. With match_secure_state on, an entry whose flag is 0 is not matched here.
        const bool match = (e.address & c.granule_mask) == (a & c.granule_mask) &&
                           (e.flag != 0 || !c.match_secure_state) &&
                           (e.size == len || !c.match_access_width || !c.apply_access_width_criteria_to_non_excl_stores);
        if (!match) {
            ++i;
            continue;
        }
        const uint32_t last = monitorCount_.load(std::memory_order_relaxed) - 1;
        // The last entry fills the gap and i stays put, so the moved entry is tested next. With
        // three entries, removing number 0 puts number 2 in its place and leaves a count of 2.
        if (i != last) monitors_[i] = monitors_[last];
        monitorCount_.fetch_sub(1, std::memory_order_acq_rel);
        cleared = true;
    }
    return cleared;
}

// --- the process-wide store --------------------------------------------------------------

// Every module of the process (the executable and each plugin) reaches the one store through
// the process object registry.
const char* const kStoreKey = "FastRAM";

// Builds the store in the memory at object. path points at a string local to acquire(), so this
// may run only during that call.
void Handle::Slot::constructInPlace() {
    if (object) new (object) BusMaster(*path, true);
}

void Handle::Slot::destroyInPlace() {
    if (object) static_cast<BusMaster*>(object)->~BusMaster();
}

// Returns at once if the store is already held. False also covers the ordinary case of an empty
// configuration path, where no store is wanted.
bool Handle::acquire() {
    if (store_) return true;
    const std::string path = BusMaster::configurationPath();
    if (path.empty()) return false;
    // The registry serialises first uses: a module racing for the name gets the same store.
    slot_.path = &path;
    slot_.acquire(kStoreKey, sizeof(BusMaster));
    slot_.path = nullptr;
    store_ = static_cast<BusMaster*>(slot_.object);
    return store_ != nullptr;
}

void Handle::release() {
    if (!store_) return;
    // Cleared first, so that a second release() does nothing and the name is given up once for
    // each store obtained.
    store_ = nullptr;
    // The last holder destroys the store and unmaps it.
    slot_.release(kStoreKey, sizeof(BusMaster));
}

} // namespace FastRAM
