/*
 * Connects a GPU model held in a shared library to a simulated bus, interrupt lines, trace sources
 * and a debugger. Construction wires the ports and bus handlers; initModel then creates the model,
 * hands it the callbacks and fills the register map. readValueAt and writeRegister carry register
 * accesses to the model and fire the traces, while the model calls back for memory, interrupts,
 * logging and host images with the component as its user pointer. inReset_ keeps register accesses
 * away from the model, and initialised_ gates the register traces.
 */
#include "duv/vesk_component.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "mfw/component_registry.h"
#include "mfw/component_trace.h"
#include "mfw/simulation_context.h"
#include "pv/bus_factories.h"
#include "pv/bus_slave.h"
#include "pv/metadata_controller.h"
#include "pv/transaction_generator.h"
#include "veskregisters_registers.h"
#include "vqm/os.h"
#include "vrtapi/ca_interface_registry.h"
#include "vrtapi/huve_types.h"
#include "wirexfer/interceptor_interface.h"

namespace duv {

namespace {

// Compared in initModel with what the library reports; a difference prints a message and set-up
// goes on.
constexpr int kApiVersion = 8;

// Releases a factory on every way out of the constructor.
// Released by the constructor at its step, or on the way out when a later step throws.
struct FactoryRef {
    mfw::QZSComponentFactory* f;
    void release() {
        // Clearing f lets release run twice: after the constructor's explicit call the destructor
        // finds null.
        if (f) f->release();
        f = nullptr;
    }
    ~FactoryRef() { release(); }
};

} // namespace

// Text other than RO or WO, a misspelling included, counts as read-write. The text must not be
// null, since strcmp reads it.
int32_t accessCodeOf(const char* text) {
    if (std::strcmp(text, "RO") == 0) return kReadOnly;
    if (std::strcmp(text, "WO") == 0) return kWriteOnly;
    return kReadWrite;
}

// Built on the first call and shared by all components after that. buildRegisterMap walks it in
// step with registers_, so its rows must keep the order of VESKREGISTERS_REGISTER_ROWS.
const std::vector<VeskRegister>& veskRegisterTable() {
    static const std::vector<VeskRegister> table = [] {
        std::vector<VeskRegister> t;
        t.reserve(regs::kRowCount);
        for (const regs::Row& row : regs::kRows) {
            VeskRegister r;
            r.name = row.name;
            r.description = row.text;
            r.offset = row.offset;
            r.access = accessCodeOf(row.access);
            r.mask = row.writeMask;
            t.push_back(r);
        }
        return t;
    }();
    return table;
}

// ---- debug interface ------------------------------------------------------------------------

VeskBase_HUVE::VeskBase_HUVE(Vesk_Component* owner, mfw::SimulationContext* context)
    : qzs::HUVEInterface("VeskBase", context), owner_(owner) {
    vrtapi::setText(features.targetName, "VeskBase");
    vrtapi::setText(features.targetVersion, "0.11.34");
    // Every access reaches the GPU model whatever the register's kind; the kind only labels the trace.
    setDeviceAnswersAccessKinds(true);
}

// buildRegisterList adds registers under their byte offset, so id can go to the component as an
// address. The copy is 4 bytes because the registers are listed as 32 bits wide.
mfw::AccessFuncResult VeskBase_HUVE::readRegisterHook(uint32_t id, uint8_t* value, bool) {
    const uint32_t v = owner_->read(id);
    std::memcpy(value, &v, 4);
    return 0;
}

mfw::AccessFuncResult VeskBase_HUVE::writeRegisterHook(uint32_t id, uint8_t* value, bool) {
    uint32_t v = 0;
    std::memcpy(&v, value, 4);
    // The last argument is the secure flag that deviceWrite derives from the bus attributes; a
    // debugger's write counts as secure.
    owner_->write(id, v, true);
    return 0;
}

void VeskBase_HUVE::buildRegisterList(const char* targetName) {
    // A null name becomes an empty one, and a longer name is cut to 1023 characters.
    targetName_ = std::string(targetName ? targetName : "").substr(0, 1023);
    vrtapi::setText(features.targetName, targetName_);
    // Filled by initModel, which has to run first or there is nothing to list. The map is ordered
    // by key, so registers are listed by ascending offset.
    const std::map<uint64_t, VeskRegBase*> byOffset = owner_->registerMap;
    const bool listed = !registerTable().empty(); // a second set-up lists nothing twice
    if (!listed)
        addRegisterGroup("Default", hook(this, &VeskBase_HUVE::readRegisterHook),
                         hook(this, &VeskBase_HUVE::writeRegisterHook));
    for (auto& entry : byOffset) {
        VeskRegBase* r = entry.second;
        if (listed) {
            r->reset();
            continue;
        }
        // Readability is decided first: whatever is not readable is listed as write-only.
        const uint32_t attribute = r->isReadable() && r->isWritable() ? vrtapi::HUVE_REG_READ_WRITE
                                   : r->isReadable()                  ? vrtapi::HUVE_REG_READ_ONLY
                                                                      : vrtapi::HUVE_REG_WRITE_ONLY;
        r->reset();
        addRegister(r->getName().c_str(), static_cast<uint32_t>(entry.first), 32, r->getDescription().c_str(), attribute);
    }
}

// ---- construction ---------------------------------------------------------------------------

Vesk_Component::Vesk_Component(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params)
    : NoVeskDSO(), mfw::ComponentWithSchedulerAccess(name, context), 
#define DUV_VESK_OBJECT(NAME, ROW, BITS) &NAME,
      registers_{{VESKREGISTERS_REGISTER_ROWS(DUV_VESK_OBJECT)}},
#undef DUV_VESK_OBJECT
      cache_(*this) {
    getStringParameterByName(params, "revision", revision_);

    // Held in FactoryRef so that a throw from either instantiate still releases both factories.
    FactoryRef masterFactory{pv::makeBusMasterFactory()};
    FactoryRef slaveFactory{pv::makeBusSlaveFactory()};
    const std::string path = getHierarchicalName();
    {
        mfw::Params p = extractChildParameters(params, "busslave");
        // Set after the child's parameters are extracted, so it overrides a size given there.
        p["size"] = std::to_string(kWindowBytes); // always the 64 KiB window
        busSlave_ = slaveFactory.f->instantiate(path + ":busslave", context, p);
        addChild(busSlave_);
    }
    busMaster_ = masterFactory.f->instantiate(path + ":busmaster", context, extractChildParameters(params, "busmaster"));
    addChild(busMaster_);
    masterFactory.release();
    slaveFactory.release();

    pvbus_m_.initialiseWithoutLogger(0, path, this, nullptr);
    publishPeerPort("pvbus_m", &pvbus_m_);
    publishPeerPort("pvbus_s", &pvbus_s_);
    publishPeerPort("irq_gpu", &irq_gpu_);
    publishPeerPort("irq_job", &irq_job_);
    publishPeerPort("irq_mmu", &irq_mmu_);
    publishPeerPort("prot_mode_m0", &prot_mode_m0_);
    publishPeerPort("gpu_reset", &gpu_reset_);

    // The bus master's traffic leaves through the published adaptor.
    masterFeed_ = std::make_unique<pv::Bus>();
    pv::passBusThrough(*masterFeed_, pvbus_m_);
    busMaster_->findPort("pvbus_m").connectTo(*masterFeed_);
    // The generator is obtained through this port, so the connection comes first. memoryAccess
    // later uses the generator for the model's bursts.
    control_.connectTo(busMaster_->findPort("control"));
    generator_ = control_.createTransactionGenerator();

    pvbus_s_.connectTo(busSlave_->findPort("pvbus_s"));
    busSlave_->findPort("device").connectTo(device_);
    // The handlers capture this, and the ports above were published by address, so the component
    // must stay where it was constructed.
    device_.read.bindFunction([this](pv::ReadTransaction tx) { return deviceRead(tx); });
    device_.write.bindFunction([this](pv::WriteTransaction tx) { return deviceWrite(tx); });
    device_.debugRead.bindFunction([this](pv::ReadTransaction tx) { return deviceDebugRead(tx); });
    device_.debugWrite.bindFunction([this](pv::WriteTransaction tx) { return deviceDebugWrite(tx); });
    gpu_reset_.setValue.bindFunction([this](mfw::Signal::State s) { onGpuReset(s); });

    debug_ = std::make_unique<VeskBase_HUVE>(this, context);
    addHUVEInterface("", debug_.get());
    // Virtual: a derived class's gathering runs.
    controlPort().populateHUVEMap.bindFunction(
        [this](mfw::MFWControlProtocol::HUVEMap& map, const std::string& prefix) { populateHUVEMap(map, prefix); });
}

Vesk_Component::~Vesk_Component() {
    // Done while debug_ still exists: the interface was registered by raw pointer, and members are
    // destroyed after this body.
    removeHUVEInterface("");
    // The library must still be loaded here. It is closed by the NoVeskDSO base destructor, which
    // runs after this body.
    destroyModel();
}

// A null name matches nothing and gives null, as an unknown name does.
mfw::EventSourceBase* Vesk_Component::traceSource(const char* name) {
    mfw::EventSourceBase* all[] = {&readRegister_t_,   &writeRegister_t_,
                                   &writeToReadOnlyRegister_t_, &readToWriteOnlyRegister_t_,
                                   &accessToUnimplementedRegister_t_, &reset_t_,
                                   &accessInReset_t_,  &irqGPU_t_,
                                   &irqJOB_t_,         &irqMMU_t_};
    for (mfw::EventSourceBase* s : all)
        if (name && std::strcmp(s->getName(), name) == 0) return s;
    return nullptr;
}

// ---- set-up ---------------------------------------------------------------------------------

bool Vesk_Component::modelConfiguration(int requestedType, uint32_t options, uint32_t record[NOVESK_CONFIG_WORDS]) {
    // requested type -> model type, variant words A, B, C
    static const uint32_t kTypes[8][4] = {{1, 0, 1, 0}, {2, 0, 0, 1}, {8, 1, 0, 0}, {3, 0, 0, 1},
                                          {4, 0, 0, 1}, {6, 0, 0, 1}, {5, 0, 0, 1}, {7, 0, 0, 1}};
    // Keeps the index inside the eight rows. On failure the record is left untouched and initModel
    // throws.
    if (requestedType < 0 || requestedType > 7)
        return false;
    // Type 2, for example, fills words 0 to 3 with 8, 1, 0, 0; word 4 then takes the options.
    for (int i = 0; i < 4; ++i)
        record[i] = kTypes[requestedType][i];
    record[4] = options;
    return true;
}

// The file is sought in the working directory. Bits are only ORed in: a key with 0 leaves its bit
// as it was, and bits from an earlier call stay set.
void Vesk_Component::readSettings() {
    std::FILE* f = std::fopen("settings.ini", "r");
    if (!f) {
        printMessage(0, "GPU model fails to read settings.ini! Default configuration options will be used.");
        return;
    }
    char line[1024];
    // A line with a key but no number reuses the last number read.
    double number = 0;
    bool haveNumber = false;
    while (std::fgets(line, sizeof line, f)) {
        // fgets leaves out the newline when the text fills the buffer or the file ends without
        // one. Of a line of 1500 characters the first 1023 are parsed and the rest is dropped, so
        // that the tail is not taken for a line of its own.
        const bool whole = std::strchr(line, '\n') != nullptr || std::feof(f);
        if (!whole) { // longer than a line may be: skip the rest of it
            // An int, so that EOF stays distinct from a character.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {}
        }
        char key[64];
        double read = 0;
        // Key and number must be separated by white space; "modelJobSlotLog=1" is read as one key
        // and matches nothing. A blank line gives neither 1 nor 2 items and is skipped. With
        // "modelJobSlotLog 1" followed by "modelAddrSpaceLog" alone, the second line reuses 1, and
        // the two lines set option bits 1 and 2.
        const int items = std::sscanf(line, " %63s %lf", key, &read);
        if (items == 2) {
            number = read;
            haveNumber = true;
        } else if (items != 1 || !haveNumber) {
            continue;
        }
        // %lf accepts "nan", which would pass both comparisons of the clamp and make the
        // conversion to int32_t undefined.
        if (std::isnan(number))
            continue;
        // Converting a double outside the int32_t range is undefined, so 1e12 becomes 2147483647
        // first. The conversion then drops the fraction: 0.5 becomes 0 and counts as off.
        const double clamped = number < -2147483648.0 ? -2147483648.0 : number > 2147483647.0 ? 2147483647.0 : number;
        const int32_t n = static_cast<int32_t>(clamped);
        // callOnTargetAPI needs exactly 2 after truncation; for the other keys a nonzero number is
        // enough.
        if (std::strcmp(key, "modelJobSlotLog") == 0 && n != 0) modelOptions_ |= 1u;
        else if (std::strcmp(key, "modelAddrSpaceLog") == 0 && n != 0) modelOptions_ |= 2u;
        else if (std::strcmp(key, "callOnTargetAPI") == 0 && n == 2) modelOptions_ |= 4u;
        else if (std::strcmp(key, "ignoreHostRenderer") == 0 && n != 0) ignoreHostImages_ |= 1u;
    }
    std::fclose(f);
    printMessage(1, "GPU model reads settings.ini file at %s\n", getCurrentDirectory().c_str());
}

void Vesk_Component::initModel(int requestedType) {
    // On a mismatch the version is asked again and that answer is the one reported.
    if (novesk().api_version() != kApiVersion)
        printMessage(0, "NOVESK_API_VERSION mismatch in Vesk_Component (%d) vs libnovesk (%d).\n", kApiVersion,
                     novesk().api_version());
    // Comes before the record is made, because it can add bits to modelOptions_.
    readSettings();
    uint32_t record[NOVESK_CONFIG_WORDS] = {0, 0, 0, 1, modelOptions_};
    // An unknown type throws before destroyModel, so an earlier model and its config_ survive the
    // failed call.
    if (!modelConfiguration(requestedType, modelOptions_, record))
        throw std::runtime_error(getHierarchicalName() + " : Unknown type of GPU model requested");
    std::memcpy(config_, record, sizeof record);
    // create overwrites modelHandle_, so an earlier model has to be destroyed while its handle is
    // still known.
    destroyModel();
    novesk().create(&modelHandle_, record);
    // The casts to void* drop the signatures: the compiler cannot check these functions against
    // what the library calls, so their parameter lists must change only together with the
    // library's.
    const novesk_callback callbacks[] = {
        {NOVESK_CB_INTERRUPT, this, reinterpret_cast<void*>(&Vesk_Component::onModelInterrupt)},
        {NOVESK_CB_MEM_READ, this, reinterpret_cast<void*>(&Vesk_Component::onModelMemoryRead)},
        {NOVESK_CB_MEM_WRITE, this, reinterpret_cast<void*>(&Vesk_Component::onModelMemoryWrite)},
        {NOVESK_CB_PROTECTED, this, reinterpret_cast<void*>(&Vesk_Component::onModelProtectedMode)},
        {NOVESK_CB_NEXT_IMAGE, this, reinterpret_cast<void*>(&Vesk_Component::onModelNextHostImage)},
        {NOVESK_CB_NOTHING, this, reinterpret_cast<void*>(&Vesk_Component::onModelNothing)},
        {NOVESK_CB_LOG, this, reinterpret_cast<void*>(&Vesk_Component::onModelLog)},
    };
    // If create left the handle null, no callback is set and set-up continues; readValueAt then
    // gives 0 for want of a model.
    if (modelHandle_)
        for (const novesk_callback& cb : callbacks)
            novesk().set_callback(modelHandle_, &cb);
    // Must follow create, since the reset values are read from the new model.
    buildRegisterMap();
}

void Vesk_Component::buildRegisterMap() {
    // A slot holds the register's index plus one, so 0 means that no register lives at that word.
    slots_.fill(0);
    registerMap.clear();
    const std::vector<VeskRegister>& table = veskRegisterTable();
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        // Offsets are expected to be unique: for a duplicate, registerMap would keep the first
        // register and slots_ the last.
        registerMap.emplace(table[i].offset, registers_[i]);
        // One slot covers one 4-byte word: a register with i = 2 at offset 0x10 puts 3 into slot
        // 4.
        slots_[table[i].offset >> 2] = static_cast<uint16_t>(i + 1);
        // The reset value is whatever the model answers now, so this belongs right after creation.
        // These reads fire register traces only if initialised_ is already set.
        registers_[i]->resetValue = readRegister(table[i].offset);
    }
}

