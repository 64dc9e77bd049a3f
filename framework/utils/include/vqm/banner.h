// Version banner of the simulator build and the build-environment report lines.
#pragma once

#include <string>

// "Tavro Models\n\n" + product + " " + version [+ " - Linux"] [+ "  (" tag ")"];
// the tag "default" stands for the build date of the simulator, "Nov 14 2022".
std::string makeBannerHeadline(const std::string& product, const std::string& version,
                               bool isLinux, const std::string& buildTag);
// Two lines, without a final line break.
std::string makeRightsNotice();
// Headline, "\n", rights notice, "\n\n".
std::string makeVersionBanner(const std::string& product, const std::string& version,
                              bool isLinux, const std::string& buildTag);

// One report line each for VQM_MODEL_LIBRARY_HOME, SYSTEMC_HOME and TLM_HOME; the numbers found are
// written through the out parameters (null skips them).
std::string describeModelLibraryHome(int* major, int* minor);
std::string describeSystemCHome(int* major, int* minor);
std::string describeTlmHome(int* major, int* minor);

namespace vqm {
// The platform's version and build as built by CMake.
const char* platformVersion(); // e.g. "0.1.0"
const char* platformBuild();   // build type and date, e.g. "Release, Dec 19 2026"
// The one line `platform --version` prints, without line end:
// "Quorvel virtual platform 0.1.0 (build Release, Dec 19 2026)".
std::string platformVersionLine();
} // namespace vqm
