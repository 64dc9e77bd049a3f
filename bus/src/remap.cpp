// Channel-handler registries, intermediaries and remap decision groups.
#include "pv/remap.h"

#include <cstddef>
#include <new>

namespace pv {

// A slot holds either a handler pointer, whose low bit must be 0, or a free-list link, whose low
// bit is 1. After slot 1 of three is removed, freeHead_ is 3 and the slot holds all ones, the end
// mark; the next add takes 3 >> 1 = 1 and sets freeHead_ back to None.
uint64_t ChannelHandlerRegistry::add(ChannelHandlerBase* h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (freeHead_ == None) {
        slots_.push_back(v);
        return slots_.size() - 1;
    }
    uint64_t slot = freeHead_ >> 1;
    uintptr_t link = slots_[slot];
    freeHead_ = link == ~uintptr_t(0) ? None : link;
    --freeCount_;
    slots_[slot] = v;
    return slot;
}

void ChannelHandlerRegistry::remove(uint64_t slot) {
    // An index out of range or a slot already free is ignored, so a second remove does not corrupt
    // the free list.
    if (slot >= slots_.size() || (slots_[slot] & 1)) return;
    if (slot + 1 == slots_.size()) {
        slots_.pop_back();
    } else {
        ++freeCount_;
        // When this was the last handler in use, linking is pointless because the whole vector is
        // cleared below. With three handlers, removing 1, then 2, then 0 pops slot 2 and ends with
        // two free slots out of two.
        if (freeCount_ != slots_.size()) {
            slots_[slot] = freeHead_ == None ? ~uintptr_t(0) : uintptr_t(freeHead_);
            freeHead_ = (slot << 1) | 1;
        }
    }
    if (freeCount_ == slots_.size()) {
        slots_.clear();
        freeHead_ = None;
        freeCount_ = 0;
    }
}

RemapTransactionIntermediary::RemapTransactionIntermediary() : state_(new private_state_t) {}

RemapTransactionIntermediary::~RemapTransactionIntermediary() {
    private_state_t* s = state_;
    // The count is read again on each pass, so the loop stays in bounds if invalidate shrinks the
    // registry. The state is deleted only after the last handler has been told.
    for (uint64_t i = 0; i < s->slotCount(); ++i)
        if (ChannelHandlerBase* h = s->at(i)) h->invalidate();
    delete s;
}

// --- decision groups ---------------------------------------------------------------

namespace {
// Node of a circular list, also used as the list head; a node pointing at itself is out of every
// list, or is an empty head. Unlinking such a node changes nothing, which lets ~Decision unlink
// again after leaveActive.
struct Link {
    Link* prev = this;
    Link* next = this;
    bool linked() const { return next != this; }
    void unlink() {
        prev->next = next;
        next->prev = prev;
        prev = next = this;
    }
    // Called on the head: n goes in just before it, at the tail, so the oldest entry is head.next.
    // n must not be in a list already.
    void pushBack(Link* n) {
        n->prev = prev;
        n->next = this;
        prev->next = n;
        prev = n;
    }
};
} // namespace

template <class D>
struct DecisionList;

// Shared state behind a group, counted by reference so that it survives the group being destroyed
// from inside one of its own callbacks.
class RemapDecisionGroup::RemapDecisionGroup_Impl {
public:
    explicit RemapDecisionGroup_Impl(RemapDecisionGroup* o);
    ~RemapDecisionGroup_Impl();
    void hold() { ++refs; }
    void releaseRef() {
        if (--refs == 0) delete this;
    }
    bool idle() const;
    // The hook may destroy the group, so callers hold a reference around this call and touch
    // nothing of the group afterwards. Once the group is gone owner is null and no hook runs.
    void idleHook() {
        if (owner && idle()) owner->allDecisionsReleased();
    }
    template <class D>
    DecisionList<D>& list();
    template <class D>
    bool record(Channel<D>* c, const DecisionToken& t);
    // Revokes every active decision while the caller holds a reference.
    void revokeAllHeld();

