// Remap requests as controllers see them, transaction intermediaries, channel-handler
// registries and the groups that remember which channels cache a remap decision.
#pragma once

#include "pv/channel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pv {

class RemapDecisionGroup;
class RemapTransactionIntermediary;

// The attribute part of a remap request (copied into every remap context).
struct RemapRequestAttributes {
    TransactionAttributes incoming;
    uint64_t address = 0;
    uint32_t inputPort = 0;
    bool isRead = true;
    uint64_t reserved = 0;
    uint64_t outgoingPage = 0;
    bool forceCoherent = false;
    bool keepOperation = false;
    bool noTranslation = false; // also: a context from this request must not be retained
    bool twoWayDirect = false;
    // The attributes forwarded accesses travel with.
    TransactionAttributes downstream;
};

// What an intermediary sends accesses on through.
class RemapContextTransactionGenerator : public RemapRequestAttributes {
public:
    // Forwards one access downstream; unless `keepGrantState`, the grant request is cleared first.
    virtual Tx_Result accessDownstream(uint64_t address, TransactionRecord& tx, bool keepGrantState) = 0;
    virtual void addRef() = 0;
    virtual void release() = 0;
    virtual ~RemapContextTransactionGenerator() = default;
};

// A channel handler as its registries see it.
class ChannelHandlerBase {
public:
    virtual ~ChannelHandlerBase() = default;
    virtual void invalidate() = 0;
    virtual void invalidateRange(uint64_t start, uint64_t size) = 0;
    virtual void markReset() = 0;
    // The registry's mapper is going away: its ports and registry must not be used again.
    virtual void mapperGone() {}

    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void resetSeen(bool first, bool second, bool third) {
            (void)first; (void)second; (void)third;
        }
        void resetDuringTransaction(bool first, bool second, bool third) { resetSeen(first, second, third); }
    };
};

// Slot array of channel handlers with a free list; handlers keep their slot number.
class ChannelHandlerRegistry : public ChannelHandlerBase::Observer {
public:
    static constexpr uint64_t None = ~uint64_t(0);
    uint64_t add(ChannelHandlerBase* h);
    void remove(uint64_t slot);
    uint64_t slotCount() const { return slots_.size(); }
    uint64_t freeCount() const { return freeCount_; }
    // The handler in `slot`, or null for a free slot.
    ChannelHandlerBase* at(uint64_t slot) const {
        uintptr_t v = slots_[slot];
        return (v & 1) ? nullptr : reinterpret_cast<ChannelHandlerBase*>(v);
    }
    // Each live handler in slot order (the slot count is re-read after every call).
    template <class F>
    void forEach(F f) {
        for (uint64_t i = 0; i < slots_.size(); ++i)
            if (ChannelHandlerBase* h = at(i)) f(h);
    }

private:
    std::vector<uintptr_t> slots_;
    uint64_t freeHead_ = None;
    uint64_t freeCount_ = 0;
};

// Sees or reshapes every access of a route.
class RemapTransactionIntermediary {
public:
    class private_state_t : public ChannelHandlerRegistry {};

    RemapTransactionIntermediary();
    virtual Tx_Result interceptRead(uint64_t address, TransactionRecord& tx, RemapContextTransactionGenerator* ctx) = 0;
    virtual Tx_Result interceptWrite(uint64_t address, TransactionRecord& tx, RemapContextTransactionGenerator* ctx) = 0;
    // A context handed to this intermediary will not be used again.
    virtual void contextReleased(RemapContextTransactionGenerator* ctx) { (void)ctx; }
    // The intermediary interface's other names for the same three operations.
    Tx_Result handleRead(uint64_t address, TransactionRecord& tx, RemapContextTransactionGenerator* ctx) {
        return interceptRead(address, tx, ctx);
    }
    Tx_Result handleWrite(uint64_t address, TransactionRecord& tx, RemapContextTransactionGenerator* ctx) {
        return interceptWrite(address, tx, ctx);
    }
    void remapContextReleased(RemapContextTransactionGenerator* ctx) { contextReleased(ctx); }
    // Every channel handler that refers to it is invalidated.
    virtual ~RemapTransactionIntermediary();
    RemapTransactionIntermediary(const RemapTransactionIntermediary&) = delete;
    RemapTransactionIntermediary& operator=(const RemapTransactionIntermediary&) = delete;

