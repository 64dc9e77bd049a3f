#include "reconciler/helpers.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "reconciler/context_data.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"

using namespace recon;

namespace {

struct Range {
    uint32_t lo, hi;
};

bool in(const Range* r, size_t n, uint32_t v) {
    for (size_t i = 0; i < n; ++i) {
        if (v >= r[i].lo && v <= r[i].hi)
            return true;
    }
    return false;
}
template <size_t N> bool in(const Range (&r)[N], uint32_t v) { return in(r, N, v); }

constexpr uint32_t kCompressedFormats = 0x86A3;

const Range kEight[] = {{0x92BE, 0x92BE}};
const Range kFour[] = {{0x0BA2, 0x0BA2}, {0x0C10, 0x0C10}, {0x0C22, 0x0C23}, {0x8005, 0x8005}};
const Range kTwo[] = {{0x0B70, 0x0B70}, {0x0D3A, 0x0D3A}, {0x846D, 0x846E}, {0x9381, 0x9381}};
const Range kZero[] = {{0x87FF, 0x87FF}, {0x8DF8, 0x8DF8}};
const Range kOne[] = {
    {0x0B21, 0x0B21}, {0x0B44, 0x0B46}, {0x0B71, 0x0B74}, {0x0B90, 0x0B98}, {0x0BD0, 0x0BD0}, {0x0BE2, 0x0BE2},
    {0x0C02, 0x0C02}, {0x0C11, 0x0C11}, {0x0CF2, 0x0CF5}, {0x0D02, 0x0D05}, {0x0D33, 0x0D33}, {0x0D50, 0x0D50},
    {0x0D52, 0x0D57}, {0x2A00, 0x2A00}, {0x8009, 0x8009}, {0x8037, 0x8038}, {0x8069, 0x806E}, {0x8073, 0x8073},
    {0x809E, 0x809E}, {0x80A0, 0x80A0}, {0x80A8, 0x80AB}, {0x80C8, 0x80CB}, {0x80E8, 0x80E9}, {0x8192, 0x8192},
    {0x821B, 0x821E}, {0x8242, 0x8243}, {0x8256, 0x8256}, {0x825A, 0x825A}, {0x825E, 0x825E}, {0x8262, 0x8266},
    {0x826C, 0x826E}, {0x82D5, 0x82DA}, {0x82E5, 0x82E5}, {0x82E8, 0x82E8}, {0x84E0, 0x84E0}, {0x84E8, 0x84E8},
    {0x84FD, 0x84FD}, {0x8514, 0x8514}, {0x851C, 0x851C}, {0x85B5, 0x85B5}, {0x86A2, 0x86A2}, {0x87FE, 0x87FE},
    {0x8800, 0x8803}, {0x8824, 0x8834}, {0x883D, 0x883D}, {0x8869, 0x8869}, {0x886C, 0x886D}, {0x8872, 0x8872},
    {0x8894, 0x8895}, {0x88ED, 0x88ED}, {0x88EF, 0x88EF}, {0x88FF, 0x88FF}, {0x8904, 0x8905}, {0x8919, 0x8919},
    {0x8A11, 0x8A11}, {0x8A28, 0x8A44}, {0x8A46, 0x8A46}, {0x8B49, 0x8B4D}, {0x8B8B, 0x8B8B}, {0x8B8D, 0x8B8D},
    {0x8B9A, 0x8B9B}, {0x8C1D, 0x8C1D}, {0x8C29, 0x8C2C}, {0x8C36, 0x8C37}, {0x8C76, 0x8C76}, {0x8C7F, 0x8C80},
    {0x8C83, 0x8C85}, {0x8C88, 0x8C8B}, {0x8C8E, 0x8C8F}, {0x8CA3, 0x8CA7}, {0x8CAA, 0x8CAA}, {0x8CDF, 0x8CDF},
    {0x8D57, 0x8D57}, {0x8D67, 0x8D67}, {0x8D69, 0x8D69}, {0x8D6B, 0x8D6B}, {0x8DDF, 0x8DE1}, {0x8DF9, 0x8DFD},
    {0x8E1E, 0x8E1F}, {0x8E23, 0x8E25}, {0x8E51, 0x8E52}, {0x8E59, 0x8E5F}, {0x8E72, 0x8E72}, {0x8E7E, 0x8E86},
    {0x8E89, 0x8E8A}, {0x8F36, 0x8F3F}, {0x8F43, 0x8F43}, {0x8F4F, 0x8F4F}, {0x900A, 0x900A}, {0x906E, 0x906E},
    {0x90CA, 0x90CF}, {0x90D2, 0x90DF}, {0x90EB, 0x90EB}, {0x90EE, 0x90EF}, {0x9104, 0x9105}, {0x910E, 0x9111},
    {0x9122, 0x9125}, {0x9143, 0x9145}, {0x919F, 0x919F}, {0x91BB, 0x91BF}, {0x92C0, 0x92C3}, {0x92CC, 0x92D8},
    {0x92DC, 0x92DC}, {0x92E0, 0x92E0}, {0x9315, 0x9318},
};

// Answered from the reconciler's own state when commands are deferred.
const Range kDeferred[] = {{0x0B45, 0x0B45}, {0x0B72, 0x0B72}, {0x0B74, 0x0B74}, {0x80C8, 0x80CB}, {0x84E0, 0x84E0}};
// Bindings and format lists: always the reconciler's own state.
const Range kDataModel[] = {
    {0x0BD0, 0x0BD0}, {0x8069, 0x806A}, {0x821D, 0x821D}, {0x825A, 0x825A}, {0x8265, 0x8265}, {0x846E, 0x846E},
    {0x8514, 0x8514}, {0x85B5, 0x85B5}, {0x86A2, 0x86A3}, {0x87FE, 0x87FF}, {0x8894, 0x8895}, {0x88ED, 0x88ED},
    {0x88EF, 0x88EF}, {0x8919, 0x8919}, {0x8A28, 0x8A28}, {0x8A34, 0x8A34}, {0x8B8D, 0x8B8D}, {0x8C1D, 0x8C1D},
    {0x8C2A, 0x8C2A}, {0x8C8F, 0x8C8F}, {0x8CA6, 0x8CA7}, {0x8CAA, 0x8CAA}, {0x8DF8, 0x8DF9}, {0x8E25, 0x8E25},
    {0x8F36, 0x8F37}, {0x8F43, 0x8F43}, {0x8F4F, 0x8F4F}, {0x90D3, 0x90D3}, {0x90DF, 0x90DF}, {0x90EF, 0x90EF},
    {0x92C1, 0x92C1}, {0x92D2, 0x92D6},
};
// Image bindings: left to the target's own library when it runs the calls too, else the host's.
const Range kImageBindings[] = {{0x8F3A, 0x8F3E}, {0x906E, 0x906E}};

// Some count of values, or -1 for an unknown pname.
int64_t components(uint32_t pname, uint32_t compressed) {
    if (in(kEight, pname))
        return 8;
    if (in(kFour, pname))
        return 4;
    if (in(kTwo, pname))
        return 2;
    if (in(kZero, pname))
        return 0;
    if (pname == kCompressedFormats)
        return compressed;
    if (in(kOne, pname))
        return 1;
    return -1;
}

} // namespace