    // The first reference belongs to the group, whose destructor drops it.
    uint32_t refs = 1;
    RemapDecisionGroup* owner;
    // The owner's state while it lives; then `own`, for the decisions that outlive it.
    State* state;
    State own;
    DecisionList<AccessRead>* reads;
    DecisionList<AccessWrite>* writes;
};

// Decisions come and go with every route: a thread keeps up to kKept freed blocks of one size for
// the next ones. Under the address sanitizer every block is its own allocation, so that a use
// after free is still found.
#if defined(__SANITIZE_ADDRESS__)
#define PV_KEEP_DECISION_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PV_KEEP_DECISION_BLOCKS 0
#endif
#endif
#ifndef PV_KEEP_DECISION_BLOCKS
#define PV_KEEP_DECISION_BLOCKS 1
#endif

// A block goes to the list of the thread that frees it, whichever thread allocated it. Decision
// types of equal size share one list.
template <std::size_t Size>
class KeptBlocks {
    struct Block {
        Block* next;
    };
    static_assert(Size >= sizeof(Block), "a block holds its link");
    static constexpr std::size_t kKept = 4096;
    // Trivial, so it outlives every destructor of the thread; `ended` once the thread's list is freed.
    struct List {
        Block* head;
        std::size_t count;
        bool ended;
    };
    static List& list() {
        static thread_local List l{nullptr, 0, false};
        return l;
    }
    struct Ender {
        ~Ender() {
            List& l = list();
            while (Block* b = l.head) {
                l.head = b->next;
                ::operator delete(b);
            }
            l.count = 0;
            // Destructors that run later on this thread may still free blocks; with this set, give
            // returns them to the heap instead of refilling a list that nobody will empty.
            l.ended = true;
        }
    };

public:
    static void* take() {
        List& l = list();
        if (Block* b = l.head) {
            l.head = b->next;
            --l.count;
            return b;
        }
        return ::operator new(Size);
    }
    static void give(void* p) {
        List& l = list();
        if (l.ended || l.count == kKept) {
            ::operator delete(p);
            return;
        }
        // Built when the thread first keeps a block, which registers the clean-up at thread exit.
        // The test of ended above returns first once that has run.
        static thread_local Ender ender;  // frees the list when the thread ends
        (void)ender;
        Block* b = static_cast<Block*>(p);
        b->next = l.head;
        l.head = b;
        ++l.count;
    }
};

template <class D>
struct DecisionList {
    using Impl = RemapDecisionGroup::RemapDecisionGroup_Impl;

    // One channel's tie to the group. It begins active; if the channel is revoked while accesses
    // run, it moves to deferred until the channel reports itself empty. It deletes itself in its
    // callbacks, so it must live on the heap.
    struct Decision : Channel<D>::Observer, Link, Channel<D>::DestroyedAndEmptyObserver {
#if PV_KEEP_DECISION_BLOCKS
        static void* operator new(std::size_t n) {
            // A derived type of another size bypasses the kept blocks. operator delete makes the
            // same test, so each block goes back where it came from.
            return n == sizeof(Decision) ? KeptBlocks<sizeof(Decision)>::take() : ::operator new(n);
        }
        static void operator delete(void* p, std::size_t n) {
            if (n == sizeof(Decision))
                KeptBlocks<sizeof(Decision)>::give(p);
            else
                ::operator delete(p);
        }
#endif
        // In `active` while `decided` is set, in `deferred` while `waited` is; the group's state
        // counts both.
        DecisionList* owner;
        Channel<D>* decided = nullptr;
        Channel<D>* waited = nullptr;
        explicit Decision(DecisionList* o) : owner(o) {}
        // Only a pointer still set is unregistered and counted down; the paths that have already
        // done so null it first.
        ~Decision() override {
            if (decided) {
                decided->observers.remove(this);
                --state().active;
            }
            if (waited) {
                waited->destroyedObservers.remove(this);
                --state().deferred;
            }
            unlink();
        }
        // Valid for list entries only, never for a list head, which is a bare Link.
        static Decision* of(Link* l) { return static_cast<Decision*>(l); }
        RemapDecisionGroup::State& state() { return *owner->impl->state; }
        void activate(Channel<D>* c) {
            decided = c;
            c->observers.add(this);
            owner->active.pushBack(this);
            ++state().active;
        }
        // Leaves the active list; returns the channel it was on.
        Channel<D>* leaveActive() {
            unlink();
            Channel<D>* c = decided;
            decided = nullptr;
            --state().active;
            return c;
        }
        void defer(Channel<D>* c) {
            waited = c;
            c->destroyedObservers.add(this);
            owner->deferred.pushBack(this);
            ++state().deferred;
        }
        // The impl is copied out first because owner cannot be read after delete this.
        void channelInvalidated(Channel<D>* c) override {
            leaveActive();
            if (c->inFlight == 0) {
                Impl* impl = owner->impl;
                impl->hold();
                delete this;
                impl->idleHook();
                impl->releaseRef();
            } else {
                defer(c);
            }
        }
        void destroyedAndEmpty(Channel<D>*) override {
            unlink();
            // Nulled so that the destructor neither leaves the observer list that is notifying it
            // nor lowers the count twice.
            waited = nullptr;
            --state().deferred;
            Impl* impl = owner->impl;
            impl->hold();
            delete this;
            impl->idleHook();
            impl->releaseRef();
        }
    };

