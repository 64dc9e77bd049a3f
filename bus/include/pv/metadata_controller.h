// PVMetadataController: end-point storage of memory metadata (one element per 16-byte
// granule, in 512 KiB blocks made on first touch). Accesses whose route carries hasMetaData
// pass through it: the data part goes on downstream, the metadata part reaches the storage.
#pragma once

#include "mfw/basic_target_info.h"
#include "mfw/component.h"
#include "mfw/factory.h"
#include "mfw/huve_interface.h"
#include "mfw/parameters.h"
#include "pv/bus_mapper.h"
#include "pv/metadata.h"
#include "pv/metadata_init.h"
#include "pv/remap.h"

#include <list>
#include <map>
#include <memory>
#include <string>

namespace pv {

// Binds every behaviour of a slave-side port to the master-side port and back, so the pair
// behaves as one wire. With `mapChanges` false the master side's busMapChanged is left unbound
// for the caller, who passes changes on itself.
void passBusThrough(Bus& slaveSide, Bus& masterSide, bool mapChanges = true);

namespace MetaData {

class MetaDataStorage {
public:
    static constexpr uint64_t kBlockBytes = 0x80000;
    MetaDataStorage();
    ~MetaDataStorage();
    // The block holding `address`, made (and filled with initial values) when new.
    MetaDataBlock_t* blockFor(uint64_t address);

    std::map<uint64_t, std::unique_ptr<MetaDataBlock_t>> blocks;
    std::unique_ptr<MetaDataTraces_t> traces;
    MetaDataDefaultValueInterface* defaults = nullptr;
};

// The debug view: the memory space "MetaDataControllerMemory" over every element.
class MDController_HUVE : public qzs::HUVEInterface {
public:
    MDController_HUVE(const std::string& name, mfw::SimulationContext* context, MetaDataStorage* storage);
    ~MDController_HUVE() override;
    // Every byte address names its granule's element; count units of unitBytes each move.
    mfw::AccessFuncResult readMetaData(uint64_t start, uint32_t count, uint8_t* buffer, uint32_t unitBytes);
    mfw::AccessFuncResult writeMetaData(uint64_t start, uint32_t count, const uint8_t* buffer, uint32_t unitBytes);

private:
    MetaDataStorage* storage_;
};

class MetaDataController : public mfw::Component, public RemapTransactionIntermediary {
public:
    MetaDataController(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params);
    ~MetaDataController() override;

    Tx_Result interceptRead(uint64_t address, TransactionRecord& tx, RemapContextTransactionGenerator* ctx) override {
        return handleAccess(address, tx, ctx);
    }
    Tx_Result interceptWrite(uint64_t address, TransactionRecord& tx, RemapContextTransactionGenerator* ctx) override {
        return handleAccess(address, tx, ctx);
    }
    Tx_Result handleAccess(uint64_t address, TransactionRecord& tx, RemapContextTransactionGenerator* ctx);
    unsigned remap(RemapRequest& request);

    void addInitError(const std::string& text);
    // At reset: each gathered error (severity -1), then the fatal summary.
    void reportInitErrors();

    Bus& pvbus_s() { return m_pvbus_s; }
    Bus& pvbus_m() { return m_pvbus_m; }
    bool enabled() const { return m_is_enabled; }
    PVBusMapper* mapper() { return m_mapper; }
    MetaDataStorage& storage() { return m_storage; }
    const std::list<std::string>& initErrors() const { return m_init_errors; }
    const MetaDataDefaultValueFiller& filler() const { return m_metadata_default_value_filler; }
    // Debug access to the elements: every byte address names its granule's element.
    void debugRead(uint64_t address, uint8_t* buffer, uint32_t bytes);
    void debugWrite(uint64_t address, const uint8_t* buffer, uint32_t bytes);
    MDController_HUVE* debugView() { return m_huve.get(); }

private:
    Bus m_pvbus_s, m_pvbus_m; // published: traffic enters and leaves here
    PVBusMapper* m_mapper = nullptr;
    PVBusMapperControl m_mapper_control;
    MetaDataStorage m_storage;
    std::unique_ptr<MDController_HUVE> m_huve;
    bool m_is_enabled = false;
    std::list<std::string> m_init_errors;
    MetaDataDefaultValueFiller m_metadata_default_value_filler;
};

// The default element from init_value: bit 6 set, bit 5 and bits 3:0 from the value.
inline uint8_t defaultElementFromInitValue(uint32_t v) { return uint8_t(0x40 | (((v >> 5) & 1) << 5) | (v & 0xF)); }

class MetaDataControllerFactory : public mfw::QZSComponentFactory {
public:
    // The type's description, built once per process.
    class bti : public ::BasicTargetInfo {
    protected:
        void describe() override;
    };
    static bti& description();

    MetaDataControllerFactory();
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override;
};

mfw::QZSComponentFactory* makeMetaDataControllerFactory();

} // namespace MetaData
} // namespace pv
