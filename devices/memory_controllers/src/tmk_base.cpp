#include "memory_controllers/tmk_base.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>

#include "memory_controllers/debug_view.h"
#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "mfw/scheduler_access.h"
#include "pv/transaction_attributes.h"

namespace TMKBaseNS {

namespace {

struct Row {
    const char* base;
    const char* suffix; // "" single, "NEXT" or "_NOW" for a pair's halves
    uint64_t offset;
    uint32_t resetValue, mask;
    Access access;
    RegisterKind kind;
    uint32_t readStates, writeStates;
    int pairHalf; // -1 single, 0 NEXT, 1 _NOW

    std::string name() const { return std::string(base).append(suffix); }
};

// Pairs become their two halves; table order is kept.
std::vector<Row> expand(const std::vector<RegisterRow>& table) {
    std::vector<Row> rows;
    rows.reserve(table.size() * 2);
    for (const RegisterRow& s : table) {
        const char* base = s.name ? s.name : "";
        if (!s.pair) {
            rows.push_back({base, "", s.offset, s.resetValue, s.mask, s.access, s.kind, s.readStateMask,
                            s.writeStateMask, -1});
            continue;
        }
        rows.push_back({base, "NEXT", s.offset, s.resetValue, s.mask, Access::ReadWrite, s.kind, s.readStateMask,
                        s.writeStateMask, 0});
        rows.push_back({base, "_NOW", s.offset + kPairNowOffset, s.resetValue, s.mask, Access::ReadOnly, s.kind,
                        s.readStateMask, s.writeStateMask, 1});
    }
    return rows;
}

// Debug-register names outlive every controller (the shell keeps plain pointers).
const char* interned(const Row& r) {
    static std::mutex m;
    static std::set<std::string, std::less<>> names;
    static std::string key; // under the lock: a name already kept costs no allocation
    std::lock_guard<std::mutex> g(m);
    key.assign(r.base).append(r.suffix);
    auto it = names.find(key);
    if (it == names.end()) it = names.insert(key).first;
    return it->c_str();
}

uint32_t shellAccess(Access a) {
    switch (a) {
    case Access::ReadOnly: return vrtapi::HUVE_REG_READ_ONLY;
    case Access::WriteOnly: return vrtapi::HUVE_REG_WRITE_ONLY;
    default: return vrtapi::HUVE_REG_READ_WRITE;
    }
}

// The debug view's registers: every mapped register in offset order, the first at an offset.
std::vector<gen::ShellRegister> debugRegisterList(const std::vector<Row>& rows) {
    std::vector<const Row*> byOffset;
    byOffset.reserve(rows.size());
    for (const Row& r : rows) byOffset.push_back(&r);
    // Stable: of the rows at one offset the first in table order is kept.
    std::stable_sort(byOffset.begin(), byOffset.end(),
                     [](const Row* a, const Row* b) { return a->offset < b->offset; });
    std::vector<gen::ShellRegister> out;
    out.reserve(byOffset.size());
    for (std::size_t i = 0; i < byOffset.size(); ++i) {
        const Row& r = *byOffset[i];
        if (i > 0 && byOffset[i - 1]->offset == r.offset) continue;
        out.push_back({interned(r), static_cast<uint32_t>(r.offset), 32, "", shellAccess(r.access), "Default"});
    }
    return out;
}

} // namespace

std::vector<gen::ShellRegister> TMKBase_HUVE::buildRegisterTable(const std::vector<RegisterRow>& table) {
    return debugRegisterList(expand(table));
}

TMKBase::TMKBase(const char* type, const char* name, mfw::SimulationContext* context, const mfw::Params& params,
                 const gen::ShellProperties& properties, const std::vector<RegisterRow>& table,
                 bool skipInternalWiring)
    : gen::ComponentShell(type, name, context, params, properties, TMKBase_HUVE::buildRegisterTable(table)) {
    // The controller refuses a read of a write-only register and a write of a read-only one with
    // its trace, for the debugger as for the bus.
    debugAnswersAccessKinds();
    // Debuggers see the register map and nothing beside it.
    omitExtendedFeaturesRegister();

    // The register block is 0x2000 bytes whatever the parameters ask.
    registerSlave_ = static_cast<pv::BusSlave*>(adoptChild(
        "busslave", pv::BusSlave::create(childInstanceName("busslave"), context, kRegisterBlockSize,
                                         pv::accessWidthCode(8))));
    mfw::Params filterParams;
    for (const auto& e : params)
        if (e.first.compare(0, 9, "QFFilter.") == 0) filterParams[e.first.substr(9)] = e.second;
    filter_ = static_cast<QFFilter::QFFilter*>(
        adoptChild("QFFilter", QFFilter::QFFilterComponentFactory().instantiate(childInstanceName("QFFilter"), context,
                                                                                filterParams)));
    finishControl();

    publishPort("filter_pvbus_s", &filter_pvbus_s);
    publishPort("apb_pvbus_s", &apb_pvbus_s);
    publishPort("filter_pvbus_m", &filter_pvbus_m);
    publishPort("reset_signal", &reset_signal);
    publishPort("failed_access_interrupt_signal", &failed_access_interrupt_signal);
    if (!skipInternalWiring) {
        apb_pvbus_s.connectTo(registerSlave_->pvbus_s);
        registerSlave_->device.connectTo(device_);
        filter_pvbus_s.connectTo(filter_->pvbus_s);
        filter_->control.connectTo(control_);
        filter_->pvbus_m.connectTo(filter_pvbus_m);
    }
    bindRegisterDevice(device_);
    reset_signal.setValue.bindFunction([this](mfw::Signal::State s) { onResetSignal(s); });
    control_.checkPermission.bindFunction([this](const pv::TransactionAttributes* a, unsigned long page, bool isRead,
                                                 pv::RemapRequest& r, bool& abortOut) {
        return checkPermission(a, page, isRead, r, abortOut);
    });
    control_.isEnabled.bindFunction([] { return true; });

    scheduler_ = mfw::obtainSchedulerInterface(context, "TMKBase::TMKBase", getName().c_str());
    if (scheduler_) rwAllowSignal_ = scheduler_->createThreadSignal((getName() + "rwAllowSignal").c_str());
    reapplyParameters();
}

TMKBase::~TMKBase() { delete rwAllowSignal_; }

std::unique_ptr<mfw::HUVEBase> TMKBase::createDebugObject() {
    std::unique_ptr<mfw::HUVEBase> view = std::make_unique<TMKBase_HUVE>(context(), targetName_);
    if (view) traces_.addTo(view->componentTrace());
    return view;
}

void TMKBase::resetCode(int level) {
    forwardReset(level);
    resetController();
}

void TMKBase::registerRows(const std::vector<RegisterRow>& table, RegisterFactory make) {
    for (const RegisterRow& row : table) {
        if (row.pair) {
            registerPairs_.push_back(TMK330::makeRegisterPair(row));
            addRegisterPair(*registerPairs_.back(), row.offset);
            continue;
        }
        const std::string name = row.name ? row.name : "";
        std::unique_ptr<RegisterBase> r = make ? make(row, name, row.access) : nullptr;
        if (!r) r = makeRegister(row, name, row.access);
        // A kind no one here builds stores what a field would.
        if (!r)
            r = std::make_unique<RegisterField<FieldWord>>(row.resetValue, row.access, name, "", row.mask, row.kind);
        r->readStateMask = row.readStateMask;
        r->writeStateMask = row.writeStateMask;
        registers_.push_back(std::move(r));
        addRegister(row.offset, registers_.back().get());
    }
}

void TMKBase::addRegisterPair(TMK330::RegisterPairBase& pair, uint64_t offset) {
    addRegister(offset, pair.next);
    addRegister(offset + kPairNowOffset, pair.now);
}

RegisterBase* TMKBase::registerAt(uint64_t offset) {
    auto it = map_.find(offset);
    return it == map_.end() ? nullptr : it->second;
}

uint32_t TMKBase::readRegister(uint64_t offset) {
    if (inReset_) {
        traces_.inReset.fire();
        return 0;
    }
    RegisterBase* r = registerAt(offset);
    if (!r) {
        traces_.unimplemented.fire(true, offset);
        return 0;
    }
    if (r->accessKind == Access::WriteOnly) {
        traces_.readToWriteOnly.fire(offset);
        return 0;
    }
    const uint32_t state = currentStateMask();
    if ((state & r->readStateMask) == 0) {
        traces_.restricted.fire(offset, true, r->name.c_str(), r->readStateMask, state);
        return 0;
    }
    const uint32_t v = r->get();
    traces_.regRead.fire(offset, v, r->name.c_str());
    return v;
}

void TMKBase::writeRegister(uint64_t offset, uint32_t value, bool secure) {
    (void)secure; // carried for the derived controllers; the base decides nothing on it
    if (inReset_) {
        traces_.inReset.fire();
        return;
    }
    RegisterBase* r = registerAt(offset);
    if (!r) {
        traces_.unimplemented.fire(false, offset);
        return;
    }
    if (r->accessKind == Access::ReadOnly) {
        traces_.writeToReadOnly.fire(offset);
        return;
    }
    const uint32_t state = currentStateMask();
    if ((state & r->writeStateMask) == 0) {
        traces_.restricted.fire(offset, false, r->name.c_str(), r->writeStateMask, state);
        return;
    }
    const uint32_t before = r->get();
    r->set(value);
    traces_.regWrite.fire(offset, before, r->get(), r->name.c_str());
}

pv::Tx_Result TMKBase::deviceRead(pv::ReadTransaction tx) {
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3u) != 0) return pv::Tx_Result::ABORT;
    const uint32_t v = readRegister(tx.getAddress());
    return tx.setData(&v, 4);
}

