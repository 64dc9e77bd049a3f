// A translation cache on a real bus: a DMA master whose route passes the cache (as the
// endpoint's remap step hands it over) to a RAM, a translation agent behind the cache's "ats"
// master that answers ATS from a table of pages and records page requests, and an ID-routed
// master that sends ATC Invalidate and PRG Response messages to the cache.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "atc/atc.h"
#include "pv/ats_message.h"
#include "pv/bus_decoder.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/master_adaptor.h"
#include "pv/slave_adaptor.h"
#include "pv/transaction_generator.h"
#include "trace_listener.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"

// These types put a translation cache between a DMA master and RAM, and stand in for everything
// the cache talks to. A DMA access reaches the mapper, whose remap callback passes it to the
// cache. On the way the cache may send ATS or page request messages to the agent, which answers
// from its table during the same bus read. Answers that come later, and invalidations, travel the
// other way as messages from a second master. Tests fill the agent's pages, enable ATS, drive
// reads and writes, then inspect the recorded requests, the counters and the last remap result.
struct agent_page_t {
    uint64_t translated = 0;
    uint32_t flags = 0;      // bit 0 x, 1 w, 2 r, 3 G, 4 privileged
    uint64_t size = 0x1000;  // 0: the whole address space
    uint32_t status = pv::ATSTranslationRequest::Success;
    bool untranslated = false;
};

// The translation agent: answers from `pages`; pages missing from it are answered with no entry.
struct test_agent_t : pv::pvbusslave_t::device_if {
    // Keyed by the exact address a request carries. A large page is found only through the key
    // asked for, not through other addresses inside its range.
    std::map<uint64_t, agent_page_t> pages;
    std::vector<pv::ATSTranslationRequest> asked;
    std::vector<pv::PRIRequest> page_requests;
    // When false, a page request is neither marked consumed nor recorded, so the sender can see
    // that nobody took it.
    bool serves_pri = true;
    std::function<void(const pv::PRIRequest&)> on_page_request;
    std::function<void(pv::ATSTranslationRequest&)> on_ats;  // before it is answered
    pv::pvbusslave_t port;

    test_agent_t() {
        pv::slave_config_t options;
        options.setFlag4();
        port.initialise(nullptr, 0, "agent", ~uint64_t(0), this, nullptr, false, options);
        port.control.setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    }
    pv::Tx_Result read(uint32_t, pv::ReadTransaction t) override {
        // Messages arrive as reads that carry a service record; an ordinary read has none and is
        // aborted.
        auto* m = static_cast<pv::ats_message*>(t.record()->serviceRecord());
        if (!m)
            return pv::Tx_Result(pv::Tx_Result::ABORT);
        if (m->kind == pv::ats_message::ats_translation) {
            auto& req = *static_cast<pv::ATSTranslationRequest*>(m->payload);
            // Set before the lookup, so a page missing from the table still counts as answered,
            // just without an entry.
            m->consumed = true;
            // Runs before the lookup, so the hook can still add or change the page that this very
            // request will find.
            if (on_ats)
                on_ats(req);
            auto it = pages.find(req.untranslatedAddress);
            if (it != pages.end()) {
                const agent_page_t& p = it->second;
                if (p.status != pv::ATSTranslationRequest::Success) {
                    req.status = p.status;
                } else {
                    // The mask needs a power-of-two size. With size 0x200000, address 0x40203000
                    // gives first 0x40200000 and last 0x403FFFFF; size 0 gives 0 to all ones.
                    const uint64_t first = p.size ? req.untranslatedAddress & ~(p.size - 1) : 0;
                    const uint64_t last = p.size ? first + p.size - 1 : ~uint64_t(0);
                    pv::TransactionAttributes a;
                    a.attributeWord = 0xFF;
                    // An untranslated entry takes only the privileged and G bits from the flags;
                    // x, w and r are ignored, and so is `translated`.
                    if (p.untranslated)
                        req.addUntranslatedEntry((p.flags >> 4) & 1, (p.flags >> 3) & 1, first, last, 0);
                    else
                        req.addEntry(p.flags, first, last, a, false, false, 0);
                    // Stored as given, without masking to the page size, so the table must hold
                    // the address meant for the whole entry.
                    if (!p.untranslated)
                        req.entries[0].translatedAddress = p.translated;
                }
            }
            // The copy is taken after answering, so it includes the status and entries sent back.
            // While `on_ats` runs, the current request is not in the list yet.
            asked.push_back(req);
        } else if (m->kind == pv::ats_message::page_request && serves_pri) {
            m->consumed = true;
            // Recorded before the callback, which therefore finds the request already in the list.
            page_requests.push_back(*static_cast<pv::PRIRequest*>(m->payload));
            if (on_page_request)
                on_page_request(page_requests.back());
        }
        return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
    }
    pv::Tx_Result write(uint32_t, pv::WriteTransaction) override { return pv::Tx_Result(pv::Tx_Result::ABORT); }
    pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction) override { return pv::Tx_Result(pv::Tx_Result::ABORT); }
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction) override { return pv::Tx_Result(pv::Tx_Result::ABORT); }
    uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }
};

