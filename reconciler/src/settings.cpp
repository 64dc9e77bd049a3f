#include "reconciler/settings.h"

#include <atomic>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "reconciler/frame.h"
#include "reconciler/object_manager.h"
#include "reconciler/shim_dispatch.h"
#include "vqm/os.h"

#ifndef RECON_REVISION
#define RECON_REVISION "0000000000000000000000000000000000000000"
#endif

uint32_t fb_xres = 0;
uint32_t fb_yres = 0;

namespace recon {

const char* const kRevision = RECON_REVISION;

namespace {

// Never destroyed: workers may read the settings while the process exits.
std::mutex& g_publishMutex = *new std::mutex;
std::shared_ptr<const Settings>& g_settings = *new std::shared_ptr<const Settings>;
std::atomic<bool> g_firstReading{true};
std::atomic<bool> g_whiteListLoaded{false};
std::atomic<bool> g_revisionCompared{false};

// Bytes of the shim's settings request before its revision text.
constexpr uint32_t kRevisionOffset = 32;

} // namespace

Settings defaultSettings() {
    Settings s;
    memset(&s.reconciler_settings, 0, sizeof s.reconciler_settings);
    s.reconciler_settings.shimLogLevel = 2;
    s.reconciler_settings.hostwireLogLevel = 2;
    s.reconciler_settings.reconcilerLogLevel = 2;
    s.reconciler_settings.whiteList = uint64_t(reinterpret_cast<uintptr_t>(&white_list()));
    s.reconciler_settings.skipHostCalls = 1;
    return s;
}

std::shared_ptr<const Settings> settings() {
    std::shared_ptr<const Settings> s = std::atomic_load(&g_settings);
    if (s)
        return s;
    std::lock_guard<std::mutex> g(g_publishMutex);
    s = std::atomic_load(&g_settings);
    if (!s) {
        s = std::make_shared<const Settings>(defaultSettings());
        std::atomic_store(&g_settings, s);
    }
    return s;
}

void publishSettings(std::shared_ptr<const Settings> s) { std::atomic_store(&g_settings, std::move(s)); }

WhiteList& white_list() {
    static WhiteList* list = new WhiteList; // outlives workers still running at exit
    return *list;
}

} // namespace recon

using namespace recon;

namespace {

// The value as a decimal number: the longest leading decimal form, 0 without one. strtod alone
// would also take hexadecimal, "inf" and "nan", which a settings file does not mean.
double decimalValue(const char* text) {
    const char* p = text;
    if (*p == '+' || *p == '-')
        ++p;
    const char* digits = p;
    while (isdigit((unsigned char)*p))
        ++p;
    bool any = p != digits;
    if (*p == '.') {
        const char* fraction = ++p;
        while (isdigit((unsigned char)*p))
            ++p;
        any = any || p != fraction;
    }
    if (!any)
        return 0;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-')
            ++e;
        if (isdigit((unsigned char)*e)) {
            p = e;
            while (isdigit((unsigned char)*p))
                ++p;
        }
    }
    return strtod(std::string(text, p).c_str(), nullptr);
}

