// Loading of the outside core-model library, its version check and the core factory table.
#include "mfw/core_factories.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "mfw/core_model_interface.h"
#include "mfw/shim_factory.h"
#include "mfw/text.h"
#include "vqm/environment.h"
#include "vqm/os.h"

namespace mfw {

namespace {

// Makes factories for the core models of an outside library, which is loaded at the first request
// and then kept. createCoreFactory checks the library's version, asks it for the factory of one
// core type and wraps the answer in a ShimFactory; the functions of the table differ in the type
// name they pass. A step that fails here throws std::runtime_error with a text.
void* gCoreModelLibrary = nullptr;

bool versionCheckDisabled() {
    std::string text; // read under the environment lock
    if (!VQMEnvironmentVariables::get_env_optional("KELVANE_DISABLE_VERSIONCHECK", text))
        return false;
    bool error = false;
    // A text that parseBool reports as an error counts as not set, so a mistyped value leaves the
    // version check on.
    const bool value = parseBool(text, &error);
    return value && !error;
}

} // namespace

void* loadCoreModelLibrary() {
    if (gCoreModelLibrary)
        return gCoreModelLibrary;
    std::ostringstream errors;
    // The address of this static lies inside the module that holds this code, which tells the
    // loader where to look.
    static const char anchor = 0;
    void* handle = loadSharedLibraryBesideModule(&anchor, kCoreModelLibraryName, errors);
    if (!handle)
        throw std::runtime_error(errors.str());
    // Stored after the null test, so a failed load is tried again by the next call.
    gCoreModelLibrary = handle;
    return handle;
}

ShimFactory* createCoreFactory(const std::string& coreType) {
    void* library = loadCoreModelLibrary();

    auto getVersion = reinterpret_cast<GetVKModelVersionFn>(findSharedLibrarySymbol(library, kGetVKModelVersionSymbol));
    if (!getVersion)
        throw std::runtime_error("Couldn't find VKModel version function in DLL.\n");
    uint32_t major = 0, minor = 0, patch = 0;
    getVersion(&major, &minor, &patch);
    // All three numbers have to match: a library that differs in the patch number alone is refused
    // too.
    if (!versionCheckDisabled() && (major != kVKModelMajor || minor != kVKModelMinor || patch != kVKModelPatch)) {
        std::ostringstream text;
        text << "Version mismatch between model and core. Expected: " << kVKModelMajor << '.' << kVKModelMinor << '.'
             << kVKModelPatch << " found: " << major << '.' << minor << '.' << patch << '\n';
        throw std::runtime_error(text.str());
    }

    auto makeFactory = reinterpret_cast<MakeCpuFactoryFn>(findSharedLibrarySymbol(library, kMakeCpuFactorySymbol));
    if (!makeFactory)
        throw std::runtime_error("Couldn't find VKModel core factory function in DLL.\n");
    CoreModelFactory* core = nullptr;
    std::string error;
    const uint32_t status = makeFactory(coreType.c_str(), &core, error);
    if (status != 0)
        throw std::runtime_error(error);
    if (!core)
        throw std::runtime_error("Couldn't instantiate factory from DLL.\n");
    // The shim owns core from here on and starts with one reference, which goes to the caller.
    return new ShimFactory(core);
}

namespace core_factory_table {
ComponentFactory* QEV_Trevik_M7() { return createCoreFactory("QEV_Trevik-M7"); }
ComponentFactory* IRX470() { return createCoreFactory("IRX470"); }
ComponentFactory* IRX_290() { return createCoreFactory("IRX_290"); }
ComponentFactory* v8ECT_Component() { return createCoreFactory("v8ECT_Component"); }
ComponentFactory* QEVTobrunx2CT() { return createCoreFactory(kClusterCoreType); }
} // namespace core_factory_table

} // namespace mfw