void Vesk_Component::registerTraceSources() {
    mfw::EventSourceBase* all[] = {&readRegister_t_,   &writeRegister_t_,
                                   &writeToReadOnlyRegister_t_, &readToWriteOnlyRegister_t_,
                                   &accessToUnimplementedRegister_t_, &reset_t_,
                                   &accessInReset_t_,  &irqGPU_t_,
                                   &irqJOB_t_,         &irqMMU_t_};
    // Makes a second call do nothing, so no source is defined or added twice.
    if (!tracesDefined_) {
        tracesDefined_ = true;
        readRegister_t_.defineFields();
        writeRegister_t_.defineFields();
        writeToReadOnlyRegister_t_.defineFields();
        readToWriteOnlyRegister_t_.defineFields();
        accessToUnimplementedRegister_t_.defineFields();
        reset_t_.defineFields();
        accessInReset_t_.defineFields();
        irqGPU_t_.defineFields();
        irqJOB_t_.defineFields();
        irqMMU_t_.defineFields();
        // Added only once their names and fields are defined. debug_ comes from the constructor,
        // so this method cannot run earlier.
        for (mfw::EventSourceBase* s : all)
            debug_->componentTrace().addTraceSource(s);
    }
}

void Vesk_Component::destroyModel() {
    if (modelHandle_)
        novesk().destroy(modelHandle_);
    // Clearing the handle lets a second call do nothing; the other methods test it before they
    // call into the library.
    modelHandle_ = nullptr;
}

