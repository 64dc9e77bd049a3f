// The frame every generated component type shares: parameters from the type's description
// data, the property table, the "$control" behaviours with their forwarding rules, message
// deferral, child control ports, debug-register storage, the debug object made at configure,
// and the register-block adapters of a bus device port.
//
// A model derives from gen::ComponentShell and, in its constructor body, in this order:
//   builds its children (createChild for a described row, createChildOfType for a type built
//   through its factory without a row, adoptChild for one it constructs itself), then calls finishControl() (control behaviours,
//   child control wiring, register-storage clear), then binds its own slave behaviours,
//   publishes its ports and makes its connections, and last calls reapplyParameters() (every
//   parameter stored again through the write accessors).
// The base constructor has already read the parameters, listed their descriptions and checked
// the thread-domain properties.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gen/builtin_protocols.h"
#include "mfw/huve_base.h"
#include "mfw/model_forge_component.h"
#include "mfw/parameters.h"
#include "pv/bus_ports.h"
#include "pv/master_adaptor.h"
#include "pv/transaction.h"
#include "vrtapi/huve.h"
#include "vrtapi/huve_proxy.h"
#include "vrtapi/huve_types.h"

class ParameterFilter;

namespace static_descriptions {
struct TypeRow;
}

namespace mfw {
class ComponentBase;
class SimulationContext;
} // namespace mfw

namespace gen {

// The type-specific values of the property table; every other key takes the common value.
// component_name, component_type, description and version come from the type's description
// data (its component information); a non-empty field here replaces the described value.
struct ShellProperties {
    std::string componentName;     // component_name (the type name)
    std::string componentType;     // component_type, e.g. "Peripheral"
    std::string description;       // description
    std::string documentationFile; // documentation_file
    std::string version;
    std::vector<std::pair<std::string, std::string>> overrides; // any other key that differs
    // Boolean parameters read as plain text: false for "false" in any case, "0" or empty, true
    // for every other text, with no word list and no warning.
    bool plainBooleans = false;
    // parameter_name_to_id("") gives 0 like any other name the type lacks, not 0xFFFFFFFF.
    bool emptyNameIsUnknown = false;
};

// `p` with its empty identity fields taken from the description of `type` (unchanged when the
// type is not described).
ShellProperties describedProperties(const char* type, const ShellProperties& p);

// The full property table in its fixed key order: common values, then the type's.
std::vector<std::pair<std::string, std::string>> shellPropertyTable(const ShellProperties& p);

// One bit field of a debug register: debuggers list it under its register and read and write it
// through the register's value (fieldValue / fieldValueWritten below).
struct ShellField {
    std::string name;
    uint32_t lsb;
    uint32_t bits;
    std::string description;
    int32_t access = -1; // as ShellRegister::access; -1: the register's
};

// One debug register of a type. The offset is the byte offset in the register block and also
// the id the register's read and write functions receive.
struct ShellRegister {
    const char* name;
    uint32_t offset;
    uint32_t bits; // 8, 16 or 32; 0 for a text register (read-only, registerReadString)
    const char* description;
    uint32_t access; // 0 read-write, 1 read-only, 2 write-only
    const char* group = nullptr; // debug-view register group; null: "Default"
    std::vector<ShellField> fields = {};
};

// Places a 32-bit register value into a read transaction: the byte lane comes from the
// address's two low bits, the size from the access width.
void setData32(pv::ReadTransaction& tx, uint32_t value);
// The first 32-bit data word of a write.
uint32_t getData32(const pv::WriteTransaction& tx);

// ModelForgeComponent::findChildHUVE and ModelForgeComponent::setChildParameter, for code outside
// a component.
vrtapi::HUVE* findChildHUVE(const std::string& name, const std::map<std::string, vrtapi::CAInterface*>& map);
bool setChildParameter(vrtapi::HUVE* huve, const std::string& name, int64_t value, const char* text);
} // namespace gen

// The child's "vrtapi.HUVE2" interface entered under exactly `name`, or null (absent, no
// interface, or one that does not offer it). The caller is not used.
vrtapi::HUVE* getChildHUVEInterface(const mfw::ComponentBase* caller, const std::string& name,
                                    const std::map<std::string, vrtapi::CAInterface*>& map);

namespace gen {

class ComponentShell : public ModelForgeComponent {
public:
    // `type` names the description data (parameters, children and their filters).
    // Registers: the type's debug registers in register order (may be empty).
    ComponentShell(const char* type, const char* name, mfw::SimulationContext* context, const mfw::Params& params,
                   const ShellProperties& properties, std::vector<ShellRegister> registers = {});
    ~ComponentShell() override;
    void childRemoved(mfw::ComponentBase* child) override;

