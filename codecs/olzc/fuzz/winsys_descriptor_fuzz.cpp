// The window-system buffer descriptor as the target-side shim sends it, and the modifier and
// internal-format conversions of its words.
#include "olzc/drm_fourcc_utils.h"
#include "replay_main.h"

#include <cstdlib>
#include <cstring>

// Builds one descriptor from the input and aborts if its byte round trip, pixel format or linear
// buffer size breaks a rule, then runs three of its fields through the modifier conversions in
// both directions. Any input length works: missing bytes stay zero and those past kSize are
// ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t raw[winsys_buffer_object_descriptor::kSize] = {};
    std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
    const winsys_buffer_object_descriptor d = winsys_buffer_object_descriptor::fromBytes(raw);
    uint8_t back[sizeof raw];
    d.toBytes(back);
    if (std::memcmp(raw, back, sizeof raw) != 0) std::abort();
    olzc_opts o;
    d.initialize_olzc_opts(&o);
    const int format = d.get_olzc_pixel_format();
    if (format < 0 || format > 3) std::abort();
    const uint64_t bytes = d.get_buffer_size(&olzc_discard_sink);
    // Only the uncompressed size is pinned down; widening stride first keeps the product in 64
    // bits.
    if (!drm_fourcc_utils::is_native_intfmt_compressed(d.internal_format) &&
        bytes != uint64_t(d.stride) * d.height)
        std::abort();
    using namespace drm_fourcc_utils;
    // Address and mapped serve here merely as more arbitrary words to convert.
    for (uint64_t v : {d.address, d.mapped, d.internal_format}) {
        const uint64_t word = fourcc_mod_to_native_intfmt(v);
        // Zero means no counterpart, so only nonzero results are checked.
        if (word && !is_native_intfmt_compressed(word)) std::abort();
        const uint64_t mod = fourcc_mod_from_native_intfmt(v);
        if (mod && !is_modifier_olzc(mod)) std::abort();
        olzc_opts m;
        // Must succeed for exactly the values is_modifier_olzc accepts.
        if (fourcc_mod_to_olzc_opts(v, &m, &olzc_discard_sink) != is_modifier_olzc(v)) std::abort();
        // The word of a modifier names the same options again.
        if (word && fourcc_mod_to_native_intfmt(fourcc_mod_from_native_intfmt(word)) != word) std::abort();
    }
    return 0;
}