// One key applied to the record being built.
void apply(Settings& s, const std::string& key, const char* valueText) {
    _runtime_settings& r = s.reconciler_settings;
    _reconciler_settings& o = s.reconciler_only_settings;
    if (key == "dumpFramesApp") {
        o.dumpFramesApp = valueText;
        return;
    }
    if (key == "dumpFramesDir") {
        o.dumpFramesDir = valueText;
        return;
    }
    if (key == "dumpFramesResolution") {
        o.dumpFramesResolution = valueText;
        return;
    }
    double real = decimalValue(valueText);
    // Truncated toward zero; values beyond 64 bits are clamped rather than undefined.
    int64_t v = std::isnan(real) ? 0 : real >= 9.2e18 ? INT64_MAX : real <= -9.2e18 ? INT64_MIN : int64_t(real);
    bool b = v != 0;
    struct Flag {
        const char* key;
        uint8_t _runtime_settings::*field;
    };
    static const Flag kRuntimeFlags[] = {
        {"batchCommands", &_runtime_settings::batchCommands},
        {"batchTargetCommands", &_runtime_settings::batchTargetCommands},
        {"dumpTargetErrorCalls", &_runtime_settings::dumpTargetErrorCalls},
        {"skipTargetErrorCalls", &_runtime_settings::skipTargetErrorCalls},
        {"deferCommands", &_runtime_settings::deferCommands},
        {"checkErrorCode", &_runtime_settings::checkErrorCode},
        {"enableErrorCheckWhiteList", &_runtime_settings::enableErrorCheckWhiteList},
        {"ignoreHostRenderer", &_runtime_settings::ignoreHostRenderer},
        {"skipHostCalls", &_runtime_settings::skipHostCalls},
    };
    for (const Flag& f : kRuntimeFlags) {
        if (key == f.key) {
            r.*f.field = b;
            return;
        }
    }
    struct Bool {
        const char* key;
        bool _reconciler_settings::*field;
    };
    static const Bool kOnlyBools[] = {
        {"directTargetMemoryReads", &_reconciler_settings::directTargetMemoryReads},
        {"directTargetMemoryWrites", &_reconciler_settings::directTargetMemoryWrites},
        {"skipeglDestroySurface", &_reconciler_settings::skipeglDestroySurface},
        {"forceHostContext2", &_reconciler_settings::forceHostContext2},
        {"forceHostContext32", &_reconciler_settings::forceHostContext32},
        {"skipTargetGLVersionCheck", &_reconciler_settings::skipTargetGLVersionCheck},
        {"shaderFilter", &_reconciler_settings::shaderFilter},
        {"cacheNativeBuffer", &_reconciler_settings::cacheNativeBuffer},
        {"showFPS", &_reconciler_settings::showFPS},
        {"unbufferStdout", &_reconciler_settings::unbufferStdout},
        {"olzcForHostRenderer", &_reconciler_settings::olzcForHostRenderer},
        {"olzcDecodeInPlace", &_reconciler_settings::olzcDecodeInPlace},
        {"astcSaveImage", &_reconciler_settings::astcSaveImage},
        {"modelJobSlotLog", &_reconciler_settings::modelJobSlotLog},
        {"modelAddrSpaceLog", &_reconciler_settings::modelAddrSpaceLog},
        {"printShaderSource", &_reconciler_settings::printShaderSource},
        {"loopDumpFrames", &_reconciler_settings::loopDumpFrames},
        {"reconcilerAlwaysReturnCheckerboard", &_reconciler_settings::reconcilerAlwaysReturnCheckerboard},
    };
    for (const Bool& f : kOnlyBools) {
        if (key == f.key) {
            o.*f.field = b;
            return;
        }
    }
    struct Int {
        const char* key;
        int32_t _reconciler_settings::*field;
    };
    static const Int kOnlyInts[] = {
        {"forceHostDRM4CC", &_reconciler_settings::forceHostDRM4CC},
        {"performanceProfileControl", &_reconciler_settings::performanceProfileControl},
        {"forceHostEGLConfigID", &_reconciler_settings::forceHostEGLConfigID},
        {"skipDumpFrames", &_reconciler_settings::skipDumpFrames},
    };
    for (const Int& f : kOnlyInts) {
        if (key == f.key) {
            o.*f.field = int32_t(v);
            return;
        }
    }
    if (key == "LogLevel") {
        r.shimLogLevel = r.hostwireLogLevel = r.reconcilerLogLevel = uint32_t(v);
    } else if (key == "shimLogLevel") {
        r.shimLogLevel = uint32_t(v);
    } else if (key == "hostwireLogLevel") {
        r.hostwireLogLevel = uint32_t(v);
    } else if (key == "reconcilerLogLevel") {
        r.reconcilerLogLevel = uint32_t(v);
    } else if (key == "callOnTargetAPI") {
        if (v >= 0 && v <= 2) {
            r.callOnTargetAPI = uint32_t(v);
            r.callOnTargetAPIEnabled = v != 0;
        } else {
            logAlways(kWarn, "callOnTargetAPI option invalid. Must be between %d and %d\n", 0, 2);
        }
    } else if (key == "performanceProfile") {
        r.performanceProfile = b;
        o.performanceProfile = b;
    } else if (key == "dumpNFrames") {
        o.dumpNFrames = int32_t(v);
        reset_reconciler_screenshot();
    } else if (key == "fbWidth") {
        o.fbWidth = uint32_t(v);
    } else if (key == "fbHeight") {
        o.fbHeight = uint32_t(v);
    } else if (key == "olzcVersion") {
        static const struct {
            double value;
            olzc_version_t version;
        } kVersions[] = {{1.0, 3}, {1.1, 4}, {1.2, 5}};
        o.olzcVersion = 0;
        o.olzcVersionFromSettings = false;
        for (const auto& k : kVersions) {
            if (std::fabs(real - k.value) < DBL_EPSILON) {
                o.olzcVersion = k.version;
                o.olzcVersionFromSettings = true;
            }
        }
        if (!o.olzcVersionFromSettings)
            log(kError, "Incorrect OLZC version. Failed to set OLZC version.");
    }
}

