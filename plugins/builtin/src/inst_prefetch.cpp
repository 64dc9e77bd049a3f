#include "cpiperclass/inst_prefetch.h"

#include "mfw/trace_plugin_manager_impl.h"

uint32_t InstPrefetchHandler::instructionSize(uint32_t isa) {
    static const uint8_t kSizes[] = {4, 2, 1, 2, 4, 2, 4};
    return isa < sizeof kSizes ? kSizes[isa] : 0;
}

namespace {

uint64_t aligned(uint64_t address, uint32_t size) { return address & ~uint64_t(size - 1); }

} // namespace

void InstPrefetchHandler::prefetchRun(uint64_t from) {
    // The run reaches lineSize * depth bytes, a product taken in 32 bits. Counted from the line,
    // so that a run near the top of the address space ends there instead of wrapping to 0.
    const uint32_t reach = lineSize_ * depth_;
    for (uint64_t offset = lineSize_; offset <= reach && from <= ~uint64_t(0) - offset; offset += lineSize_) {
        const uint64_t q = from + offset;
        if (!cache_->isPresent(q, context_)) cache_->fetch(q, context_);
    }
}

void InstPrefetchHandler::fetchRun(uint64_t line) {
    cache_->fetch(line, context_);
    prefetchRun(line);
}

void InstPrefetchHandler::onInstruction(uint64_t pc, uint32_t isa, uint64_t target, uint32_t targetIsa, bool taken,
                                        bool, uint32_t) {
    // A straight line from the predicted instruction: the walk below would probe its line, fetch
    // it if missing, and go on to the next instruction. Done here without the walk's frame once the
    // walk has started and when no step of it can wrap the address space.
    if (__builtin_expect(!taken && isa < 7, 1)) {
        const uint32_t size = instructionSize(isa);
        const uint64_t a = aligned(pc, size);
        if (__builtin_expect(a == nextPc_ && a < straightEnd_, 1)) {
            // Both addresses are kept in the handler before the first probe, and read back
            // after it, so that nothing but the handler stays live across a probe.
            line_ = a;
            nextPc_ = a + size;
            if (__builtin_expect(!cache_->isPresent(a, context_), 0)) fetchRun(line_);
            if (__builtin_expect(!cache_->isPresent(nextPc_, context_), 0)) fetchRun(nextPc_);
            return;
        }
    }
    walk(pc, isa, target, targetIsa, taken);
}

void InstPrefetchHandler::walk(uint64_t pc, uint32_t isa, uint64_t target, uint32_t targetIsa, bool taken) {
    const uint32_t size = instructionSize(isa);
    const uint32_t targetSize = instructionSize(targetIsa);
    const uint64_t a = aligned(pc, size);
    // The first instruction starts the walk; a jump the core did not flag is walked boundedly.
    uint64_t p = started_ ? nextPc_ : a;
    started_ = true;
    straightEnd_ = uint64_t(0) - maxStep_;
    // The bound counts lines, and a step that would pass the top of the address space ends the
    // walk: a wrapped address is below the instruction again and would walk on from 0.
    for (uint64_t walked = 0; p <= a && walked < kMaxWalkLines;) {
        uint64_t lines = 1;
        if (!cache_->isPresent(p, context_)) {
            cache_->fetch(p, context_);
            prefetchRun(p);
            lines = uint64_t(depth_) + 2;
        }
        const uint64_t step = lines * lineSize_;
        if (p > ~uint64_t(0) - step) break;
        p += step;
        walked += lines;
    }
    nextPc_ = taken ? aligned(target, targetSize) : a + size;
    if (cache_->isPresent(nextPc_, context_)) return;
    cache_->fetch(nextPc_, context_);
    prefetchRun(nextPc_);
}

InstPrefetchHandlerInterface* InstPrefetchPlugin::createHandler(InstPrefetchCacheInterface* cache, uint32_t depth,
                                                                uint32_t context, uint32_t lineSize) {
    if (!cache || lineSize == 0) return nullptr;
    return new InstPrefetchHandler(cache, depth, context, lineSize);
}

RZO::v0::PluginInstance* InstPrefetchFactoryPlugin::Instantiate(const char* name, uint32_t,
                                                                const vrtapi::HUVEParameterValue_t*) {
    return new InstPrefetchFactoryPlugin(name ? name : "");
}

namespace {

[[maybe_unused]] const bool registered =
    mfw::setBuiltinPluginEntry("InstPrefetch", &mfw::GenericPluginFactory<InstPrefetchFactoryPlugin>::entry);

} // namespace
