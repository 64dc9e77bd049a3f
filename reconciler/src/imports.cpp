/*
 * Opens the host's EGL, OpenGL ES and Vulkan libraries, fills a table of entry points for each and
 * builds a map from call names to what the host offers. EGL goes first, because its
 * eglGetProcAddress resolves the OpenGL ES entries, and the map goes last, because it copies
 * values out of the two finished tables. The library handles kept here also serve as the marks
 * that stop a second load. Teardown closes the libraries, zeroes the tables and clears the map.
 * File names can be replaced beforehand with setLibraryFiles.
 */
#include "reconciler/imports.h"

#include <dlfcn.h>

#include <string>

#include "vqm/os.h"

using namespace recon;

namespace recon {
hostwire_egl_imports reconciler_egl_imports;
hostwire_gles_imports reconciler_gles_imports;
hostwire_vk_imports reconciler_vk_imports;
// A non-null handle means loaded: the init functions refuse to run over it, and the deinit
// functions set it back to null so that a later init can load again.
void* reconciler_egl_library = nullptr;
void* reconciler_gles_library = nullptr;
void* reconciler_vk_library = nullptr;
} // namespace recon

namespace {

// Slot n of a record is its n-th pointer.
template <typename Record>
HostEntry* slots(Record* r) {
    // This holds only while a record consists of nothing but pointers of one size, in the order of
    // the slot numbers. A member of another size would shift the slots after it.
    return reinterpret_cast<HostEntry*>(r);
}

// The defaults are defined further down in this file, but they are constants set before any code
// runs at load, so these variables can already copy them.
const char* g_eglFile = kEglFile;
const char* g_glesFile = kGlesFile;
const char* g_vkFile = kVkFile;

void* openLibrary(const char* file, std::string& error) {
    log(kInfo, "Loading: %s\n", file);
    void* h = ldrOpen(file);
    if (!h)
        error = getDlErrorText();
    return h;
}

// The address is copied bytewise from an object pointer into a function pointer, which needs no
// cast between the two kinds. A symbol that is not found gives an empty entry.
HostEntry symbol(void* library, const char* name) {
    void* p = ldrSym(library, name);
    HostEntry e;
    memcpy(&e, &p, sizeof e);
    return e;
}

} // namespace

