#include "pv/metadata_controller.h"

#include "mfw/huve_interface.h"
#include "pv/far_atomic.h"

namespace pv {

void passBusThrough(Bus& s, Bus& m, bool mapChanges) {
    s.read.bindFunction([&m](ReadTransaction t) { return m.read.isUnbound() ? Tx_Result(Tx_Result::ABORT) : m.read(t); });
    s.write.bindFunction(
        [&m](WriteTransaction t) { return m.write.isUnbound() ? Tx_Result(Tx_Result::ABORT) : m.write(t); });
    s.debugRead.bindFunction(
        [&m](ReadTransaction t) { return m.debugRead.isUnbound() ? Tx_Result(Tx_Result::ABORT) : m.debugRead(t); });
    s.debugWrite.bindFunction([&m](WriteTransaction t) {
        return m.debugWrite.isUnbound() ? Tx_Result(Tx_Result::ABORT) : m.debugWrite(t);
    });
    s.doReadAccess.bindFunction([&m](DownstreamRequest<AccessRead>* r) {
        return m.doReadAccess.isUnbound() ? Tx_Result(Tx_Result::ABORT) : m.doReadAccess(r);
    });
    s.doWriteAccess.bindFunction([&m](DownstreamRequest<AccessWrite>* r) {
        return m.doWriteAccess.isUnbound() ? Tx_Result(Tx_Result::ABORT) : m.doWriteAccess(r);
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
    blocks.clear();
    traces.reset();
}

MetaDataBlock_t* MetaDataStorage::blockFor(uint64_t address) {
    const uint64_t key = address & ~(kBlockBytes - 1);
    ++g_mapLookups;
    auto it = blocks.find(key);
    if (it != blocks.end()) return it->second.get();
    auto b = std::make_unique<MetaDataBlock_t>(kBlockBytes, key, 0);
    if (defaults) defaults->fill(key, b->elements, b->elements + kBlockBytes / 16);
    b->setObserver(traces.get());
    return blocks.emplace(key, std::move(b)).first->second.get();
}

// The debug view: the memory space "MetaDataControllerMemory" over every element.
class MDController_HUVE : public qzs::HUVEInterface {
public:
    MDController_HUVE(const std::string& name, mfw::SimulationContext* context, MetaDataController* owner)
        : qzs::HUVEInterface(name, context) {
        vrtapi::setText(features.targetName, name.c_str());
        vrtapi::setText(features.targetVersion, "0.11.34");
        AddMemorySpace("MetaDataControllerMemory", "MetadataMemory held in storage provided by MetaDataController", 0,
                       8, 0x10000000000000ull, 0);
        static const uint32_t sizes[32] = {1, 2, 4, 8};
        // The block reaches the space's highest address, 0x10000000000000, itself.
        mfw::HUVEMemBlock* b = AddMemoryBlock(0, "MetaDataMemory", "Memory block containing metadata", 0xFFFF, 0,
                                              0x10000000000001ull, 0, 2, sizes, owner);
        if (b) {
            b->unitRead = [owner](void*, uint64_t offset, uint64_t start, uint8_t* data, uint32_t bytes, bool) {
                owner->debugRead(start + offset, data, bytes);
                return mfw::AccessFuncResult(0);
            };
            b->unitWrite = [owner](void*, uint64_t offset, uint64_t start, const uint8_t* data, uint32_t bytes,
                                   bool) {
                owner->debugWrite(start + offset, data, bytes);
                return mfw::AccessFuncResult(0);
            };
        }
    }
};

MetaDataController::MetaDataController(const std::string& name, mfw::SimulationContext* context,
                                       const mfw::Params& params)
    : mfw::Component(name, context), filler_([this](const std::string& t) { addInitError(t); }) {
    enabled_ = mfw::getBoolParameter(params, "is_enabled", false);
    if (!enabled_) {
        publishPeerPort("pvbus_s", &ownSlave_);
        publishPeerPort("pvbus_m", &ownMaster_);
        passBusThrough(ownSlave_, ownMaster_);
        return;
    }
    mapper_ = new PVBusMapper(getHierarchicalName() + ":MetaDataMapper", context, 1, 64, params);
    addChild(mapper_);
    publishPeerPort("pvbus_s", &mapper_->slavePort(0));
    publishPeerPort("pvbus_m", &mapper_->masterPort(0));
    mapperControl_.remap.bindFunction([this](RemapRequest& r) { return remap(r); });
    mapper_->control.connectTo(mapperControl_);

    if (params.count("init_value"))
        filler_.setDefault(defaultElementFromInitValue(uint32_t(mfw::getIntParameter(params, "init_value", 13, 0, -1))));
    else
        filler_.setDefault(0x4D);
    const std::string json = mfw::getStringParameter(params, "init_values_json", "");
    const std::string file = mfw::getStringParameter(params, "init_values_json_file", "");
    const std::string full = getHierarchicalName();
    if (!json.empty() && !filler_.loadFromString(json))
        initErrors_.push_back(full + ": errors encountered loading JSON specified in parameter init_values_json\n");
    if (!file.empty()) {
        if (!json.empty())
            initErrors_.push_back(full + ": must not specify both init_values_json and init_values_json_file\n");
        else if (!filler_.loadFromFile(file))
            initErrors_.push_back(full + ": errors encountered loading JSON file " + file + "\n");
    }
    huve_ = std::make_unique<MDController_HUVE>(getHierarchicalName(), context, this);
    addHUVEInterface("", huve_.get());
    storage_.traces->registerWith(&huve_->componentTrace());
    storage_.defaults = &filler_;
    // Debuggers, trace plugins and the owner's listings find the view through "$control".
    controlPort().populateHUVEMap.bindFunction(
        [this](mfw::Component::HUVEMap& map, const std::string& prefix) { populateHUVEMap(map, prefix); });
    controlPort().reset.bindFunction([this](int) { reportInitErrors(); });
}

MetaDataController::~MetaDataController() {
    if (huve_) removeHUVEInterface("");
    huve_.reset();
}

void MetaDataController::addInitError(const std::string& text) { initErrors_.push_back(getHierarchicalName() + ": " + text); }

void MetaDataController::reportInitErrors() {
    if (initErrors_.empty()) return;
    for (const std::string& e : initErrors_) message(e, -1);
    message(getHierarchicalName() + ": errors encountered during initialization\n", -2);
}

unsigned MetaDataController::remap(RemapRequest& r) {
    if (r.attributes && r.attributes->bit(TransactionAttributes::HAS_METADATA)) {
        r.intermediary = this;
        r.reserved = 0;
    }
    return 0;
}

Tx_Result MetaDataController::handleAccess(uint64_t address, TransactionRecord& tx,
                                           RemapContextTransactionGenerator* ctx) {
    MetaDataOpInterface* op = tx.metadataOp;
    if (!op) return ctx->accessDownstream(address, tx, true);
    MetaDataOpContext c{address, &ctx->incoming, &tx, storage_.blockFor(address)};
    const uint8_t decision = op->checkAccess(c);
    if (decision == 1 || decision == 2) return Tx_Result::ABORT;
    if (decision >= 3) return ctx->accessDownstream(address, tx, true);
    Tx_Result data;
    auto* atomic = static_cast<FarAtomicRequest*>(tx.serviceRecord());
    if (ctx->incoming.serviceKind() == ServiceFarAtomic && atomic && atomic->op == far_atomic::atomic_metadata_op) {
        atomic->serviceFound = true;
        atomic->result = Tx_Result::OK;
        data = Tx_Result::OK;
    } else {
        data = ctx->accessDownstream(address, tx, true);
    }
    op = tx.metadataOp;
    if (!op) return data;
    // An access that runs past its block goes on into the next ones: each takes its part.
    const uint64_t bytes = metadataAccessBytes(c);
    const uint64_t last = bytes == 0 ? address : address + (bytes - 1) < address ? ~uint64_t(0) : address + (bytes - 1);
    Tx_Result result = op->applyToAccess(c, data);
    for (uint64_t b = c.block->end; b < last && b != ~uint64_t(0);) {
        MetaDataOpContext next = c;
        next.block = storage_.blockFor(b + 1);
        Tx_Result r = op->applyToAccess(next, data);
        if (r != Tx_Result::OK) result = r;
        b = next.block->end;
    }
    return result;
}

void MetaDataController::debugRead(uint64_t a, uint8_t* buffer, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) buffer[i] = *storage_.blockFor(a + i)->elementFor(a + i);
}

void MetaDataController::debugWrite(uint64_t a, const uint8_t* buffer, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) *storage_.blockFor(a + i)->elementFor(a + i) = buffer[i];
}

class MetaDataControllerFactory : public mfw::QZSComponentFactory {
public:
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        return new MetaDataController(name, context, params);
    }
};

mfw::QZSComponentFactory* makeMetaDataControllerFactory() { return new MetaDataControllerFactory(); }

} // namespace MetaData
} // namespace pv
