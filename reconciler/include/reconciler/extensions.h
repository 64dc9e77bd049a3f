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

struct ExtensionSet {
    std::vector<uint8_t> flags; // one per entry of the kind's list
    std::string text;           // the supported names, sorted, each followed by a blank
};

// The names of a blank-separated list; empty names are dropped.
std::vector<std::string> splitExtensions(const char* text);
// Classifies the target's names against the host's (both sorted here); prints the kind's summary
// once per run.
ExtensionSet classifyExtensions(ExtensionKind kind, std::vector<std::string> host, std::vector<std::string> target);
// The target's client extensions that are supported, in the target's order.
std::string filterClientExtensions(const std::string& target);

} // namespace recon
