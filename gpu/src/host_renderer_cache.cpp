#include "duv/vesk_component.h"
#include "wirexfer/interceptor_interface.h"

namespace duv {

namespace {
using GetApiVersionFn = void (*)(int* major, int* minor);
const char kVersionFunction[] = "hostRenderer_getAPIVersion";
} // namespace

void* HostRendererFunctionCache::lookup(const char* name) {
    owner_.printMessage(2, "GPU model looking for function %s", name);
    auto it = functions_.find(name);
    if (it != functions_.end())
        return it->second;
    if (!interceptor_)
        return nullptr;
    owner_.printMessage(2, "Querying hostwire to find %s", name);
    void* found = nullptr;
    if (!interceptor_->findInterceptorFunction(name, &found))
        return nullptr; // asked again next time
    functions_[name] = found;
    return found;
}

void* HostRendererFunctionCache::findFunction(const char* name) {
    if (!name)
        return nullptr;
    if (!interceptor_) { // none installed, or refused by the version check
        owner_.printMessage(2, "GPU model looking for function %s", name);
        return nullptr;
    }
    return lookup(name);
}

bool HostRendererFunctionCache::setInterceptor(wirexfer::InterceptorInterface* interceptor) {
    interceptor_ = interceptor;
    auto version = reinterpret_cast<GetApiVersionFn>(lookup(kVersionFunction));
    bool known = false;
    if (version) {
        version(&major_, &minor_);
        known = true;
    } else {
        owner_.printMessage(-1, "Unable to retrieve GetAPIVersion function from Reconciler interceptor");
    }
    if (major_ != kRequiredMajor)
        owner_.printMessage(-1, "Reconciler Host Renderer interface version (v%d.%d) is out of sync with VQM (v%d.%d)",
                            major_, minor_, kRequiredMajor, kRequiredMinor);
    // Nothing is called through an interface of another (or an unknown) version.
    if (!known || major_ != kRequiredMajor) {
        interceptor_ = nullptr;
        return false;
    }
    return true;
}

} // namespace duv