namespace recon {
const char* const kEglFile = "libEGL.so";
const char* const kGlesFile = "libGLESv2.so";
const char* const kVkFile = "libvulkan.so";

// Null selects the default name for that library. Only the pointers are kept, so the strings must
// outlive later loads, and the names must be set before the init calls that should use them.
// keepEglLibraryMapped also looks the EGL library up by the name held here.
void setLibraryFiles(const char* egl, const char* gles, const char* vk) {
    g_eglFile = egl ? egl : kEglFile;
    g_glesFile = gles ? gles : kGlesFile;
    g_vkFile = vk ? vk : kVkFile;
}

ApiMap& apiMap() { return reconciler_api_map; }

// The host display stays initialised when the library ends, and the next bring-up finds it again.
// Unmapping its library would strand the display with its renderer's threads and exit handler, and
// a new load would make them all again.
void keepEglLibraryMapped() {
    if (!reconciler_egl_library)
        return;
    // RTLD_NOLOAD yields a handle only if the library is mapped already, and RTLD_NODELETE then
    // marks that mapping as permanent. The extra reference is closed at once, since the mark
    // outlasts it.
    if (void* again = openSharedLibraryLocked(g_eglFile, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
        closeSharedLibrary(again);
}
} // namespace recon

// Made empty when the library is loaded and gone when it is unloaded; between the two only the
// imports fill and empty it, and only hostwire_api_support, never a worker, reads it.
recon::ApiMap reconciler_api_map;

hostwire_egl_imports* reconciler_imports_get_egl_ptrs() { return &reconciler_egl_imports; }
hostwire_egl_imports* TEST_ONLY_reconciler_imports_get_egl_ptrs() { return &reconciler_egl_imports; }
hostwire_gles_imports* reconciler_imports_get_gles_ptrs() { return &reconciler_gles_imports; }
hostwire_vk_imports* reconciler_imports_get_vk_ptrs() { return &reconciler_vk_imports; }

void reconciler_imports_init() {
    log(kTrace, "reconciler_imports_init()");
    reconciler_imports_egl_init(&reconciler_egl_imports);
    // The resolver is read from the EGL table filled one line above. If EGL failed to load, it is
    // whatever the table held, normally null, and the OpenGL ES entries then stay empty.
    reconciler_imports_gles_init(&reconciler_gles_imports, reinterpret_cast<Resolver>(reconciler_egl_imports.eglGetProcAddress));
    reconciler_imports_vk_init(&reconciler_vk_imports);
    reconciler_api_map_init(&reconciler_egl_imports, &reconciler_gles_imports, apiMap());
}

void reconciler_imports_deinit() {
    log(kTrace, "reconciler_imports_deinit()");
    reconciler_imports_egl_deinit(&reconciler_egl_imports);
    reconciler_imports_gles_deinit(&reconciler_gles_imports);
    reconciler_imports_vk_deinit(&reconciler_vk_imports);
    reconciler_api_map_deinit(apiMap());
}

void reconciler_imports_egl_init(hostwire_egl_imports* table) {
    log(kTrace, "reconciler_imports_egl_init()");
    if (reconciler_egl_library) {
        log(kError, "EGL library is already loaded!");
        return;
    }
    // A failed load returns null, so the handle still reads as not loaded and another init may try
    // again.
    reconciler_egl_library = imports_egl_init(g_eglFile, table);
}

void reconciler_imports_gles_init(hostwire_gles_imports* table, Resolver resolver) {
    log(kTrace, "reconciler_imports_gles_init()");
    if (reconciler_gles_library) {
        log(kError, "OpenGL ES library is already loaded!");
        return;
    }
    reconciler_gles_library = imports_gles_init(g_glesFile, table, resolver);
}

void reconciler_imports_vk_init(hostwire_vk_imports* table) {
    log(kTrace, "reconciler_imports_vk_init()");
    if (reconciler_vk_library) {
        log(kError, "Vulkan library is already loaded!");
        return;
    }
    reconciler_vk_library = imports_vk_init(g_vkFile, table);
}

void reconciler_imports_egl_deinit(hostwire_egl_imports* table) {
    log(kTrace, "reconciler_imports_egl_deinit()");
    if (!reconciler_egl_library) {
        log(kWarn, "EGL library is not loaded!");
        return;
    }
    imports_egl_deinit(table, reconciler_egl_library);
    reconciler_egl_library = nullptr;
}

void reconciler_imports_gles_deinit(hostwire_gles_imports* table) {
    log(kTrace, "reconciler_imports_gles_deinit()");
    imports_gles_deinit(table, reconciler_gles_library);
    reconciler_gles_library = nullptr;
}

void reconciler_imports_vk_deinit(hostwire_vk_imports* table) {
    log(kTrace, "reconciler_imports_vk_deinit()");
    imports_vk_deinit(table, reconciler_vk_library);
    reconciler_vk_library = nullptr;
}

// Entries are found in two ways: those marked direct come from the library's own symbols, the
// others from eglGetProcAddress. A missing library leaves the table untouched and returns null.
void* imports_egl_init(const char* file, hostwire_egl_imports* table) {
    log(kTrace, "imports_egl_init()");
    std::string error;
    void* library = openLibrary(file, error);
    if (!library) {
        logAlways(kFatal, "EGL library not found.");
        logAlways(kFatal, "%s\n", error.c_str());
        return nullptr;
    }
    HostEntry* s = slots(table);
    // Slot 33 is filled ahead of the loop because the loop needs it to resolve the entries that
    // are not direct.
    s[33] = symbol(library, "eglGetProcAddress");
    auto resolver = reinterpret_cast<Resolver>(s[33]);
    for (int i = 0; i < calls::kEglLookupCount; ++i) {
        int slot = calls::kEglLookupOrder[i];
        // Already filled above, and the resolver in use was read from it.
        if (slot == 33)
            continue;
        const char* name = calls::kEglSlotName[slot];
        // Without eglGetProcAddress there is nothing to ask: the slot stays empty.
        s[slot] = calls::kEglDirect[slot] ? symbol(library, name) : resolver ? resolver(name) : nullptr;
        if (!s[slot] && calls::kEglWarnMissing[slot])
            logAlways(kWarn, "Could not retrieve function pointer for function [%s] ! \n", name);
    }
    return library;
}

void* imports_gles_init(const char* file, hostwire_gles_imports* table, Resolver resolver) {
    log(kTrace, "imports_gles_init()");
    std::string error;
    void* library = openLibrary(file, error);
    if (!library) {
        logAlways(kFatal, "OpenGL ES library not found.");
        logAlways(kFatal, "%s\n", error.c_str());
        return nullptr;
    }
    // The open library is still returned, so that the caller records it and a later deinit closes
    // it.
    if (!resolver) {
        log(kError, "No eglGetProcAddress: the OpenGL ES entry points stay empty.");
        return library;
    }
    HostEntry* s = slots(table);
    // The entries come from the resolver and not from the library's symbols. A missing one is
    // reported and stays null, and the loop goes on.
    for (int slot = 2; slot <= 384; ++slot) {
        s[slot] = resolver(calls::kGlesSlotName[slot]);
        if (!s[slot])
            logAlways(kWarn, "Could not retrieve function pointer for function [%s] !\n", calls::kGlesSlotName[slot]);
    }
    // These two are looked up apart from the run above, and their absence is not reported.
    s[390] = resolver(calls::kGlesSlotName[390]);
    s[391] = resolver(calls::kGlesSlotName[391]);
    return library;
}

void* imports_vk_init(const char* file, hostwire_vk_imports* table) {
    log(kTrace, "imports_vk_init()");
    std::string error;
    void* library = openLibrary(file, error);
    if (!library) {
        log(kWarn, "Could not find Vulkan library! Vulkan can't be supported.");
        log(kWarn, "%s\n", error.c_str());
        return nullptr;
    }
    // A library without vkCreateInstance counts as opened but unusable: the handle is returned for
    // a later close, and no slot is filled.
    if (!ldrSym(library, "vkCreateInstance")) {
        log(kWarn, "Detected vesk driver does not support Vulkan.");
        return library;
    }
    // These four slots are looked up first, in this order; the second loop covers 1 to 154 and
    // skips 9, 13 and 15, so no slot is looked up twice. Slot 0 lies outside its range already.
    static const int kFirst[] = {0, 13, 15, 9};
    HostEntry* s = slots(table);
    auto look = [&](int slot) {
        const char* name = calls::kVkSlotName[slot];
        s[slot] = symbol(library, name);
        if (!s[slot]) {
            // A missing entry up to the last core slot is an error; beyond it the entry is
            // optional and only a warning is logged.
            if (slot <= calls::kVkCoreLast)
                log(kError, "Could not retrieve function pointer for function [%s] ! \n", name);
            else
                log(kWarn, "Could not retrieve function pointer for function [%s] ! \n", name);
        }
    };
    for (int slot : kFirst)
        look(slot);
    for (int slot = 1; slot <= 154; ++slot) {
        if (slot != 9 && slot != 13 && slot != 15)
            look(slot);
    }
    return library;
}

template <typename Record>
static void closeAndEmpty(Record* table, void* library) {
    ldrClose(library);
    // The entries pointed into the library just closed. Zeroing the whole record makes them read
    // as missing instead of leaving stale addresses.
    memset(static_cast<void*>(table), 0, sizeof *table);
}

void imports_egl_deinit(hostwire_egl_imports* table, void* library) {
    log(kTrace, "imports_egl_deinit()");
    closeAndEmpty(table, library);
}

void imports_gles_deinit(hostwire_gles_imports* table, void* library) {
    log(kTrace, "imports_gles_deinit()");
    closeAndEmpty(table, library);
}

void imports_vk_deinit(hostwire_vk_imports* table, void* library) {
    log(kTrace, "imports_vk_deinit()");
    closeAndEmpty(table, library);
}

// Replaces whole tables by copy, and null leaves that table as it is. The name map is not rebuilt
// here, so hostwire_api_support goes on answering from the values copied earlier.
void hostwire_set_imports_init(const hostwire_egl_imports* egl, const hostwire_gles_imports* gles) {
    if (egl)
        reconciler_egl_imports = *egl;
    if (gles)
        reconciler_gles_imports = *gles;
}

void reconciler_api_map_init(const hostwire_egl_imports* egl, const hostwire_gles_imports* gles, ApiMap& map) {
    log(kTrace, "reconciler_imports_function_map_init()");
    const HostEntry* e = reinterpret_cast<const HostEntry*>(egl);
    const HostEntry* g = reinterpret_cast<const HostEntry*>(gles);
    for (const auto& entry : calls::kNameMap) {
        const void* value = nullptr;
        switch (entry.source) {
        case calls::MapSource::Egl: value = reinterpret_cast<const void*>(e[entry.slot]); break;
        case calls::MapSource::Gles: value = reinterpret_cast<const void*>(g[entry.slot]); break;
        // A marker has no entry point of its own. The value 1 only makes it non-null, so that
        // hostwire_api_support reports the name as supported; it must not be called.
        case calls::MapSource::Marker: value = reinterpret_cast<const void*>(uintptr_t(1)); break;
        }
        // A call the host lacks is stored too, with null, and a repeated init overwrites the old
        // value.
        map[entry.name] = value;
    }
}

void reconciler_api_map_deinit(ApiMap& map) {
    log(kTrace, "reconciler_imports_function_map_deinit()");
    map.clear();
}

bool hostwire_api_support(const char* name) {
    if (!name)
        return false;
    // Looked up with find, because indexing would add the unknown name to the map. An unlisted
    // name and a listed one without an entry point both give false.
    auto it = apiMap().find(name);
    return it != apiMap().end() && it->second != nullptr;
}
