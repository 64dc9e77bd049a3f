#include "mfw/simulation_singleton.h"

#include "mfw/component_registry.h"
#include "mfw/simulation_context.h"
#include "mfw/sync.h"
#include "vrtapi/ca_interface_registry.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mfw {
namespace details {

namespace {

using Callback = SimulationSingletonRegistry::DestroySingletonCallback;

class Registry : public vrtapi::CAInterface {
public:
    struct Entry {
        void* object = nullptr;
        int32_t users = 0;
        Callback* callback = nullptr;
    };

    explicit Registry(ComponentRegistry* components) : components_(components), interfaces_("SingletonRegistry") {
        interfaces_.registerInterface("mfw.SingletonRegistry", 0, this);
    }

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* revisionOut) override {
        if (!name || !*name) return nullptr;
        return interfaces_.ObtainInterface(name, minimumRevision, revisionOut);
    }

    ComponentRegistry* components_;
    vrtapi::CAInterfaceRegistry interfaces_;
    std::unordered_map<std::string, Entry> singletons_;
    Mutex lock_;
    int32_t references_ = 1;
    // The thread running the dormant singletons' destructors; its calls from those
    // destructors, from any module, find no registry instead of waiting on the lock it holds.
    std::atomic<std::thread::id> destroyer_{};
};

// Serialises finding or creating the registry against its withdrawal, so no
// operation of this module can reach a registry that is being destroyed.
// Recursive so that a destructor run by the withdrawal reaches the check above.
std::recursive_mutex& publicationLock() {
    static std::recursive_mutex m;
    return m;
}

ComponentRegistry* componentsOf(SimulationContext* context) {
    if (!context) return nullptr;
    vrtapi::CAInterfaceRegistry* global = context->getGlobalInterface();
    if (!global) return nullptr;
    return static_cast<ComponentRegistry*>(global->ObtainInterface(ComponentRegistry::IFNAME(), 0, nullptr));
}

// Caller holds publicationLock().
Registry* obtain(SimulationContext* context, bool create = true) {
    ComponentRegistry* components = componentsOf(context);
    if (!components) return nullptr;
    if (vrtapi::CAInterface* published = components->lookupComponent("SingletonRegistry"))
        return static_cast<Registry*>(published->ObtainInterface("mfw.SingletonRegistry", 0, nullptr));
    if (!create) return nullptr;
    auto* r = new Registry(components);
    components->registerComponent("SingletonRegistry", r);
    return r;
}

// Runs op under the registry's lock with a hold on the registry. When the last
// reference goes, the dormant singletons are destroyed under the locks while the
// registry is still published, then it is withdrawn and freed.
template <class R, class Op>
R withRegistry(SimulationContext* context, R none, Op op, bool create = true) {
    Registry* dying = nullptr;
    R result = none;
    {
        std::lock_guard<std::recursive_mutex> publication(publicationLock());
        Registry* r = obtain(context, create);
        if (!r || r->destroyer_.load() == std::this_thread::get_id()) return none;
        MutexLock g(r->lock_);
        ++r->references_;
        result = op(*r);
        if (--r->references_ <= 0) {
            r->destroyer_ = std::this_thread::get_id();
            for (auto& e : r->singletons_) {
                // Entries still in use keep their objects with their holders; only the callback,
                // which nothing can reach once the registry is gone, goes with it.
                if (e.second.users != 0) {
                    delete e.second.callback;
                    e.second.callback = nullptr;
                    continue;
                }
                if (!e.second.callback) continue;
                if (e.second.object) e.second.callback->destroy();
                e.second.object = nullptr;
                delete e.second.callback;
                e.second.callback = nullptr;
            }
            r->singletons_.clear();
            r->components_->unregisterComponent("SingletonRegistry");
            dying = r;
        }
    }
    delete dying;
    return result;
}

void addUser(Registry& r, Registry::Entry& e) {
    if (e.users++ == 0) ++r.references_;
}

// An earlier callback of the entry is dropped, neither run nor freed: its object may still be in
// use by whoever looked it up, and the callback may be the one added again.
// The entry holds one reference of the registry while it has users: an add over an entry that
// has users keeps that one, so the registry still ends once every user and the engine are gone.
void putEntry(Registry& r, const std::string& name, void* object, Callback* callback) {
    Registry::Entry& e = r.singletons_[name];
    if (e.users == 0) ++r.references_;
    e.object = object;
    e.users = 1;
    e.callback = callback;
}

} // namespace

void* SimulationSingletonRegistry::findSingleton(SimulationContext* context, const std::string& name, bool addReference) {
    return withRegistry<void*>(context, nullptr, [&](Registry& r) -> void* {
        auto it = r.singletons_.find(name);
        if (it == r.singletons_.end()) return nullptr;
        if (addReference) addUser(r, it->second);
        return it->second.object;
    });
}

void SimulationSingletonRegistry::addSingleton(SimulationContext* context, const std::string& name, void* object,
                                      DestroySingletonCallback* callback) {
    bool stored = withRegistry<bool>(context, false, [&](Registry& r) {
        putEntry(r, name, object, callback);
        return true;
    });
    if (!stored) delete callback;
}

void* SimulationSingletonRegistry::addUnlessPresent(SimulationContext* context, const std::string& name,
                                                   void* object, DestroySingletonCallback* callback) {
    return withRegistry<void*>(context, nullptr, [&](Registry& r) -> void* {
        auto it = r.singletons_.find(name);
        if (it != r.singletons_.end() && it->second.object) {
            addUser(r, it->second);
            return it->second.object;
        }
        putEntry(r, name, object, callback);
        return object;
    });
}

void SimulationSingletonRegistry::releaseSingleton(SimulationContext* context, const std::string& name) {
    withRegistry<bool>(context, false, [&](Registry& r) {
        auto it = r.singletons_.find(name);
        // Unknown names and dormant entries are left alone.
        if (it == r.singletons_.end() || it->second.users == 0) return false;
        if (--it->second.users == 0) --r.references_;
        return true;
    }, false); // with no registry there is no entry to release: none is made
}

void SimulationSingletonRegistry::releaseRegistry(SimulationContext* context) {
    withRegistry<bool>(context, false, [&](Registry& r) {
        --r.references_;
        return true;
    });
}

vrtapi::CAInterface* SimulationSingletonRegistry::getRegistry(SimulationContext* context) {
    std::lock_guard<std::recursive_mutex> publication(publicationLock());
    return obtain(context);
}

} // namespace details
} // namespace mfw
