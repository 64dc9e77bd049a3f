// Query objects: one routine per call for the occlusion-query extension and the core entry points.
#include "gles2/frame.h"

using namespace recon;
using namespace recon::gles2;

namespace {

constexpr uint32_t GL_CURRENT_QUERY_ = 0x8865;

// The names a form prints and passes to the error check.
struct QueryForm {
    const char* begin;
    const char* end;
    const char* is;
    const char* getiv;
    const char* getObject;
    const char* gen; // the generator the target should have called
    bool core;
};
const QueryForm kExt = {"gles20_glBeginQueryEXT", "gles20_glEndQueryEXT", "gles20_glIsQueryEXT",
                        "gles20_glGetQueryivEXT", "gles20_glGetQueryObjectuivEXT", "glGenQueriesEXT", false};
const QueryForm kCore = {"gles30_glBeginQuery", "gles30_glEndQuery", "gles30_glIsQuery", "gles30_glGetQueryiv",
                         "gles30_glGetQueryObjectuiv", "glGenQueries", true};

template <const QueryForm& Q>
void beginQuery(const GlCall& c) {
    Frame f(c.pid, c.tid, Q.begin, c.error);
    if (c.u32(1) == 0) {
        log(kError, "id can't be 0");
        f.fail(kInvalidOperation);
        return;
    }
    if (!f.lock(Q.core ? "Could not retrieve context data for current <%d, %ld> pid/tid pair. glBeginQuery() will "
                         "not execute.\n"
                       : "Could not retrieve context data for current <%d, %ld> pid/tid pair. glBeginQueryEXT() "
                         "will not execute."))
        return;
    auto it = f.data->nonshared.queries.find(c.u32(1));
    if (it == f.data->nonshared.queries.end()) {
        log(kError, "The id[%d] is not a name returned from a previous call to %s. GL_INVALID_OPERATION is "
                    "generated and Host-side will NOT execute the call!\n",
            c.u32(1), Q.gen);
        f.fail(kInvalidOperation);
        return;
    }
    if (Q.core)
        RECON_HOST(glBeginQuery, c.u32(0), it->second.host);
    else
        RECON_HOST(glBeginQueryEXT, c.u32(0), it->second.host);
    f.fail(hostError());
}

// The extension's form locks (its record of the context must exist); the core form needs nothing.
void endQueryExt(const GlCall& c) {
    Frame f(c.pid, c.tid, kExt.end, c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glEndQueryEXT() will not "
                "execute."))
        return;
    RECON_HOST(glEndQueryEXT, c.u32(0));
    f.fail(hostError());
}

template <const QueryForm& Q>
void isQuery(const GlCall& c) {
    Frame f(c.pid, c.tid, Q.is, c.error);
    uint8_t answer = 0;
    // Without context data the call ends at its error check: no answer goes back.
    if (!f.lock(Q.core ? "Could not retrieve context data for current <%d, %ld> pid/tid pair. glIsQuery() will not "
                         "execute.\n"
                       : "Could not retrieve context data for current <%d, %ld> pid/tid pair. glIsQueryEXT() will "
                         "not execute."))
        return;
    auto it = f.data->nonshared.queries.find(c.u32(0));
    if (it != f.data->nonshared.queries.end()) {
        answer = RECON_HOST(glIsQuery, it->second.host);
        f.fail(hostError());
    } else {
        log(kDebug, "Can't find target query object %d, GL_FALSE is returned.\n", c.u32(0));
    }
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 1, &answer);
}

// GL_CURRENT_QUERY names a host query: the target gets its own name for it (0 when the host's has
// none here).
template <const QueryForm& Q>
void getQueryiv(const GlCall& c) {
    Frame f(c.pid, c.tid, Q.getiv, c.error);
    if (!gl())
        return;
    GLint value = 0;
    if (Q.core)
        RECON_HOST(glGetQueryiv, c.u32(0), c.u32(1), &value);
    else
        RECON_HOST(glGetQueryivEXT, c.u32(0), c.u32(1), &value);
    if (f.fail(hostError()) != 0)
        return;
    if (c.u32(1) == GL_CURRENT_QUERY_ && value != 0) {
        uint32_t target = 0;
        if (f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetQueryiv() will not "
                   "execute.\n") &&
            !gles20_shared_lookup_target_name(f.data, GEN_QUERY, uint32_t(value), &target))
            log(kFatal, "Host query object [%d] has no target name. DESYNC AHEAD.", value);
        value = GLint(target);
        f.unlock();
    }
    if (c.u64(2))
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 4, &value, c.u64(2));
}

// The host's result reaches the target also while the target runs its own calls.
template <const QueryForm& Q>
void getQueryObjectuiv(const GlCall& c) {
    Frame f(c.pid, c.tid, Q.getObject, c.error);
    if (!f.lock(Q.core ? "Could not retrieve context data for current <%d, %ld> pid/tid pair. glQueryObjectuiv() "
                         "will not execute.\n"
                       : "Could not retrieve context data for current <%d, %ld> pid/tid pair. "
                         "glGetQueryObjectuivEXT() will not execute."))
        return;
    auto it = f.data->nonshared.queries.find(c.u32(0));
    if (it == f.data->nonshared.queries.end()) {
        log(Q.core ? kFatal : kError, "Could not find target<=>host query object ID mapping! glGetQueryObjectuivEXT() "
                                      "call will not be executed.");
        f.fail(kInvalidOperation);
        return;
    }
    GLuint value = 0;
    if (Q.core)
        RECON_HOST(glGetQueryObjectuiv, it->second.host, c.u32(1), &value);
    else
        RECON_HOST(glGetQueryObjectuivEXT, it->second.host, c.u32(1), &value);
    if (f.fail(hostError()) == 0 && c.u64(2))
        reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, 4, &value, c.u64(2));
}

} // namespace

namespace recon::gles3 {
void registerQueryHandlers() {
    setGlHandler(kExt.begin, beginQuery<kExt>);
    setGlHandler(kExt.end, endQueryExt);
    setGlHandler(kExt.is, isQuery<kExt>);
    setGlHandler(kExt.getiv, getQueryiv<kExt>);
    setGlHandler(kExt.getObject, getQueryObjectuiv<kExt>);
    setGlHandler(kCore.begin, beginQuery<kCore>);
    setGlHandler(kCore.is, isQuery<kCore>);
    setGlHandler(kCore.getiv, getQueryiv<kCore>);
    setGlHandler(kCore.getObject, getQueryObjectuiv<kCore>);
}
} // namespace recon::gles3
