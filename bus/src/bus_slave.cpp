/*
 * Answers bus reads and writes from 4 KiB pages that are made on first touch and kept by base
 * address. An access is wrapped at the slave's size, its channel is narrowed to the stretch that
 * maps linearly onto one page, and the handler chain is then ended at that page. Access modes and
 * outside storage live in ordered maps where an entry holds from its key up to the next key. A new
 * page copies its settings from those maps, and a later change to a map is pushed to the pages it
 * touches, so both steps must stay together. Trace events go to an optional listener and an
 * optional debug view.
 */
#include "pv/bus_slave.h"
#include "pv/drand48.h"
#include "pv/huve_trace_stub.h"

#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "mfw/simulation_context.h"
#include "mfw/component_interface.h"
#include "mfw/trace_source.h"
#include "mfw/v1_scheduler.h"
#include "vqm/environment.h"
#include "vrtapi/ca_interface_registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace pv {

namespace {

[[noreturn]] void unalignedParseFailure(const std::string& value) {
    std::cerr << "Failed to parse environment variable KELVANE_BUS_SLAVE_UNALIGNED:-\n    " << value << "\n";
    std::abort();
}

// The end position is inclusive, hence the + 1: " a b " gives b = 1 and e = 3, so three characters
// are kept. Text of nothing but blanks gives an empty string.
std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\n"), e = s.find_last_not_of(" \t\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

} // namespace

using Bytes16 = mfw::size_and_pointer<16>;

// The slave's debug view and its three trace sources, listed in this order.
struct BusSlave::BusSlave_HUVE {
    class warning_uninitialized_data_read_t : public trace_source_t<void(uint64_t, uint8_t, uint64_t, uint64_t)> {
    public:
        // The fields stand in the same order as the arguments of fire() in traceUninitializedRead:
        // address, width, low mask, high mask.
        void defineFields() override {
            defaultNameAndDescription("ArchMsg.Warning.uninitialized_data_read",
                                      "Unwritten data read warning for ACCESSMODE_TRACKED_MEMORY.\nDISPLAY At "
                                      "%{PADDR:x}, %{WIDTH:d}bit read contains uninitialized bytes in position %{MASK:x}");
            trace_source_details::base::addField(this, "PADDR", "Physical address", 0, 8);
            trace_source_details::base::addField(this, "WIDTH", "Bit width of access", 0, 1);
            trace_source_details::base::addField(this, "MASK", "Set bits indicate uninitialized data in bits [63:0]", 0, 8);
            trace_source_details::base::addField(this, "MASK2", "Set bits indicate uninitialized data in bits [127:64]", 0, 8);
        }
    };

    class warning_unmonitored_exclusive_access_t : public trace_source_t<void(uint64_t, bool, uint32_t)> {
    public:
        void defineFields() override {
            defaultNameAndDescription(
                "ArchMsg.Warning.unmonitored_exclusive_access",
                "Exclusive access to address not covered by an exclusive monitor.\nDISPLAY Exclusive %{NS:(|non-}secure "
                "%{DIRECTION:(write to|read from)} physical address %{PADDR:x} not covered by an exclusive monitor");
            trace_source_details::base::addField(this, "PADDR", "Physical address", 0, 8);
            trace_source_details::base::addField(this, "NS", "Transaction is Non-Secure", 2, 1);
            // Made once: every slave lists the same values.
            static const TraceEnumDescription direction = [] {
                TraceEnumDescription d("Access direction (read/write)");
                d.addValue(0, "write").addValue(1, "read");
                return d;
            }();
            trace_source_details::base::addField(this, "DIRECTION", direction, 3, 4);
        }
    };

