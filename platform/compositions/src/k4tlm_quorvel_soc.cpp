/*
 * Builds the SoC-level composition: it creates and wires the children, publishes the ports and
 * implements a small bank of interconnect control registers. Bus accesses arrive at deviceRead and
 * deviceWrite, which check width, alignment and security state before they hand over to the base
 * class. Reads and writes by register offset end in registerRead and registerWrite, which share
 * one register table and its storage. The cached parameters steer the printing and the labels
 * given to GPIO values.
 */
#include "k4tlm_quorvel_soc.h"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "composition_steps.h"
#include "gen/component_factory.h"
#include "stream_identity.h"

namespace Quorvel_Top_NMS {

namespace {

const char* const kType = "K4TLM_Quorvel_SoC";

// Own parameter ids as the factory declares them.
constexpr uint32_t kDiagnosticsId = 0x10000000;
constexpr uint32_t kDisableSecurityId = 0x10000006;
constexpr uint32_t kValidationTestsId = 0x1000014f;
constexpr uint32_t kTestPassId = 0x10000150;
// parameterWritten tests the range from kTestPassId to this id, which spans four ids, as many as
// there are test_* values in readOwnParameters.
constexpr uint32_t kTestFlagId = 0x10000153;

// The interconnect's control registers: the security group is written by software, the
// identification group reads 0; a write to it, from the bus or a debugger, stores nothing and
// is warned about.
std::vector<gen::ShellRegister> nicRegisters() {
    const char* const security = "NIC security";
    const char* const ids = "NIC ID";
    // The row order matters: a row's position is also its index into registerStorage, and
    // registerWrite treats the first four rows as the writable ones. A row inserted among them
    // would shift that border.
    return {
        {"security0", 0x008, 32, "security0", 0, security},
        {"security1", 0x00C, 32, "security1", 0, security},
        {"security2", 0x010, 32, "security2", 0, security},
        {"security5", 0x01C, 32, "security5", 0, security},
        {"PID4", 0x1FD0, 32, "Peripheral Identification 4", 0, ids},
        {"PID5", 0x1FD4, 32, "Peripheral Identification 5", 0, ids},
        {"PID6", 0x1FD8, 32, "Peripheral Identification 6", 0, ids},
        {"PID7", 0x1FDC, 32, "Peripheral Identification 7", 0, ids},
        {"PID0", 0x1FE0, 32, "Peripheral Identification 0", 0, ids},
        {"PID1", 0x1FE4, 32, "Peripheral Identification 1", 0, ids},
        {"PID2", 0x1FE8, 32, "Peripheral Identification 2", 0, ids},
        {"PID3", 0x1FEC, 32, "Peripheral Identification 3", 0, ids},
        {"ID0", 0x1FF0, 32, "Component Identification 0", 0, ids},
        {"ID1", 0x1FF4, 32, "Component Identification 1", 0, ids},
        {"ID2", 0x1FF8, 32, "Component Identification 2", 0, ids},
        {"ID3", 0x1FFC, 32, "Component Identification 3", 0, ids},
    };
}

// The two literals are joined into one string, so the space at the end of the first is needed to
// keep the entries 0x408 and 0x40c apart.
const char* const kSensorsRam =
    "0x0:0x9B487040 0xc:0x0 0x40:0x0 0x80:0x0 0x8c:0x0 0x88:0x0 0xd4:0x0 0x114:0x0 0x154:0x0 0x400:0x0 0x408:0x0 "
    "0x40c:0x0 0x634:0x0";

// The SoC's component properties, handed to the base at construction.
gen::ShellProperties socProperties() { return compositions::systemProperties(kType, "Quorvel SoC model"); }

} // namespace

// The children are created before the wiring that needs them, and publishPorts runs before
// makeConnections, because ownPort looks for a row's name among the published ports first. The
// behaviours are bound before a connection can carry a call to them.
Component__K4TLM_Quorvel_SoC::Component__K4TLM_Quorvel_SoC(const char* name, mfw::SimulationContext* context,
                                                           const mfw::Params& params)
    : compositions::ForwardingComposition(kType, name, context, params, socProperties(), nicRegisters()) {
    readOwnParameters();
    // A debugger write has the effect and print of the one register write, with no read before it.
    debugWritesAreBusWrites();
    compositions::createChildren(*this, kType, &fixedValuesFor);
    finishControl(); // also clears the sixteen registers
    bindOwnBehaviours();
    publishPorts();
    makeConnections();
    reapplyParameters();
}

void Component__K4TLM_Quorvel_SoC::makeConnections() {
    // A port a child lacks is reported by the child's own lookup; the run goes on without it.
    connections_ = compositions::wire(
        *this, kType, [this](const std::string& n) { return ownPort(n); }, tmpAddressMapControl_,
        compositions::MissingPorts::ChildReports);
}

Component__K4TLM_Quorvel_SoC::~Component__K4TLM_Quorvel_SoC() = default;

// Needs no member, so it is passed to createChildren as a plain function. Numbers go out as
// decimal text, for example 0x4000000 as "67108864", and an instance without a case gets an empty
// list.
std::vector<std::pair<std::string, std::string>> Component__K4TLM_Quorvel_SoC::fixedValuesFor(const std::string& instance) {
    // Sizes, register contents and warning texts only; no host-facing value (images, paths).
    if (instance == "sys_nic_gpvslave") return {{"size", std::to_string(0x100000)}};
    if (instance == "sensors") return {{"ram_generic", kSensorsRam}};
    if (instance == "scp_i2c_0" || instance == "scp_i2c_1" || instance == "scp_i2c_2" || instance == "mcp_i2c_0" ||
        instance == "mcp_i2c_1" || instance == "scp_qspi_apb" || instance == "mcp_qspi_apb")
        return {{"size", "4096"}};
    if (instance == "scp_qspi" || instance == "mcp_qspi") return {{"size", std::to_string(0x4000000)}};
    if (instance == "pcie_macro") return {{"periphid_24", "64000000acb00b000df005b1"}, {"periph_framesize", "64"}};
    if (instance == "pcie_rootport") return {{"periphid_generic", "000:00511146"}};
    if (instance == "SYSAPBCLKClk") return {{"mul", "1000000"}};
    if (instance == "mscp_soc_reserved")
        return {{"warning", "Access to reserved SoC space"},
                {"abort_on_reads", "1"},
                {"abort_on_writes", "1"},
                {"warn_on_reads", "1"},
                {"warn_on_writes", "1"}};
    return {};
}

mfw::ComponentBase* Component__K4TLM_Quorvel_SoC::child(const std::string& instance) const {
    return compositions::childByInstance(childComponents(), kType, instance);
}

void Component__K4TLM_Quorvel_SoC::readOwnParameters() {
    diagnostics_ = intParameter("diagnostics");
    disableSecurity_ = boolParameter("disable_security");
    validationTests_ = boolParameter("validation_tests");
    testPass_ = static_cast<uint32_t>(uintParameter("test_pass"));
    testFail_ = static_cast<uint32_t>(uintParameter("test_fail"));
    testStop_ = static_cast<uint32_t>(uintParameter("test_stop"));
    testFlag_ = static_cast<uint32_t>(uintParameter("test_flag"));
}

// Reads the whole set again when one of the cached parameters is written and ignores other ids.
// Printing and GPIO labels use the new values from the next call on; no bus decision is revoked
// here.
void Component__K4TLM_Quorvel_SoC::parameterWritten(uint32_t id) {
    if (id == kDiagnosticsId || id == kDisableSecurityId || id == kValidationTestsId ||
        (id >= kTestPassId && id <= kTestFlagId)) {
        readOwnParameters();
    }
}

// ---- the interconnect's control registers ----------------------------------------------------

const char* Component__K4TLM_Quorvel_SoC::registerName(uint32_t offset) const {
    // The offset must match exactly: 0x00C finds "security1", while 0x00D finds nothing and gives
    // null.
    for (const gen::ShellRegister& r : debugRegisters())
        if (r.offset == offset) return r.name;
    return nullptr;
}

uint32_t Component__K4TLM_Quorvel_SoC::registerRead(uint32_t offset) {
    if (diagnostics_ != 0) std::printf("SoC XBQ-250::registerRead(addr=0x%x)\n", offset);
    const auto& regs = debugRegisters();
    // The table position selects the storage word, so offset 0x1FD0 in the fifth row reads
    // registerStorage(4). An offset without a row falls through to the message and reads as 0.
    for (std::size_t i = 0; i < regs.size(); ++i)
        if (regs[i].offset == offset) return registerStorage(i);
    printMessage(0, "SoC XBQ-250: Read access error: Invalid address 0x%x", offset);
    return 0;
}

// The first print leaves its line open; the stored and the rejected paths each finish it, so a new
// path through this function must print its own line end.
void Component__K4TLM_Quorvel_SoC::registerWrite(uint32_t offset, uint32_t value) {
    if (diagnostics_ != 0) std::printf("SoC XBQ-250::registerWrite(addr=0x%x, data=0x%x)", offset, value);
    // The four security registers are the first four rows.
    const auto& regs = debugRegisters();
    // Stopping after four rows is what makes the identification registers read-only: a write to
    // 0x1FD0 matches none of these rows, stores nothing and ends in the message below.
    for (std::size_t i = 0; i < 4; ++i) {
        if (regs[i].offset != offset) continue;
        registerStorage(i) = value;
        // security1 keeps the written value but revokes nothing; the other three security
        // registers go to the branch below.
        if (offset == 0x00C) {
            if (diagnostics_ != 0) std::printf(" --> no action required\n");
        } else {
            if (diagnostics_ != 0) std::printf(" --> revoking all associated groups\n");
            // The new value is already stored at this point, so a decision made again after the
            // revocation can see it.
            remapGroup_.revokeAll();
        }
        return;
    }
    if (diagnostics_ != 0) std::printf("\n");
    printMessage(0, "SoC XBQ-250: Write access error: Invalid address 0x%x\n", offset);
}

void Component__K4TLM_Quorvel_SoC::nonSecureAccess(const char* kind) {
    // Only a miswired model lets a Non-secure access past the filter: the run ends, the access
    // itself still completes.
    message(std::string("Non-Secure ") + kind + " transaction has reached SoC XBQ-250 Control (" + getName() +
                "). This indicates a connection problem in the model, as well as a problem in the target software.",
            -2);
}

pv::Tx_Result Component__K4TLM_Quorvel_SoC::deviceRead(pv::ReadTransaction tx) {
    const uint32_t width = tx.getBeatBytes();
    // The test for width 0 comes first, as the modulo would otherwise divide by zero. A 2-byte
    // read at 0x00A passes, one at 0x00B aborts, and an 8-byte read aborts at any address.
    if (width == 0 || width > 4 || (tx.getAddress() % width) != 0) return pv::Tx_Result::ABORT;
    // An access without attributes counts as secure here, the same rule as in checkPermission. The
    // read data is set to 0 so that the completed access returns a defined value.
    if (tx.getAttributes() && tx.getAttributes()->isNonSecure()) {
        nonSecureAccess("read");
        gen::setData32(tx, 0);
        return pv::Tx_Result::OK;
    }
    return gen::ComponentShell::deviceRead(tx);
}

pv::Tx_Result Component__K4TLM_Quorvel_SoC::deviceWrite(pv::WriteTransaction tx) {
    // Stricter than the read side: registerWrite replaces a whole word, so a 2-byte write at 0x00A
    // aborts although a read of that size is accepted there.
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3u) != 0) return pv::Tx_Result::ABORT;
    if (tx.getAttributes() && tx.getAttributes()->isNonSecure()) {
        nonSecureAccess("write");
        return pv::Tx_Result::OK;
    }
    return gen::ComponentShell::deviceWrite(tx);
}

