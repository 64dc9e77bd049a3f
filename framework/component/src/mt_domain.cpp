#include "mfw/mt_domain.h"

#include <dlfcn.h>

#include <mutex>
#include <new>

namespace mfw {

MTDomainManager* MTDomainBase::manager() noexcept {
    // call_once instead of a locked flag: nothing here may throw, since
    // operator delete uses it. RTLD_NEXT: the manager is an object loaded after
    // this one, never a symbol of the program or this module itself.
    static std::once_flag once;
    static MTDomainManager* found = nullptr;
    try {
        std::call_once(once, [] {
            void* sym = dlsym(RTLD_NEXT, "pointer_to_MTDomainManager");
            if (sym) found = *static_cast<MTDomainManager**>(sym);
        });
    } catch (...) {
        return nullptr;
    }
    return found;
}

void* MTDomainBase::operator new(std::size_t size) {
    if (MTDomainManager* m = manager()) m->beforeAllocation();
    return ::operator new(size);
}

void* MTDomainBase::operator new[](std::size_t size) {
    if (MTDomainManager* m = manager()) m->beforeAllocation();
    return ::operator new[](size);
}

void MTDomainBase::operator delete(void* p) noexcept {
    ::operator delete(p);
    if (MTDomainManager* m = manager()) m->afterRelease();
}

void MTDomainBase::operator delete[](void* p) noexcept {
    ::operator delete[](p);
    if (MTDomainManager* m = manager()) m->afterRelease();
}

std::ostream& operator<<(std::ostream& os, const MTDomain& d) {
    return os << "MTDomain:" + std::to_string(static_cast<unsigned>(d.number)); // decimal whatever the stream's base
}

} // namespace mfw
