/*
 * Models a virtio entropy device that fills guest buffers with numbers from one of three
 * generators chosen at construction. A notification makes queueNotified pop chains until the queue
 * is empty; serve fills each one from next(), eight bytes at a time, and pushes it back with the
 * number of bytes written. EntropyComponent reads the parameters and creates the device on a
 * memory-mapped transport, and the registration at the end announces the factory under the
 * component's name.
 */
#include "virtio/entropy.h"
#include "virtio/component_factory.h"

#include <cstdio>
#include <random>

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/parameters.h"
#include "pv/drand48.h"
#include "virtio/modern_mmio.h"

namespace mfw_virtio {

namespace {

// The row count is passed separately, as the 3 in the EntropyDeviceClass constructor, so adding or
// removing a row means changing that number too. The table is static because only a pointer to it
// is handed out.
const vrtapi::HUVEParameterInfo_t* entropyParameters() {
    static const vrtapi::HUVEParameterInfo_t own[] = {
        {0, "seed", "User-defined seed: 0 = uses a random seed; > 0 = user-defined fixed seed value", 0, 0xFFFFFFFF,
         0, ""},
        {0, "generator", "User-defined generator: 0 = xorshiftstar; 1 = rand48; 2 = mersenne", 0, 2, 0, ""},
        {0, "diagnostics",
         "Prints debug information: 0 = disabled; 1 = generated seed and device; 4 = generated seed, device and "
         "generated numbers",
         0, 4, 0, ""},
    };
    return own;
}

} // namespace

EntropyDeviceClass::EntropyDeviceClass()
    : VirtioDeviceClass(4, [](std::map<uint32_t, std::pair<std::string, std::string>>&, bool) {},
                        {entropyParameters(), 3}) {}

// Constructed on the first call, so it can be used during static initialization as well.
const EntropyDeviceClass& EntropyDeviceClass::instance() {
    static const EntropyDeviceClass c;
    return c;
}

template <> const VirtioDeviceClass& deviceClassOf<EntropyDevice>() { return EntropyDeviceClass::instance(); }

// Seeds all three generators, whichever is selected, so each starts from the same seed_. A fixed
// nonzero seed makes a run repeatable.
EntropyDevice::EntropyDevice(VirtioTransport& transport, pv::RandomContextTransactionGenerator* generator,
                             bool secureAccesses, uint32_t seed, uint32_t generatorKind, uint32_t diagnostics)
    : VirtioDeviceWithClass(transport, generator, secureAccesses), queue_(*this, "requestq", 512),
      seed_(seed), generator_(generatorKind), diagnostics_(diagnostics) {
    setConfigSpace(config_, 1);
    addQueue(queue_, 0);
    // Zero asks for a seed from the host. It is stored in seed_, so the diagnostics below print
    // the value in use and a run can be repeated with it.
    if (seed_ == 0) seed_ = std::random_device{}();
    xorshift_.seed(seed_);
    // The usual srand48 layout: the seed in the upper 32 of 48 bits above the constant 0x330E, so
    // seed 1 gives 0x1330E.
    rand48_ = (uint64_t(seed_) << 16) | 0x330E;
    mt_[0] = seed_;
    // The standard seeding of the 32-bit Mersenne Twister: each word depends on the one before.
    // Index 0 then makes next() mix the whole state before its first output.
    for (uint32_t i = 1; i < 624; ++i) mt_[i] = 1812433253u * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + i;
    mtIndex_ = 0;
    if (diagnostics_) {
        static const char* const names[] = {"XORSHIFT DEVICE", "RAND48", "MERSENNE"};
        // The kind is not limited to the listed range, so the check keeps the index inside names.
        if (generator_ < 3) info(std::string("Selected Random Generator Device: ") + names[generator_]);
        char text[48];
        std::snprintf(text, sizeof text, "Using seed value: 0x%08x", seed_);
        info(text);
    }
}

void EntropyDevice::init() { setDeviceFeatures(0, ~0ull); }

// Only a queue the guest has set up becomes active; one in another state is left alone, and
// activation still succeeds.
bool EntropyDevice::activate() {
    if (queue_.state() == VirtioQueue::SetUp) queue_.setState(VirtioQueue::Active);
    return true;
}

// Gives 64 bits per call and advances just the selected generator. An unknown kind advances none
// and returns 0.
uint64_t EntropyDevice::next() {
    uint64_t v = 0;
    switch (generator_) {
    case 0:
        v = xorshift_.next();
        break;
    case 1: {
        // Two statements fix the order of the draws, the first filling the upper half. Inside one
        // expression the compiler could choose either order, and the sequence for a seed could
        // differ.
        const uint64_t high = pv::drand48Draw(rand48_);
        v = (high << 32) | pv::drand48Draw(rand48_);
        break;
    }
    case 2: {
        uint32_t t[2];
        for (uint32_t& out : t) {
            if (mtIndex_ == 0) {
                // Refills all 624 words in place each time the index has wrapped to 0. The modulo
                // wraps both look-aheads: at i = 227 the second one, 227 + 397 = 624, lands on
                // word 0, which already holds its new value, as the algorithm expects.
                for (uint32_t i = 0; i < 624; ++i) {
                    const uint32_t y = (mt_[i] & 0x80000000u) | (mt_[(i + 1) % 624] & 0x7FFFFFFFu);
                    mt_[i] = mt_[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1) ? 0x9908B0DFu : 0u);
                }
            }
            uint32_t y = mt_[mtIndex_];
            mtIndex_ = (mtIndex_ + 1) % 624;
            y ^= y >> 11;
            y ^= (y << 7) & 0x9D2C5680u;
            y ^= (y << 15) & 0xEFC60000u;
            y ^= y >> 18;
            out = y;
        }
        v = (uint64_t(t[0]) << 32) | t[1];
        break;
    }
    default: break;
    }
    if (diagnostics_ > 3) {
        char text[48];
        std::snprintf(text, sizeof text, "Generated Number: 0x%016llx", (unsigned long long)v);
        info(text);
    }
    return v;
}

