// The host's EGL, OpenGL ES and Vulkan libraries and their entry-point tables, with the map of
// EGL and GLES names the host supports.
#pragma once

#include <cstring>
#include <map>

#include "reconciler/calls.h"
#include "reconciler/os.h"

namespace recon {
struct str_cmp {
    bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
};
using ApiMap = std::map<const char*, const void*, str_cmp>;
ApiMap& apiMap();
using Resolver = HostEntry (*)(const char*);
// The file name of each library, passed to the loader as it is.
extern const char* const kEglFile;
extern const char* const kGlesFile;
extern const char* const kVkFile;
// Which file each library is opened from; tests point it at fakes (null: the fixed name).
void setLibraryFiles(const char* egl, const char* gles, const char* vk);
// Keeps the loaded EGL library mapped for the process's life once a host display in it is
// initialised: closing it still drops the handle and empties the table.
void keepEglLibraryMapped();
} // namespace recon

namespace recon {
// The entry-point tables and the handles of the libraries they were filled from (null while the
// library is not loaded).
extern hostwire_egl_imports reconciler_egl_imports;
extern hostwire_gles_imports reconciler_gles_imports;
extern hostwire_vk_imports reconciler_vk_imports;
extern void* reconciler_egl_library;
extern void* reconciler_gles_library;
extern void* reconciler_vk_library;
} // namespace recon

// The host's EGL and GLES entry points by name (the keys are the name table's own strings).
extern RECON_EXPORT recon::ApiMap reconciler_api_map;

extern "C" {
RECON_EXPORT void reconciler_imports_init();
RECON_EXPORT void reconciler_imports_deinit();
RECON_EXPORT hostwire_egl_imports* reconciler_imports_get_egl_ptrs();
RECON_EXPORT hostwire_egl_imports* TEST_ONLY_reconciler_imports_get_egl_ptrs();
RECON_EXPORT hostwire_gles_imports* reconciler_imports_get_gles_ptrs();
RECON_EXPORT hostwire_vk_imports* reconciler_imports_get_vk_ptrs();
RECON_EXPORT void hostwire_set_imports_init(const hostwire_egl_imports* egl, const hostwire_gles_imports* gles);
RECON_EXPORT bool hostwire_api_support(const char* name);

RECON_EXPORT void reconciler_imports_egl_init(hostwire_egl_imports* table);
RECON_EXPORT void reconciler_imports_gles_init(hostwire_gles_imports* table, recon::Resolver resolver);
RECON_EXPORT void reconciler_imports_vk_init(hostwire_vk_imports* table);
RECON_EXPORT void reconciler_imports_egl_deinit(hostwire_egl_imports* table);
RECON_EXPORT void reconciler_imports_gles_deinit(hostwire_gles_imports* table);
RECON_EXPORT void reconciler_imports_vk_deinit(hostwire_vk_imports* table);
RECON_EXPORT void* imports_egl_init(const char* file, hostwire_egl_imports* table);
RECON_EXPORT void* imports_gles_init(const char* file, hostwire_gles_imports* table, recon::Resolver resolver);
RECON_EXPORT void* imports_vk_init(const char* file, hostwire_vk_imports* table);
RECON_EXPORT void imports_egl_deinit(hostwire_egl_imports* table, void* library);
RECON_EXPORT void imports_gles_deinit(hostwire_gles_imports* table, void* library);
RECON_EXPORT void imports_vk_deinit(hostwire_vk_imports* table, void* library);
}
void reconciler_api_map_init(const hostwire_egl_imports* egl, const hostwire_gles_imports* gles, recon::ApiMap& map);
void reconciler_api_map_deinit(recon::ApiMap& map);