// Returns the bus side to non-secure, master 0 and protected mode off before the model itself is
// reset. Unlike onGpuReset, it leaves inReset_ alone and fires no reset trace. Without a model the
// result is 0.
int Vesk_Component::resetModel() {
    drive(prot_mode_m0_, false);
    if (generator_) {
        generator_->setNonSecure(true);
        generator_->setMasterID(0);
    }
    return modelHandle_ ? novesk().reset(modelHandle_) : 0;
}

// ---- register paths -------------------------------------------------------------------------

// In line in the bus window's read.
__attribute__((always_inline)) inline uint32_t Vesk_Component::readValueAt(uint32_t offset) {
    // During a reset the model is not asked: the reader gets 0 and this trace is fired whether or
    // not initialised_ is set.
    if (inReset_) {
        accessInReset_t_.fire(offset, true);
        return 0;
    }
    // Stays 0 when there is no model.
    uint32_t value = 0;
    if (modelHandle_)
        novesk().reg_read(modelHandle_, &value, offset);
    // From here on only traces are chosen; the value is returned unchanged, even for a write-only
    // or unimplemented register. Trace suppression silences the ordinary read trace but not the
    // two warnings.
    if (initialised_) {
        VeskRegBase* r = registerAt(offset);
        if (!r)
            accessToUnimplementedRegister_t_.fire(offset, true);
        else if (!r->isReadable())
            readToWriteOnlyRegister_t_.fire(offset, r->name.c_str());
        else if (!r->isTraceSuppressed())
            readRegister_t_.fire(offset, value, r->name.c_str());
    }
    return value;
}