void readFile(Settings& s, const std::string& path) {
    FILE* f = isDirectory(path) ? nullptr : fopen(path.c_str(), "r");
    if (!f) {
        logAlways(kWarn, "Failed to open settings file at %s.\n", path.c_str());
        return;
    }
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        char key[1024], value[1024];
        int words = sscanf(line, "%1023s %1023s", key, value);
        if (words < 1 || key[0] == '#')
            continue;
        if (words < 2) {
            logAlways(kWarn, "Settings key %s has no value; ignored.\n", key);
            continue;
        }
        apply(s, key, value);
        hostwire_set_log_level(int(s.reconciler_settings.hostwireLogLevel));
    }
    fclose(f);
}

} // namespace

int reconciler_settings_init() {
    Settings s = defaultSettings();
    std::string path;
    if (const char* env = getenv("RECONCILER_SETTINGS_PATH")) {
        path = env;
        logAlways(kInfo, "RECONCILER_SETTINGS_PATH is set.");
    } else {
        path = "settings.ini";
        std::string cwd = getCurrentDirectory();
        if (cwd.empty())
            logAlways(kInfo, "Failed to get CWD.");
        else
            logAlways(kInfo, "Reading settings.ini from CWD: %s\n", cwd.c_str());
    }
    logAlways(kInfo, "Reading settings from %s\n", path.c_str());
    readFile(s, path);
    _runtime_settings& r = s.reconciler_settings;
    if (r.ignoreHostRenderer)
        r.callOnTargetAPIEnabled = 1;
    if (!r.callOnTargetAPIEnabled) {
        if (r.checkErrorCode) {
            r.checkErrorCode = 0;
            logAlways(kWarn, "Failed to turn ON checkErrorCode option, since callOnTargetAPI is OFF.");
        }
        if (r.enableErrorCheckWhiteList) {
            r.enableErrorCheckWhiteList = 0;
            logAlways(kWarn, "Failed to turn ON enableErrorCheckWhiteList option, since callOnTargetAPI is OFF.");
        }
    } else if (r.checkErrorCode) {
        if (r.enableErrorCheckWhiteList)
            load_error_check_white_list();
    } else if (r.enableErrorCheckWhiteList) {
        r.enableErrorCheckWhiteList = 0;
        logAlways(kWarn, "Failed to turn ON enableErrorCheckWhiteList option, since checkErrorCode is OFF.");
    }
    if (r.performanceProfile && r.batchCommands) {
        r.performanceProfile = 0;
        logAlways(kWarn, "Part of performanceProfile functions will be turned OFF, since batchCommands is ON.");
    }
    if (g_firstReading.exchange(false) && s.reconciler_only_settings.unbufferStdout) {
        fflush(stdout);
        setvbuf(stdout, nullptr, _IONBF, 0);
    }
    publishSettings(std::make_shared<const Settings>(std::move(s)));
    return 0;
}