// id is the register offset. The status is OK even when the offset has no row; registerRead then
// reports it by message and yields 0. out is written without a test, so it must not be null.
vrtapi::HUVEReturn_t Component__K4TLM_Quorvel_SoC::readNICRegister(uint32_t id, uint64_t* out) {
    *out = registerRead(id);
    return vrtapi::HUVE_STATUS_OK;
}

vrtapi::HUVEReturn_t Component__K4TLM_Quorvel_SoC::writeNICRegister(uint32_t id, uint64_t value) {
    // The upper half of the 64-bit value is dropped: 0x100000001 is written as 1.
    registerWrite(id, static_cast<uint32_t>(value));
    return vrtapi::HUVE_STATUS_OK;
}

// Takes the same path as readNICRegister and returns true for an unknown offset too, so the caller
// sees 0 there and the message is the only sign.
bool Component__K4TLM_Quorvel_SoC::registerReadChecked(uint32_t address, uint32_t& value) {
    uint64_t out = 0;
    readNICRegister(address, &out);
    value = static_cast<uint32_t>(out);
    return true;
}

bool Component__K4TLM_Quorvel_SoC::registerWriteChecked(uint32_t address, uint32_t value) {
    writeNICRegister(address, value);
    return true;
}

// ---- the security filter's answer, the GPIO messages ------------------------------------------

