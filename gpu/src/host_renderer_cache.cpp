/*
 * Finds host-side functions by name through an interceptor and remembers those found. findFunction
 * screens out null names before lookup, which tries its stored results and asks the interceptor
 * only on a miss. setInterceptor uses the same lookup to fetch and call the version function.
 */
#include "duv/vesk_component.h"
#include "wirexfer/interceptor_interface.h"

#include <cstdint>

namespace duv {

namespace {
using GetApiVersionFn = void (*)(int* major, int* minor);
const char* const kVersionFunction = "hostRenderer_getAPIVersion";
} // namespace

void* HostRendererFunctionCache::lookup(const char* const* name) {
    // The key is the address of the text, not its characters: equal text at another address is a
    // new entry and is queried again.
    const auto key = reinterpret_cast<std::uintptr_t>(*name);
    owner_.printMessage(2, "GPU model looking for function %s", *name);
    auto it = functions_.find(key);
    if (it != functions_.end())
        return it->second;
    if (!interceptor_)
        return nullptr;
    owner_.printMessage(2, "Querying hostwire to find %s", *name);
    void* found = nullptr;
    if (!interceptor_->findInterceptorFunction(name, &found))
        return nullptr; // asked again next time
    functions_[key] = found;
    return found;
}

void* HostRendererFunctionCache::findFunction(const char* const* name) {
    return name && *name ? lookup(name) : nullptr;
}

// A missing version function or another major version is said; the interceptor stays in use.
void HostRendererFunctionCache::setInterceptor(wirexfer::InterceptorInterface* interceptor) {
    // Stored before the lookup below, which finds nothing new while interceptor_ is unset.
    interceptor_ = interceptor;
    if (auto version = reinterpret_cast<GetApiVersionFn>(lookup(&kVersionFunction)))
        version(&major_, &minor_);
    else
        owner_.printMessage(-1, "Unable to retrieve GetAPIVersion function from Reconciler interceptor");
    if (major_ != kRequiredMajor)
        owner_.printMessage(-1, "Reconciler Host Renderer interface version (v%d.%d) is out of sync with VQM (v%d.%d)",
                            major_, minor_, kRequiredMajor, kRequiredMinor);
}

} // namespace duv
