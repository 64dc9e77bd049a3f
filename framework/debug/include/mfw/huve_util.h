// Helpers over any implementation of the component debug interface.
#pragma once

#include <cstdint>
#include <string>

#include "vrtapi/huve.h"

namespace mfw {

// Reads the whole pending error text of a debug interface through its
// HUVEXfaceGetError, growing the buffer while the answer fills it. On success
// the text is replaced and 0 returned; otherwise text is unchanged and the
// interface's own status (or HUVE_STATUS_InsufficientResources when no buffer
// could be had, HUVE_STATUS_IllegalArgument for a null interface) is returned.
vrtapi::HUVEReturn_t readHUVEErrorText(vrtapi::HUVE* huve, std::string& text);
inline vrtapi::HUVEReturn_t readTargetErrorText(vrtapi::HUVE* huve, std::string& text) {
    return readHUVEErrorText(huve, text);
}

// Target features from arguments; the defaults give the blank record (empty
// texts, zero counts, no PC register, no extended-features register).
vrtapi::HUVETargetFeatures_t makeEmptyTargetFeatures(const char* targetName = "", const char* targetVersion = "",
                                                     uint32_t nrResetLevels = 0, uint32_t nrExecModes = 0,
                                                     uint32_t nrMemSpaces = 0, uint32_t nrRegisterGroups = 0,
                                                     uint32_t nPCRegNum = 0xFFFFFFFFu,
                                                     uint32_t nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu);

// "OK", "GeneralError", ... "PermissionDenied"; "(unknown)" for anything above 11.
const char* huveStatusShortName(uint32_t status);
// "HUVE_STATUS_OK" ... ; "HUVE_STATUS_(unknown)" for anything above 11.
std::string huveStatusName(uint32_t status);
// "HUVE_CB_AppliOpen" ... "HUVE_CB_ProfileRegisterHazard"; null beyond 15.
const char* huveCallbackKindName(uint32_t kind);

} // namespace mfw