    const std::string& typeName() const { return type_; }

    // ---- parameters ----------------------------------------------------------------------
    // The current value of one of the type's parameters; an unknown name throws std::logic_error
    // (a model asking for a parameter its description lacks is a build fault).
    int64_t intParameter(const char* name) const;
    uint64_t uintParameter(const char* name) const { return static_cast<uint64_t>(intParameter(name)); }
    bool boolParameter(const char* name) const { return intParameter(name) != 0; }
    const std::string& stringParameter(const char* name) const;

    // The four accessors by id (results: 0 done, 1 undefined id, 3 missing pointer). An undefined id
    // prints "error: Component__<Type>::<function>: undefined parameter id '0x%08x'\n" on stdout.
    mfw::AccessFuncResult parameter_read_func(uint32_t id, int64_t* value);
    mfw::AccessFuncResult parameter_read_string_func(uint32_t id, std::string* value);
    mfw::AccessFuncResult parameter_write_func(uint32_t id, const int64_t* value);
    mfw::AccessFuncResult parameter_write_string_func(uint32_t id, const std::string* value);
    // "" -> 0xFFFFFFFF; a name the type lacks -> 0.
    uint32_t parameter_name_to_id(const std::string& name) const;
    // The same, as the compositions' parameter code calls it.
    uint32_t parameterNameToId(const std::string& name) const { return parameter_name_to_id(name); }
    // The same, as the control processors' construction applies their parameters through it.
    uint32_t parameter_lookup_func(const std::string& name) const { return parameter_name_to_id(name); }
    // The type's own parameters, id to name, filled as the constructor reads them.
    std::map<uint32_t, std::string> parameterNamesById;

    // Called after a successful write through an accessor (run-time changes); default nothing.
    virtual void parameterWritten(uint32_t id) { (void)id; }
    // From parameterWritten: the component refused the value (it restores what it kept), and
    // the accessor answers 1.
    void refuseParameterWrite() { writeRefused_ = true; }

    // ---- children ------------------------------------------------------------------------
    // Every child, however built, is one slot: its control port, its share of configure, its
    // debug-map entries and (with a filter) its parameter proxy, in creation order.
    //
    // One child row of the type's description (its type and filter come from there): its share
    // of the parameter map through the filter, then the values this component fixes for it
    // (replacing same-named user entries), built through its type's factory and added as a
    // child. Throws std::runtime_error for an instance the description lacks or a factory that
    // creates nothing.
    mfw::ComponentBase* createChild(const std::string& instance,
                                    const std::vector<std::pair<std::string, std::string>>& fixed = {});
    // A child built through the factory of `type` when the description has no row for it:
    // named childInstanceName(instance), made from childParameters(instance, fixed). Throws
    // std::runtime_error when the type has no factory or the factory creates nothing.
    mfw::ComponentBase* createChildOfType(const std::string& type, const std::string& instance,
                                          const std::vector<std::pair<std::string, std::string>>& fixed = {});
    // A child this component constructs itself (a framework component that takes constructor
    // arguments), named childInstanceName(instance) and built from childParameters(instance).
    // It joins the slots like a described child; the description's row of that instance, when
    // there is one, gives its filter. Throws std::invalid_argument for a null child.
    mfw::ComponentBase* adoptChild(const std::string& instance, mfw::ComponentBase* child);
    // The owner to give a bus adaptor: the components inside it become this component's children.
    pv::AdaptorOwner adaptorOwner() {
        return pv::AdaptorOwner(this, [this](const std::string& n, mfw::ComponentBase* c) { adoptChild(n, c); });
    }
    // The share of the parameter map a child built in code is made from: the entries under
    // "instance." (or the prefix its described row gives), through the filter of the instance's described row, then `fixed`.
    mfw::Params childParameters(const std::string& instance,
                                const std::vector<std::pair<std::string, std::string>>& fixed = {}) const;
    // "<this component's path>:<instance>".
    std::string childInstanceName(const std::string& instance) const;
    const std::vector<mfw::ComponentBase*>& childComponents() const { return children_; }
    // The parameter proxy of a filtered child (made when the debug map is first filled, kept
    // until terminate), or null.
    ::HUVEParameterProxy* parameterProxy(const std::string& instance) const;

    // Control behaviours, child control wiring, register-storage clear.
    void finishControl();
    // Every parameter read again from the map and stored through the write accessors.
    void reapplyParameters();
    // Debuggers list the parameters of the described type `listed` in place of the type's own: a
    // product that fixes and hides its base's parameters shows its own description, with its ids,
    // limits and defaults. Its rows the own type lacks become parameters too, read from the
    // parameter map. Called from the constructor, before the debug object is set up.
    void listParametersOf(const char* listed);