    class atomic_slave_access_t
        : public trace_source_t<void(uint32_t, uint64_t, bool, uint32_t, uint32_t, Bytes16, Bytes16, Bytes16, Bytes16)> {
    public:
        void defineFields() override {
            defaultNameAndDescription("ATOMIC_SLAVE_ACCESS", "Information on the atomic operation at slave side.");
            trace_source_details::base::addField(this, "MASTER", "ID of master which initiated the transaction", 0, 4);
            trace_source_details::base::addField(this, "PADDR", "Physical address", 0, 8);
            trace_source_details::base::addField(this, "NS", "Transaction is Non-Secure", 2, 1);
            trace_source_details::base::addField(this, "OPERATION", "Type of atomic operation", 0, 4);
            // Also built once and shared by all slaves. traceAtomicAccess passes 0, which is
            // listed as SUCCESS.
            static const TraceEnumDescription result = [] {
                TraceEnumDescription d("Result of atomic access");
                d.addValue(0, "SUCCESS").addValue(1, "READ_FAIL").addValue(2, "WRITE_FAIL");
                return d;
            }();
            trace_source_details::base::addField(this, "ACCESS_RESULT", result, 3, 4);
            // These four values travel as a size and a pointer, at most 16 bytes each. A value
            // that does not apply, such as the compare value of an operation other than
            // compare-and-swap, has size 0.
            trace_source_details::base::addField(this, "OPERAND_VALUE", "Incoming operand value provided by core", 0, 0, 16);
            trace_source_details::base::addField(this, "COMPARE_VALUE", "Value to be compared with memory by CAS", 0, 0, 16);
            trace_source_details::base::addField(this, "LOAD_VALUE", "Value to be loaded from memory as a result of atomic operation", 0, 0, 16);
            trace_source_details::base::addField(this, "STORE_VALUE", "Value to be stored to memory as a result of atomic operation", 0, 0, 16);
        }
    };

    // The slave publishes the view itself, under its own name.
    BusSlave_HUVE(const std::string& name, mfw::SimulationContext* context)
        : base(context, "PVBusSlave", name, nullptr) {}
    // Declared first, so it is built before the three sources and destroyed after them.
    qzs::HUVETraceStub base;
    warning_uninitialized_data_read_t uninitialized;
    warning_unmonitored_exclusive_access_t exclusive;
    atomic_slave_access_t atomic;
};

// The code is the base-2 logarithm of the byte count, so 8 bytes give 3. Any other size, such as 3
// or 32, gives -1.
int32_t accessWidthCode(uint64_t bytes) {
    switch (bytes) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return -1;
    }
}

// Widens each of the low eight bits to a full byte: 0x05 becomes 0xFF00FF. Higher bits are
// ignored, so a 16-byte access needs two calls, one for each half.
uint64_t byteMaskToBitMask(uint32_t byteMask) {
    uint64_t m = 0;
    for (int i = 0; i < 8; ++i)
        if (byteMask & (1u << i)) m |= uint64_t(0xFF) << (8 * i);
    return m;
}

BusSlave* BusSlave::create(const std::string& name, mfw::SimulationContext* context, uint64_t size, int32_t width) {
    return new BusSlave(name, context, size, width);
}

BusSlave::BusSlave(const std::string& name, mfw::SimulationContext* context, uint64_t size, int32_t width)
    : mfw::Component(name, context), context_(context), size_(size), maxWidth_(width), legacy_(pvbus_s, name, this) {
    // Without a context there is no view, and view_ stays null. Every later use of it has to test
    // for that.
    if (context) view_ = std::make_unique<BusSlave_HUVE>(getHierarchicalName(), context);
    fill_ = std::make_unique<MemoryPage>(0, this);
    // Each map starts with an entry at key 0. Lookups take upper_bound and step back one, which is
    // valid only because that entry exists; the range erases start above a given address and so
    // never remove it.
    readModes_[0] = ACCESSMODE_DEVICE;
    writeModes_[0] = ACCESSMODE_DEVICE;
    regions_[0] = ProvidedRegion{};
    // Has to run before the first host page is allocated, because allocateHostPage chooses the
    // placement from the percentages read here.
    readUnalignedSetting();

    pvbus_s.doReadAccess.bindImplementation(this, &BusSlave::doReadAccess);
    pvbus_s.doWriteAccess.bindImplementation(this, &BusSlave::doWriteAccess);
    // Transaction objects come back into this port through the adaptor.
    bindLegacyAccess(pvbus_s, legacy_);

    // With unaligned host pages under test, the pages draw their placements in the order
    // slaves are built and written, the fill page's first.
    if (alignedPercent_ != 100) prepareFill();
    publishPeerPort("pvbus_s", &pvbus_s);
    if (view_) {
        addHUVEInterface("", &view_->base);
        // Debuggers, trace plugins and the parent's parameter filter find the view in the
        // debug map under the slave's name.
        controlPort().populateHUVEMap.bindFunction(
            [this](mfw::Component::HUVEMap& map, const std::string& prefix) { populateHUVEMap(map, prefix); });
        view_->uninitialized.defineFields();
        view_->exclusive.defineFields();
        view_->atomic.defineFields();
        view_->base.componentTrace().addTraceSource(&view_->uninitialized);
        view_->base.componentTrace().addTraceSource(&view_->exclusive);
        view_->base.componentTrace().addTraceSource(&view_->atomic);
    }
}