bool reconciler_helpers_get_number_of_pname_components(uint32_t pname, const _reconciler_context_data* context,
                                                       uint32_t* out_count) {
    const uint32_t compressed = context ? uint32_t(context->target_constants.compressed_formats.size()) : 0;
    int64_t n = components(pname, compressed);
    if (n < 0) {
        if (hostwire_log_level != 0)
            printf("FATAL [RECONCILER] Unrecognized pname [%d]\n", int(pname));
        return false;
    }
    if (out_count)
        *out_count = uint32_t(n);
    return true;
}

namespace {
// 0 when the name is of the wanted kind, GL_INVALID_OPERATION when it is of the other, else
// GL_INVALID_VALUE.
uint32_t objectErrorCode(const char* who, const _reconciler_context_data* context, uint32_t name, bool program) {
    log(kTrace, "%s()", who);
    if (!context || !context->data_shared) {
        log(kFatal, "Context data cannot be NULL.");
        return 0;
    }
    const bool isProgram = context->data_shared->programs.count(name) != 0;
    const bool isShader = context->data_shared->shaders.count(name) != 0;
    if (program ? isProgram : isShader)
        return 0;
    return (program ? isShader : isProgram) ? 0x0502 : 0x0501;
}
} // namespace

uint32_t reconciler_helpers_get_gl_error_code_checking_as_program(const _reconciler_context_data* context,
                                                                  uint32_t name) {
    return objectErrorCode("reconciler_helpers_get_gl_error_code_checking_as_program", context, name, true);
}

