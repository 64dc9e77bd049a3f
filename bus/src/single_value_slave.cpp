/*
 * Answers reads from one 4 KiB page filled with a repeated pattern, and answers writes with a
 * configured code while discarding their data. Transactions come in directly through
 * readTransaction and writeTransaction, or through a channel that setUp ends at this object; both
 * routes meet in answerRead and answerWrite. These hand service transactions to service; otherwise
 * they pick the result, may offer direct read access to the page, and record the outcome in the
 * transaction. The page is written in the constructor alone, so addresses with equal low 12 bits
 * read the same byte.
 */
#include "pv/single_value_slave.h"

#include "mfw/object_registry.h"
#include "pv/channel.h"
#include "pv/far_atomic.h"

#include <cstring>
#include <stdexcept>

namespace pv {

namespace {

Tx_Result resultOf(uint32_t code) {
    switch (code) {
    case 0: return Tx_Result::OK;
    case 1: return Tx_Result::ABORT;
    case 2: return Tx_Result::DECODEABORT;
    default: return Tx_Result::Undefined;
    }
}

// A service status is not left Undefined: a configured code of 5 becomes Undefined in resultOf and
// is reported here as ABORT.
Tx_Result serviceStatusOf(uint32_t code) {
    Tx_Result r = resultOf(code);
    return r == Tx_Result::Undefined ? Tx_Result(Tx_Result::ABORT) : r;
}

bool movesNoData(ACE::ace_operation_t op) {
    switch (op) {
    case ACE::CleanShared: case ACE::CleanInvalid: case ACE::MakeInvalid: case ACE::CleanUnique:
    case ACE::MakeUnique: case ACE::Evict: case ACE::MemoryBarrier: case ACE::SynchronisationBarrier:
        return true;
    default:
        return false;
    }
}

class SingleValueSlave : public Bus, public Channel<AccessRead>::Handler, public Channel<AccessWrite>::Handler {
public:
    explicit SingleValueSlave(const SingleValueSlaveConfig& c)
        : readResponse_(c.readResponse), writeResponse_(c.writeResponse), grant_(c.grantDirectAccess) {
        page_ = static_cast<uint8_t*>(mfw::osMapMemory(4096, 2));
        if (!page_) throw std::runtime_error("SingleValueSlave: cannot map its page");
        static const std::vector<uint8_t> zeros(144, 0);
        const std::vector<uint8_t>& p = c.pattern.empty() ? zeros : c.pattern;
        // The last copy is cut to what is left of the page: 28 copies of the 144 zero bytes cover
        // 4032 bytes and the 29th writes 64. A pattern longer than 4096 bytes loses its tail.
        for (std::size_t off = 0; off < 4096; off += p.size())
            std::memcpy(page_ + off, p.data(), std::min<std::size_t>(p.size(), 4096 - off));
        // Must follow the fill, since the page cannot be written afterwards.
        mfw::osProtectMemory(page_, 4096, 1);

        read.bindImplementation<&SingleValueSlave::readTransaction>(this);
        debugRead.bindImplementation<&SingleValueSlave::readTransaction>(this);
        write.bindImplementation<&SingleValueSlave::writeTransaction>(this);
        debugWrite.bindImplementation<&SingleValueSlave::writeTransaction>(this);
        doReadAccess.bindImplementation<&SingleValueSlave::setUp<AccessRead>>(this);
        doWriteAccess.bindImplementation<&SingleValueSlave::setUp<AccessWrite>>(this);
    }
    ~SingleValueSlave() override { mfw::osUnmapMemory(page_, 4096); }

    Tx_Result handle(DownstreamRequest<AccessRead>& r) override {
        return answerRead(r.address, *r.tx, r.channel->key);
    }
    Tx_Result handle(DownstreamRequest<AccessWrite>& r) override {
        return answerWrite(r.address, *r.tx, r.channel->key);
    }

private:
    static TransactionAttributes attrs(const TransactionBase& t) {
        return t.getAttributes() ? *t.getAttributes() : TransactionAttributes();
    }
    Tx_Result readTransaction(ReadTransaction t) { return answerRead(t.getAddress(), *t.record(), attrs(t)); }
    Tx_Result writeTransaction(WriteTransaction t) { return answerWrite(t.getAddress(), *t.record(), attrs(t)); }

    // Ends the channel at this object and then answers the request that opened it. If the window
    // was already empty the request still gets its answer, but the channel loses its handlers and
    // is marked Unusable.
    template <class D>
    Tx_Result setUp(DownstreamRequest<D>* r) {
        Channel<D>* c = r->channel;
        const bool wasEmpty = c->windowEmpty();
        if (!wasEmpty) {
            // Address 0x12345 restricts the channel to 0x12000 through 0x12FFF, mapped onto
            // itself.
            const uint64_t page = r->address & ~uint64_t(0xFFF);
            c->restrict(Mapping{page, page + 0xFFF, page, page + 0xFFF});
        }
        // The class has two Handler bases, so the pointer type picks the one that matches D.
        typename Channel<D>::Handler* h = this;
        c->endChainWith(h);
        Tx_Result res = h->handle(*r);
        if (wasEmpty) {
            c->handlers.clear();
            c->handlerState = Channel<D>::Unusable;
        }
        return res;
    }