uint32_t Vesk_Component::readRegister(uint32_t offset) { return readValueAt(offset); }

// The unnamed last parameter is the secure flag, which has no effect here. The result is the
// model's own code, or 0 in reset or without a model.
uint32_t Vesk_Component::writeRegister(uint32_t offset, uint32_t value, bool) {
    if (inReset_) {
        accessInReset_t_.fire(offset, false);
        return 0;
    }
    // The old value is wanted for the trace and has to be fetched before the write. The model
    // therefore sees a read ahead of a write, even while traces are off.
    uint32_t old = 0;
    if (modelHandle_)
        novesk().reg_read(modelHandle_, &old, offset);
    // Fired before the write, so the trace precedes those of callbacks the model makes while it
    // handles the write.
    traceRegisterWrite(offset, value, old);
    return modelHandle_ ? static_cast<uint32_t>(novesk().reg_write(modelHandle_, offset, value)) : 0;
}

void Vesk_Component::traceRegisterWrite(uint32_t offset, uint32_t value, uint32_t old) {
    if (!initialised_)
        return;
    VeskRegBase* r = registerAt(offset);
    if (!r)
        accessToUnimplementedRegister_t_.fire(offset, false);
    else if (!r->isWritable())
        writeToReadOnlyRegister_t_.fire(offset, r->name.c_str());
    else if (!r->isTraceSuppressed())
        writeRegister_t_.fire(offset, old, value, r->name.c_str());
}

