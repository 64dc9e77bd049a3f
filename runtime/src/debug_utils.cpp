#include "vdl/debug_utils.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mfw/huve_util.h"
#include "vdl/export_layer.h"
#include "vdl/report_handler.h"

namespace vdl {

namespace {

constexpr const char* kUtilsId = "HUVEUtils";
constexpr const char* kUtilsFile = "Framework/Runtime/VDLHUVEUtils";

#define VDL_UTILS_TRACE(...) \
    ::vdl::current_report_handler()->info_verbose(500, kUtilsId, kUtilsFile, __LINE__, __VA_ARGS__)

constexpr uint32_t kThreadCondition = 0x80000000u;

} // namespace

HUVEUtils::HUVEUtils() : features(mfw::makeEmptyTargetFeatures()) { VDL_UTILS_TRACE("HUVEUtils()"); }

HUVEUtils::HUVEUtils(vrtapi::CAInterface* object) : HUVEUtils() {
    VDL_UTILS_TRACE("HUVEUtils(if_=%p)", static_cast<void*>(object));
    assign(object);
}

void HUVEUtils::assign(vrtapi::CAInterface* object) {
    VDL_UTILS_TRACE("assign(if_=%p)", static_cast<void*>(object));
    huveInterface = object ? dynamic_cast<vrtapi::HUVE*>(object->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr))
                           : nullptr;
    if (huveInterface)
        lastError = huveInterface->HUVEXfaceGetFeatures(&features);
}

bool HUVEUtils::setPC(uint64_t address) {
    VDL_UTILS_TRACE("setPC(addr_=%#lx)", static_cast<unsigned long>(address));
    if (!huveInterface) {
        VDL_UTILS_TRACE("setPC(): target has no HUVE");
        return false;
    }
    if (features.nPCRegNum == 0xFFFFFFFFu) {
        VDL_UTILS_TRACE("setPC(): %p: target has no PC register", static_cast<void*>(huveInterface));
        return false;
    }
    vrtapi::HUVEReg_t reg;
    reg.regNumber = features.nPCRegNum;
    for (int i = 0; i < 8; ++i)
        reg.bytes[i] = uint8_t(address >> (8 * i));
    reg.offset128 = 0;
    reg.isUndefined = 0;
    reg.attribute = vrtapi::HUVE_REG_READ_WRITE;
    uint32_t written = 0;
    lastError = huveInterface->HUVERegWrite(1, &reg, &written, 1);
    if (lastError == vrtapi::HUVE_STATUS_OK && written == 1)
        return true;
    VDL_UTILS_TRACE("setPC(): %p: error writing PC register", static_cast<void*>(huveInterface));
    return false;
}

bool HUVEUtils::bptSet(uint64_t address, bool threadSpecific, uint32_t threadNumber, uint32_t* idOut) {
    VDL_UTILS_TRACE("bptSet(addr_=%#lx, condThreadID_=%s, threadID_=%u)", static_cast<unsigned long>(address),
                    threadSpecific ? "true" : "false", threadNumber);
    if (!huveInterface) {
        VDL_UTILS_TRACE("bptSet(): target has no HUVE");
        return false;
    }
    void* self = static_cast<void*>(huveInterface);
    if (!(features.handledBreakpoints & 1u)) {
        VDL_UTILS_TRACE("bptSet(): %p: target cannot handle breakpoints", self);
        return false;
    }
    std::vector<vrtapi::HUVEMemSpaceInfo_t> spaces(features.nrMemSpaces);
    uint32_t actual = 0;
    lastError = huveInterface->HUVEMemGetSpaces(0, features.nrMemSpaces, &actual, spaces.data());
    if (lastError != vrtapi::HUVE_STATUS_OK) {
        VDL_UTILS_TRACE("bptSet(): %p: error retrieving memory spaces", self);
        return false;
    }
    const vrtapi::HUVEMemSpaceInfo_t* program = nullptr;
    for (uint32_t i = 0; i < actual && i < spaces.size(); ++i)
        if (spaces[i].isProgramMemory) {
            program = &spaces[i];
            break;
        }
    if (!program) {
        VDL_UTILS_TRACE("bptSet(): %p: program memory not found", self);
        return false;
    }
    vrtapi::HUVEBptRequest_t request;
    request.address.overlay = 0;
    request.address.location.spaceId = program->memSpaceId;
    request.address.location.addr = address;
    request.sizeOfAddressRange = 0;
    request.enabled = 1;
    request.useFormalCondition = 1;
    request.formalCondition = vrtapi::HUVEBptCondition_t();
    request.formalCondition.conditionOperator = 0;
    request.type = vrtapi::HUVE_BPT_PROGRAM;
    if (threadSpecific) {
        request.formalCondition.conditionOperator = kThreadCondition;
        request.formalCondition.threadID = threadNumber;
    }
    uint32_t id = 0;
    lastError = huveInterface->HUVEBptSet(&request, &id);
    if (lastError == vrtapi::HUVE_STATUS_OK) {
        if (idOut)
            *idOut = id;
        return true;
    }
    VDL_UTILS_TRACE("bptSet(): %p: error setting breakpoint", self);
    return false;
}

std::string HUVEUtils::getError() {
    VDL_UTILS_TRACE("getError()");
    if (!huveInterface)
        return "target has no HUVE";
    if (lastError == vrtapi::HUVE_STATUS_OK)
        return "unknown error";
    char buffer[1024] = {};
    uint32_t length = 0;
    if (huveInterface->HUVEXfaceGetError(sizeof buffer, &length, buffer) == vrtapi::HUVE_STATUS_OK && length > 1) {
        size_t n = std::min<size_t>(length - 1, sizeof buffer);
        return std::string(buffer, strnlen(buffer, n));
    }
    return "target returned error " + std::to_string(lastError);
}

bool HUVERegisterGroupsDiffer(const vrtapi::HUVERegGroup_t& a, const vrtapi::HUVERegGroup_t& b) {
    return a.groupID != b.groupID || a.numRegsInGroup != b.numRegsInGroup || a.isPseudo != b.isPseudo ||
           std::strncmp(a.name, b.name, vrtapi::HUVE_TEXT_SIZE) != 0 ||
           std::strncmp(a.description, b.description, vrtapi::HUVE_TEXT_SIZE) != 0;
}

bool HUVERegisterInfosDiffer(const vrtapi::HUVERegInfo_t& a, const vrtapi::HUVERegInfo_t& b) {
    return std::strncmp(a.name, b.name, vrtapi::HUVE_TEXT_SIZE) != 0 ||
           std::strncmp(a.description, b.description, vrtapi::HUVE_TEXT_SIZE) != 0 || a.regNumber != b.regNumber ||
           a.bitsWide != b.bitsWide || a.hasSideEffects != b.hasSideEffects || a.details.type != b.details.type ||
           a.details.count != b.details.count || a.lsbOffset != b.lsbOffset || a.dwarfIndex != b.dwarfIndex ||
           a.isProfiled != b.isProfiled || a.isPipeStageField != b.isPipeStageField || a.threadID != b.threadID ||
           a.attribute != b.attribute || a.canonicalRegisterNumber != b.canonicalRegisterNumber;
}

} // namespace vdl
