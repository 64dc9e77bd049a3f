#include "virtio/entropy.h"

#include <cstdio>
#include <cstring>
#include <random>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "pv/drand48.h"
#include "virtio/modern_mmio.h"

namespace mfw_virtio {

const VirtioDeviceClass& entropyDeviceClass() {
    static const VirtioDeviceClass c{4, [](std::map<uint32_t, std::pair<std::string, std::string>>&, bool) {}};
    return c;
}

EntropyDevice::EntropyDevice(VirtioTransport& transport, pv::RandomContextTransactionGenerator* generator,
                             bool secureAccesses, uint32_t seed, uint32_t generatorKind, uint32_t diagnostics)
    : VirtioDevice(transport, entropyDeviceClass(), generator, secureAccesses), queue_(*this, "requestq", 512),
      seed_(seed), generator_(generatorKind), diagnostics_(diagnostics) {
    setConfigSpace(config_, 1);
    addQueue(queue_, 0);
    if (seed_ == 0) seed_ = std::random_device{}();
    xorshift_ = seed_;
    rand48_ = (uint64_t(seed_) << 16) | 0x330E;
    mt_[0] = seed_;
    for (uint32_t i = 1; i < 624; ++i) mt_[i] = 1812433253u * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + i;
    mtIndex_ = 0;
    if (diagnostics_) {
        static const char* const names[] = {"XORSHIFT DEVICE", "RAND48", "MERSENNE"};
        if (generator_ < 3) info(std::string("Selected Random Generator Device: ") + names[generator_]);
        char text[48];
        std::snprintf(text, sizeof text, "Using seed value: 0x%08x", seed_);
        info(text);
    }
}

void EntropyDevice::init() { setDeviceFeatures(0, ~0ull); }

bool EntropyDevice::activate() {
    if (queue_.state() == VirtioQueue::SetUp) queue_.setState(VirtioQueue::Active);
    return true;
}

uint64_t EntropyDevice::next() {
    uint64_t v = 0;
    switch (generator_) {
    case 0: {
        uint64_t s = xorshift_;
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        xorshift_ = s;
        v = s * 0x2545F4914F6CDD1Dull;
        break;
    }
    case 1: {
        const uint64_t high = pv::drand48Draw(rand48_);
        v = (high << 32) | pv::drand48Draw(rand48_);
        break;
    }
    case 2: {
        uint32_t t[2];
        for (uint32_t& out : t) {
            if (mtIndex_ == 0) {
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
    default: return 0;
    }
    if (diagnostics_ > 3) {
        char text[48];
        std::snprintf(text, sizeof text, "Generated Number: 0x%016llx", (unsigned long long)v);
        info(text);
    }
    return v;
}

namespace {

uint64_t xorshiftStep(uint64_t s) {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s;
}

// The xorshift step is linear over GF(2): kLane steps at once are a 64 x 64 bit matrix, one
// column per state bit. Lanes a fraction of a chunk apart then run without waiting on each
// other, and the last lane ends where the serial walk would.
constexpr uint64_t kMultiplier = 0x2545F4914F6CDD1Dull;

// column[j][l]: state bit j after l * Lane steps (column[j][0] is bit j itself).
template <uint32_t Lanes>
struct Jumps {
    static constexpr uint32_t kLane = EntropyDevice::kChunk / 8 / Lanes;
    alignas(32) uint64_t column[64][Lanes];
    Jumps() {
        for (uint32_t j = 0; j < 64; ++j) {
            uint64_t s = 1ull << j;
            column[j][0] = s;
            for (uint32_t l = 1; l < Lanes; ++l) {
                for (uint32_t k = 0; k < kLane; ++k) s = xorshiftStep(s);
                column[j][l] = s;
            }
        }
    }
    // The lanes' starting states from the first one, each computed on its own.
    void starts(uint64_t* s) const {
        uint64_t out[Lanes] = {};
        for (uint32_t j = 0; j < 64; ++j) {
            const uint64_t mask = 0 - ((s[0] >> j) & 1);
            for (uint32_t l = 1; l < Lanes; ++l) out[l] ^= column[j][l] & mask;
        }
        for (uint32_t l = 1; l < Lanes; ++l) s[l] = out[l];
    }
};

void put64(uint8_t* out, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &v, 8);
#else
    for (uint32_t b = 0; b < 8; ++b) out[b] = uint8_t(v >> (8 * b));
#endif
}

// Four lanes of a chunk's walk, least significant byte first; returns the last lane's state.
uint64_t fillLanes4(uint8_t* out, uint64_t first) {
    using J = Jumps<4>;
    static const J jumps;
    uint64_t s[4];
    s[0] = first;
    jumps.starts(s);
    for (uint32_t k = 0; k < J::kLane; ++k)
        for (uint32_t l = 0; l < 4; ++l) {
            s[l] = xorshiftStep(s[l]);
            put64(out + 8 * (l * J::kLane + k), s[l] * kMultiplier);
        }
    return s[3];
}

#if defined(__x86_64__) && defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VP_ENTROPY_AVX2 1

#define VP_AVX2 __attribute__((target("avx2"), always_inline)) inline

VP_AVX2 __m256i xorshiftStep4(__m256i v) {
    v = _mm256_xor_si256(v, _mm256_srli_epi64(v, 12));
    v = _mm256_xor_si256(v, _mm256_slli_epi64(v, 25));
    return _mm256_xor_si256(v, _mm256_srli_epi64(v, 27));
}

// The low 64 bits of v * kMultiplier from 32 x 32-bit products.
VP_AVX2 __m256i scramble4(__m256i v) {
    const __m256i mulLow = _mm256_set1_epi64x(int64_t(kMultiplier & 0xFFFFFFFFu));
    const __m256i mulHigh = _mm256_set1_epi64x(int64_t(kMultiplier >> 32));
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v, 32), mulLow),
                                           _mm256_mul_epu32(v, mulHigh));
    return _mm256_add_epi64(_mm256_mul_epu32(v, mulLow), _mm256_slli_epi64(cross, 32));
}

// Four steps of four lanes (v0..v3), stored turned: each lane's four values are neighbours in
// the chunk, `stride` bytes from the previous lane's.
VP_AVX2 void putTurned(uint8_t* at, uint32_t stride, __m256i v0, __m256i v1, __m256i v2, __m256i v3) {
    const __m256i t0 = _mm256_unpacklo_epi64(v0, v1), t1 = _mm256_unpackhi_epi64(v0, v1);
    const __m256i t2 = _mm256_unpacklo_epi64(v2, v3), t3 = _mm256_unpackhi_epi64(v2, v3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permute2x128_si256(t0, t2, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + stride), _mm256_permute2x128_si256(t1, t3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 2 * stride), _mm256_permute2x128_si256(t0, t2, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 3 * stride), _mm256_permute2x128_si256(t1, t3, 0x31));
}

// The eight lanes' starts by the start's nibbles: entry[p][v] is what nibble p of value v adds.
struct NibbleJumps {
    alignas(32) uint64_t entry[16][16][8];
    NibbleJumps() {
        const Jumps<8> jumps;
        for (uint32_t p = 0; p < 16; ++p)
            for (uint32_t v = 0; v < 16; ++v)
                for (uint32_t l = 0; l < 8; ++l) {
                    uint64_t x = 0;
                    for (uint32_t b = 0; b < 4; ++b)
                        if ((v >> b) & 1) x ^= jumps.column[4 * p + b][l];
                    entry[p][v][l] = x;
                }
    }
};

// The eight lanes' starting states, lanes 0-3 in `lo` and 4-7 in `hi`.
VP_AVX2 void laneStarts8(uint64_t first, __m256i& lo, __m256i& hi) {
    static const NibbleJumps jumps;
    lo = _mm256_setzero_si256();
    hi = _mm256_setzero_si256();
    for (uint32_t p = 0; p < 16; ++p) {
        const uint64_t* e = jumps.entry[p][(first >> (4 * p)) & 15];
        lo = _mm256_xor_si256(lo, _mm256_load_si256(reinterpret_cast<const __m256i*>(e)));
        hi = _mm256_xor_si256(hi, _mm256_load_si256(reinterpret_cast<const __m256i*>(e + 4)));
    }
}

// Four steps of the eight lanes: a[] lanes 0-3, b[] lanes 4-7; lo and hi end at the last step.
VP_AVX2 void steps4(__m256i& lo, __m256i& hi, __m256i* a, __m256i* b) {
    for (int i = 0; i < 4; ++i) {
        lo = a[i] = xorshiftStep4(lo);
        hi = b[i] = xorshiftStep4(hi);
    }
}

// Eight lanes in two vectors of four.
__attribute__((target("avx2"))) uint64_t fillLanes8Avx2(uint8_t* out, uint64_t first) {
    using J = Jumps<8>;
    __m256i lo, hi;
    laneStarts8(first, lo, hi);
    constexpr uint32_t stride = 8 * J::kLane;
    for (uint32_t k = 0; k < J::kLane; k += 4) {
        __m256i a[4], b[4];
        steps4(lo, hi, a, b);
        putTurned(out + 8 * k, stride, scramble4(a[0]), scramble4(a[1]), scramble4(a[2]), scramble4(a[3]));
        putTurned(out + 8 * k + 4 * stride, stride, scramble4(b[0]), scramble4(b[1]), scramble4(b[2]), scramble4(b[3]));
    }
    return uint64_t(_mm256_extract_epi64(hi, 3));
}

// The same walk where the host multiplies 64-bit lanes itself (one instruction for scramble4's
// three products and their sums).
#define VP_AVX512 __attribute__((target("avx2,avx512f,avx512dq,avx512vl")))
VP_AVX512 uint64_t fillLanes8Avx512(uint8_t* out, uint64_t first) {
    using J = Jumps<8>;
    __m256i lo, hi;
    laneStarts8(first, lo, hi);
    const __m256i m = _mm256_set1_epi64x(int64_t(kMultiplier));
    constexpr uint32_t stride = 8 * J::kLane;
    for (uint32_t k = 0; k < J::kLane; k += 4) {
        __m256i a[4], b[4];
        steps4(lo, hi, a, b);
        putTurned(out + 8 * k, stride, _mm256_mullo_epi64(a[0], m), _mm256_mullo_epi64(a[1], m),
                  _mm256_mullo_epi64(a[2], m), _mm256_mullo_epi64(a[3], m));
        putTurned(out + 8 * k + 4 * stride, stride, _mm256_mullo_epi64(b[0], m), _mm256_mullo_epi64(b[1], m),
                  _mm256_mullo_epi64(b[2], m), _mm256_mullo_epi64(b[3], m));
    }
    return uint64_t(_mm256_extract_epi64(hi, 3));
}
#undef VP_AVX512
#undef VP_AVX2

bool hostHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool hostHasAvx512Multiply() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return has;
}
#endif

} // namespace

