// Objects that exist once per simulation and are shared by every module that
// needs them, keyed by type name, counted by users and destroyed when the
// simulation's registry goes away. The registry is published as the component
// "SingletonRegistry" ("mfw.SingletonRegistry") in the component registry.
#pragma once

#include <string>
#include <typeinfo>

namespace vrtapi { class CAInterface; }

namespace mfw {

class SimulationContext;

namespace details {

class SimulationSingletonRegistry {
public:
    class DestroySingletonCallback {
    public:
        virtual void destroy() = 0;
        virtual ~DestroySingletonCallback() = default;
    };

    // Each operation needs the context's global registry with a component registry;
    // without them it does nothing (lookup answers null).
    static void* findSingleton(SimulationContext* context, const std::string& name, bool addReference);
    // Registers `object` with one user; the registry owns `callback`. An add over a name that
    // has an entry drops that entry's callback, neither run nor freed.
    static void addSingleton(SimulationContext* context, const std::string& name, void* object,
                    DestroySingletonCallback* callback);
    // As addSingleton, unless an object was registered under `name` meanwhile: then that
    // one gets one more user and is returned, and `object` and `callback` stay the caller's.
    // Null (the caller's again) without a registry.
    static void* addUnlessPresent(SimulationContext* context, const std::string& name, void* object,
                                  DestroySingletonCallback* callback);
    // One user fewer: a name nobody holds stays dormant, its object kept, until the registry
    // ends. Without a registry it does nothing (and makes none).
    static void releaseSingleton(SimulationContext* context, const std::string& name);
    // Calls made by a singleton's destructor while the registry destroys it find no registry.
    // Drops the base reference (the engine, once, at the end of the simulation); the registry
    // ends, destroying the dormant objects, once no name is held either.
    static void releaseRegistry(SimulationContext* context);
    // The registry object ("mfw.SingletonRegistry"), created when missing; null without a component registry.
    static vrtapi::CAInterface* getRegistry(SimulationContext* context);
};

} // namespace details

// The type-information name (without a leading '*'), the same in every module.
template <class T>
std::string simulationSingletonName() {
    const char* n = typeid(T).name();
    return std::string(n[0] == '*' ? n + 1 : n);
}

template <class T, class Derived>
class SimulationSingletonBase {
public:
    class DestroyThat : public details::SimulationSingletonRegistry::DestroySingletonCallback {
    public:
        explicit DestroyThat(T* object) : object_(object) {}
        void destroy() override {
            if (object_) delete object_;
            object_ = nullptr;
        }

    private:
        T* object_;
    };
};

// T* p = SimulationSingleton<T>::acquire(context); ... SimulationSingleton<T>::release(context);
template <class T>
class SimulationSingleton : public SimulationSingletonBase<T, SimulationSingleton<T>> {
public:
    // T is constructed with no lock held, so its constructor may use other singletons; of
    // two threads that both construct one, the later drops its own.
    static T* acquire(SimulationContext* context) {
        using Registry = details::SimulationSingletonRegistry;
        const std::string name = simulationSingletonName<T>();
        if (void* found = Registry::findSingleton(context, name, true)) return static_cast<T*>(found);
        T* made = new T();
        auto* callback = new typename Base::DestroyThat(made);
        void* kept = Registry::addUnlessPresent(context, name, made, callback);
        if (kept != made) {
            delete callback;
            delete made;
        }
        return static_cast<T*>(kept);
    }
    static void release(SimulationContext* context) {
        details::SimulationSingletonRegistry::releaseSingleton(context, simulationSingletonName<T>());
    }

private:
    using Base = SimulationSingletonBase<T, SimulationSingleton<T>>;
};

} // namespace mfw