bool Component__K4TLM_Quorvel_SoC::checkPermission(const pv::TransactionAttributes* attributes, uint64_t pageBase,
                                                   bool isRead, pv::RemapRequest& /*request*/, bool& flag) {
    flag = true;
    // Only the access's own security state decides: no register or setting is consulted.
    const bool permitted = !(attributes && attributes->isNonSecure());
    // Refusals are printed at any level other than 0, permitted accesses from level 3 on. At level
    // 1 the output thus shows the refused accesses alone.
    if ((!permitted && diagnostics_ != 0) || (permitted && diagnostics_ >= 3))
        std::printf("SoC_NIC::secure_filter_control::checkPermission(page_base:0x%" PRIx64 ", %s) -> %s\n", pageBase,
                    isRead ? "read" : "write", permitted ? "true" : "false");
    return permitted;
}

void Component__K4TLM_Quorvel_SoC::gpioValue(uint32_t value) {
    std::string text = "SoC GPIO: ";
    // The comparisons run in a fixed order, so if two of the test values are equal, the earlier
    // label wins. With validation_tests off, the message carries the number alone.
    if (validationTests_) {
        if (value == testPass_) text += "TEST PASS ";
        else if (value == testFail_) text += "TEST FAIL ";
        else if (value == testStop_) text += "TEST STOP ";
        else if (value == testFlag_) text += "TEST FLAG ";
        else text += "TEST UNKNOWN ";
    }
    // The text needs 12 bytes: "0x", eight digits, the line end and the terminating zero, so 16
    // are enough for any 32-bit value.
    char number[16];
    std::snprintf(number, sizeof number, "0x%08x\n", value);
    text += number;
    if (diagnostics_ != 0) message(text, 1);
}

