// The virtio entropy source: one request queue whose writable buffers it fills with bytes of a
// seeded generator (xorshift*, rand48 or MT19937), so that runs with one seed repeat.
#pragma once

#include <cstdint>

#include "mfw/random.h"
#include "virtio/modern.h"

namespace mfw_virtio {

// The entropy device's type: id 4, "seed", "generator" and "diagnostics", no feature names.
struct EntropyDeviceClass : VirtioDeviceClass {
    EntropyDeviceClass();
    // The one instance of the process.
    static const EntropyDeviceClass& instance();
};
class EntropyDevice;
template <> const VirtioDeviceClass& deviceClassOf<EntropyDevice>();

class EntropyDevice : public VirtioDeviceWithClass<EntropyDeviceClass> {
public:
    // Largest request served (bytes written per chain).
    static constexpr uint32_t kMaxRequest = 65536;

    // seed 0: drawn once from the host's random source.
    EntropyDevice(VirtioTransport& transport, pv::RandomContextTransactionGenerator* generator, bool secureAccesses,
                  uint32_t seed, uint32_t generatorKind, uint32_t diagnostics);

    void init() override;
    bool acceptFeatures() override { return true; }
    bool activate() override;
    void queueNotified(uint32_t index) override;

    uint64_t next();
    uint32_t seed() const { return seed_; }
    VirtioQueue& requestQueue() { return queue_; }

private:
    void serve(VirtioChain& chain);

    VirtioQueue queue_;
    uint32_t seed_;
    uint32_t generator_;
    uint32_t diagnostics_;
    // Any thread may draw: two draws never take the same state.
    mfw::AtomicXorShift64Star xorshift_{0};
    uint32_t mt_[624];
    uint32_t mtIndex_ = 0;
    uint64_t rand48_ = 0;
    uint8_t config_[1] = {0};
    VirtioChain chain_;
};

} // namespace mfw_virtio