// The device port has a single call to bind, the one that takes back grants.
void BusSlave::bindDevice(Device& d) {
    d.revokePrefetch.bindImplementation<&BusSlave::revokePrefetch>(this);
}

void BusSlave::bindControl(BusSlaveControl& c) {
    c.setFillPattern.bindImplementation(this, &BusSlave::setFillPattern);
    c.setAccess.bindImplementation(this, &BusSlave::setAccess);
    c.getReadStorage.bindImplementation(this, &BusSlave::getReadStorage);
    c.getWriteStorage.bindImplementation(this, &BusSlave::getWriteStorage);
    c.getRegionIterHandle.bindImplementation(this, &BusSlave::getRegionIterHandle);
    c.getNextRegionInfo.bindImplementation(this, &BusSlave::getNextRegionInfo);
    c.closeRegionIterHandle.bindImplementation(this, &BusSlave::closeRegionIterHandle);
    // The six provide calls differ only in the kind and the latencies they pass on. All of them
    // end in setProvidedStorage.
    c.provideReadStorage.bindImplementation<&BusSlave::provideRead>(this);
    c.provideReadStorageEx.bindImplementation<&BusSlave::provideReadEx>(this);
    c.provideWriteStorage.bindImplementation<&BusSlave::provideWrite>(this);
    c.provideWriteStorageEx.bindImplementation<&BusSlave::provideWriteEx>(this);
    c.provideReadWriteStorage.bindImplementation<&BusSlave::provideReadWrite>(this);
    c.provideReadWriteStorageEx.bindImplementation<&BusSlave::provideReadWriteEx>(this);
    c.configure.bindImplementation<&BusSlave::configure>(this);
    c.reset.bindImplementation(this, &BusSlave::resetChannels);
}

void BusSlave::bindReset(mfw::Signal& r) {
    r.setValue.bindImplementation<&BusSlave::resetSignal>(this);
}

// The device, control and reset ports are made by their first get(), so the matching one is
// touched before the base class searches for the name.
mfw::Port* BusSlave::lookupPort(const std::string& name) {
    // A port made and then unpublished stays unpublished.
    if (name == "device") device.get();
    else if (name == "control") control.get();
    else if (name == "reset") reset.get();
    return mfw::Component::lookupPort(name);
}

// Makes the same three ports without being given a name. A port added here also needs its line in
// lookupPort.
void BusSlave::publishDeferredPorts() {
    device.get();
    control.get();
    reset.get();
}

// The kind passed on is a pair of bits: 1 for reading, 2 for writing, 3 for both. The plain forms
// pass zero latency.
void BusSlave::provideRead(unsigned long f, unsigned long e, const unsigned char* p) {
    setProvidedStorage(f, e, p, 1, 0, 0);
}

// The latency is turned into ticks here, once, so the region map holds ticks and not seconds.
void BusSlave::provideReadEx(unsigned long f, unsigned long e, const unsigned char* p, double l) {
    setProvidedStorage(f, e, p, 1, secondsToTicks(l), 0);
}

void BusSlave::provideWrite(unsigned long f, unsigned long e, unsigned char* p) {
    setProvidedStorage(f, e, p, 2, 0, 0);
}

void BusSlave::provideWriteEx(unsigned long f, unsigned long e, unsigned char* p, double l) {
    setProvidedStorage(f, e, p, 2, 0, secondsToTicks(l));
}

void BusSlave::provideReadWrite(unsigned long f, unsigned long e, unsigned char* p) {
    setProvidedStorage(f, e, p, 3, 0, 0);
}

// Reads and writes keep separate latencies, in the order read, then write.
void BusSlave::provideReadWriteEx(unsigned long f, unsigned long e, unsigned char* p, double rl, double wl) {
    setProvidedStorage(f, e, p, 3, secondsToTicks(rl), secondsToTicks(wl));
}

// With a page, only the given range of that page loses its read and write grants.
void BusSlave::revokePrefetch(RevokeTransaction* page, mfw::range_t<unsigned long> r) {
    if (page) {
        page->revokeReadGrants(r.first, r.last);
        page->revokeWriteGrants(r.first, r.last);
        return;
    }
    // Without a page the range is not looked at. Each page loses its grants over its whole 4 KiB,
    // for example 0x2000 to 0x2FFF for the page at 0x2000.
    for (auto& e : pages_) {
        e.second->revokeReadGrants(e.first, e.first + 0xFFF);
        e.second->revokeWriteGrants(e.first, e.first + 0xFFF);
    }
}

// Acts when the signal is driven to 0. Other states do nothing.
void BusSlave::resetSignal(mfw::Signal::State s) {
    if (s == 0) resetChannels();
}