    // ---- control behaviour code (defaults: forward only) -----------------------------------
    // Each runs as the matching "$control" behaviour; the type calls forwardX at the point its
    // behaviour asks for.
    virtual void initCode() { forwardInit(); }
    virtual void resetCode(int level) { forwardReset(level); }
    virtual void terminateCode() { forwardTerminate(); }
    virtual void interconnectCode() { forwardInterconnect(); }
    virtual void loadApplicationFileCode(const std::string& file) { forwardLoadApplicationFile(file); }
    virtual void disconnectCode() { forwardDisconnect(); }
    virtual void stepCode() { forwardStep(); }
    virtual void serializeStateCode(const char* name, cp::SerializationInterface* s) { serialize(name, s); }
    void forwardInit();
    void forwardReset(int level);
    void forwardTerminate();
    void forwardInterconnect();
    void forwardLoadApplicationFile(const std::string& file);
    void forwardDisconnect();
    void forwardStep();

    // ---- registers -----------------------------------------------------------------------
    // The type's register block (address with its two low bits clear); default 0 / nothing.
    virtual uint32_t registerRead(uint32_t address) { (void)address; return 0; }
    virtual void registerWrite(uint32_t address, uint32_t value) { (void)address; (void)value; }
    // The same with the type's verdict: false when it refuses the access, which the debugger
    // then sees as failed. By default every access is taken.
    virtual bool registerReadChecked(uint32_t address, uint32_t& value) {
        value = registerRead(address);
        return true;
    }
    virtual bool registerWriteChecked(uint32_t address, uint32_t value) {
        registerWrite(address, value);
        return true;
    }
    // The value of a text register (bits 0) of the debug view.
    virtual std::string registerReadString(uint32_t address) { (void)address; return {}; }
    const std::vector<ShellRegister>& debugRegisters() const { return registers_; }
    // The value a register's fields are cut from and what a field write stores back; by default
    // the register itself. A register showing one word of a wider value answers the whole value,
    // so that a field names its bit of that value whatever word is shown.
    virtual uint64_t fieldValue(uint32_t address) { return registerRead(address); }
    virtual void fieldValueWritten(uint32_t address, uint64_t value) {
        registerWrite(address, static_cast<uint32_t>(value));
    }
    // Storage of register `index` (zeroed at construction and at reset).
    uint32_t& registerStorage(std::size_t index) { return storage_.at(index); }

    // Binds read, write, debugRead and debugWrite of a device port to the register adapters.
    // Any port class with those four behaviours (pv::Device, PVDevice_93).
    template <class DevicePort> void bindRegisterDevice(DevicePort& device) {
        device.read.bindFunction([this](pv::ReadTransaction tx) { return deviceRead(tx); });
        device.write.bindFunction([this](pv::WriteTransaction tx) { return deviceWrite(tx); });
        device.debugRead.bindFunction([this](pv::ReadTransaction tx) { return deviceRead(tx); });
        device.debugWrite.bindFunction([this](pv::WriteTransaction tx) { return deviceWrite(tx); });
    }
    // The adapters (virtual so a type can add a check before the access).
    virtual pv::Tx_Result deviceRead(pv::ReadTransaction tx);
    virtual pv::Tx_Result deviceWrite(pv::WriteTransaction tx);