pv::Tx_Result TMKBase::deviceWrite(pv::WriteTransaction tx) {
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3u) != 0) return pv::Tx_Result::ABORT;
    uint32_t v = 0;
    tx.getData(&v, 4);
    const pv::TransactionAttributes* a = tx.getAttributes();
    writeRegister(tx.getAddress(), v, !(a && a->isNonSecure()));
    return pv::Tx_Result::OK;
}

void TMKBase::resetController() {
    revokeRemapDecisions();
    // A snapshot: a reset may not change which registers are reset.
    const std::map<uint64_t, RegisterBase*> snapshot = map_;
    for (const auto& e : snapshot) e.second->reset();
    onReset();
}

void TMKBase::onResetSignal(mfw::Signal::State state) {
    if (state == mfw::Signal::Set) {
        inReset_ = true;
        resetController();
    } else {
        inReset_ = false;
    }
}

void TMKBase::notifyRWAllowed() {
    if (rwAllowSignal_) rwAllowSignal_->notify();
}

bool TMKBase::waitRWAllowed() {
    // Only a scheduler thread can sleep; anything else would never see the signal.
    if (!scheduler_ || !rwAllowSignal_ || !scheduler_->getCurrentThread()) return false;
    scheduler_->wait(rwAllowSignal_);
    return true;
}

} // namespace TMKBaseNS