void load_error_check_white_list() {
    if (g_whiteListLoaded.exchange(true))
        return;
    FILE* f = fopen("checkerrcode.ini", "r");
    if (!f) {
        logAlways(kWarn, "Failed to open checkerrcode.ini file.");
        return;
    }
    WhiteList& list = white_list();
    list.clear();
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        long n = 0;
        char word[1024];
        if (sscanf(line, "%ld %1023s", &n, word) == 2 && n != 0 && word[0])
            list[word] = true;
    }
    fclose(f);
    std::string cwd = getCurrentDirectory();
    if (!cwd.empty())
        logAlways(kInfo, "Read checkerrcode.ini file at %s\n", cwd.c_str());
}

bool hostwire_error_check_support(const Settings& s, const char* name) {
    if (name && *name)
        log(kTrace, "hostwire_error_check_support(%s)\n", name);
    if (s.reconciler_settings.callOnTargetAPIEnabled != 1 || s.reconciler_settings.checkErrorCode != 1)
        return false;
    if (s.reconciler_settings.enableErrorCheckWhiteList != 1)
        return true;
    if (!name)
        return false;
    WhiteList& list = white_list();
    if (list.empty() && !s.errorCheckConfig.empty()) {
        log(kDebug, "ErrChk config: %s\n", s.errorCheckConfig.c_str());
        std::string copy = s.errorCheckConfig;
        hostwire_error_check_white_list_init(list, &copy[0]);
    }
    auto it = list.find(name);
    if (it == list.end())
        return false;
    if (it->second)
        log(kDebug, "ErrChk %s:%d\n", name, int(it->second));
    return it->second;
}

bool hostwire_is_error_check_working(const Settings& s) {
    return s.reconciler_settings.callOnTargetAPIEnabled && s.reconciler_settings.checkErrorCode &&
           (!s.reconciler_settings.enableErrorCheckWhiteList || !s.errorCheckConfig.empty());
}

void hostwire_error_check_white_list_init(WhiteList& list, char* text) {
    log(kTrace, "hostwire_error_check_white_list_init()");
    if (!text)
        return;
    std::vector<std::string> pieces;
    for (char* p = text; *p;) {
        char* comma = strchr(p, ',');
        if (comma)
            *comma = '\0';
        if (*p)
            pieces.emplace_back(p);
        if (!comma)
            break;
        p = comma + 1;
    }
    if (!pieces.empty()) {
        list.clear();
        for (const std::string& piece : pieces) {
            log(kDebug, "White list raw item: %s\n", piece.c_str());
            list[piece] = true;
        }
    }
    log(kDebug, "White list count: %zu\n", list.size());
}

void hostwire_error_check_white_list_deinit(WhiteList& list) {
    log(kTrace, "hostwire_error_check_white_list_deinit()");
    list.clear();
    // The list just emptied would leave the next bring-up checking no call the file names.
    g_whiteListLoaded.store(false);
}

bool reconciler_set_olzc_version(olzc_version_t version) {
    std::lock_guard<std::mutex> g(g_publishMutex);
    std::shared_ptr<const Settings> current = std::atomic_load(&g_settings);
    Settings s = current ? *current : defaultSettings();
    if (s.reconciler_only_settings.olzcVersionFromSettings)
        return false;
    s.reconciler_only_settings.olzcVersion = version;
    std::atomic_store(&g_settings, std::shared_ptr<const Settings>(std::make_shared<const Settings>(std::move(s))));
    return true;
}

uint32_t reconciler_getModelOptions() {
    std::shared_ptr<const Settings> s = settings();
    uint32_t v = 0x80000000u;
    if (s->reconciler_only_settings.modelJobSlotLog)
        v |= 1;
    if (s->reconciler_only_settings.modelAddrSpaceLog)
        v |= 2;
    if (s->reconciler_settings.callOnTargetAPI == 2)
        v |= 4;
    return v;
}