    // ---- debug object ----------------------------------------------------------------------
    // Made at configure (or at init, debugViewAtInit); the default is the type's generated debug interface. Owned by the shell,
    // deleted at terminate. A type without a debug view answers null.
    virtual std::unique_ptr<mfw::HUVEBase> createDebugObject();
    mfw::HUVEBase* debugObject() const { return huve_.get(); }
    // For a type whose register accesses refuse a read of a write-only register and a write of a
    // read-only one themselves: the debug object hands those to them (set before configure).
    void debugAnswersAccessKinds() { debugAnswersAccessKinds_ = true; }
    // For a type whose debugger write of a register is exactly one bus write: the debug object
    // writes a whole register without reading it first (set before configure).
    void debugWritesAreBusWrites() { debugWritesAreBusWrites_ = true; }
    // The framework entry a type's register-map builder hands its tables over by (set before
    // configure): declareDebugTables unless the type names another. Every entry installs the
    // same tables, so the listing a debugger reads is the same whichever a type uses.
    enum class DebugTablesHandOver {
        declareDebugTables,
        registerDebugDescription,
        defineDebugInterface,
        installDebugTables,
        setupDebugInterface
    };
    void handDebugTablesBy(DebugTablesHandOver entry) { debugTablesHandOver_ = entry; }
    DebugTablesHandOver debugTablesHandOver() const { return debugTablesHandOver_; }
    // For a type whose map builder looks its filtered children up with its own
    // findChildHUVEInterface rather than with getChildHUVEInterface (set before configure).
    void childHUVEsFoundByOwnLookUp() { childHUVEsFoundByOwnLookUp_ = true; }
    // The register number of "ETFR", the one the debug object advertises (-1 before configure).
    int32_t extendedFeaturesRegisterId() const { return etfrId_; }
    // The string read of "ETFR": the extended-target-features text (the register number is not
    // looked at).
    vrtapi::HUVEReturn_t readExtendedTargetFeatures(int32_t registerNumber, std::string& value) const;
    // Hands the debug object the register, access and parameter tables (at configure, once the
    // object exists). A type that names its own builder calls this one from it.
    virtual void buildDebugRegisterMap();
    // At terminate: the debug object leaves every map and the component's pointer is null.
    virtual void releaseHUVE();
    // A child's debug map into the own one: each entry under prefix + key, replacing one of
    // that key.
    virtual void addChildHUVEEntries(const std::string& prefix, const HUVEMap& childMap);
    // A child's "vrtapi.HUVE2" in a debug map (getChildHUVEInterface).
    static vrtapi::HUVE* findChildHUVEInterface(const std::string& name, const HUVEMap& map) {
        return ::getChildHUVEInterface(nullptr, name, map);
    }
    // The component's own resources at construction and reset: the state variables set to
    // their initial values (initVariables), unless a type names its own step.
    virtual void resetOwnResources();
    // The state variables at their initial values: the register words the debug tables point
    // at, cleared. A type whose model keeps its own state has nothing more to do here.
    virtual void initVariables();

    // ---- behaviours as the "$control" port runs them (public for tests and parents) ----------
    void controlConfigure(const mfw::Params& params);
    void controlInit();
    void controlReset(int level);
    void controlTerminate();
    void controlLoadApplicationFile(const std::string& file);
    void controlSerializeState(const char* name, cp::SerializationInterface* s);
    void controlPopulateHUVEMap(HUVEMap& map, const std::string& prefix);
    std::string controlGetProperty(const std::string& key);
    // The debug-interface protocol's three.
    void huveLoadApplicationFile(const std::string& file);
    vrtapi::HUVEReturn_t huveGetProperty(const std::string& key, std::string& value);
    void huveGetApplications(std::map<std::string, std::string>& out) const { out = applications; }

    // Own debug map once built (short name to debug interface).
    const HUVEMap& ownDebugMap() const { return huveMap; }

    // The message of a thread-domain error at construction fails the run at reset.
    bool priorErrors() const { return errorsReported; }

protected:
    mfw::SimulationContext* context() const { return simulationContext; }
    // Each child's "$control" joined to its control port, in child order (once, from finishControl).
    void connectChildControlPorts();
    // The child `instance` is called through `port`, a control port of the type's own (a member
    // that outlives the slot), in place of the path the shell would choose; before finishControl.
    // False when there is no such child.
    bool useChildControlPort(const std::string& instance, Quorvel_Top_NMS::Builtin__ControlProtocol_93& port);
    // Adds fields to the debug register at `offset` (one the type did not know before its
    // construction finished); before configure only. False when no register has that offset.
    bool appendDebugFields(uint32_t offset, const std::vector<ShellField>& fields);
    // Sends a formatted message through the message channel (queued while deferred).
    using ModelForgeComponent::printMessage;
    // Integer writes by id are limited to the parameter's range, as at construction (by
    // default they are only cut to the member's width).
    void clampParameterWrites() { clampWrites_ = true; }
    // The "ETFR" group is shown as a pseudo group and its register as one with side effects
    // (the compositions ask it); call before configure.
    void markExtendedFeaturesPseudo() { pseudoExtendedFeatures_ = true; }
    // No "ETFR" register at all, for a type whose debug view shows only its own registers; call
    // before configure.
    void omitExtendedFeaturesRegister() { omitExtendedFeatures_ = true; }
    // The prior-errors message ends this type's reset: neither the register clear nor the type's
    // reset runs after it (the generated devices). Other types go on with their reset after the
    // message, so a listener that takes it finds them and their children reset.
    void endResetAtPriorErrors() { endResetAtPriorErrors_ = true; }
    // Makes the debug object now, for a type whose debug view exists from its construction
    // (call at the end of the constructor, after finishControl); the first configure keeps it.
    void createDebugObjectNow();
    // For a type whose debug view is made at init: configure makes none, and the type calls
    // createDebugObjectAtInit() from its initCode. Call in the constructor.
    void debugViewAtInit() { debugViewAtInit_ = true; }
    // Makes the debug object now (from initCode) and enters it in the debug map; the ancestors'
    // maps, built at configure without it, are built again when their init ends.
    void createDebugObjectAtInit();

public:
    // The control path of child k, in child order: the child's "$control" itself when it is the
    // framework's control port (the life-cycle calls go to it directly once the control step has
    // run, as a pure link to it would), otherwise a port of this component's own joined to it.
    struct ChildControlPort {
        mfw::MFWControlProtocol* control = nullptr;
        Quorvel_Top_NMS::Builtin__ControlProtocol_93* port = nullptr; // own, or the type's member
        std::unique_ptr<Quorvel_Top_NMS::Builtin__ControlProtocol_93> ownPort;
    };
    std::vector<ChildControlPort> childControlPorts;
    // The filters of the children whose parameters this type fixes, in child order (shared,
    // kept for the process).
    std::vector<const ParameterFilter*> childParameterFilters;

private:
    // A boolean parameter's value from the map, by the type's rule; `fallback` when absent.
    bool boolFromMap(const char* name, bool fallback) const;
    // Answers parameterWritten(id) for one accessor write: true when the component refused it.
    bool writeWasRefused(uint32_t id);

