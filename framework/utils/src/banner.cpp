/*
 * Builds the version texts shown to users: product banners, one-line descriptions of the libraries
 * that environment variables point to, and the platform's own version. The describe functions
 * follow one path: read the variable, check that the path exists, scan a version header line by
 * line as text, and append what was found. Problems become part of the returned line instead of
 * errors. The optional major and minor outputs are written only when a value was obtained, so
 * callers should initialise them.
 */
#include "vqm/banner.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "vqm/environment.h"
#include "vqm/os.h"

#ifndef VQM_PLATFORM_VERSION
// Used only when the build does not define the macro itself.
#define VQM_PLATFORM_VERSION "0.0.0"
#endif
#ifndef VQM_PLATFORM_BUILD_TYPE
#define VQM_PLATFORM_BUILD_TYPE "unknown"
#endif

// Has no trailing newline; makeVersionBanner() adds the line breaks. An empty build tag adds
// nothing, "default" selects a fixed text, and another tag such as "b7" is appended as "  (b7)".
std::string makeBannerHeadline(const std::string& product, const std::string& version,
                               bool isLinux, const std::string& buildTag) {
    std::string text = "Tavro Models\n\n";
    text += product;
    text += ' ';
    text += version;
    if (isLinux)
        text += " - Linux";
    if (!buildTag.empty()) {
        if (buildTag == "default")
            text += "  (Nov 14 2022)";
        else
            text += "  (" + buildTag + ")";
    }
    return text;
}

std::string makeRightsNotice() {
    return "Copyright 2008-2022 Tavro Models Ltd. and its licensors.\n"
           "All rights reserved.";
}

std::string makeVersionBanner(const std::string& product, const std::string& version,
                              bool isLinux, const std::string& buildTag) {
    return makeBannerHeadline(product, version, isLinux, buildTag) + "\n" + makeRightsNotice() +
           "\n\n";
}

namespace {

// True for whatever stat() can reach, not only directories. A path that cannot be examined counts
// as missing.
bool pathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The text between the first and the last double quote of a line; false without two quotes.
bool quotedValue(const std::string& line, std::string& value) {
    size_t first = line.find('"');
    size_t last = line.rfind('"');
    // With a single quote both searches find the same position. Two adjacent quotes are accepted
    // and give an empty value.
    if (first == std::string::npos || last == first)
        return false;
    value = line.substr(first + 1, last - first - 1);
    return true;
}

// The token after "#define NAME" on a line that defines NAME; false otherwise.
bool defineValue(const std::string& line, const std::string& macro, std::string& value) {
    size_t at = line.find("#define");
    if (at == std::string::npos)
        return false;
    // Skips the seven characters of "#define" and the blanks behind it.
    size_t name = line.find_first_not_of(" \t", at + 7);
    if (name == std::string::npos || line.compare(name, macro.size(), macro) != 0)
        return false;
    size_t after = name + macro.size();
    // The name must end here, otherwise looking for SC_VERSION_MAJOR would also accept a longer
    // macro that begins with it.
    if (after < line.size() && line[after] != ' ' && line[after] != '\t')
        return false;
    size_t v = line.find_first_not_of(" \t", after);
    if (v == std::string::npos)
        return false;
    size_t e = line.find_first_of(" \t\r", v);
    value = line.substr(v, e == std::string::npos ? std::string::npos : e - v);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    // Drops the suffix of a long literal, so 201103L becomes 201103 and can be compared as plain
    // digits. A value of one character is left alone.
    if (value.size() > 1 && (value.back() == 'L' || value.back() == 'l'))
        value.pop_back();
    return true;
}

// Callers pass their optional outputs straight through, so null is allowed. Text that does not
// start with a number stores 0.
void storeNumber(const std::string& text, int* out) {
    if (out)
        *out = std::atoi(text.c_str());
}

} // namespace

std::string describeModelLibraryHome(int* major, int* minor) {
    std::string line = "$VQM_MODEL_LIBRARY_HOME = ";
    std::string home;
    if (!VQMEnvironmentVariables::get_env_optional("VQM_MODEL_LIBRARY_HOME", home, true))
        return line + "<not set>";
    line += home;
    if (!pathExists(home))
        return line + " (directory does not exist)";
    std::string version, build;
    // An unopened file yields no lines, so the version then stays empty and the outputs remain
    // untouched.
    std::ifstream in(home + "/include/pv/PVVersion.h");
    std::string text;
    while (std::getline(in, text)) {
        std::string value;
        if (!quotedValue(text, value))
            continue;
        // The macro name is searched anywhere in the line, and a later match replaces an earlier
        // one.
        if (text.find("PV_VERSION_FULL") != std::string::npos)
            version = value;
        else if (text.find("PV_VERSION_MAJOR") != std::string::npos)
            storeNumber(value, major);
        else if (text.find("PV_VERSION_MINOR") != std::string::npos)
            storeNumber(value, minor);
        else if (text.find("PV_VERSION_BUILD") != std::string::npos)
            build = value;
    }
    line += " (Version = " + version;
    if (!build.empty())
        line += "." + build;
    return line + ")";
}