pv::Tx_Result Vesk_Component::deviceRead(pv::ReadTransaction tx) {
    // Only aligned 4-byte beats are accepted: a 2-byte read, or one at 0x1002, aborts without
    // reaching the model or firing a trace.
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3u) != 0)
        return pv::Tx_Result(pv::Tx_Result::ABORT);
    const uint32_t address = static_cast<uint32_t>(tx.getAddress());
    // The mask keeps the offset inside the window and works only while kWindowBytes is a power of
    // two. With 64 KiB, address 0x10010 becomes 0x10.
    const uint32_t value = windowCut_ ? readValueAt(address & (kWindowBytes - 1)) : read(address);
    tx.setData(&value, 4);
    return pv::Tx_Result(pv::Tx_Result::OK);
}

// A debugger's access takes the same path as the bus's.
pv::Tx_Result Vesk_Component::deviceDebugRead(pv::ReadTransaction tx) { return deviceRead(tx); }
pv::Tx_Result Vesk_Component::deviceDebugWrite(pv::WriteTransaction tx) { return deviceWrite(tx); }

pv::Tx_Result Vesk_Component::deviceWrite(pv::WriteTransaction tx) {
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3u) != 0)
        return pv::Tx_Result(pv::Tx_Result::ABORT);
    uint32_t value = 0;
    tx.getData(&value, 4);
    const pv::TransactionAttributes* a = tx.getAttributes();
    const uint32_t address = static_cast<uint32_t>(tx.getAddress());
    // A transaction without attributes counts as secure.
    const bool secure = !(a && a->isNonSecure());
    if (windowCut_) writeRegister(address & (kWindowBytes - 1), value, secure);
    else write(address, value, secure);
    // The write's result is not passed on: the bus sees OK even when the write was dropped during
    // a reset.
    return pv::Tx_Result(pv::Tx_Result::OK);
}