    struct Param {
        const vrtapi::HUVEParameterInfo_t* info; // a row of the type's table
        uint32_t bits = 64; // the member's width: integer values are cut to it when stored
        bool isSigned = false; // a signed member: a cut value reads back sign-extended
        int64_t value = 0;
        std::string text;
    };
    struct ChildSlot {
        std::string instance;
        std::string prefix; // what its parameters travel under
        const ParameterFilter* filter = nullptr; // shared, kept for the process
        mfw::ComponentBase* component = nullptr;
        std::unique_ptr<::HUVEParameterProxy> proxy;
    };
    static int64_t toMemberWidth(const Param& p, int64_t v);
    // Its value from the parameter map, within its row's limits, or the row's default.
    void readInitialValue(Param& p) const;
    // The filter of the instance's described row, or null.
    const ParameterFilter* describedFilter(const std::string& instance) const;
    // The parameter prefix of the instance's described row; the instance name without one.
    std::string describedPrefix(const std::string& instance) const;
    mfw::ComponentBase* addChildSlot(const std::string& instance, mfw::ComponentBase* child,
                                     const ParameterFilter* filter, std::string prefix);
    const Param* findParam(const char* name) const;
    Param* findParamById(uint32_t id);
    void undefinedId(const char* function, uint32_t id) const;
    template <class F> void forEachBound(F f);
    template <class F> void forSlot(ChildControlPort& slot, F f);
    void giveSlotItsPort(ChildControlPort& slot, mfw::Port& childControl);

    std::string type_;
    // The type's described row, looked up once: every child asks for its own row in it.
    const static_descriptions::TypeRow* described_ = nullptr;
    std::vector<Param> params_;
    std::vector<ShellRegister> registers_;
    std::vector<uint32_t> storage_;
    std::vector<ChildSlot> childSlots_;
    std::vector<mfw::ComponentBase*> children_;
    std::unique_ptr<mfw::HUVEBase> huve_;
    bool withoutDebugView_ = false; // createDebugObject answered null
    bool debugObjectMadeEarly_ = false; // by createDebugObjectNow, kept by the next configure
    bool debugViewAtInit_ = false; // configure leaves the debug object to initCode
    std::vector<std::unique_ptr<mfw::HUVEBase>> retiredHuve_; // released by terminate, freed with the shell
    std::vector<std::unique_ptr<::HUVEParameterProxy>> retiredProxies_; // likewise
    bool controlFinished_ = false;
    bool debugAnswersAccessKinds_ = false;
    bool debugWritesAreBusWrites_ = false;
    DebugTablesHandOver debugTablesHandOver_ = DebugTablesHandOver::declareDebugTables;
    bool childHUVEsFoundByOwnLookUp_ = false;
    bool clampWrites_ = false;
    bool writeRefused_ = false;
    bool pseudoExtendedFeatures_ = false;
    bool omitExtendedFeatures_ = false;
    bool plainBooleans_ = false;
    bool emptyNameIsUnknown_ = false;
    bool endResetAtPriorErrors_ = false;
    int32_t etfrId_ = -1;
};

} // namespace gen