    private_state_t* registry() { return state_; }

private:
    private_state_t* state_;
};

// Invalidates a channel: observers last first, the destroyed-and-empty observers when idle,
// then no handlers and empty ranges.
template <class D>
void invalidateChannel(Channel<D>* c) {
    c->revokeAndReset();
}

// One access offered to a mapper's controller (valid only during the "remap" call).
class RemapRequest : public RemapRequestAttributes {
public:
    enum State : uint32_t { NothingTaken = 0, TransactionTaken = 1, ResultSet = 2 };
    struct Condition;

    virtual ~RemapRequest();
    // The access as a transaction view (state 1); null for the other direction.
    ReadTransaction* getReadRequest() { return isRead ? static_cast<ReadTransaction*>(getTransaction()) : nullptr; }
    WriteTransaction* getWriteRequest() {
        return isRead ? nullptr : static_cast<WriteTransaction*>(getTransaction());
    }
    // Ends the access with `r`; the route is not cached.
    virtual void setResult(Tx_Result r) = 0;
    // Drops the route when `group` revokes its decisions.
    void addCondition(RemapDecisionGroup* group);
    // The record a service request carries (null for any other access), read without taking
    // the transaction.
    virtual const void* serviceRecord() const { return nullptr; }
    // The answer holds for every address of the route: the route keeps its whole window, and
    // no page is moved.
    void markAddressIndependent() { noTranslation = true; }
    // The answer holds for reads and writes alike: the route keeps its both-directions flag, so
    // a master's direct access granted for one direction serves the other too.
    void markDirectionIndependent() { twoWayDirect = true; }

    TransactionAttributes* attributes = nullptr;
    bool zeroBeats = false;
    bool doNotCache = false;
    // A cache maintenance operation was let through as a weaker one (MakeInvalid as CleanInvalid).
    bool cmoDowngraded = false;
    std::vector<Condition> conditions;
    RemapTransactionIntermediary* intermediary = nullptr;
    Channel<AccessRead>::Handler* extraReadHandler = nullptr;
    Channel<AccessWrite>::Handler* extraWriteHandler = nullptr;
    uint32_t state = NothingTaken;

protected:
    virtual TransactionBase* getTransaction() = 0;
};

// Remembers the channels that cache decisions of one device and drops them when the mapping changes.
class RemapDecisionGroup {
public:
    struct DecisionToken {
        uint64_t resetEpoch = 0;
        uint64_t generation = 0;
    };
    class RemapDecisionGroup_Impl;

    RemapDecisionGroup();
    virtual ~RemapDecisionGroup();
    RemapDecisionGroup(const RemapDecisionGroup&) = delete;
    RemapDecisionGroup& operator=(const RemapDecisionGroup&) = delete;

    DecisionToken beginDecision() {
        ++state_.inProgress;
        return DecisionToken{state_.resetEpoch, state_.generation};
    }
    // Links the channel (may be null) to the group; true when the decision came too late.
    bool recordDecision(Channel<AccessRead>* channel, const DecisionToken& token);
    bool recordDecision(Channel<AccessWrite>* channel, const DecisionToken& token);
    // With nothing active only the generation moves (decisions begun before it are refused).
    void revokeAll() {
        if (state_.active == 0) {
            ++state_.generation;
            return;
        }
        revokeActive();
    }
    void revokeAllOnReset();
    bool isIdle() const { return state_.inProgress == 0 && state_.active == 0 && state_.deferred == 0; }
    // The group became idle after a decision was dropped.
    virtual void all_decisions_released() {}
    // The framework's call of that hook.
    void allDecisionsReleased() { all_decisions_released(); }

    // Live decisions (active and deferred), for tests and statistics.
    std::size_t decisionCount() const;

    // Kept in the group itself, so that the common tests (is it idle, is anything active) read
    // it without going through the decision lists. The lists keep the counts.
    struct State {
        uint64_t resetEpoch = 0;
        uint64_t generation = 0;
        uint32_t inProgress = 0;
        uint32_t active = 0;   // recorded decisions on a live channel
        uint32_t deferred = 0; // revoked decisions waiting for their channel's access to end
    };

private:
    void revokeActive();

    RemapDecisionGroup_Impl* impl_;
    State state_;
};

struct RemapRequest::Condition {
    RemapDecisionGroup* group;
    RemapDecisionGroup::DecisionToken token;
};

} // namespace pv
