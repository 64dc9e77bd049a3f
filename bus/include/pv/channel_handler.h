// Handler that hands every access of a master's channel to an intermediary and forwards
// what the intermediary sends on through a private downstream channel.
#pragma once

#include "pv/bus_ports.h"
#include "pv/remap.h"

#include <algorithm>
#include <vector>

namespace pv {

template <class D>
class ChannelHandler : public Channel<D>::Handler,
                       public Channel<D>::Observer,
                       public Channel<D>::DestroyedAndEmptyObserver,
                       public BusMasterObserver,
                       public RemapContextTransactionGenerator,
                       public ChannelHandlerBase {
public:
    using ChannelT = Channel<D>;
    enum State : uint32_t { Created = 0, UpstreamGone = 1, Activated = 2 };

    // Sends forwarded accesses to the port the remap chose.
    class forward_downstream_handler_t : public ChannelT::Handler {
    public:
        Bus* target = nullptr;
        Tx_Result handle(DownstreamRequest<D>& r) override {
            if (!target) return Tx_Result::ABORT;
            // A port nothing is connected to meets the framework's unbound handling, which says so.
            // Nothing behind it ends the route, so its channel must not be kept for later accesses:
            // each one comes back here and is reported again.
            bool loose;
            Tx_Result res;
            if constexpr (D::isRead) {
                loose = target->doReadAccess.isUnbound();
                res = target->doReadAccess(&r);
            } else {
                loose = target->doWriteAccess.isUnbound();
                res = target->doWriteAccess(&r);
            }
            if (loose && r.channel) {
                r.channel->handlers.clear();
                r.channel->handlerState = ChannelT::Unusable;
            }
            return res;
        }
    };

    ChannelHandler(ChannelHandlerRegistry* mapperRegistry, ChannelHandlerRegistry* intermediaryRegistry, Bus* target,
                   ChannelT* upstream, const RemapRequestAttributes& request,
                   RemapTransactionIntermediary* intermediary)
        : mapperRegistry_(mapperRegistry), intermediaryRegistry_(intermediaryRegistry), upstream_(upstream),
          intermediary_(intermediary) {
        static_cast<RemapRequestAttributes&>(*this) = request;
        if (mapperRegistry_) mapperSlot_ = mapperRegistry_->add(this);
        if (intermediaryRegistry_) intermediarySlot_ = intermediaryRegistry_->add(this);
        forward_.target = target;
        if (upstream_) upstream_->destroyedObservers.add(this);
    }
    ChannelHandler(const ChannelHandler&) = delete;
    ChannelHandler& operator=(const ChannelHandler&) = delete;

    // The mapper's first access through the upstream channel has been made.
    void activate() {
        if (state_ == UpstreamGone && intermediary_) intermediary_->contextReleased(this);
        state_ = Activated;
        ChannelT* up = upstream_;
        if (!up) return;
        Range target;
        if (downstream_ && downstream_->handlerState != ChannelT::Unusable)
            target = Range{downstream_->windowBase, downstream_->windowEnd};
        else if (outgoingPage <= ~uint64_t(0) - 4095)
            target = Range{outgoingPage, outgoingPage + 4095};
        narrowed_ = target;
        if (up->windowEmpty()) return;
        Mapping m{target.first, target.last, target.first, target.last};
        up->restrict(m);
    }

    Tx_Result handle(DownstreamRequest<D>& r) override {
        ++refs_;
        Tx_Result res;
        if (RemapTransactionIntermediary* i = intermediary_) {
            if constexpr (D::isRead)
                res = i->interceptRead(r.address, *r.tx, this);
            else
                res = i->interceptWrite(r.address, *r.tx, this);
        } else {
            res = accessDownstream(r.address, *r.tx, false);
        }
        release();
        return res;
    }

    Tx_Result accessDownstream(uint64_t address, TransactionRecord& tx, bool keepGrantState) override {
        if (abort_) return Tx_Result::ABORT;
        if (!keepGrantState) {
            tx.wantsGrant = false;
            tx.grantWindow = Range{};
            tx.readGrant = nullptr;
            tx.writeGrant = nullptr;
        }
        ChannelT* c = downstream_;
        // The held route's plain memory or device page takes the access straight, as a master's
        // cached route does; the intermediary has seen it already.
        if (c && c->covers(address)) {
            const uint64_t target = address + c->targetBase - c->windowBase;
            if (copyStraight(c, tx, target)) return Tx_Result::OK;
            if (c->takesStraight(tx, target)) {
                ++refs_;
                c->addRef();
                Tx_Result res = accessDeviceStraight(c, tx, target);
                c->release();
                release();
                return res;
            }
        }
        const bool fresh = c == nullptr;
        if (fresh) {
            c = new ChannelT(&forward_, downstream);
            c->addRef();
            c->observers.add(static_cast<typename ChannelT::Observer*>(this));
        }
        DownstreamRequest<D> req{address + c->targetBase - c->windowBase, &tx, c, 0};
        const uint32_t ranges0 = rangeInvalidations_, resets0 = resets_;
        ++refs_;
        c->addRef();
        Tx_Result res = c->access(req, false);
        if (fresh) {
            // The access's reference: a fresh channel keeps this handler's until it is dropped below.
            c->unref();
            if (stale_.take(c)) {
                dropChannel(c);
            } else if (!downstream_ && c->handlerState != ChannelT::Unusable && ranges0 == rangeInvalidations_ &&
                       resets0 == resets_) {
                downstream_ = c;
                c->resetObservers.add(static_cast<BusMasterObserver*>(this));
                Range up{c->windowBase, c->windowEnd};
                if (upstream_ && !narrowed_.empty() && !(up.first <= narrowed_.first && narrowed_.last <= up.last))
                    invalidateChannel(upstream_);
            } else {
                dropChannel(c);
            }
        } else {
            c->release();
        }
        release();
        return res;
    }

    void addRef() override {
        ++refs_;
        if (noTranslation) abort_ = true;
    }
    void release() override {
        if (--refs_ == 0) delete this;
    }

    void destroyedAndEmpty(ChannelT*) override {
        if (state_ != Activated) state_ = UpstreamGone;
        if (state_ == Activated && intermediary_) intermediary_->contextReleased(this);
        upstream_ = nullptr;
        release();
    }

    void channelInvalidated(ChannelT* c) override {
        if (c != downstream_) {
            stale_.add(c);
            return;
        }
        downstream_ = nullptr;
        c->resetObservers.remove(static_cast<BusMasterObserver*>(this));
        dropChannel(c);
    }

    void revokePrefetchRange(uint64_t first, uint64_t last) override {
        ChannelT* up = upstream_;
        if (!up || !up->grantPassed) return;
        Range r = intersectRanges(Range{first, last}, Range{up->targetBase, up->targetEnd});
        if (r.empty()) return;
        Range t{r.first - up->targetBase + up->windowBase, r.last - up->targetBase + up->windowBase};
        up->addRef();
        up->resetObservers.enter();
        for (std::size_t k = 0; k < up->resetObservers.items.size(); ++k)
            if (BusMasterObserver* o = up->resetObservers.items[k]) o->revokePrefetchRange(t.first, t.last);
        up->resetObservers.leave();
        if (t.first <= up->windowBase && up->windowEnd <= t.last) up->grantPassed = false;
        up->release();
    }

    void resetSeen(bool a, bool b, bool c) override {
        if (intermediaryRegistry_) intermediaryRegistry_->resetSeen(a, b, c);
        if (mapperRegistry_) mapperRegistry_->resetSeen(a, b, c);
    }

    void invalidate() override {
        if (refs_ == 0) return;
        intermediary_ = nullptr;
        if (intermediaryRegistry_) {
            intermediaryRegistry_->remove(intermediarySlot_);
            intermediaryRegistry_ = nullptr;
        }
        if (upstream_) {
            ++refs_; // the upstream channel's reference may go inside
            invalidateChannel(upstream_);
            release();
        }
    }

    // Later accesses of the route abort; the upstream channel asks for a new route, the handler
    // lives on until the channels that hold it let go.
    void mapperGone() override {
        mapperRegistry_ = nullptr;
        forward_.target = nullptr;
        abort_ = true;
        if (ChannelT* d = downstream_) {
            downstream_ = nullptr;
            d->resetObservers.remove(static_cast<BusMasterObserver*>(this));
            dropChannel(d);
        }
        ++refs_;
        invalidate();
        release();
    }

    void invalidateRange(uint64_t start, uint64_t size) override {
        ++rangeInvalidations_;
        Range r = size == 0 || start + (size - 1) < start ? Range{} : Range{start, start + (size - 1)};
        if (downstream_ && !r.empty() && !intersectRanges(r, Range{downstream_->windowBase, downstream_->windowEnd}).empty())
            invalidateChannel(downstream_);
    }

    void markReset() override {
        if (upstream_) ++upstream_->resetCounters[2];
        ++resets_;
        if (downstream_) ++downstream_->resetCounters[0];
    }

    uint32_t state() const { return state_; }
    uint32_t refCount() const { return refs_; }
    ChannelT* upstreamChannel() const { return upstream_; }
    ChannelT* downstreamChannel() const { return downstream_; }
    Range narrowedRange() const { return narrowed_; }

private:
    ~ChannelHandler() override {
        ++refs_; // nothing below may bring the count to 0 again
        if (ChannelT* up = upstream_) {
            up->observers.remove(static_cast<typename ChannelT::Observer*>(this));
            up->destroyedObservers.remove(static_cast<typename ChannelT::DestroyedAndEmptyObserver*>(this));
            upstream_ = nullptr;
            invalidateChannel(up);
        }
        if (ChannelT* d = downstream_) {
            downstream_ = nullptr;
            d->resetObservers.remove(static_cast<BusMasterObserver*>(this));
            d->observers.remove(static_cast<typename ChannelT::Observer*>(this));
            dropChannel(d);
        }
        if (intermediaryRegistry_) intermediaryRegistry_->remove(intermediarySlot_);
        if (mapperRegistry_) mapperRegistry_->remove(mapperSlot_);
    }

    // Drops this handler's reference on a downstream channel.
    void dropChannel(ChannelT* c) {
        c->observers.remove(static_cast<typename ChannelT::Observer*>(this));
        c->release();
    }

    ChannelHandlerRegistry* mapperRegistry_;
    uint64_t mapperSlot_ = 0;
    ChannelHandlerRegistry* intermediaryRegistry_;
    uint64_t intermediarySlot_ = 0;
    forward_downstream_handler_t forward_;
    ChannelT* upstream_;
    ChannelT* downstream_ = nullptr;
    Range narrowed_;
    RemapTransactionIntermediary* intermediary_;
    uint32_t state_ = Created;
    uint32_t rangeInvalidations_ = 0;
    uint32_t resets_ = 0;
    // Downstream channels invalidated while not adopted: four in place, the rest in a growable array.
    struct StaleList {
        ChannelT* inPlace[4] = {};
        uint32_t count = 0;
        std::vector<ChannelT*> rest;
        void add(ChannelT* c) {
            if (count < 4)
                inPlace[count++] = c;
            else
                rest.push_back(c);
        }
        // Removes `c` when it is listed.
        bool take(ChannelT* c) {
            for (uint32_t k = 0; k < count; ++k) {
                if (inPlace[k] != c) continue;
                if (rest.empty()) {
                    inPlace[k] = inPlace[--count];
                } else {
                    inPlace[k] = rest.back();
                    rest.pop_back();
                }
                return true;
            }
            auto it = std::find(rest.begin(), rest.end(), c);
            if (it == rest.end()) return false;
            rest.erase(it);
            return true;
        }
    } stale_;
    bool abort_ = false;
    uint32_t refs_ = 2;
};

} // namespace pv
