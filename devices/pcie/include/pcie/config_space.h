// The configuration walk every PCIe function shares: a beat goes to the capability manager
// first, then to the header range of the function's register image in chunks of the beat size.
// Also the answers of the unsupported-request responders.
#pragma once

#include "pcie/capability_manager.h"
#include "pcie/register_image.h"
#include "pv/transaction.h"

#include <cstdint>
#include <functional>
#include <type_traits>
#include <string>

namespace pcie {

struct config_beat_t {
    uint64_t first = 0;  // offset in the 4 KiB configuration space
    uint64_t total = 0;  // bytes (0 without a regular beat size)
    uint32_t bytes = 0;  // the beat size
    bool regular = false;
};
inline config_beat_t configBeat(const pv::TransactionBase& t) {
    config_beat_t b;
    b.first = t.getAddress() & 0xFFF;
    b.regular = t.record()->sizeCode >= 0;
    b.bytes = t.getBeatBytes();
    // A beat running past 0xFFF keeps its size: the walks serve only what lies inside, and the
    // notes report the whole beat.
    b.total = b.regular ? b.bytes : 0;
    return b;
}

// A burst reaches the configuration handlers beat by beat. The tally joins its beats into the
// one request that the notes on unanswered bytes and the owner's write effects are about.
struct config_tally_t {
    uint64_t answered = 0;
    bool header = false;
};
struct config_request_t {
    config_beat_t whole;  // the request: its first offset and its total
    uint64_t answered = 0;
    bool header = false;
};
// Adds one beat's answer; true at the request's last beat, with the request in `out`.
bool joinConfigBeats(const pv::TransactionBase& t, const config_beat_t& b, uint64_t answered, bool header,
                     config_tally_t& tally, config_request_t& out);
// Whether the beat is one of a burst; a single beat, nearly every configuration access, is its
// own request and needs no tally.
inline bool configBurst(const pv::TransactionBase& t, const config_beat_t& b) {
    return t.record()->beatCount > 1 && b.regular;
}

// (offset, bytes, data) of one chunk: a reference to the caller's function object, which
// outlives the walk; unlike a std::function nothing is built or torn down per access.
class config_chunk_fn {
public:
    template <class F, class = std::enable_if_t<!std::is_same<std::decay_t<F>, config_chunk_fn>::value>>
    config_chunk_fn(const F& f) // NOLINT: taken implicitly from the caller's lambda
        : object_(&f), call_([](const void* o, uint64_t d, uint32_t m, const uint8_t* p) {
              (*static_cast<const F*>(o))(d, m, p);
          }) {}
    void operator()(uint64_t d, uint32_t m, const uint8_t* p) const { call_(object_, d, m, p); }

private:
    const void* object_;
    void (*call_)(const void*, uint64_t, uint32_t, const uint8_t*);
};

// Fills `data`, answers how many bytes the header and the capabilities served; `chunk` sees
// every chunk the header served.
uint64_t readConfiguration(register_image_t& image, pcie_capability_manager_t& caps, const config_beat_t& b,
                           uint8_t* data, const config_chunk_fn& chunk);
// Applies `data`; `chunk` sees every chunk of the header range, applied or not. `header` tells
// whether the beat touched the header range (then the owner runs its write effects).
uint64_t writeConfiguration(register_image_t& image, pcie_capability_manager_t& caps, const config_beat_t& b,
                            const uint8_t* data, const config_chunk_fn& chunk, bool& header);

// The notes on bytes nobody answered.
std::string unansweredReadText(const config_beat_t& b);
std::string unansweredWriteText(const config_beat_t& b);

// All ones in one beat of 1, 2, 4 or 8 bytes (OK), any other beat ABORT.
pv::Tx_Result readAllOnes(pv::ReadTransaction& t);

} // namespace pcie