uint32_t reconciler_helpers_get_gl_error_code_checking_as_shader(const _reconciler_context_data* context,
                                                                 uint32_t name) {
    return objectErrorCode("reconciler_helpers_get_gl_error_code_checking_as_shader", context, name, false);
}

bool reconciler_helpers_get_pname_data_source(uint32_t pname, _reconciler_helpers_pname_data_source* out) {
    if (components(pname, 0) < 0) {
        log(kError, "Unrecognized pname [%d]\n", int(pname));
        return false;
    }
    std::shared_ptr<const Settings> s = settings();
    _reconciler_helpers_pname_data_source source = PNAME_DATA_SOURCE_HOST;
    if (s->reconciler_settings.deferCommands && in(kDeferred, pname))
        source = PNAME_DATA_SOURCE_DATA_MODEL;
    else if (in(kDataModel, pname))
        source = PNAME_DATA_SOURCE_DATA_MODEL;
    else if (in(kImageBindings, pname) && s->reconciler_settings.callOnTargetAPIEnabled)
        source = PNAME_DATA_SOURCE_DATA_MODEL; // the target's own library has answered them
    if (out)
        *out = source;
    return true;
}

uint32_t reconciler_helpers_get_vertex_attrib_components_returned(uint32_t pname) {
    static const Range kOneValue[] = {{0x82D4, 0x82D5}, {0x8622, 0x8625}, {0x886A, 0x886A},
                                      {0x889F, 0x889F}, {0x88FD, 0x88FE}};
    if (pname == 0x8626)
        return 4;
    if (in(kOneValue, pname))
        return 1;
    if (pname == 0xFFFFFFFFu)
        log(kError, "Unsupported pname specified [%d].\n", int(pname));
    else
        log(kFatal, "Unsupported pname specified [%d].\n", int(pname));
    return 0;
}

void reconciler_helpers_get_targetside_gl_tex_image_pixels_array_size(int32_t format, int32_t width, int32_t height,
                                                                     int32_t depth, uint32_t type, int32_t* out_size) {
    if (!out_size)
        return;
    int64_t bpp = 0;
    bool known = format >= 0x1906 && format <= 0x190A;
    if (type == 0x1401 && known) {
        static const int kComponents[] = {1, 3, 4, 1, 2};
        bpp = kComponents[format - 0x1906];
    } else if ((type == 0x8033 || type == 0x8034 || type == 0x8363) && known) {
        bpp = 2;
    }
    // Negative sizes are the handler's GL error; the product is kept in 64 bits and reported
    // as 0 when it does not fit.
    int64_t size = width < 0 || height < 0 || depth < 0 ? 0 : int64_t(width) * height;
    if (size > INT32_MAX)
        size = 0;
    size *= depth;
    if (size > INT32_MAX)
        size = 0;
    size *= bpp;
    *out_size = size > INT32_MAX ? 0 : int32_t(size);
}