void Vesk_Component::onGpuReset(mfw::Signal::State state) {
    // Set starts a reset; every other value, a second Set too, ends it.
    if (state == mfw::Signal::Set && !inReset_) {
        // Set before the model is reset, so register accesses that arrive during the reset are
        // already refused.
        inReset_ = true;
        reset_t_.fire(true);
        drive(prot_mode_m0_, false);
        if (generator_) {
            generator_->setNonSecure(true);
            generator_->setMasterID(0);
        }
        if (modelHandle_)
            novesk().reset(modelHandle_);
        return;
    }
    // The model is not called on this path; it was reset at the Set. The end trace fires even when
    // no reset was under way.
    inReset_ = false;
    reset_t_.fire(false);
}

// ---- the model's callbacks ------------------------------------------------------------------

void Vesk_Component::onModelInterrupt(novesk_handle*, void* user, int number, int set) {
    // The library calls a plain function, so the component arrives through the user pointer given
    // to set_callback.
    auto* self = static_cast<Vesk_Component*>(user);
    if (!self) return;
    static const char* const kNames[3] = {"GPU interrupt request", "JOB interrupt request", "MMU interrupt request"};
    // The three arrays share one index: number 1 with a nonzero set drives irq_job_ to true and
    // fires irqJOB_t_ with the JOB text.
    mfw::Signal* lines[3] = {&self->irq_gpu_, &self->irq_job_, &self->irq_mmu_};
    VeskTraceSource::irq_t* sources[3] = {&self->irqGPU_t_, &self->irqJOB_t_, &self->irqMMU_t_};
    // Checked before number is used as an index; an unknown number changes no line.
    if (number < 0 || number > 2) {
        self->printMessage(-1, "GPU model received unknown interupt %d set %d!", number, set);
        return;
    }
    self->drive(*lines[number], set != 0);
    sources[number]->fire(static_cast<uint8_t>(number), kNames[number], set != 0);
}

int Vesk_Component::memoryAccess(bool write, uint64_t address, uint32_t bytesPerBeat, uint32_t beats, void* buffer) {
    // The model's memory callbacks pass bytes per beat; the bus takes its base-2 logarithm.
    const int32_t code = pv::accessWidthCode(bytesPerBeat);
    // Stays false without a generator or with a null buffer, so both cases end in the failure
    // message and code below, like a burst the bus refuses.
    bool ok = false;
    // Width and beat count go to the bus as asked, an invalid width -1 too: the bus decides.
    if (generator_ && buffer)
        ok = write ? generator_->writeBurst(address, buffer, code, beats, false, nullptr)
                   : generator_->readBurst(address, buffer, code, beats, false, nullptr);
    if (ok)
        return 0;
    if (write)
        printMessage(0, "GPU model failed to write to %#lx (%d bytes * %d beats) from %#lX",
                     static_cast<unsigned long>(address), static_cast<int>(bytesPerBeat), static_cast<int>(beats),
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buffer)));
    else
        printMessage(0, "GPU model failed to read from %#lx (%d bytes * %d beats) to %#lX",
                     static_cast<unsigned long>(address), static_cast<int>(bytesPerBeat), static_cast<int>(beats),
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buffer)));
    // The model gets 0 for success and 5 for a failed access; the callbacks below answer 3 when no
    // component was given.
    return 5;
}