void _reconciler_inbound_traffic_get_settings(int pid, uint64_t tid, const uint8_t* message, uint32_t length) {
    const uint8_t* end = message + length;
    const uint8_t* text = message + kRevisionOffset;
    const void* nul = length > kRevisionOffset ? memchr(text, 0, size_t(end - text)) : nullptr;
    if (!nul || static_cast<const uint8_t*>(nul) + 1 + 16 > end) {
        log(kError, "_reconciler_inbound_traffic_get_settings: message of %u bytes too short for its fields\n", length);
        reconciler_shim_dispatch_leave_message_processing_loop(pid, tid);
        return;
    }
    uint32_t width, height, pointerBits;
    memcpy(&width, message + 20, 4);
    memcpy(&height, message + 24, 4);
    memcpy(&pointerBits, message + 28, 4);
    const char* shimRevision = reinterpret_cast<const char*>(text);
    const uint8_t* after = static_cast<const uint8_t*>(nul) + 1;
    uint64_t settingsAddress, whiteListAddress;
    memcpy(&settingsAddress, after, 8);
    memcpy(&whiteListAddress, after + 8, 8);

    if (!g_revisionCompared.exchange(true)) {
        logAlways(kInfo, "Reconciler  revision %s\n\n", kRevision);
        logAlways(kInfo, "Shim revision %s\n\n", shimRevision);
        if (strcmp(kRevision, shimRevision) != 0)
            log(kWarn, "Revision mismatch between reconciler and shim!");
    }
    std::shared_ptr<const Settings> last = settings();
    if (last->reconciler_only_settings.fbWidth && last->reconciler_only_settings.fbHeight) {
        fb_xres = last->reconciler_only_settings.fbWidth;
        fb_yres = last->reconciler_only_settings.fbHeight;
        log(kInfo, "Frame buffer resolution is set from settings.ini: width[%d] height[%d].\n", int(fb_xres), int(fb_yres));
    } else if (width && height && (width != fb_xres || height != fb_yres)) {
        fb_xres = width;
        fb_yres = height;
        log(kInfo, "Frame buffer resolution: width[%d] height[%d].\n", int(width), int(height));
    }
    reconciler_object_manager_set_target_bit(pid, tid, int(pointerBits));
    reconciler_settings_init();
    std::shared_ptr<const Settings> now = settings();
    if (now->reconciler_only_settings.cacheNativeBuffer && (!fb_xres || !fb_yres)) {
        Settings copy = *now;
        copy.reconciler_only_settings.cacheNativeBuffer = false;
        logAlways(kWarn, "Unrecognized frame buffer resolution: width[%d] height[%d], cacheNativeBuffer is disabled.\n",
                  int(fb_xres), int(fb_yres));
        now = std::make_shared<const Settings>(std::move(copy));
        publishSettings(now);
    }
    hostwire_set_log_level(int(now->reconciler_settings.hostwireLogLevel));
    // No host address reaches the target.
    _runtime_settings wire = now->reconciler_settings;
    wire.whiteList = 0;
    wire.errorCheckConfig = 0;
    reconciler_shim_dispatch_write_to_shim_address_space_force(pid, tid, uint32_t(sizeof wire), &wire, settingsAddress);
    switch (now->reconciler_only_settings.olzcVersion) {
    case 3: logAlways(kInfo, "OLZC is on, version is 1.0"); break;
    case 4: logAlways(kInfo, "OLZC is on, version is 1.1"); break;
    case 5: logAlways(kInfo, "OLZC is on, version is 1.2"); break;
    default: break;
    }
    if (now->reconciler_settings.callOnTargetAPIEnabled && now->reconciler_settings.checkErrorCode) {
        std::string joined;
        for (const auto& kv : white_list()) {
            if (kv.second)
                joined += kv.first + ",";
        }
        if (!joined.empty())
            joined.pop_back();
        if (!joined.empty()) {
            log(kDebug, "white list str size: %ld\n", long(joined.size()));
            uint64_t address = 0;
            reconciler_shim_dispatch_allocate_memory_block(pid, tid, uint32_t(joined.size() + 1), &address);
            if (address) {
                reconciler_shim_dispatch_write_to_shim_address_space_force(pid, tid, uint32_t(joined.size() + 1),
                                                                           joined.c_str(), address);
                reconciler_shim_dispatch_write_to_shim_address_space_force(pid, tid, 8, &address, whiteListAddress);
            }
        }
    }
    reconciler_shim_dispatch_leave_message_processing_loop(pid, tid);
}