BusSlave::~BusSlave() {
    pages_.clear();
    // The list holds the pointers posix_memalign returned, not the shifted addresses handed out,
    // since free accepts only the former.
    for (void* p : hostAllocations_) std::free(p);
    hostAllocations_.clear();
    // The registered interface is a member of the view, so it is taken out before the view is
    // destroyed. The other order would leave a dangling pointer registered.
    if (view_) removeHUVEInterface("");
    view_.reset();
}

// Reads a comma-separated list of key=value items. With
// percent_aligned_host_page=50,percent_aligned_1KiB=30 the stored limits are 50 and 80, which
// leaves 20 percent for arbitrary byte offsets. If the variable is not set, the members keep their
// initial values.
void BusSlave::readUnalignedSetting() {
    std::string value;
    if (!VQMEnvironmentVariables::get_env_optional("KELVANE_BUS_SLAVE_UNALIGNED", value, true)) return;
    bool haveP = false;
    uint64_t P = 0, K = 0;
    std::size_t pos = 0;
    while (pos <= value.size()) {
        std::size_t comma = value.find(',', pos);
        std::string item = value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // One past the size ends the loop after the last item. A trailing comma leaves pos equal
        // to the size, which yields one blank item that is then skipped.
        pos = comma == std::string::npos ? value.size() + 1 : comma + 1;
        if (trim(item).empty()) continue;
        std::size_t eq = item.find('=');
        if (eq == std::string::npos) unalignedParseFailure(value);
        std::string key = trim(item.substr(0, eq)), text = trim(item.substr(eq + 1));
        // strtoull would take a minus sign and negate the value, and would read empty text as 0
        // with nothing left over, so both are refused first.
        if (text.empty() || text.size() > 63 || text[0] == '-') unalignedParseFailure(value);
        errno = 0;
        char* end = nullptr;
        // Base 0 lets the prefix choose the base: 50 and 0x32 mean the same, while 010 is octal
        // and means 8.
        unsigned long long v = std::strtoull(text.c_str(), &end, 0);
        if (errno != 0 || *end != '\0') unalignedParseFailure(value);
        if (key == "percent_aligned_host_page") {
            P = v;
            haveP = true;
        } else if (key == "percent_aligned_1KiB") {
            K = v;
        } else {
            unalignedParseFailure(value);
        }
    }
    // If only the 1 KiB share is given, host page alignment takes the rest: 30 gives 70, and no
    // page lands on an arbitrary offset.
    if (!haveP) P = 100 - K;
    alignedPercent_ = int32_t(P);
    threshold_ = int32_t(P + K);
    if (P + K > 100) {
        std::cerr << "Failed to parse environment variable KELVANE_BUS_SLAVE_UNALIGNED:-\n    " << value << "\n"
                  << "Total percentages add up to more than 100!    percent_aligned_host_page  = "
                  << std::to_string(P) << "\n    percent_aligned_1KiB       = " << std::to_string(K) << "\n";
    }
    // Signed, so that shares of 60 and 60 give -20 here, which is printed as 0, and not a huge
    // unsigned number.
    int64_t unaligned = int64_t(100) - int64_t(P) - int64_t(K);
    // Decimal text: the standard streams may have been left in another base.
    std::cout << "KELVANE_BUS_SLAVE_UNALIGNED:-\n    percent_aligned_host_page  = " << std::to_string(P)
              << "\n    percent_aligned_1KiB       = " << std::to_string(K) << "\n    percent_unaligned_1KiB     = "
              << std::to_string(unaligned < 0 ? 0 : unaligned) << "\n";
}