    // The transaction itself ends with WONTPREFETCH; a far atomic's own status travels in its
    // request record. The read code is looked at first: read 0 with write 2 gives DECODEABORT,
    // while read 1 gives ABORT whatever the write code is.
    Tx_Result service(uint64_t address, TransactionRecord& tx, const TransactionAttributes& a) {
        if (a.serviceKind() == 2)
            if (auto* req = static_cast<FarAtomicRequest*>(tx.serviceRecord())) {
                req->serviceFound = true;
                if (readResponse_ != 0 || writeResponse_ != 0) {
                    Tx_Result s = serviceStatusOf(readResponse_);
                    if (s == Tx_Result::OK) s = serviceStatusOf(writeResponse_);
                    setTransactionResult(*req, s);
                } else if (req->returnsPriorValue && (req->byteSize == 1 || req->byteSize == 2 ||
                                                       req->byteSize == 4 || req->byteSize == 8 ||
                                                       req->byteSize == 16)) {
                    copyOut(req->priorValue, address, req->byteSize);
                    req->priorValueValid = true;
                    setTransactionResult(*req, Tx_Result::OK);
                }
            }
        finish(tx, Tx_Result::WONTPREFETCH);
        return Tx_Result::WONTPREFETCH;
    }

    // The page repeats: a run past its end continues from offset 0 rather than leaving the page.
    void copyOut(uint8_t* dst, uint64_t address, uint64_t n) const {
        uint64_t off = address & 0xFFF;
        // Address 0xFFE with n = 4 takes two bytes at offset 0xFFE, then two at offset 0.
        while (n) {
            const uint64_t k = std::min<uint64_t>(n, 4096 - off);
            std::memcpy(dst, page_ + off, k);
            dst += k;
            n -= k;
            off = 0;
        }
    }

    // The beats count as completed even when the result is an abort; the per-beat status array is
    // optional.
    static void finish(TransactionRecord& tx, Tx_Result r) {
        if (tx.beatStatus)
            for (uint32_t i = 0; i < tx.beatCount; ++i) tx.beatStatus[i] = uint8_t(r.value());
        tx.completedBeats = tx.beatCount;
    }

    void offer(uint64_t address, TransactionRecord& tx, const TransactionAttributes& a) {
        if (!tx.wantsGrant) return;
        const uint64_t page = address & ~uint64_t(0xFFF);
        tx.grantWindow = page == ~uint64_t(0xFFF) ? Range{} : Range{page, page + 0xFFF};
        // The page is read-only: never a write pointer.
        tx.writeGrant = nullptr;
        // A granted pointer lets reads bypass the configured code, so it is given out only when
        // that code is 0. Refusing the read refuses both ways, as writes get no pointer.
        if (readResponse_ == 0 && !a.isExclusive() && !a.bit(TransactionAttributes::CACHE_MAINTENANCE))
            tx.readGrant = page_;
        else
            tx.readGrant = nullptr;
        tx.refusedBothWays = tx.readGrant == nullptr;
    }

    Tx_Result answerRead(uint64_t address, TransactionRecord& tx, const TransactionAttributes& a) {
        if (a.serviceKind() != 0) return service(address, tx, a);
        // The copy does not depend on the read code, so an aborted read also fills its buffer.
        if (tx.beatCount >= 1 && !movesNoData(tx.aceOperation) && !a.bit(TransactionAttributes::CACHE_MAINTENANCE) &&
            tx.data)
            copyOut(tx.data, address, uint64_t(tx.beatCount) * tx.beatBytes());
        // With no beats and no grant to offer, the answer is WONTPREFETCH instead of the
        // configured code.
        Tx_Result r = (tx.beatCount == 0 && !grant_) ? Tx_Result(Tx_Result::WONTPREFETCH) : resultOf(readResponse_);
        if (grant_) offer(address, tx, a);
        finish(tx, r);
        return r;
    }

    Tx_Result answerWrite(uint64_t address, TransactionRecord& tx, const TransactionAttributes& a) {
        if (a.serviceKind() != 0) return service(address, tx, a);
        Tx_Result r = (tx.beatCount == 0 && !grant_) ? Tx_Result(Tx_Result::WONTPREFETCH) : resultOf(writeResponse_);
        if (grant_) offer(address, tx, a);
        finish(tx, r);
        return r;
    }

    uint8_t* page_ = nullptr;
    uint32_t readResponse_;
    uint32_t writeResponse_;
    bool grant_;
};

} // namespace

Bus* makeSingleValueSlave(const SingleValueSlaveConfig& config) { return new SingleValueSlave(config); }

} // namespace pv