// ---- ports ----------------------------------------------------------------------------------

void Component__K4TLM_Quorvel_SoC::bindOwnBehaviours() {
    // This is the port that ownPort offers to the wiring under the name nic_control.
    bindRegisterDevice(nic_gpv_device);
    secure_filter_control.checkPermission.bindFunction(
        [this](const pv::TransactionAttributes* a, unsigned long page, bool isRead, pv::RemapRequest& r, bool& flag) {
            return checkPermission(a, page, isRead, r, flag);
        });
    secure_filter_control.isEnabled.bindFunction([]() { return true; });
    GPIO_in.setValue.bindFunction([this](unsigned int v) { gpioValue(v); });
    identify.identify.bindFunction([](unsigned int, const pv::TransactionAttributes* a, bool* nonSecure,
                                      unsigned int* streamId, unsigned int* substreamId) {
        compositions::identify(a, nonSecure, streamId, substreamId);
    });
}

void Component__K4TLM_Quorvel_SoC::publishPorts() {
    // These ports are members, so the published pointers live as long as the component and no
    // separate owner list is needed.
    const std::pair<const char*, mfw::Port*> ports[] = {
        {"GPIO_in", &GPIO_in},
        {"cpu0_refclk", &cpu0_refclk}, {"cpu1_refclk", &cpu1_refclk}, {"clus_refclk", &clus_refclk},
        {"tmk_refclk", &tmk_refclk},   {"int_refclk", &int_refclk},   {"sys_refclk", &sys_refclk},
        {"gpu_refclk", &gpu_refclk},   {"dpu_refclk", &dpu_refclk},   {"pxl_refclk", &pxl_refclk},
        {"refclk", &refclk},
        {"CPU0PLLCLK", &CPU0PLLCLK},   {"CPU1PLLCLK", &CPU1PLLCLK},   {"CLUSPLLCLK", &CLUSPLLCLK},
        {"TMKPLLCLK", &TMKPLLCLK},     {"INTPLLCLK", &INTPLLCLK},     {"SYSPLLCLK", &SYSPLLCLK},
        {"GPUPLLCLK", &GPUPLLCLK},     {"DPUPLLCLK", &DPUPLLCLK},     {"PXLPLLCLK", &PXLPLLCLK},
        {"cpu0_pll_lock", &cpu0_pll_lock}, {"cpu1_pll_lock", &cpu1_pll_lock}, {"clus_pll_lock", &clus_pll_lock},
        {"tmk_pll_lock", &tmk_pll_lock}, {"int_pll_lock", &int_pll_lock}, {"sys_pll_lock", &sys_pll_lock},
        {"cpu0_pll_unlock", &cpu0_pll_unlock}, {"cpu1_pll_unlock", &cpu1_pll_unlock},
        {"clus_pll_unlock", &clus_pll_unlock}, {"tmk_pll_unlock", &tmk_pll_unlock},
        {"int_pll_unlock", &int_pll_unlock}, {"sys_pll_unlock", &sys_pll_unlock},
        {"gpu_pll_lock", &gpu_pll_lock}, {"gpu_pll_unlock", &gpu_pll_unlock},
        {"dpu_pll_lock", &dpu_pll_lock}, {"dpu_pll_unlock", &dpu_pll_unlock},
        {"pxl_pll_lock", &pxl_pll_lock}, {"pxl_pll_unlock", &pxl_pll_unlock},
        {"nIRQCPU0_m", &nIRQCPU0_m},   {"nIRQCPU0_passthrough", &nIRQCPU0_passthrough},
        {"nIRQCPU1_m", &nIRQCPU1_m},   {"nIRQCPU1_passthrough", &nIRQCPU1_passthrough},
        {"nIRQCPU2_m", &nIRQCPU2_m},   {"nIRQCPU2_passthrough", &nIRQCPU2_passthrough},
        {"AP_EXTAUXINT", &AP_EXTAUXINT}, {"AP_EXTAUXINT_passthrough", &AP_EXTAUXINT_passthrough},
        {"pvbus_m", &pvbus_m},         {"pvbus_s", &pvbus_s},         {"virtio_m", &virtio_m},
        {"virtio_s", &virtio_s},       {"scp_pvbus_s", &scp_pvbus_s}, {"mcp_pvbus_s", &mcp_pvbus_s},
        {"scp_soc_pvbus_m", &scp_soc_pvbus_m}, {"mcp_soc_pvbus_m", &mcp_soc_pvbus_m},
        {"dummy_id_routed", &dummy_id_routed}, {"identify", &identify}};
    for (const auto& p : ports) publishPort(p.first, p.second);
}

