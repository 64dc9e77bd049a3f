// Indexed and 64-bit state queries, and the extension names one by one.
#include "gles2/frame.h"
#include "reconciler/extensions.h"

using namespace recon;
using namespace recon::gles2;

namespace {

constexpr uint32_t GL_EXTENSIONS_ = 0x1F03;

// The target address of an extension's name: copied into target memory once per context and
// index, and handed back (also while the target runs the call) at every call after.
void getStringi(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glGetStringi", c.error);
    const uint32_t name = c.u32(0), index = c.u32(1);
    if (!f.lock("Could not retrieve context data for <%d, %ld> pid/tid pair.\n"))
        return;
    if (name != GL_EXTENSIONS_) {
        log(kError, "glGetStringi() accepts only the GL_EXTENSIONS token, but the name = [%d].\n", name);
        f.fail(kInvalidEnum);
        return;
    }
    const uint32_t count = reconciler_data_num_of_gl_extension_supported(c.pid, c.tid, f.data);
    if (index >= count) {
        // The bound told is that of the list of extensions known, not of those served.
        log(kError, "Index[%d] is outside the valid range [0:%d]. GL_INVALID_VALUE is generated.\n", int(index),
            kGlExtensionCount);
        f.fail(kInvalidValue);
        return;
    }
    uint32_t width = 8;
    reconciler_shim_dispatch_get_target_pointer_size(c.pid, c.tid, &width);
    const char* text = nullptr;
    reconciler_data_model_get_extension_by_index(f.data->gl_extensions, index, &text);
    if (!text) {
        f.fail(kInvalidValue);
        return;
    }
    uint64_t& at = f.data->gl_extensions.indexStrings[index];
    if (at == 0) {
        const uint32_t bytes = uint32_t(strlen(text) + 1);
        reconciler_shim_dispatch_allocate_memory_block(c.pid, c.tid, bytes, &at);
        reconciler_object_manager_hold_target_block(c.pid, at);
        if (at)
            reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, bytes, text, at);
        else
            log(kFatal, "Could not allocate memory on target for <%d, %ld> pid/tid pair. Target side glGetStringi() "
                        "returns NULL.",
                c.pid, long(c.tid));
    }
    uint64_t answer = at;
    reconciler_shim_dispatch_set_return_value_message_force(c.pid, c.tid, uint8_t(width == 4 ? 4 : 8), &answer);
}

template <int Kind>
void getIndexed(const GlCall& c) {
    gles20_shared_get_handle(Kind, c.row->handler, c.pid, c.tid, c.u32(0), c.u32(1), c.u64(2), c.trailer[0],
                             c.trailerBytes[0], c.error);
}
void getInteger64v(const GlCall& c) {
    gles20_shared_get_handle(GET_INTEGER64V, c.row->handler, c.pid, c.tid, c.u32(0), 0, c.u64(1), c.trailer[0],
                             c.trailerBytes[0], c.error);
}

} // namespace

namespace recon::gles3 {
void registerStateQueryHandlers() {
    setGlHandler("gles30_glGetStringi", getStringi);
    setGlHandler("gles30_glGetInteger64v", getInteger64v);
    setGlHandler("gles30_glGetIntegeri_v", getIndexed<GET_INTEGERI_V>);
    setGlHandler("gles30_glGetInteger64i_v", getIndexed<GET_INTEGER64I_V>);
}
} // namespace recon::gles3
