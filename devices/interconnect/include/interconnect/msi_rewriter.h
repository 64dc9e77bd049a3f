// Rewrites 32-bit MSI writes to GITS_TRANSLATER into 64-bit writes to GITS_TRANSLATE64R that
// carry the DeviceID, and stamps an optional 16-bit label into the master id.
#pragma once

#include <cstdint>

#include "gen/bus_protocols.h"
#include "mfw/trace_source.h"
#include "gen/component_shell.h"
#include "pv/remap.h"

namespace pv {
class BusSlave;
class BusMaster;
class RandomContextTransactionGenerator;
} // namespace pv

namespace Quorvel_Top_NMS {

// The declarations below set the pattern: remap() and write() take the bus requests, and three
// trace sources plus one optional Listener report what happened.
class Component__MSIRewriter : public gen::ComponentShell {
public:
    // What a write into the translater page turned out to be.
    enum Action : uint32_t {
        TranslatedSuccessfully = 0,
        NotToGitsTranslater = 1,
        NotThirtyTwoBits = 2,
        // The three non-zero values each name a reason why a write did not count as a plain
        // translation, so comparing with zero separates success from the rest.
        NotASingleBeat = 3,
    };
    // Observer of the rewriter's three events (the trace sources' records).
    struct Listener {
        // Virtual, so that an observer may be deleted through a Listener pointer.
        virtual ~Listener() = default;
        virtual void rewritten(uint64_t original, uint64_t rewritten, uint32_t deviceId, bool ns, Action action,
                               uint64_t data) = 0;
        virtual void msiAbort(uint64_t original, uint64_t rewritten, uint32_t deviceId, bool ns, uint64_t data) = 0;
        virtual void msiStrange(uint64_t original, uint64_t rewritten, uint32_t deviceId, bool ns, uint64_t data) = 0;
    };

    using Bytes = mfw::size_and_pointer<8>;
    // Carries the same six values as Listener::rewritten, followed by a Bytes field that the
    // listener call does not have.
    class rewritten_trace_t
        : public trace_source_t<void(uint64_t, uint64_t, uint32_t, bool, Action, uint64_t, Bytes)> {
    public:
        void defineFields();
    };
    // No Action here: this record and the strange one mirror listener calls that take no Action
    // either.
    class msi_abort_trace_t : public trace_source_t<void(uint64_t, uint64_t, uint32_t, bool, uint64_t, Bytes)> {
    public:
        void defineFields();
    };
    class msi_strange_trace_t : public trace_source_t<void(uint64_t, uint64_t, uint32_t, bool, uint64_t, Bytes)> {
    public:
        void defineFields();
    };

    Component__MSIRewriter(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__MSIRewriter() override;

    void initCode() override;

    unsigned remap(pv::RemapRequest& request);
    pv::Tx_Result write(pv::WriteTransaction tx);

    uint64_t translaterPage() const { return translaterPage_; }
    void setListener(Listener* l) { listener_ = l; }

    PVBus_93 pvbus_s;
    PVBus_93 pvbus_m;

private:
    uint64_t its0Base() const { return uintParameter("ITS0-base"); }
    // Worked out on each call from two parameters. A base of 0x30000000 with an offset of 0x18000
    // gives 0x30018000.
    uint64_t replacementAddress() const { return its0Base() + uintParameter("GITS_TRANSLATE64R_OFFSET"); }
    bool logging() const { return intParameter("log") != 0; }

    PVBusMapperControl_93 mapperControl_;
    PVDevice_93 device_;
    mfw::ComponentBase* mapper_ = nullptr;
    pv::BusSlave* slave_ = nullptr;
    pv::BusMaster* master_ = nullptr;
    pv::RandomContextTransactionGenerator* generator_ = nullptr;
    // Reads as 0x10000 until it is assigned. translaterPage() returns this stored value and does
    // not derive it from ITS0-base.
    uint64_t translaterPage_ = 0x10000;
    // One observer at a time: setListener() replaces the former pointer. It is a plain pointer, so
    // the observer must stay alive for as long as it is set here.
    Listener* listener_ = nullptr;
    rewritten_trace_t rewrittenTrace_;
    msi_abort_trace_t abortTrace_;
    msi_strange_trace_t strangeTrace_;
    bool tracesAdded_ = false;

public:
    rewritten_trace_t& rewrittenTrace() { return rewrittenTrace_; }
    msi_abort_trace_t& abortTrace() { return abortTrace_; }
    msi_strange_trace_t& strangeTrace() { return strangeTrace_; }
};

} // namespace Quorvel_Top_NMS