// Returns room for 4096 bytes whatever size is asked for, as the parameter is not used. The memory
// belongs to the slave and is freed in its destructor.
uint8_t* BusSlave::allocateHostPage(std::size_t) {
    void* p = nullptr;
    uint8_t* result;
    if (alignedPercent_ == 100) {
        if (posix_memalign(&p, 4096, 4096) != 0) throw std::bad_alloc();
        result = static_cast<uint8_t*>(p);
    } else {
        // One draw from 0 to 99 picks the placement. With limits 50 and 80, draws 0 to 49 give a
        // page-aligned block, 50 to 79 a 1 KiB boundary, and 80 to 99 a byte offset.
        uint32_t D = pv::drand48Draw(lcg_) % 100;
        if (int32_t(D) < alignedPercent_) {
            if (posix_memalign(&p, 4096, 4096) != 0) throw std::bad_alloc();
            result = static_cast<uint8_t*>(p);
        } else {
            // Twice the page size, because the start may move by up to 4095 bytes and 4096 bytes
            // must still fit behind it.
            if (posix_memalign(&p, 4096, 8192) != 0) throw std::bad_alloc();
            uint8_t* start = static_cast<uint8_t*>(p);
            if (int32_t(D) < threshold_) {
                // Gives 1024, 2048 or 3072 and never 0, so the result is aligned to 1 KiB but not
                // to the host page.
                result = start + (pv::drand48Draw(lcg_) % 3 + 1) * 1024;
            } else {
                // The offset comes from bits 17 to 28 of the first step, and the state is stored
                // one step further on. Leaving out the second step would change all later
                // placements.
                uint64_t y1 = pv::drand48Step(lcg_);
                uint32_t off = uint32_t(y1 >> 17) & 0xFFF;
                lcg_ = pv::drand48Step(y1);
                result = start + off;
            }
        }
    }
    hostAllocations_.push_back(p);
    return result;
}

// Takes a slave-local address and does not wrap it. The page is keyed by its base, so 0x2ABC finds
// or makes the page at 0x2000.
MemoryPage* BusSlave::findOrCreatePage(uint64_t address) {
    const uint64_t base = address & ~uint64_t(0xFFF);
    ++g_mapLookups;
    auto it = pages_.find(base);
    if (it != pages_.end()) return it->second.get();
    auto page = std::make_unique<MemoryPage>(base, this);
    // A new page takes the settings as they stand now. From then on setAccess and
    // setProvidedStorage have to update it themselves.
    page->applyProvidedStorage(regions_, true, &fillPage());
    page->applyReadModes(readModes_);
    page->applyWriteModes(writeModes_);
    // Taken before the move, which leaves page empty.
    MemoryPage* p = page.get();
    pages_.emplace(base, std::move(page));
    return p;
}

// Sets up the route for a request and serves it. The page's read or write end becomes the last
// handler of the channel, and dispatch then runs the chain.
template <class D>
Tx_Result BusSlave::doAccess(DownstreamRequest<D>* r) {
    if constexpr (D::isRead) {
        // When the link is claimed, the read only fills in the node's size and name. It returns
        // before any page is looked up or made.
        if (node.claimLink()) {
            node.size = size_;
            node.setDisplayName(getHierarchicalName(), true);
            return Tx_Result::OK;
        }
    }
    Channel<D>* c = r->channel;
    const uint64_t A = r->address, P = A & ~uint64_t(0xFFF);
    uint64_t L = A;
    Mapping m{P, P + 0xFFF, P, P + 0xFFF};
    // A size of 0 or all ones means no wrapping: the address is used as it is and the window is
    // its whole 4 KiB page.
    if (size_ != 0 && size_ != ~uint64_t(0)) {
        // Addresses wrap at the slave's size. The route covers the stretch around A that maps
        // linearly onto one local page: the whole page when it lies inside the slave, else
        // the part up to the slave's end or the local page's bound (a small register window).
        L = A % size_;
        // With a size of 0x1800, A = 0x2900 gives L = 0x1100. Then a = 0x900, l = 0x100, down =
        // 0x100 and up = 0x6FF, so bus addresses 0x2800 to 0x2FFF map onto 0x1000 to 0x17FF.
        const uint64_t a = A & 0xFFF, l = L & 0xFFF;
        const uint64_t down = a < l ? a : l;
        uint64_t up = 0xFFF - (a > l ? a : l);
        // Stops the window at the slave's last byte. With a size of 0x100 and A = 0x1210, up falls
        // from 0xDEF to 0xEF and the window is 0x1200 to 0x12FF.
        if (size_ - 1 - L < up) up = size_ - 1 - L;
        m = Mapping{A - down, A + up, L - down, L + up};
    }
    c->restrict(m);
    MemoryPage* page = findOrCreatePage(L);
    typename Channel<D>::Handler* end;
    if constexpr (D::isRead)
        end = &page->readEnd;
    else
        end = &page->writeEnd;
    // The caller's request is changed in place: from here on it carries the slave-local address,
    // which is what the page's end receives.
    r->address = L;
    if constexpr (D::isRead)
        page->readEnd.attach(c);
    else
        page->writeEnd.attach(c);
    c->endChainWith(end);
    Tx_Result result = c->dispatch(*r);
    // If the window is empty after the dispatch, the route must not be used again, so the handlers
    // are dropped and the channel is marked unusable. The result was taken beforehand and still
    // goes back.
    if (c->windowEmpty()) {
        c->handlers.clear();
        c->handlerState = Channel<D>::Unusable;
    }
    return result;
}

