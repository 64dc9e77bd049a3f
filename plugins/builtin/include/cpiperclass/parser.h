// Reads one cycles-per-instruction class file, with the files it includes, into its
// definition store; stops at the first failing line. Every problem is described on standard
// error, prefixed with the file's name (and line).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cpiperclass/definition_store.h"

namespace CPIPerClass {

class CPIPerClassParser {
public:
    static constexpr size_t npos = std::string::npos;

    // 0 on success, -1 on failure.
    int ReadFile(const std::string& path, const CpiDefinitionStore* includingStore = nullptr);
    bool ParseLine(const std::string& line, int number);

    CpiDefinitionStore& store() { return store_; }
    const std::string& fileName() const { return fileName_; }

    // The pieces of the format, public for their tests.
    static size_t GetNameProperty(const std::string& line, size_t from, std::string& name);
    int CountAttributes(const std::string& part, int number);
    static size_t FindAttributeValue(const std::string& part, const std::string& name, size_t from);
    static bool GetStringAttribute(const std::string& part, const std::string& name, std::string& out);
    static bool GetDoubleAttribute(const std::string& part, const std::string& name, double& out);
    static bool GetIntegerAttribute(const std::string& part, const std::string& name, size_t from, uint32_t& out,
                                    size_t& end);
    bool GetStringListAttribute(const std::string& part, const std::string& name, std::vector<std::string>& out);

    void ReportError(const std::string& message);
    void ReportError(int number, const std::string& message);
    void ReportError(int number, const std::string& line, const std::string& message);

private:
    bool ParseDefineCpi(const std::string& line, int number);
    bool ParseDefineClass(const std::string& line, int number);
    bool ParseDefineGroup(const std::string& line, int number);
    bool ParseMapCpu(const std::string& line, int number);
    bool ParseDefineCpuType(const std::string& line, int number);
    bool ParseDefaults(const std::string& line, int number);
    bool ParseInclude(const std::string& line, int number);
    bool ParseDefineMixIn(const std::string& line, int number);
    bool ParseIsetCpiCpuType(const std::string& line, size_t start, int number, std::string& iset, double& cpi,
                             std::string& cpuType);
    bool ParseFilePath(const std::string& line, size_t start, int number, std::string& path);
    bool ParseProhibitedPairs(const std::string& part, const std::string& line, int number,
                              std::vector<ProhibitedPair>& pairs, int& recognised);
    bool ApplyMixIns(const CpiDefinitionStore* includingStore);
    // `active`: the groups being mixed, outermost first, so that a group containing itself fails.
    bool MixGroup(const GroupDefinition& g, const MixInDefinition& m, const CpiDefinitionStore* including,
                  std::vector<std::string>& active);

    std::string fileName_;
    CpiDefinitionStore store_;
    const CpiDefinitionStore* including_ = nullptr;
    // the files being read (device and inode, so links name them too), outermost first
    std::vector<std::pair<uint64_t, uint64_t>> chain_;
};

} // namespace CPIPerClass
