// The EGL and GL extensions a target is shown: those of the target's own stack that the host
// offers too (or that need no host), and that are in the fixed list of each kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reconciler/os.h"

namespace recon {

enum class ExtensionKind { Egl, Gl };
constexpr int kEglExtensionCount = 18;
constexpr int kGlExtensionCount = 28;
constexpr int kEglClientExtensionCount = 4;
extern const char* const kEglExtensions[kEglExtensionCount];
extern const char* const kGlExtensions[kGlExtensionCount];
extern const char* const kEglClientExtensions[kEglClientExtensionCount];

// The target's client extensions that are supported, in the target's order.
std::string filterClientExtensions(const std::string& target);

} // namespace recon

// A display's (EGL) or a context's (GL) extensions: a flag per entry of the kind's list (empty
// until built), the supported names, and the copies handed to the target (0 until made).
struct _reconciler_extensions {
    std::vector<uint8_t> flags;
    std::string text;
    std::vector<std::string> names; // the text's names, in order
    uint64_t targetString = 0;
    uint64_t indexStrings[recon::kGlExtensionCount] = {};
};

namespace recon {
// Appends the names of a blank-separated list; empty names are dropped, a null text adds none.
void _split_extension_string(const char* text, std::vector<std::string>* list);
// Classifies the target's names against the host's (both sorted here) into the record's flags
// and supported string; prints the kind's summary once per run.
void _classify_extensions(ExtensionKind kind, _reconciler_extensions* record, std::vector<std::string> host,
                          std::vector<std::string> target);
} // namespace recon

struct _reconciler_context_data;

// Clears a record's flags and target addresses (the text stays).
RECON_EXPORT void reconciler_data_model_init_reconciler_extensions(_reconciler_extensions* record);
// Builds a display's EGL record: the host's list, and the target's own while the target runs its
// calls (the host's otherwise).
RECON_EXPORT void reconciler_data_model_init_egl_extensions_data(int pid, uint64_t tid, uint64_t target_display,
                                                                 _reconciler_extensions* record);
// Builds a context's GL record from the host context current on the calling thread and, while
// the target runs its calls, the target's own list.
RECON_EXPORT void reconciler_data_model_init_gl_extensions_data(int pid, uint64_t tid, _reconciler_extensions* record);
// The context's GL record, built on first use: whether entry `index` of the GL list is shown, and
// how many are.
RECON_EXPORT bool reconciler_data_is_gl_extension_supported(int pid, uint64_t tid, _reconciler_context_data* data,
                                                            int index);
RECON_EXPORT uint32_t reconciler_data_num_of_gl_extension_supported(int pid, uint64_t tid,
                                                                    _reconciler_context_data* data);
// The name at `index` of the record's supported names, as the known list holds it; `out` is left
// as it was when there is none.
RECON_EXPORT void reconciler_data_model_get_extension_by_index(const _reconciler_extensions& record, uint32_t index,
                                                               const char** out);
// The supported client extensions among the target's own string at `address`, in its order.
RECON_EXPORT bool reconciler_data_model_get_filtered_egl_client_extensions(int pid, uint64_t tid, uint64_t address,
                                                                           std::string* out);