// The template body is in this source file, so both forms are instantiated here for callers
// elsewhere.
template Tx_Result BusSlave::doAccess<AccessRead>(DownstreamRequest<AccessRead>*);
template Tx_Result BusSlave::doAccess<AccessWrite>(DownstreamRequest<AccessWrite>*);

// The options are copied, so the caller's structure need not outlive the call. A null pointer
// changes nothing.
void BusSlave::configure(const slave_config_t* options) {
    if (!options) return;
    options_ = *options;
    // New options may forbid straight copies handed out under the old ones.
    for (auto& e : pages_) {
        e.second->readEnd.clearFast();
        e.second->writeEnd.clearFast();
    }
}

mfw::ComponentTrace* BusSlave::componentTrace() { return view_ ? &view_->base.componentTrace() : nullptr; }

// Tells both ends of every page about the reset. The mode and region maps are left as they are,
// and no page is removed.
void BusSlave::resetChannels() {
    for (auto& e : pages_) {
        e.second->readEnd.countSlaveReset();
        e.second->writeEnd.countSlaveReset();
    }
}

// The zero pattern: the fill page's storage is zeroed as it is made.
void BusSlave::prepareFill() {
    fill_->prepareWrite(0);
    fillReady_ = true;
}

void BusSlave::setFillPattern(uint32_t a, uint32_t b) {
    uint8_t* p = fillPage().fillStorage();
    // Every slave fills its page when it is built: eight bytes at a time.
    uint8_t pattern[8];
    // Shifts give low byte first on any host: a = 0x11223344 and b = 0x55667788 are laid down as
    // 44 33 22 11 88 77 66 55.
    for (int i = 0; i < 4; ++i) {
        pattern[i] = uint8_t(a >> (8 * i));
        pattern[4 + i] = uint8_t(b >> (8 * i));
    }
    for (uint32_t k = 0; k < 4096; k += 8) std::memcpy(p + k, pattern, 8);
}

// Gives first to last, both inclusive, the new mode. Starting from one entry D at 0, setting
// 0x1000 to 0x1FFF to T adds T at 0x1000 and D at 0x2000, so addresses behind the range keep their
// mode.
void BusSlave::setRun(AccessMap& m, uint64_t first, uint64_t last, accessMode mode) {
    auto holding = [&](uint64_t a) {
        auto it = m.upper_bound(a);
        --it;
        return it->second;
    };
    // The old modes at both borders are read before anything is erased or written, since the erase
    // may remove the entry that held them.
    accessMode d = holding(first);
    if (last != ~uint64_t(0)) {
        accessMode e = holding(last + 1);
        // The test keeps the iterators in order. With an end below first, upper_bound(first) could
        // lie behind the other one, and erasing such a reversed range is undefined.
        if (last + 1 > first) m.erase(m.upper_bound(first), m.upper_bound(last + 1));
        if (e != mode) m[last + 1] = e;
    } else {
        // At the top of the space last + 1 would wrap to 0, so there is no following run to
        // restore and all later keys go.
        m.erase(m.upper_bound(first), m.end());
    }
    // Written after the entry at last + 1. When that address equals first, this write has to be
    // the one that stays.
    if (mode != d) m[first] = mode;
}

void BusSlave::setAccess(uint64_t first, uint64_t end, accessType type, accessMode mode) {
    // An end of 0 or all ones runs to the top of the space. An end not above first still sets
    // the mode at first: it then holds up to the next key, so that whole run is walked.
    const bool toTop = end == 0 || end == ~uint64_t(0);
    const uint64_t last = toTop ? ~uint64_t(0) : end - 1;
    const bool rd = type == ACCESSTYPE_READ || type == ACCESSTYPE_READWRITE;
    const bool wr = type == ACCESSTYPE_WRITE || type == ACCESSTYPE_READWRITE;
    if (!rd && !wr) return;
    if (rd) setRun(readModes_, first, last, mode);
    if (wr) setRun(writeModes_, first, last, mode);
    uint64_t walkLast = last;
    if (last < first) {
        // Finds the last address of the run that begins at first. It is used after setRun, so it
        // sees the new entry.
        auto runLast = [first](const AccessMap& m) {
            auto it = m.upper_bound(first);
            return it == m.end() ? ~uint64_t(0) : it->first - 1;
        };
        walkLast = first;
        if (rd) walkLast = std::max(walkLast, runLast(readModes_));
        if (wr) walkLast = std::max(walkLast, runLast(writeModes_));
    }
    // Starts at the base of the page holding first, as the range may begin in its middle. Grants
    // given out under the old modes are taken back once the page has the new ones.
    for (auto it = pages_.lower_bound(first & ~uint64_t(0xFFF)); it != pages_.end() && it->first <= walkLast; ++it) {
        MemoryPage& p = *it->second;
        if (rd) {
            p.applyReadModes(readModes_);
            p.revokeReadGrants(first, walkLast);
        }
        if (wr) {
            p.applyWriteModes(writeModes_);
            p.revokeWriteGrants(first, walkLast);
        }
    }
}

