// The instruction prefetch example plugin ("InstPrefetch"): a next-line prefetcher per core
// that fetches the predicted next instruction's line and the lines after it.
#pragma once

#include "mfw/generic_plugin.h"

class InstPrefetchHandler : public InstPrefetchHandlerInterface {
public:
    // A single call's catch-up walk covers at most this many lines.
    static constexpr uint64_t kMaxWalkLines = 64;

    InstPrefetchHandler(InstPrefetchCacheInterface* cache, uint32_t depth, uint32_t context, uint32_t lineSize)
        : cache_(cache), depth_(depth), context_(context), lineSize_(lineSize),
          maxStep_(uint64_t(depth + uint64_t(2) > kMaxWalkLines ? depth + uint64_t(2) : kMaxWalkLines) * lineSize) {}
    void release() override { delete this; }
    void onInstruction(uint64_t pc, uint32_t isa, uint64_t target, uint32_t targetIsa, bool taken, bool,
                       uint32_t) override;
    uint64_t nextPc() const { return nextPc_; }
    // Bytes of an instruction of the code; 0 for a code the handler does not know, which
    // aligns an address by clearing its low 32 bits.
    static uint32_t instructionSize(uint32_t isa);

private:
    void prefetchRun(uint64_t from);
    __attribute__((noinline)) void fetchRun(uint64_t line);
    __attribute__((noinline)) void walk(uint64_t pc, uint32_t isa, uint64_t target, uint32_t targetIsa, bool taken);

    uint64_t nextPc_ = 0;
    uint64_t line_ = 0; // the straight line's current address, read back after its first probe
    bool started_ = false;
    InstPrefetchCacheInterface* cache_;
    uint32_t depth_;
    uint32_t context_;
    uint32_t lineSize_;
    uint64_t maxStep_; // the furthest one step of the walk moves
    // Once started, the addresses below it take a step of maxStep_ without a wrap (a + maxStep_ >
    // a); 0 before the first instruction, so that the straight line is never taken before it.
    uint64_t straightEnd_ = 0;
};

class InstPrefetchPlugin : public InstPrefetchPluginInterface {
public:
    InstPrefetchHandlerInterface* createHandler(InstPrefetchCacheInterface* cache, uint32_t depth, uint32_t context,
                                                uint32_t lineSize) override;
};

class InstPrefetchFactoryPlugin : public mfw::FactoryPlugin<InstPrefetchPluginInterface> {
public:
    using mfw::FactoryPlugin<InstPrefetchPluginInterface>::FactoryPlugin;
    static std::vector<vrtapi::HUVEParameterInfo_t> Parameters() { return {}; }
    static const char* GetTypeName() { return "InstPrefetch"; }
    static RZO::v0::PluginInstance* Instantiate(const char* name, uint32_t count,
                                                const vrtapi::HUVEParameterValue_t* values);
    InstPrefetchPluginInterface* create() override { return new InstPrefetchPlugin; }
};