    explicit DecisionList(Impl* i) : impl(i) {}
    ~DecisionList() {
        clear(active);
        clear(deferred);
    }
    static void clear(Link& l) {
        while (l.linked()) delete Decision::of(l.next);
    }
    std::size_t count() const {
        std::size_t n = 0;
        for (const Link* l = active.next; l != &active; l = l->next) ++n;
        for (const Link* l = deferred.next; l != &deferred; l = l->next) ++n;
        return n;
    }

    // Revokes every active decision, oldest first; returns how many it deleted itself.
    void revokeActive() {
        // The head is read afresh each time, since invalidating one channel may remove other
        // decisions too.
        while (active.linked()) {
            Decision* d = Decision::of(active.next);
            // Long lists live outside the cache: fetch the next channel while this one is revoked.
            if (d->next != &active) {
                Channel<D>* n = Decision::of(d->next)->decided;
                __builtin_prefetch(n);
                __builtin_prefetch(reinterpret_cast<const char*>(n) + 64);
                __builtin_prefetch(reinterpret_cast<const char*>(n) + 128);
                if (d->next->next != &active) __builtin_prefetch(d->next->next);
            }
            Channel<D>* c = d->leaveActive();
            // The reference keeps the channel alive until inFlight is read. The decision leaves
            // the observer list before the invalidation, which would otherwise call
            // channelInvalidated and could delete it.
            c->addRef();
            c->observers.remove(d);
            invalidateChannel(c);
            if (c->inFlight != 0) {
                d->defer(c);
            } else {
                delete d;
            }
            c->release();
        }
    }
    void markChannels() {
        for (Link* l = active.next; l != &active; l = l->next) mark(Decision::of(l));
        for (Link* l = deferred.next; l != &deferred; l = l->next) mark(Decision::of(l));
    }
    static void mark(Decision* d) {
        if (d->decided) ++d->decided->resetCounters[1];
        if (d->waited) ++d->waited->resetCounters[1];
    }