const uint8_t* BusSlave::getReadStorage(uint64_t address, uint64_t* limit) {
    MemoryPage* p = findOrCreatePage(address);
    // The limit is the end of the block, exclusive. With 1 KiB blocks, address 0x1634 gives
    // 0x1800. The mask needs a block size that is a power of two.
    if (limit) *limit = (address & ~uint64_t(p->blockSize() - 1)) + p->blockSize();
    return p->getReadPointer(uint32_t(address & 0xFFF));
}

// Works like getReadStorage but asks the page for its write pointer. Here too, a page that does
// not exist yet is made.
uint8_t* BusSlave::getWriteStorage(uint64_t address, uint64_t* limit) {
    MemoryPage* p = findOrCreatePage(address);
    if (limit) *limit = (address & ~uint64_t(p->blockSize() - 1)) + p->blockSize();
    return p->getWritePointer(uint32_t(address & 0xFFF));
}

// Takes a snapshot of the blocks with storage, so regions that appear later are not in the list.
// Building it is not a pure query: it sets grant flags and may allocate storage.
uint32_t BusSlave::getRegionIterHandle() {
    uint32_t handle = iterCounter_++;
    std::vector<std::pair<uint64_t, uint64_t>> list;
    // Entries are later taken from the back, so walking the pages downwards makes the lowest page
    // come out first. Within a page the highest block comes first.
    for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) {
        MemoryPage& p = *it->second;
        for (uint32_t k = 0; k < p.blockCount(); ++k) {
            uint32_t off = k << p.blockShift();
            MemoryPage::Block& b = p.blockIndex(k);
            b.flags |= MemoryPage::RGRANT;
            if (!b.rd) continue;
            // The block is fetched again after this call, so nothing below relies on the reference
            // b still being current.
            if (!p.blockIndex(k).wr) p.allocateBlockStorage(off);
            if (p.blockIndex(k).flags & MemoryPage::COPYHOLDER)
                p.revokeReadGrants(p.base() + off, p.base() + off + p.blockSize() - 1);
            p.blockIndex(k).flags |= MemoryPage::WGRANT;
            // Only blocks that now have write storage are listed, each with an exclusive end.
            if (p.blockIndex(k).wr) list.emplace_back(p.base() + off, p.base() + off + p.blockSize());
        }
    }
    iterators_[handle] = std::move(list);
    return handle;
}

// Hands out one region per call. The call that finds the list empty also drops the handle, so a
// finished walk needs no close. With a null info the region is skipped but still used up.
bool BusSlave::getNextRegionInfo(uint32_t handle, PVBusSlaveRegionInfo* info) {
    auto it = iterators_.find(handle);
    if (it == iterators_.end()) return false;
    if (it->second.empty()) {
        iterators_.erase(it);
        return false;
    }
    if (info) {
        info->first = it->second.back().first;
        info->end = it->second.back().second;
    }
    it->second.pop_back();
    return true;
}

// An unknown or finished handle is ignored.
void BusSlave::closeRegionIterHandle(uint32_t handle) { iterators_.erase(handle); }

// Returns a reference into the map, which an erase may invalidate. setProvidedStorage therefore
// copies the result before it edits the map.
const ProvidedRegion& BusSlave::regionAt(uint64_t a) const {
    ++g_mapLookups;
    auto it = regions_.upper_bound(a);
    --it;
    return it->second;
}