std::string describeSystemCHome(int* major, int* minor) {
    std::string line = "$SYSTEMC_HOME = ";
    std::string home;
    if (!VQMEnvironmentVariables::get_env_optional("SYSTEMC_HOME", home, true))
        return line + "<not set>";
    line += home;
    if (!pathExists(home))
        return line + " <directory does not exist>";
    const std::string header = home + "/include/sysc/kernel/sc_ver.h";
    std::ifstream in(header);
    if (!in)
        return line + " <file " + header + " not found>";
    const char* names[] = {"SC_VERSION_MAJOR", "SC_VERSION_MINOR", "SC_VERSION_PATCH",
                           "IEEE_1666_SYSTEMC", "SC_VERSION_ORIGINATOR"};
    std::string values[5];
    bool found[5] = {false, false, false, false, false};
    std::string text;
    while (std::getline(in, text))
        for (int i = 0; i < 5; ++i)
            if (!found[i] && defineValue(text, names[i], values[i]))
                found[i] = true;
    std::string missing;
    // Compared as strings, which orders correctly because both are six-digit dates. From that
    // standard on, missing version parts are filled from 2.3.0, while parts found in the header
    // are kept.
    if (found[3] && values[3] >= "201101") {
        const char* defaults[] = {"2", "3", "0"};
        for (int i = 0; i < 3; ++i)
            if (!found[i]) {
                values[i] = defaults[i];
                found[i] = true;
            }
    }
    // Runs after the defaults, so a part that was filled in is not reported as missing.
    for (int i = 0; i < 5; ++i)
        if (!found[i])
            missing += std::string(" <") + names[i] + " not found in " + header + ">";
    std::string version = values[0] + "." + values[1] + "." + values[2];
    line += " (Version = " + version;
    if (found[4])
        line += " " + values[4];
    line += ")" + missing;
    int ma = 0, mi = 0;
    // Both numbers must be readable before either output is written. With a missing minor the text
    // is like "2..1", only one number is read, and both outputs stay as they were.
    if (std::sscanf(version.c_str(), "%d.%d", &ma, &mi) == 2) {
        if (major)
            *major = ma;
        if (minor)
            *minor = mi;
    }
    return line;
}

std::string describeTlmHome(int* major, int* minor) {
    std::string line = "$TLM_HOME";
    std::string home;
    if (!VQMEnvironmentVariables::get_env_optional("TLM_HOME", home, true))
        return line + " not set";
    line += " = " + home;
    if (!pathExists(home))
        return line + " does not exist";
    std::string header = home + "/include/tlm/tlm_h/tlm_version.h";
    std::ifstream in(header);
    if (!in) {
        // Second place to look, tried only when the first header cannot be opened. If this fails
        // too, the message names this path.
        header = home + "/include/tlm_core/tlm_2/tlm_version.h";
        in.open(header);
    }
    if (!in)
        return line + " file " + header + " not found";
    std::string ma, mi, pa, text;
    while (std::getline(in, text)) {
        std::string v;
        // The empty() tests keep the first definition of each macro. A repeated one falls through
        // to the other names, which do not match it.
        if (defineValue(text, "TLM_VERSION_MAJOR", v) && ma.empty())
            ma = v;
        else if (defineValue(text, "TLM_VERSION_MINOR", v) && mi.empty())
            mi = v;
        else if (defineValue(text, "TLM_VERSION_PATCH", v) && pa.empty())
            pa = v;
    }
    // Only the major number is required; a missing minor or patch leaves a gap in the text, and a
    // missing minor is stored as 0.
    if (ma.empty())
        return line + " TLM_VERSION_MAJOR not found in " + header;
    storeNumber(ma, major);
    storeNumber(mi, minor);
    return line + " (Version = " + ma + "." + mi + "." + pa + ")";
}

namespace vqm {

const char* platformVersion() { return VQM_PLATFORM_VERSION; }

const char* platformBuild() {
    // Static so that the returned pointer stays valid after the call. The text is put together
    // once, on first use, with the date on which this source was compiled.
    static const std::string build = std::string(VQM_PLATFORM_BUILD_TYPE) + ", " + __DATE__;
    return build.c_str();
}

std::string platformVersionLine() {
    return std::string("Quorvel virtual platform ") + platformVersion() + " (build " +
           platformBuild() + ")";
}

} // namespace vqm