    Impl* impl;
    Link active;
    Link deferred;
};

RemapDecisionGroup::RemapDecisionGroup_Impl::RemapDecisionGroup_Impl(RemapDecisionGroup* o)
    : owner(o), state(&o->state_), reads(new DecisionList<AccessRead>(this)), writes(new DecisionList<AccessWrite>(this)) {}

// The lists go while own still exists, because each remaining decision lowers its count through
// state.
RemapDecisionGroup::RemapDecisionGroup_Impl::~RemapDecisionGroup_Impl() {
    delete reads;
    delete writes;
}

bool RemapDecisionGroup::RemapDecisionGroup_Impl::idle() const {
    return state->inProgress == 0 && state->active == 0 && state->deferred == 0;
}

template <>
DecisionList<AccessRead>& RemapDecisionGroup::RemapDecisionGroup_Impl::list<AccessRead>() {
    return *reads;
}
template <>
DecisionList<AccessWrite>& RemapDecisionGroup::RemapDecisionGroup_Impl::list<AccessWrite>() {
    return *writes;
}

template <class D>
bool RemapDecisionGroup::RemapDecisionGroup_Impl::record(Channel<D>* c, const DecisionToken& t) {
    State& s = *state;
    if (s.inProgress) --s.inProgress;
    // Worked out now because the hook below may destroy the group. A token taken at generation 4
    // is stale once a revocation has made it 5.
    const bool stale = t.generation != s.generation;
    if (!c) {
        hold();
        idleHook();
        releaseRef();
        return stale;
    }
    // A reset during the decision could not mark this channel, which was in no list yet, so it is
    // marked here.
    if (t.resetEpoch != s.resetEpoch) ++c->resetCounters[1];
    DecisionList<D>& l = list<D>();
    // The channel is invalidated instead of kept. An empty window with a current token still
    // returns false; only staleness is reported.
    if (c->windowEmpty() || stale) {
        hold();
        c->addRef();
        if (c->inFlight != 0) {
            // The running access ends the deferred decision; the group stays busy until then.
            auto* d = new typename DecisionList<D>::Decision(&l);
            d->defer(c);
        }
        invalidateChannel(c);
        c->release();
        idleHook();
        releaseRef();
        return stale;
    }
    auto* d = new typename DecisionList<D>::Decision(&l);
    d->activate(c);
    return false;
}


void RemapDecisionGroup::RemapDecisionGroup_Impl::revokeAllHeld() {
    // Decisions deleted here call no hook: a caller that needs to know asks isIdle.
    reads->revokeActive();
    writes->revokeActive();
    // Makes tokens handed out before this revocation stale, so a decision still in progress cannot
    // become active later.
    ++state->generation;
}

RemapDecisionGroup::RemapDecisionGroup() : impl_(new RemapDecisionGroup_Impl(this)) {}

RemapDecisionGroup::~RemapDecisionGroup() {
    RemapDecisionGroup_Impl* impl = impl_;
    // Order matters: no hook may reach a group being destroyed, and the counts must be copied
    // before state points at them. Decisions still deferred are deleted with the impl.
    impl->owner = nullptr;
    impl->own = state_;
    impl->state = &impl->own;
    impl->revokeAllHeld(); // under the group's own reference, released last
    impl->releaseRef();
}


bool RemapDecisionGroup::recordDecision(Channel<AccessRead>* c, const DecisionToken& t) { return impl_->record(c, t); }
bool RemapDecisionGroup::recordDecision(Channel<AccessWrite>* c, const DecisionToken& t) { return impl_->record(c, t); }

void RemapDecisionGroup::revokeActive() {
    RemapDecisionGroup_Impl* impl = impl_;
    impl->hold();
    impl->revokeAllHeld();
    impl->releaseRef();
}

void RemapDecisionGroup::revokeAllOnReset() {
    RemapDecisionGroup_Impl* impl = impl_;
    impl->hold();
    // Marking comes before the revocation, which takes channels off the active list.
    impl->reads->markChannels();
    impl->writes->markChannels();
    ++state_.resetEpoch;
    impl->revokeAllHeld();
    impl->releaseRef();
}

std::size_t RemapDecisionGroup::decisionCount() const { return impl_->reads->count() + impl_->writes->count(); }

} // namespace pv

namespace pv {

RemapRequest::~RemapRequest() = default;

void RemapRequest::addCondition(RemapDecisionGroup* group) {
    // A null group adds no condition. The token fixes the group's state as of now, for
    // recordDecision to compare later.
    if (group) conditions.push_back(Condition{group, group->beginDecision()});
}

} // namespace pv