// The PRI capability structure's side.
struct pri_header_t : pcieatc_impl::alter_PRI_header_if {
    int rf = 0, uprgi = 0;
    void disable_PRI_and_set_RF() override { ++rf; }
    void set_UPRGI() override { ++uprgi; }
};

// One simulation controller per process: the kernel elaborates once.
inline vdl::vdl_simcontroller& shared_controller() {
    static vdl::vdl_simcontroller ctrl;
    return ctrl;
}

struct atc_rig_t {
    vdl::vdl_simcontroller& ctrl = shared_controller();
    std::unique_ptr<pcie::pcie_atc_if> atc;
    mfw::ComponentTrace trace{"PCIeEndpoint", ""};
    test_agent_t agent;
    pri_header_t header;
    std::unique_ptr<pv::BusMaster> dma{new pv::BusMaster("top.dma", nullptr)};
    std::unique_ptr<pv::PVBusMapper> mapper{new pv::PVBusMapper("top.endpoint", nullptr, 1, 1, mfw::Params())};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0x100000, 3)};
    pv::PVBusMapperControl control;
    pv::pvbusmaster_t messages;
    std::unique_ptr<pv::TransactionGenerator> gen;
    // The stream word the device's accesses carry (requester id 0x0100, no PASID).
    uint64_t stream = 0x0100;
    // Counts remap callbacks, faulting ones included.
    uint32_t remaps = 0;
    atc_result_t last;

    explicit atc_rig_t(bool connect_agent = true) {
        atc = pcie::new_pcie_atc(nullptr, ctrl.get_scheduler_mapping(), nullptr, 1);
        atc->register_trace_sources(trace);
        atc->set_alter_PRI_header_if(&header);
        // Without the agent the cache's ATS master stays unconnected.
        if (connect_agent)
            atc->connect_ats_master(agent.port);
        messages.initialiseWithoutLogger(0, "messages", nullptr, nullptr);
        messages.connectTo(atc->get_id_routed_slave_port());
        control.remap.bindFunction([this](pv::RemapRequest& r) {
            ++remaps;
            // The stream word has to be in the attributes before the cache is called, since the
            // cache receives this same request. It is read afresh on each remap, so changing
            // `stream` affects later ones.
            r.attributes->extraWord = stream;
            last = atc->remap(r);
            // The mapper has a single master port, so 0 is the route to the RAM, and a fault
            // returns a number that matches no port.
            return last.fault ? 0xFFFFFFFFu : 0u;
        });
        dma->pvbus_m.connectTo(mapper->slavePort(0));
        mapper->masterPort(0).connectTo(decoder->pvbus_s);
        // Only the first 0x100000 bytes are mapped, so translated addresses in the agent's table
        // must stay below that to reach the RAM.
        decoder->mapRange(0x0, 0xFFFFF, 0x0, 0xFFFFF)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        mapper->control.connectTo(control);
        gen.reset(dma->control.createTransactionGenerator());
    }
    // Bit 62 marks the PASID as present, which keeps PASID 0 distinct from none. PASID 5 gives
    // 0x4000000500000100. The value must stay below bit 30, or it would run into the marker.
    void with_pasid(uint32_t pasid) { stream = 0x0100 | (uint64_t(pasid) << 32) | (uint64_t(1) << 62); }
    // The constructor does not do this, so a test that wants translation requests calls it first.
    void enable_ats() {
        atc->set_ats_supported(true);
        atc->write_ats_enable(true);
    }
    bool read(uint64_t a, uint32_t& v) { return gen->read32(a, &v); }
    bool write(uint64_t a, uint32_t v) { return gen->write32(a, v); }
    // The payload's type must match `kind`, because it travels as an untyped pointer. Message and
    // payload live on the caller's stack, only for the duration of the call.
    void send(pv::ats_message::kind_t kind, void* payload) {
        pv::ats_message m(kind, payload);
        pv::TransactionAttributes a;
        a.setServiceKind(pv::ServicePCIe);
        messages.generator()->sendServiceRequest(sizeof m, &m, &a, 0, nullptr);
    }
    void invalidate(uint64_t address, uint16_t log2, uint32_t pasid = 0xFFFFFFFFu, pv::ATCInvalidate* out = nullptr) {
        pv::ATCInvalidate m;
        m.address = address;
        m.rangeSizeLog2 = log2;
        m.substreamId = pasid;
        send(pv::ats_message::atc_invalidate, &m);
        // Copied after the send, so the caller sees anything written into the message while it was
        // being delivered.
        if (out)
            *out = m;
    }
    // `index` names the page request group being answered, and `pasid` defaults to all ones,
    // meaning none.
    void respond(uint32_t index, pv::PRIResponseCode code, uint32_t pasid = 0xFFFFFFFFu) {
        pv::PRIResponse r(pasid, index, code);
        send(pv::ats_message::prg_response, &r);
    }
};