void EntropyDevice::fill(uint8_t* out, uint32_t n) {
    uint32_t i = 0;
    if (generator_ == 0 && diagnostics_ <= 3 && n == kChunk) {
#ifdef VP_ENTROPY_AVX2
        if (hostHasAvx512Multiply()) {
            xorshift_ = fillLanes8Avx512(out, xorshift_);
            return;
        }
        if (hostHasAvx2()) {
            xorshift_ = fillLanes8Avx2(out, xorshift_);
            return;
        }
#endif
        xorshift_ = fillLanes4(out, xorshift_);
        return;
    }
    if (generator_ == 0 && diagnostics_ <= 3) {
        // The common case without a per-value report: the generator step alone.
        uint64_t s = xorshift_;
        for (; i + 8 <= n; i += 8) {
            s ^= s >> 12;
            s ^= s << 25;
            s ^= s >> 27;
            put64(out + i, s * kMultiplier);
        }
        xorshift_ = s;
    }
    for (; i < n; i += 8) {
        const uint64_t v = next();
        for (uint32_t b = 0; b < 8 && i + b < n; ++b) out[i + b] = uint8_t(v >> (8 * b));
    }
}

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
    // Every chunk lies inside the first writable buffer: one write each, as writeSegments makes it.
    const uint64_t address = chain.writable.front().address;
    uint8_t bytes[kChunk];
    for (uint32_t at = 0; at < total; at += kChunk) {
        const uint32_t n = total - at < kChunk ? total - at : kChunk;
        fill(bytes, n);
        if (!writeMemory(address + at, bytes, n)) {
            warning("Unable to write to memory");
            chain.usedLength = 0;
            return queue_.push(chain);
        }
    }
    chain.usedLength = total;
    queue_.push(chain);
}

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

struct EntropyComponent : VirtioMMIO {
    EntropyComponent(const char* name, mfw::SimulationContext* c, const mfw::Params& p)
        : VirtioMMIO("VirtioEntropyMMIO", name, c, p,
                     [](VirtioMMIO& self, pv::RandomContextTransactionGenerator* g, const mfw::Params&) {
                         return std::unique_ptr<VirtioDevice>(new EntropyDevice(
                             self, g, self.boolParameter("secure_accesses"), uint32_t(self.uintParameter("seed")),
                             uint32_t(self.uintParameter("generator")), uint32_t(self.uintParameter("diagnostics"))));
                     }) {}
};

} // namespace

mfw::ComponentFactory* makeEntropyDeviceFactory() {
    return new gen::ComponentFactoryClass<EntropyComponent>("VirtioEntropyMMIO");
}

} // namespace mfw_virtio

static ::gen::ComponentFactoryRegistration virtioEntropyRegistration("VirtioEntropyMMIO",
                                                                     &mfw_virtio::makeEntropyDeviceFactory);
