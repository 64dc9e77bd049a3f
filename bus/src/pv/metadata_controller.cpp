/*
 * Serves metadata operations from blocks created on first use, for transactions passing between
 * two bus ports. When disabled, the ports are simply wired together; when enabled, a mapper sits
 * between them and diverts transactions flagged as carrying metadata to handleAccess. That method
 * asks the operation for a decision, performs the data access downstream and then applies the
 * operation to each block the access touches. The debug paths read and write the same storage
 * directly. Parameter problems are gathered during construction and reported at reset.
 */
#include "pv/metadata_controller.h"

#include "mfw/huve_interface.h"
#include "pv/far_atomic.h"

namespace pv {

// A downstream side nothing is connected to meets the framework's unbound handling, which says
// so and answers the behaviour's zero value. Nothing behind it ends a route through it, so that
// route's channel must serve no later access: each one comes back, fails and is reported again.
template <class D>
static void keepNoLooseRoute(DownstreamRequest<D>* r) {
    if (!r || !r->channel) return;
    r->channel->handlers.clear();
    r->channel->handlerState = Channel<D>::Unusable;
}

// Requests and downstream DVM discovery go from s to m; snoops, upstream discovery and map changes
// go from m to s. Both buses are captured by reference, so they must outlive these bindings. Data
// calls reach m even when it is unbound, while the notifications are dropped if their far end is
// unbound. A caller passing mapChanges as false binds m.busMapChanged itself, as
// pvbusmaster_t::initialise does.
void passBusThrough(Bus& s, Bus& m, bool mapChanges) {
    s.read.bindFunction([&m](ReadTransaction t) { return m.read(t); });
    s.write.bindFunction([&m](WriteTransaction t) { return m.write(t); });
    s.debugRead.bindFunction([&m](ReadTransaction t) { return m.debugRead(t); });
    s.debugWrite.bindFunction([&m](WriteTransaction t) { return m.debugWrite(t); });
    s.doReadAccess.bindFunction([&m](DownstreamRequest<AccessRead>* r) {
        const bool loose = m.doReadAccess.isUnbound();
        // A bus discovery probe that finds nothing behind the port ends here: no node below.
        if (loose && BusNode::probeUnclaimed()) return Tx_Result(Tx_Result::ABORT);
        const Tx_Result res = m.doReadAccess(r);
        // Only a route that met an unbound port is shut; the channel of a connected port is left
        // as the callee set it.
        if (loose) keepNoLooseRoute(r);
        return res;
    });
    s.doWriteAccess.bindFunction([&m](DownstreamRequest<AccessWrite>* r) {
        const bool loose = m.doWriteAccess.isUnbound();
        const Tx_Result res = m.doWriteAccess(r);
        if (loose) keepNoLooseRoute(r);
        return res;
    });
    s.discoverDownstreamChildDVMNodes.bindFunction([&m](DVM::DownstreamVisitor* v) {
        if (!m.discoverDownstreamChildDVMNodes.isUnbound()) m.discoverDownstreamChildDVMNodes(v);
    });
    if (mapChanges)
        m.busMapChanged.bindFunction([&s](uint64_t b, uint64_t z) {
            if (!s.busMapChanged.isUnbound()) s.busMapChanged(b, z);
        });
    m.discoverUpstreamParentDVMNodes.bindFunction([&s](DVM::UpstreamVisitor* v) {
        if (!s.discoverUpstreamParentDVMNodes.isUnbound()) s.discoverUpstreamParentDVMNodes(v);
    });
    m.aceSnoopRequest.bindFunction([&s](ACE::SnoopRequest* q) {
        if (!s.aceSnoopRequest.isUnbound()) s.aceSnoopRequest(q);
    });
    m.debugACESnoopRequest.bindFunction([&s](ACE::SnoopRequest* q) {
        if (!s.debugACESnoopRequest.isUnbound()) s.debugACESnoopRequest(q);
    });
}

namespace MetaData {

MetaDataStorage::MetaDataStorage() : traces(std::make_unique<MetaDataTraces_t>()) {}
MetaDataStorage::~MetaDataStorage() {
    // The blocks hold raw observer pointers to traces, so they go first.
    blocks.clear();
    traces.reset();
}

// Never returns null: an address seen for the first time gets a new block, even when it is only
// being read. The mask needs kBlockBytes to be a power of two; with blocks of 0x1000 bytes, say,
// 0x12345 would give key 0x12000. Since the map holds blocks by unique_ptr, a returned pointer
// stays good while the map grows.
MetaDataBlock_t* MetaDataStorage::blockFor(uint64_t address) {
    const uint64_t key = address & ~(kBlockBytes - 1);
    ++g_mapLookups;
    auto it = blocks.find(key);
    if (it != blocks.end()) return it->second.get();
    auto b = std::make_unique<MetaDataBlock_t>(kBlockBytes, key, 0);
    // Runs once per block, at creation, over one element for each 16 bytes. Without defaults the
    // elements stay 0.
    if (defaults) defaults->fill(key, b->elements, b->elements + kBlockBytes / 16);
    b->setObserver(traces.get());
    return blocks.emplace(key, std::move(b)).first->second.get();
}

MDController_HUVE::MDController_HUVE(const std::string& name, mfw::SimulationContext* context,
                                     MetaDataStorage* storage)
    : qzs::HUVEInterface(name, context), storage_(storage) {
    vrtapi::setText(features.targetName, name.c_str());
    vrtapi::setText(features.targetVersion, "0.11.34");
    AddMemorySpace("MetaDataControllerMemory", "MetadataMemory held in storage provided by MetaDataController", 0, 8,
                   0x10000000000000ull, 0);
    static const uint32_t sizes[32] = {1, 2, 4, 8};
    // The block reaches the space's highest address, 0x10000000000000, itself.
    mfw::HUVEMemBlock* b = addMemoryBlock(0, "MetaDataMemory", "Memory block containing metadata", 0xFFFF, 0,
                                          0x10000000000001ull, 0, 2, sizes, storage);
    if (b) {
        // The space's unit is one byte.
        b->unitRead = [this](void*, uint64_t offset, uint64_t start, uint8_t* data, uint32_t count, bool) {
            return readMetaData(start + offset, count, data, 1);
        };
        b->unitWrite = [this](void*, uint64_t offset, uint64_t start, const uint8_t* data, uint32_t count, bool) {
            return writeMetaData(start + offset, count, data, 1);
        };
    }
}

MDController_HUVE::~MDController_HUVE() = default;

mfw::AccessFuncResult MDController_HUVE::readMetaData(uint64_t start, uint32_t count, uint8_t* buffer,
                                                      uint32_t unitBytes) {
    const uint32_t n = count * unitBytes;
    // Each address returns the element of its granule, so 32 bytes read from 0x1000 show one
    // element 16 times and then the next one 16 times.
    for (uint32_t i = 0; i < n; ++i) buffer[i] = *storage_->blockFor(start + i)->elementFor(start + i);
    return mfw::AccessFuncResult(0);
}

mfw::AccessFuncResult MDController_HUVE::writeMetaData(uint64_t start, uint32_t count, const uint8_t* buffer,
                                                       uint32_t unitBytes) {
    const uint32_t n = count * unitBytes;
    // Bytes are stored as given, without the merging of setMerged and without a trace event. Where
    // several fall in one granule the last one wins: of 16 bytes written at 0x1000, buffer[15]
    // remains.
    for (uint32_t i = 0; i < n; ++i) *storage_->blockFor(start + i)->elementFor(start + i) = buffer[i];
    return mfw::AccessFuncResult(0);
}

MetaDataController::MetaDataController(const std::string& name, mfw::SimulationContext* context,
                                       const mfw::Params& params)
    : mfw::Component(name, context), m_metadata_default_value_filler([this](const std::string& t) { addInitError(t); }) {
    publishPeerPort("pvbus_s", &m_pvbus_s);
    publishPeerPort("pvbus_m", &m_pvbus_m);
    m_is_enabled = mfw::getBoolParameter(params, "is_enabled", false);
    if (!m_is_enabled) {
        // Nothing below runs in this case: there is no mapper and no debug view, and m_huve stays
        // null, which the destructor checks for.
        passBusThrough(m_pvbus_s, m_pvbus_m);
        return;
    }
    m_mapper = new PVBusMapper(getHierarchicalName() + ":MetaDataMapper", context, 1, 64, params);
    addChild(m_mapper);
    // The controller's own ports stay the published ones; the mapper sits between them.
    m_pvbus_s.connectTo(m_mapper->slavePort(0));
    m_mapper->control.connectTo(m_mapper_control);
    // Lets remap choose, request by request, whether the controller handles the traffic.
    m_mapper_control.remap.bindFunction([this](RemapRequest& r) { return remap(r); });
    m_mapper->masterPort(0).connectTo(m_pvbus_m);

    // A given init_value is converted to an element first. The fallback 0x4D is already an
    // element, with 13 in its low four bits and bit 0x40 set.
    if (params.count("init_value"))
        m_metadata_default_value_filler.setDefault(defaultElementFromInitValue(uint32_t(mfw::getIntParameter(params, "init_value", 13, 0, -1))));
    else
        m_metadata_default_value_filler.setDefault(0x4D);
    const std::string json = mfw::getStringParameter(params, "init_values_json", "");
    const std::string file = mfw::getStringParameter(params, "init_values_json_file", "");
    const std::string full = getHierarchicalName();
    // The string is loaded even if a file is named too; the file is then ignored and the clash
    // recorded as an error.
    if (!json.empty() && !m_metadata_default_value_filler.loadFromString(json))
        m_init_errors.push_back(full + ": errors encountered loading JSON specified in parameter init_values_json\n");
    if (!file.empty()) {
        if (!json.empty())
            m_init_errors.push_back(full + ": must not specify both init_values_json and init_values_json_file\n");
        else if (!m_metadata_default_value_filler.loadFromFile(file))
            m_init_errors.push_back(full + ": errors encountered loading JSON file " + file + "\n");
    }
    // Must exist before the trace sources are registered, because they go into its component
    // trace. It keeps a pointer to m_storage.
    m_huve = std::make_unique<MDController_HUVE>(getHierarchicalName(), context, &m_storage);
    addHUVEInterface("", m_huve.get());
    m_storage.traces->registerWith(&m_huve->componentTrace());
    // Has to be set before the first blockFor call, as a block that already exists is not filled
    // again.
    m_storage.defaults = &m_metadata_default_value_filler;
    // Debuggers, trace plugins and the owner's listings find the view through "$control".
    controlPort().populateHUVEMap.bindFunction(
        [this](mfw::Component::HUVEMap& map, const std::string& prefix) { populateHUVEMap(map, prefix); });
    controlPort().reset.bindFunction([this](int) { reportInitErrors(); });
}

MetaDataController::~MetaDataController() {
    // Unregistered before it is destroyed, so the component does not keep a pointer to a dead
    // view.
    if (m_huve) removeHUVEInterface("");
    m_huve.reset();
}

void MetaDataController::addInitError(const std::string& text) { m_init_errors.push_back(getHierarchicalName() + ": " + text); }

// The list is not cleared, so each reset reports the same errors again. The closing message
// appears only if there was at least one.
void MetaDataController::reportInitErrors() {
    if (m_init_errors.empty()) return;
    for (const std::string& e : m_init_errors) message(e, -1);
    message(getHierarchicalName() + ": errors encountered during initialization\n", -2);
}

unsigned MetaDataController::remap(RemapRequest& r) {
    // Flagged transactions get this controller as intermediary; the rest leave the request
    // untouched. Both return 0.
    if (r.attributes && r.attributes->bit(TransactionAttributes::HAS_METADATA)) {
        r.intermediary = this;
        r.reserved = 0;
    }
    return 0;
}

// A transaction without an operation goes straight downstream. Otherwise the block is fetched
// before the operation decides, so even an aborted access can create one. Decisions 1 and 2 abort,
// 3 and above do the data access only, and 0 does the data access followed by the metadata.
Tx_Result MetaDataController::handleAccess(uint64_t address, TransactionRecord& tx,
                                           RemapContextTransactionGenerator* ctx) {
    MetaDataOpInterface* op = tx.metadataOp;
    if (!op) return ctx->accessDownstream(address, tx, true);
    MetaDataOpContext c{address, &ctx->incoming, &tx, m_storage.blockFor(address)};
    const uint8_t decision = op->checkAccess(c);
    if (decision == 1 || decision == 2) return Tx_Result::ABORT;
    if (decision >= 3) return ctx->accessDownstream(address, tx, true);
    Tx_Result data;
    auto* atomic = static_cast<FarAtomicRequest*>(tx.serviceRecord());
    // An atomic that concerns metadata alone is answered here and never goes downstream; marking
    // the service found and the result OK completes it.
    if (ctx->incoming.serviceKind() == ServiceFarAtomic && atomic && atomic->op == far_atomic::atomic_metadata_op) {
        atomic->serviceFound = true;
        atomic->result = Tx_Result::OK;
        data = Tx_Result::OK;
    } else {
        data = ctx->accessDownstream(address, tx, true);
    }
    // The transaction went downstream by reference and its operation may have been changed or
    // removed there, so it is read again.
    op = tx.metadataOp;
    if (!op) return data;
    // An access that runs past its block goes on into the next ones: each takes its part.
    const uint64_t bytes = metadataAccessBytes(c);
    // The inclusive last byte: 16 bytes at 0x1FF8 give 0x2007. A zero-length access stays at its
    // own address, and one that would wrap stops at the highest address.
    const uint64_t last = bytes == 0 ? address : address + (bytes - 1) < address ? ~uint64_t(0) : address + (bytes - 1);
    Tx_Result result = op->applyToAccess(c, data);
    // next keeps the original address and changes only the block, so clipping picks out that
    // block's share and the buffer index still counts from the start of the access. All parts
    // receive the same data status, and a failing part sets the result without stopping the rest.
    // The test against the highest address keeps b + 1 from wrapping to 0.
    for (uint64_t b = c.block->end; b < last && b != ~uint64_t(0);) {
        MetaDataOpContext next = c;
        next.block = m_storage.blockFor(b + 1);
        Tx_Result r = op->applyToAccess(next, data);
        if (r != Tx_Result::OK) result = r;
        b = next.block->end;
    }
    return result;
}

void MetaDataController::debugRead(uint64_t a, uint8_t* buffer, uint32_t bytes) {
    // As in readMetaData, 16 neighbouring addresses give the same element, and reading an
    // untouched address creates its block.
    for (uint32_t i = 0; i < bytes; ++i) buffer[i] = *m_storage.blockFor(a + i)->elementFor(a + i);
}

void MetaDataController::debugWrite(uint64_t a, const uint8_t* buffer, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) *m_storage.blockFor(a + i)->elementFor(a + i) = buffer[i];
}

void MetaDataControllerFactory::bti::describe() {
    setPeripheralInfo("PVMetadataController",
                      "MetaData controller that provides end-point storage to metadata in a system", "");
    setVersionText("");
    addBoolParameter("is_enabled", false, false,
                     "If false, disables the MetaData controller functionality, and makes the component invisible "
                     "to passing transactions.");
    // The constructor repeats this default of 13, in its getIntParameter call and in the low four
    // bits of 0x4D, so they need to change together.
    addIntParameter("init_value", 0, 63, 13, false,
                    "Initialize metadata memory with this value. If one of init_values_json or "
                    "init_values_json_file is specified, this value applies only to any metadata not specified in "
                    "the JSON.",
                    "13");
    addStringParameter("init_values_json", "", false,
                       (std::string("A JSON value describing initial metadata values. Mutually exclusive with "
                                    "init_values_json_file. The format is as follows:\n") +
                        kInitValuesJsonExample)
                           .c_str());
    addStringParameter("init_values_json_file", "", false,
                       (std::string("Path to a JSON file with initial metadata values. Mutually exclusive with "
                                    "init_values_json. The format is as follows:\n") +
                        kInitValuesJsonExample)
                           .c_str());
}

MetaDataControllerFactory::bti& MetaDataControllerFactory::description() {
    // Built on the first call and then shared by all factories, so it does not depend on the order
    // in which static objects are initialised.
    static bti info;
    return info;
}

MetaDataControllerFactory::MetaDataControllerFactory() {
    mfw::SubcomponentInfo own = description().getFactoryDescription();
    addSubcomponent(own, "");
}

mfw::ComponentBase* MetaDataControllerFactory::instantiate(const std::string& name, mfw::SimulationContext* context,
                                                           const mfw::Params& params) {
    // Nothing here keeps the pointer, so the new component's lifetime is up to the caller.
    return new MetaDataController(name, context, params);
}

mfw::QZSComponentFactory* makeMetaDataControllerFactory() { return new MetaDataControllerFactory(); }

} // namespace MetaData
} // namespace pv