int Vesk_Component::onModelMemoryRead(novesk_handle*, void* user, uint64_t address, uint32_t bytesPerBeat,
                                      uint32_t beats, uint32_t, void* buffer) {
    if (!user) return 3;
    return static_cast<Vesk_Component*>(user)->memoryAccess(false, address, bytesPerBeat, beats, buffer);
}

int Vesk_Component::onModelMemoryWrite(novesk_handle*, void* user, uint64_t address, uint32_t bytesPerBeat,
                                       uint32_t beats, uint32_t, void* buffer) {
    if (!user) return 3;
    return static_cast<Vesk_Component*>(user)->memoryAccess(true, address, bytesPerBeat, beats, buffer);
}

void Vesk_Component::onModelProtectedMode(novesk_handle*, void* user, int on) {
    if (auto* self = static_cast<Vesk_Component*>(user)) self->drive(self->prot_mode_m0_, on != 0);
}

void Vesk_Component::findInterceptor() {
    mfw::SimulationContext* context = getSimulationContext();
    vrtapi::CAInterfaceRegistry* global = context ? context->getGlobalInterface() : nullptr;
    if (!global) {
        printMessage(0, "GPU model cannot get valid global interface registry");
        return;
    }
    // ObtainInterface is asked by name and the result is cast unchecked, so the class in the cast
    // must be the one whose IFNAME is passed.
    auto* registry = static_cast<mfw::ComponentRegistry*>(
        global->ObtainInterface(mfw::ComponentRegistry::IFNAME(), 0, nullptr));
    if (!registry) {
        printMessage(0, "GPU model cannot get valid component registry");
        return;
    }
    vrtapi::CAInterface* component = registry->lookupComponent("wirexferInterceptor");
    // The one quiet way out. As with the others, interceptorFound_ stays false, so the next image
    // request searches again.
    if (!component)
        return; // the side channel is not loaded
    auto* interceptor = static_cast<wirexfer::InterceptorInterface*>(
        component->ObtainInterface(wirexfer::InterceptorInterface::IFNAME(), 0, nullptr));
    if (!interceptor) {
        printMessage(0, "GPU model cannot get valid sc interceptor!");
        return;
    }
    cache_.setInterceptor(interceptor);
    interceptorFound_ = true;
}

void* Vesk_Component::onModelNextHostImage(novesk_handle*, void* user, novesk_image_request* request) {
    auto* self = static_cast<Vesk_Component*>(user);
    // Bit 0 is set by ignoreHostRenderer in settings.ini and turns host images off before any
    // search is made.
    if (!self || !request || (self->ignoreHostImages_ & 1u))
        return nullptr;
    // The search waits for the first image request and is repeated on later ones until it
    // succeeds.
    if (!self->interceptorFound_)
        self->findInterceptor();
    if (!self->interceptorFound_)
        return nullptr;
    using NextImageFn = void* (*)(uint64_t handle, int32_t pid, uint32_t format);
    static const char* const kNextImage = "egl_getNextImage"; // one key for every call
    auto next = reinterpret_cast<NextImageFn>(self->cache_.findFunction(&kNextImage));
    // The cache does not store a failed lookup, so the next request queries again and may repeat
    // this message.
    if (!next) {
        self->printMessage(0, "GPU failed to obtain egl_getNextImage from the reconciler, returning nullptr");
        return nullptr;
    }
    return next(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(request->pointer)),
                static_cast<int32_t>(request->first), request->second);
}

void Vesk_Component::onModelNothing(novesk_handle*, void*) {}

void Vesk_Component::onModelLog(novesk_handle*, void* user, int level, const char* text) {
    auto* self = static_cast<Vesk_Component*>(user);
    if (!self || !text) return;
    // A level outside -2 to 2 is printed at 1, so 7 becomes 1. The text goes through "%s" so that
    // percent signs in it are not taken as format directives.
    self->printMessage(level >= -2 && level <= 2 ? level : 1, "%s", text);
}

} // namespace duv