// The end is exclusive, and 0 means the top of the address space. A null pointer withdraws the
// storage by setting kind 0.
void BusSlave::setProvidedStorage(uint64_t first, uint64_t end, const uint8_t* pointer, int32_t kind,
                                  uint64_t readLatency, uint64_t writeLatency) {
    if (!pointer) kind = 0;
    if (end != 0 && end <= first) return; // empty range
    // The offset turns an address into a host pointer by addition. With first = 0x2000 and storage
    // at 0x7F0000 it is 0x7EE000, so 0x2010 leads to 0x7F0010. If the subtraction wraps, the
    // addition wraps back.
    ProvidedRegion n{kind, kind ? uint64_t(reinterpret_cast<uintptr_t>(pointer)) - first : 0, readLatency, writeLatency};
    ProvidedRegion F = regionAt(first);
    if (end != 0) {
        ProvidedRegion G = regionAt(end);
        regions_.erase(regions_.upper_bound(first), regions_.upper_bound(end));
        if (G.kind != n.kind || G.offset != n.offset) regions_[end] = G;
    } else {
        regions_.erase(regions_.upper_bound(first), regions_.end());
    }
    // A region is its kind and storage: latencies alone never write a key.
    if (F.kind != n.kind || F.offset != n.offset) regions_[first] = n;
    // Counted afresh, because the edit above may have removed, added or split entries that carry a
    // latency.
    latencyRegions_ = 0;
    for (auto& e : regions_)
        if (e.second.readLatency || e.second.writeLatency) ++latencyRegions_;
    // Covers pages that lie only partly in the range. Pages not made yet need nothing, as
    // findOrCreatePage reads the map.
    for (auto it = pages_.lower_bound(first & ~uint64_t(0xFFF)); it != pages_.end() && (end == 0 || it->first < end);
         ++it)
        it->second->applyProvidedStorage(regions_, false, nullptr);
}

// Gives 0 when there is no context, global interface or scheduler, so latencies given then count
// as none.
uint64_t BusSlave::secondsToTicks(double seconds) const {
    if (!context_ || !context_->getGlobalInterface()) return 0;
    vrtapi::CAInterface* s = mfw::obtainComponentInterface(
        static_cast<vrtapi::CAInterface*>(context_->getGlobalInterface()), "scheduler",
        "mfw.SchedulerInterfaceForComponents", 1);
    if (!s) return 0;
    return mfw::secondsToTicks(static_cast<mfw::v1_scheduler::SchedulerInterfaceForComponents*>(s), seconds);
}

void BusSlave::traceUninitializedRead(uint64_t address, uint8_t width, uint32_t byteMask) {
    // Byte mask 0x0103 gives m1 = 0xFFFF for the low eight bytes and m2 = 0xFF for the high eight.
    uint64_t m1 = byteMaskToBitMask(byteMask & 0xFF), m2 = byteMaskToBitMask((byteMask >> 8) & 0xFF);
    if (listener_) listener_->uninitializedRead(address, width, m1, m2);
    if (view_) view_->uninitialized.fire(address, width, m1, m2);
}

// The direction follows the values of the trace field: 0 is a write and 1 a read.
void BusSlave::traceUnmonitoredExclusive(uint64_t address, uint32_t nonSecure, uint32_t direction) {
    if (listener_) listener_->unmonitoredExclusive(address, nonSecure != 0, direction);
    if (view_) view_->exclusive.fire(address, nonSecure != 0, direction);
}

void BusSlave::traceAtomicAccess(uint64_t address, const TransactionAttributes& T, const FarAtomicRequest& req,
                                 const uint8_t* memory) {
    if (req.op == far_atomic::atomic_metadata_op) return;
    // Avoids building the four vectors when nobody would receive them.
    if (!listener_ && !view_) return;
    const unsigned n = req.byteSize > 16 ? 16 : req.byteSize;
    const bool cas = req.op == far_atomic::atomic_compare_and_swap;
    // A compare-and-swap carries the compare value first and the new value behind it: with four
    // bytes, 0 to 3 are compared and 4 to 7 are the operand. Other operations have the operand at
    // the start.
    std::vector<uint8_t> operand(cas ? req.operands + n : req.operands, (cas ? req.operands + n : req.operands) + n);
    std::vector<uint8_t> compare;
    if (cas) compare.assign(req.operands, req.operands + n);
    std::vector<uint8_t> load;
    if (req.priorValueValid) load.assign(req.priorValue, req.priorValue + n);
    // Reads memory as it is now, so the call has to come after the operation has stored its
    // result.
    std::vector<uint8_t> store(memory, memory + n);
    if (listener_)
        listener_->atomicAccess(T.masterId, address, T.isNonSecure(), req.op, 0, operand, compare, load, store);
    // The pointers lead into the local vectors and are valid only until this function returns.
    if (view_)
        view_->atomic.fire(T.masterId, address, T.isNonSecure(), req.op, 0, Bytes16{operand.size(), operand.data()},
                           Bytes16{compare.size(), compare.data()}, Bytes16{load.size(), load.data()},
                           Bytes16{store.size(), store.data()});
}

} // namespace pv