// Adds a child's entries under prefixed names, so prefix "a." and key "b" give "a.b". An entry
// already present under that name is overwritten.
void Component__K4TLM_Quorvel_SoC::mergeChildHUVEMap(const std::string& prefix, const HUVEMap& childMap) {
    for (const auto& e : childMap) huveMap[prefix + e.first] = e.second;
}

// Adds two unpublished ports to the names the connection rows may use; a name that is neither
// published nor one of these gives null.
mfw::Port* Component__K4TLM_Quorvel_SoC::ownPort(const std::string& name) {
    if (mfw::Port* p = lookupPort(name)) return p;
    if (name == "secure_filter_control") return &secure_filter_control;
    if (name == "nic_control") return &nic_gpv_device;
    return nullptr;
}

} // namespace Quorvel_Top_NMS

GEN_NAMED_FACTORY_CLASS(K4TLM_Quorvel_SoC, Quorvel_Top_NMS::Component__K4TLM_Quorvel_SoC);

// Registered by the platform's factory table at model rank (it replaces the placeholder).

mfw::ComponentFactory* new_K4TLM_Quorvel_SoC_ComponentFactoryClass() {
    // The caller receives a new factory object on each call and owns it.
    return new K4TLM_Quorvel_SoC_ComponentFactoryClass();
}