int32_t* reconciler_helpers_get_targetside_egl_attribute_list(int pid, uint64_t tid, uint64_t address) {
    if (!address)
        return nullptr;
    const int32_t kNone = 0x3038;
    std::vector<int32_t> words;
    for (;;) {
        if (words.size() + 1 > kMaxAttributeWords) {
            log(kError, "Attribute list at 0x%llx has no EGL_NONE within %u words; it is refused.\n",
                (unsigned long long)address, kMaxAttributeWords);
            return nullptr;
        }
        int32_t word = kNone;
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, address, &word);
        words.push_back(word);
        address += 4;
        if (word == kNone)
            break;
        int32_t value = kNone;
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4, address, &value);
        words.push_back(value);
        address += 4;
    }
    int32_t* out = static_cast<int32_t*>(malloc(words.size() * sizeof(int32_t)));
    if (!out) {
        log(kFatal, "Attribute list was read from target-side (%zu entries) but host-side result buffer could not have been allocated!\n",
            words.size());
        return nullptr;
    }
    memcpy(out, words.data(), words.size() * sizeof(int32_t));
    return out;
}

int32_t reconciler_helpers_get_targetside_egl_attribute_list_length(const int32_t* list, int32_t* out_length) {
    int32_t n = 0;
    if (list) {
        // Lists come from the function above: EGL_NONE at a name position within the cap.
        for (uint32_t i = 0; i < kMaxAttributeWords; i += 2) {
            if (list[i] == 0x3038) {
                n = int32_t(i + 1);
                break;
            }
        }
    }
    if (out_length)
        *out_length = n;
    return n;
}

char* reconciler_helpers_get_targetside_string(int pid, uint64_t tid, uint64_t address) {
    uint32_t length = 0;
    reconciler_shim_dispatch_get_string_length(pid, tid, address, &length);
    if (length > kMaxTargetString) {
        log(kError, "A target string of %u bytes is refused: the limit is %u.\n", length, kMaxTargetString);
        return nullptr;
    }
    char* out = static_cast<char*>(malloc(size_t(length) + 1));
    if (!out) {
        log(kFatal, "Failed to allocate [%d] bytes on host side.\n", int(length + 1));
        return nullptr;
    }
    out[length] = 0;
    reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, length + 1, address, out);
    out[length] = 0; // the target's terminator is not trusted
    return out;
}

bool reconciler_helpers_copy_aligned(void* destination, uint64_t destination_item_size, const void* source,
                                     uint64_t source_item_size, uint64_t count) {
    bool ok = true;
    if (source_item_size == 0) {
        log(kError, "reconciler_helpers_copy_aligned: invalid source item size");
        ok = false;
    }
    if (destination_item_size == 0) {
        log(kError, "reconciler_helpers_copy_aligned: invalid destination item size");
        ok = false;
    }
    if (!source) {
        log(kError, "reconciler_helpers_copy_aligned: invalid source block address");
        ok = false;
    }
    if (!destination) {
        log(kError, "reconciler_helpers_copy_aligned: invalid destination block address");
        ok = false;
    }
    if (!ok)
        return false;
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    memset(d, 0, destination_item_size * count);
    uint64_t n = source_item_size < destination_item_size ? source_item_size : destination_item_size;
    for (uint64_t i = 0; i < count; ++i)
        memcpy(d + i * destination_item_size, s + i * source_item_size, n);
    return true;
}

void reconciler_helpers_register_shader_source_strings(int32_t, const char* const*, const int32_t*) {}

bool reconciler_helpers_is_native_buffer_target(int pid, uint64_t tid) {
    uint32_t os = 0;
    if (!reconciler_object_manager_get_target_os_version(pid, tid, &os) || os == 0) {
        log(kError, "Failed to retrieve target OS version or version is undefined.");
        return false;
    }
    return os == 2;
}
