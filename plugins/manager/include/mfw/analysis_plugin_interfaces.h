// The interfaces between the built-in analysis plugins and the processor-core library: the
// factory a plugin registers under an interface's name, the registration interface the core
// library offers under that name, and the cycles-per-instruction interfaces. Operation order is
// shared by both sides.
#pragma once

#include <cstdint>

#include "vrtapi/ca_interface.h"

namespace mfw {

// The cycles of one executed instruction for one core.
class CpiPluginHandlerInterface {
public:
    virtual ~CpiPluginHandlerInterface() = default;
    // codeType: the instruction state the opcode ran in (0 V32, 1 Pinna, 3 P2XE, 4 and 6 V64);
    // the first four instruction bytes as a word.
    virtual double ComputeCpi(uint32_t opcode, int codeType) = 0;
};

template <class I>
struct FactoryPluginInterface {
    // What a plugin registers: the core library creates the plugin's interface object with it.
    class Factory {
    public:
        virtual ~Factory() = default;
        virtual void* Query() = 0;
        // A new object, owned by the caller; null when the plugin has nothing to offer.
        virtual I* create() = 0;
    };
};

// Offered by the core library under the name of I ("CPIPluginInterface", ...).
template <class I>
class FactoryRegistry : public vrtapi::CAInterface {
public:
    // major.minor.patch of the core-library interface the plugin was built for: 0.11.34.
    virtual bool AddFactory(typename FactoryPluginInterface<I>::Factory* factory, int major, int minor,
                            int patch) = 0;
};

} // namespace mfw

// Obtained by the core library from the cycles-per-instruction plugin's factory.
class CPIPluginInterface {
public:
    static constexpr const char* NAME() { return "CPIPluginInterface"; }
    virtual ~CPIPluginInterface() = default;
    // Reads and builds another class file into the plugin's profiles.
    virtual bool LoadFile(const char* path) = 0;
    // A handler for one core (names not null), given back with ReleaseHandler.
    virtual mfw::CpiPluginHandlerInterface* GetHandler(const char* instanceName, const char* cpuType) = 0;
    virtual void ReleaseHandler(mfw::CpiPluginHandlerInterface* handler) = 0;
};

// Supplied by the core library with each instruction-prefetch handler.
class InstPrefetchCacheInterface {
public:
    virtual ~InstPrefetchCacheInterface() = default;
    // Whether the line holding the address is present.
    virtual bool isPresent(uint64_t address, uint32_t context) = 0;
    // Asks the core to fetch the line holding the address.
    virtual void fetch(uint64_t address, uint32_t context) = 0;
};

class InstPrefetchHandlerInterface {
public:
    // The core gives the handler up.
    virtual void release() = 0;
    // One executed instruction: its address and instruction-set code, the next instruction's
    // address and code when it branches (taken), and two values kept for other prefetchers.
    virtual void onInstruction(uint64_t pc, uint32_t isa, uint64_t target, uint32_t targetIsa, bool taken,
                               bool reserved, uint32_t reservedValue) = 0;

protected:
    virtual ~InstPrefetchHandlerInterface() = default;
};

// Obtained by the core library from the instruction-prefetch plugin's factory.
class InstPrefetchPluginInterface {
public:
    static constexpr const char* NAME() { return "InstPrefetchPluginInterface"; }
    virtual ~InstPrefetchPluginInterface() = default;
    // Null for a line size of 0; the cache interface is not owned.
    virtual InstPrefetchHandlerInterface* createHandler(InstPrefetchCacheInterface* cache, uint32_t depth,
                                                        uint32_t context, uint32_t lineSize) = 0;
};

// Supplied by the core library with each data-prefetch handler; levels 0xffff mean any.
class DataPrefetchCacheInterface {
public:
    virtual ~DataPrefetchCacheInterface() = default;
    // Cache levels that accept prefetches.
    virtual uint32_t getCacheLevels() { return 0; }
    virtual bool isPresent(uint64_t, uint64_t, uint32_t) { return false; }
    virtual void prefetch(uint64_t, uint64_t, uint32_t) {}
};

class DataPrefetchHandlerInterface {
public:
    // The core gives the handler up.
    virtual void release() = 0;
    // Sizes and clears the tables; precedes the first access.
    virtual void reset() = 0;
    // One data access of the core; the context comes back with the prefetches it causes.
    virtual void onAccess(uint64_t reserved0, uint64_t reserved1, uint64_t address, uint64_t context) = 0;

protected:
    virtual ~DataPrefetchHandlerInterface() = default;
};

// Obtained by the core library from the data-prefetch plugin's factory.
class DataPrefetchPluginInterface {
public:
    static constexpr const char* NAME() { return "DataPrefetchPluginInterface"; }
    virtual ~DataPrefetchPluginInterface() = default;
    virtual bool isCoreSelected(uint32_t cluster, uint32_t subcluster, uint32_t core) = 0;
    // The cache interface is not owned.
    virtual DataPrefetchHandlerInterface* createHandler(DataPrefetchCacheInterface* cache) = 0;
};
