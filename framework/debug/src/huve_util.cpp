#include "mfw/huve_util.h"

#include <new>
#include <vector>

using namespace vrtapi;

namespace mfw {

namespace {

// Every text of this system fits in one factory message; reading that much in
// one go keeps a long text whole even when the interface empties its error text
// on every call.
constexpr uint32_t kFirstErrorBuffer = static_cast<uint32_t>(HUVE_MESSAGE_SIZE);
constexpr uint32_t kErrorBufferStep = 255;
// A misbehaving interface that always fills the buffer ends here.
constexpr uint32_t kMaxErrorBuffer = 64u * 1024u;

const char* const kStatusNames[] = {
    "OK",           "GeneralError",  "UnknownCommand",        "IllegalArgument",
    "CmdNotSupported", "ArgNotSupported", "InsufficientResources", "TargetNotResponding",
    "TargetBusy",   "BufferSize",    "SecurityViolation",     "PermissionDenied",
};

const char* const kCallbackNames[HUVE_CB_Count] = {
    "HUVE_CB_AppliOpen",       "HUVE_CB_AppliInput",
    "HUVE_CB_AppliOutput",     "HUVE_CB_AppliClose",
    "HUVE_CB_String",          "HUVE_CB_ModeChange",
    "HUVE_CB_Reset",           "HUVE_CB_CycleTick",
    "HUVE_CB_KillInterface",   "HUVE_CB_Bypass",
    "HUVE_CB_LookupSymbol",    "HUVE_CB_DisasmNotifyModeChange",
    "HUVE_CB_DisasmNotifyFileChange", "HUVE_CB_Refresh",
    "HUVE_CB_ProfileResourceAccess",  "HUVE_CB_ProfileRegisterHazard",
};

} // namespace

HUVEReturn_t readHUVEErrorText(HUVE* huve, std::string& text) {
    if (!huve)
        return HUVE_STATUS_IllegalArgument;
    std::vector<char> buffer;
    uint32_t size = kFirstErrorBuffer;
    for (;;) {
        try {
            buffer.assign(size, '\0');
        } catch (const std::bad_alloc&) {
            return HUVE_STATUS_InsufficientResources;
        }
        uint32_t length = 0;
        HUVEReturn_t status = huve->HUVEXfaceGetError(size, &length, buffer.data());
        if (status != HUVE_STATUS_OK)
            return status;
        if (length >= size) {
            // The answer filled the buffer: the text may be longer.
            if (size > kMaxErrorBuffer - kErrorBufferStep) {
                text.assign(buffer.data(), size);
                return HUVE_STATUS_OK;
            }
            size += kErrorBufferStep;
            continue;
        }
        text.assign(buffer.data(), length);
        // Up to the first zero byte.
        text.resize(std::char_traits<char>::length(text.c_str()));
        return HUVE_STATUS_OK;
    }
}

HUVETargetFeatures_t makeEmptyTargetFeatures(const char* targetName, const char* targetVersion,
                                             uint32_t nrResetLevels, uint32_t nrExecModes, uint32_t nrMemSpaces,
                                             uint32_t nrRegisterGroups, uint32_t nPCRegNum,
                                             uint32_t nExtendedTargetFeaturesRegNum) {
    return HUVETargetFeatures_t(targetName, targetVersion, 0, false, false, nrResetLevels, nrExecModes, 0,
                                nrMemSpaces, nrRegisterGroups, 0, nPCRegNum, 0, 0, nExtendedTargetFeaturesRegNum,
                                "", "", false);
}

const char* huveStatusShortName(uint32_t status) {
    if (status < sizeof(kStatusNames) / sizeof(kStatusNames[0]))
        return kStatusNames[status];
    return "(unknown)";
}

std::string huveStatusName(uint32_t status) { return std::string("HUVE_STATUS_") + huveStatusShortName(status); }

const char* huveCallbackKindName(uint32_t kind) { return kind < HUVE_CB_Count ? kCallbackNames[kind] : nullptr; }

} // namespace mfw