// Each path pushes the chain exactly once, so the guest gets its buffer back even on failure, then
// with a used length of 0. The request size is taken from the first writable segment alone.
void EntropyDevice::serve(VirtioChain& chain) {
    if (chain.writable.empty()) {
        queue_.warning("Found no writeable buffer");
        chain.usedLength = 0;
        return queue_.push(chain);
    }
    const uint32_t length = chain.writable.front().length;
    if (length > 0xFFFFFFF7u) {
        warning("Request buffer length value is too high. Acceptable range: 0 - 0x00000000fffffff7");
        chain.usedLength = 0;
        return queue_.push(chain);
    }
    // One request never writes more than kMaxRequest bytes; the used length tells how many.
    const uint32_t total = length < kMaxRequest ? length : kMaxRequest;
    // A value at a time, each written before the next is drawn: a refused write leaves the
    // generator just past the value it refused.
    for (uint32_t at = 0; at < total; at += 8) {
        const uint64_t v = next();
        uint8_t bytes[8];
        // Lowest byte first, whatever the host's byte order: 0x1122334455667788 starts with 0x88.
        for (uint32_t k = 0; k < 8; ++k) bytes[k] = uint8_t(v >> (8 * k));
        // The last piece may be shorter: a total of 20 is written as 8, 8 and 4 bytes, and the
        // rest of the third value is discarded.
        if (!writeSegments(chain.writable, bytes, at, total - at < 8 ? total - at : 8)) {
            warning("Unable to write to memory");
            chain.usedLength = 0;
            return queue_.push(chain);
        }
    }
    chain.usedLength = total;
    queue_.push(chain);
}

// Notifies for another queue index are ignored. The flush comes once after the loop, covering all
// the chains served, and also when none was found.
void EntropyDevice::queueNotified(uint32_t index) {
    if (index != queue_.index()) return;
    // Every chain made available is served, so no request waits for a later notification.
    bool any = false;
    while (queue_.pop(chain_)) {
        any = true;
        serve(chain_);
    }
    if (!any) info("Could not extract buffer");
    queue_.flushAndNotify();
}

namespace {

// The transport constructor receives a callback that builds the device. The callback takes the
// component as self, because the device is bound to it as its transport.
struct EntropyComponent : VirtioMMIO {
    EntropyComponent(const char* name, mfw::SimulationContext* c, const mfw::Params& p)
        : VirtioMMIO("VirtioEntropyMMIO", name, c, p,
                     [](VirtioMMIO& self, pv::RandomContextTransactionGenerator* g, const mfw::Params& params) {
                         // As given, not limited to the listed ranges: a generator without a
                         // definition gives zeros.
                         const auto raw = [&](const char* name) {
                             uint32_t v = 0;
                             ::ParameterEntry(params, name).getUInt32Wide(v);
                             return v;
                         };
                         return std::unique_ptr<VirtioDevice>(new EntropyDevice(self, g,
                                                                                self.boolParameter("secure_accesses"),
                                                                                raw("seed"), raw("generator"),
                                                                                raw("diagnostics")));
                     }) {}
};

} // namespace

mfw::ComponentFactory* makeEntropyDeviceFactory() {
    return new EntropyDeviceFactory<VirtioMMIO>("", "unreleased", &gen::instantiateComponent<EntropyComponent>);
}

} // namespace mfw_virtio

// Runs during static initialization. It passes the function's address rather than a finished
// factory.
static ::gen::ComponentFactoryRegistration virtioEntropyRegistration("VirtioEntropyMMIO",
                                                                     &mfw_virtio::makeEntropyDeviceFactory);
