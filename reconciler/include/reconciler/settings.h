// settings.ini, the error-check white list of checkerrcode.ini, and the settings the shim asks
// for. Each reading builds a fresh record and publishes it whole; readers take one snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "reconciler/os.h"

// The record sent to the shim: a wire format of 56 bytes.
#pragma pack(push, 1)
struct _runtime_settings {
    uint32_t shimLogLevel;
    uint32_t hostwireLogLevel;
    uint32_t reconcilerLogLevel;
    uint32_t reserved12;
    uint64_t whiteList;        // host address of the white list; zero in the shim's copy
    uint64_t errorCheckConfig; // host address of the error-check text; zero in the shim's copy
    uint8_t batchCommands;
    uint8_t batchTargetCommands;
    uint8_t dumpTargetErrorCalls;
    uint8_t skipTargetErrorCalls;
    uint8_t deferCommands;
    uint8_t callOnTargetAPIEnabled;
    uint8_t reserved38[2];
    uint32_t callOnTargetAPI;
    uint8_t checkErrorCode;
    uint8_t enableErrorCheckWhiteList;
    uint8_t performanceProfile;
    uint8_t ignoreHostRenderer;
    uint8_t skipHostCalls;
    uint8_t reserved49[7];
};
#pragma pack(pop)
static_assert(sizeof(_runtime_settings) == 56, "settings record");
static_assert(offsetof(_runtime_settings, whiteList) == 16, "whiteList");
static_assert(offsetof(_runtime_settings, batchCommands) == 32, "batchCommands");
static_assert(offsetof(_runtime_settings, callOnTargetAPI) == 40, "callOnTargetAPI");
static_assert(offsetof(_runtime_settings, checkErrorCode) == 44, "checkErrorCode");
static_assert(offsetof(_runtime_settings, skipHostCalls) == 48, "skipHostCalls");

typedef uint32_t olzc_version_t;

struct _reconciler_settings {
    bool directTargetMemoryReads = false;
    bool directTargetMemoryWrites = false;
    bool skipeglDestroySurface = false;
    bool forceHostContext2 = false;
    bool forceHostContext32 = false;
    int32_t forceHostDRM4CC = 0;
    bool skipTargetGLVersionCheck = false;
    bool shaderFilter = false;
    bool cacheNativeBuffer = false;
    bool showFPS = false;
    bool performanceProfile = false;
    bool unbufferStdout = false;
    bool olzcForHostRenderer = false;
    bool olzcDecodeInPlace = false;
    bool astcSaveImage = false;
    // The texture codec's name for the flag: decoded ASTC images are also dumped to files.
    bool dump_astc_images() const { return astcSaveImage; }
    bool olzcVersionFromSettings = false;
    bool modelJobSlotLog = false;
    bool modelAddrSpaceLog = false;
    bool printShaderSource = false;
    uint32_t fbWidth = 0;
    uint32_t fbHeight = 0;
    olzc_version_t olzcVersion = 0;
    int32_t performanceProfileControl = 0;
    int32_t forceHostEGLConfigID = 0;
    int32_t dumpNFrames = 0;
    int32_t skipDumpFrames = 0;
    bool loopDumpFrames = false;
    std::string dumpFramesApp;
    std::string dumpFramesDir;
    std::string dumpFramesResolution;
    bool reconcilerAlwaysReturnCheckerboard = false;
};

namespace recon {

using WhiteList = std::map<std::string, bool>;

struct Settings {
    _runtime_settings reconciler_settings;       // shared with the shim and sent to it whole
    _reconciler_settings reconciler_only_settings; // the reconciler's own
    std::string errorCheckConfig;
};

// The settings as last read; never null.
std::shared_ptr<const Settings> settings();
// Replaces the published record (tests; the harness).
void publishSettings(std::shared_ptr<const Settings> s);
Settings defaultSettings();
// The white list, filled at most once from checkerrcode.ini.
WhiteList& white_list();
// The build's 40-digit revision.
extern const char* const kRevision;

} // namespace recon

extern "C" RECON_EXPORT uint32_t fb_xres;
extern "C" RECON_EXPORT uint32_t fb_yres;

int reconciler_settings_init();
void load_error_check_white_list();
bool hostwire_error_check_support(const recon::Settings& settings, const char* name);
RECON_EXPORT bool hostwire_is_error_check_working(const recon::Settings& settings);
void hostwire_error_check_white_list_init(recon::WhiteList& list, char* text);
void hostwire_error_check_white_list_deinit(recon::WhiteList& list);
RECON_EXPORT bool reconciler_set_olzc_version(olzc_version_t version);
extern "C" RECON_EXPORT uint32_t reconciler_getModelOptions();
void _reconciler_inbound_traffic_get_settings(int pid, uint64_t tid, const uint8_t* message, uint32_t length);
