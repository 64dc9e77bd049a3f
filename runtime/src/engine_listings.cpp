// Instance, register and memory listings of the registered targets, and
// memory dumps into files. Tools read these formats.
#include "engine_impl.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "mfw/huve_util.h"
#include "mfw/text.h"
#include "vdl/debug_utils.h"
#include "vdl/exported_subsystem.h"

namespace vdl {

namespace {

const std::string kSeparator = "#" + std::string(94, '-');
constexpr uint32_t kAllGroups = 0xFFFFFFFFu;

#define LIST_ERROR(type, ...) current_report_handler()->error(type, kEngineFile, __LINE__, __VA_ARGS__)
#define DUMP_WARN(...) current_report_handler()->warning("memory dump error", kEngineFile, __LINE__, __VA_ARGS__)

// In order with what the C streams wrote before it.
void writeToStandardOutput(const std::string& text) {
    std::fflush(stdout);
    std::cout << text;
    std::cout.flush();
}

std::string shownName(const std::string& instance) {
    return instance.empty() ? std::string("<top level component>") : instance;
}

std::string padRight(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string padLeft(const std::string& s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

const char* accessText(uint32_t code) {
    switch (code) {
    case 1:
    case 4: return "RO";
    case 2:
    case 5: return "WO";
    default: return "RW";
    }
}

struct TargetView {
    std::string instance;
    vrtapi::HUVETargetInfo_t info;
    vrtapi::HUVE* huve;
};

} // namespace

// The targets in registration order with their debug interfaces (null when none).
static std::vector<TargetView> listedTargets(SimulationEngine& e, SimulationEngine::Impl& d) {
    std::vector<TargetView> out;
    std::vector<vrtapi::HUVETargetInfo_t> infos;
    {
        std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
        for (const TargetRecord& t : d.targets)
            infos.push_back(*t.info);
    }
    for (const auto& info : infos)
        out.push_back({vrtapi::getText(info.instanceName), info, e.GetTarget(info.id)});
    return out;
}

void SimulationEngine::listInstances(std::ostream& out) {
    out << "# Instances:\n"
        << "# Instance id: instance name (SW: y/n, component, type, version) : description\n"
        << kSeparator << "\n";
    for (const TargetView& t : listedTargets(*this, *impl_)) {
        out << "# Instance " << padLeft(std::to_string(t.info.id), 2) << ": " << padRight(shownName(t.instance), 32)
            << " (SW: " << padRight(t.info.executesSoftware ? "yes" : "no", 3) << ","
            << vrtapi::getText(t.info.targetName) << "," << vrtapi::getText(t.info.componentType) << ","
            << vrtapi::getText(t.info.version) << ") : " << vrtapi::getText(t.info.description) << "\n";
    }
    out << kSeparator << "\n";
}

// Writes one register (and, for a compound one, its members indented).
static void printRegister(SimulationEngine::Impl& d, const vrtapi::HUVERegInfo_t& reg, const std::string& prefix,
                          vrtapi::HUVE* huve, const std::string& instance, std::ostream& out) {
    const char* type = "list register error";
    if (prefix.empty() &&
        std::find(d.registerListCache.begin(), d.registerListCache.end(), reg.regNumber) != d.registerListCache.end())
        return;
    const size_t width = prefix.size() < 30 ? 30 - prefix.size() : 0;
    out << "## " << prefix << "Register " << padRight(vrtapi::getText(reg.name), width) << " ("
        << padLeft(std::to_string(reg.regNumber), 4) << "id, " << padLeft(std::to_string(reg.bitsWide), 3) << "bit, "
        << accessText(reg.attribute) << ", " << padLeft(std::to_string(reg.lsbOffset), 3) << "lsb, "
        << (reg.details.type ? "Compound" : "  Simple") << ") " << vrtapi::getText(reg.description) << "\n";
    if (reg.details.type != 1)
        return;
    std::vector<uint32_t> members(size_t(reg.details.count) + 1);
    uint32_t actual = 0;
    if (huve->HUVERegGetCompound(reg.regNumber, 0, reg.details.count + 1, &actual, members.data()) !=
        vrtapi::HUVE_STATUS_OK) {
        LIST_ERROR(type, "Failed to get register map info from instance '%s'", instance.c_str());
        return;
    }
    if (actual != reg.details.count)
        LIST_ERROR(type,
                   "Fatal error: Failed to get register compound info from instance '%s': HUVERegGetCompound() "
                   "reported '%u' registers while '%u' is expected \n",
                   instance.c_str(), actual, reg.details.count);
    actual = std::min<uint32_t>(actual, uint32_t(members.size()));
    for (uint32_t i = 0; i < actual; ++i) {
        const uint32_t id = members[i];
        d.registerListCache.push_back(id);
        auto it = std::find_if(d.allRegisters.begin(), d.allRegisters.end(),
                               [id](const vrtapi::HUVERegInfo_t& r) { return r.regNumber == id; });
        if (it == d.allRegisters.end()) {
            LIST_ERROR(type, "Fatal error: Register with id %d not found (in compound reg)\n", int(id));
            continue;
        }
        const vrtapi::HUVERegInfo_t member = *it;  // allRegisters may not change here, but keep a copy
        printRegister(d, member, prefix + "    ", huve, instance, out);
    }
}

static void listRegisterMap(SimulationEngine::Impl& d, uint32_t groupId, uint32_t count, vrtapi::HUVE* huve,
                            const std::string& instance, std::ostream& out) {
    const char* type = "list register error";
    std::vector<vrtapi::HUVERegInfo_t> regs(size_t(count) + 1);
    uint32_t actual = 0;
    if (huve->HUVERegGetMap(groupId, 0, count + 1, &actual, regs.data()) != vrtapi::HUVE_STATUS_OK) {
        LIST_ERROR(type, "Failed to get register map info from instance '%s'", instance.c_str());
        return;
    }
    if (actual != count)
        LIST_ERROR(type,
                   "Failed to get register map info from instance '%s': HUVERegGetMap() reported '%u' registers "
                   "while '%u' is expected \n",
                   instance.c_str(), actual, count);
    regs.resize(std::min<size_t>(actual, regs.size()));
    if (groupId == kAllGroups) {
        d.allRegisters = regs;
        d.registerListCache.clear();
    }
    if (d.checkRegisters) {
        for (uint32_t i = 0; i < regs.size(); ++i) {
            vrtapi::HUVERegInfo_t one;
            uint32_t n = 0;
            const vrtapi::HUVEReturn_t status = huve->HUVERegGetMap(groupId, i, 1, &n, &one);
            if (status != vrtapi::HUVE_STATUS_OK)
                LIST_ERROR(type, "HUVERegGetMap(groupID=%d, index=%d, 1) failed status %d\n", int(groupId), int(i),
                           int(status));
            else if (HUVERegisterInfosDiffer(one, regs[i]))
                LIST_ERROR(type, "HUVERegGetMap(groupID=%d, index=%d, 1) is inconsistent with getting all reg infos at once\n",
                           int(groupId), int(i));
        }
    }
    for (const vrtapi::HUVERegInfo_t& r : regs)
        printRegister(d, r, std::string(), huve, instance, out);
}

void SimulationEngine::listRegisters(std::ostream& out) {
    Impl& d = *impl_;
    const char* type = "list register error";
    out << kSeparator << "\n";
    for (const TargetView& t : listedTargets(*this, d)) {
        out << "# Instance " << shownName(t.instance) << " (" << vrtapi::getText(t.info.targetName) << ")\n";
        if (!t.huve)
            continue;
        vrtapi::HUVETargetFeatures_t features = mfw::makeEmptyTargetFeatures();
        if (t.huve->HUVEXfaceGetFeatures(&features) != vrtapi::HUVE_STATUS_OK) {
            LIST_ERROR(type, "Failed to get register info from instance '%s'\n", t.instance.c_str());
            return;
        }
        const uint32_t n = features.nrRegisterGroups;
        out << "## targetFeatures.nrRegisterGroups=" << n << "\n";
        std::vector<vrtapi::HUVERegGroup_t> groups(size_t(n) + 1);
        uint32_t actual = 0;
        if (t.huve->HUVERegGetGroups(0, n + 1, &actual, groups.data()) != vrtapi::HUVE_STATUS_OK) {
            LIST_ERROR(type, "Failed to get register group info from instance '%s'\n", t.instance.c_str());
            return;
        }
        if (actual != n)
            LIST_ERROR(type,
                       "Failed to get register group info from instance '%s': HUVERegGetGroups() reported '%u' "
                       "register groups while '%u' is expected \n",
                       t.instance.c_str(), actual, n);
        groups.resize(std::min<size_t>(actual, groups.size()));
        if (d.checkRegisters) {
            for (uint32_t i = 0; i < groups.size(); ++i) {
                vrtapi::HUVERegGroup_t one;
                uint32_t got = 0;
                const vrtapi::HUVEReturn_t status = t.huve->HUVERegGetGroups(i, 1, &got, &one);
                if (status != vrtapi::HUVE_STATUS_OK)
                    LIST_ERROR(type, "HUVERegGetGroups(index=%d, 1) failed status %d\n", int(i), int(status));
                else if (HUVERegisterGroupsDiffer(one, groups[i]))
                    LIST_ERROR(type, "HUVERegGetGroups(index=%d, 1) is inconsistent with getting all groups at once\n",
                               int(i));
            }
        }
        uint32_t total = 0;
        for (const auto& g : groups)
            total += g.numRegsInGroup;
        out << "## All registers (groupId=HUVE_REG_ALLGROUPS, numRegs=" << total << ")\n";
        listRegisterMap(d, kAllGroups, total, t.huve, t.instance, out);
        for (const auto& g : groups) {
            out << "## Register Group '" << vrtapi::getText(g.name) << "' (groupID=" << g.groupID
                << ", numRegs=" << g.numRegsInGroup << ", isPseudo=" << (g.isPseudo ? 1 : 0) << ", description='"
                << vrtapi::getText(g.description) << "')\n";
            listRegisterMap(d, g.groupID, g.numRegsInGroup, t.huve, t.instance, out);
        }
    }
    out << kSeparator << "\n";
}

void SimulationEngine::listMemorySpaces(std::ostream& out) {
    const char* type = "list memory error";
    out << "## Memory space 'name' (id, DWARF id, canonical id) [minAddress..maxAdress], MAU in bits, flags, "
           "endianness : description\n"
        << kSeparator << "\n";
    for (const TargetView& t : listedTargets(*this, *impl_)) {
        if (!t.huve)
            continue;
        vrtapi::HUVETargetFeatures_t features = mfw::makeEmptyTargetFeatures();
        if (t.huve->HUVEXfaceGetFeatures(&features) != vrtapi::HUVE_STATUS_OK) {
            LIST_ERROR(type, "Fatal error: Failed to get memory info from instance '%s'", t.instance.c_str());
            return;
        }
        const uint32_t n = features.nrMemSpaces;
        if (n == 0)
            continue;
        std::vector<vrtapi::HUVEMemSpaceInfo_t> spaces(n);
        uint32_t actual = 0;
        if (t.huve->HUVEMemGetSpaces(0, n, &actual, spaces.data()) != vrtapi::HUVE_STATUS_OK) {
            LIST_ERROR(type, "Fatal error: Failed to get memory info from instance '%s'", t.instance.c_str());
            return;
        }
        if (actual != n) {
            LIST_ERROR(type,
                       "Fatal error: Failed to get memory info from instance '%s': HUVEMemGetSpaces() reported '%u' "
                       "memory spaces while '%u' is expected \n",
                       t.instance.c_str(), actual, n);
            return;
        }
        out << "# Instance " << shownName(t.instance) << "\n";
        const std::string canonical = vrtapi::getText(features.canonicalMemoryDescription);
        for (const auto& s : spaces) {
            std::string ids = mfw::formatString("id=%u", s.memSpaceId);
            if (s.dwarfMemSpaceId != 0xFFFFFFFFu)
                ids += mfw::formatString(" DWARF=%u", s.dwarfMemSpaceId);
            if (!canonical.empty())
                ids += " canonical(" + canonical + ")=" + mfw::formatString("%u", s.canonicalMemoryNumber);
            const std::string range = mfw::formatString("[0x%lX..0x%lX]", static_cast<unsigned long>(s.minAddress),
                                                        static_cast<unsigned long>(s.maxAddress));
            std::string flags;
            auto addFlag = [&flags](bool on, const char* word) {
                if (!on)
                    return;
                if (!flags.empty())
                    flags += " ";
                flags += word;
            };
            addFlag(s.isVirtualMemory != 0, "virtual");
            addFlag(s.isProgramMemory != 0, "program");
            addFlag(s.isCache != 0, "cache");
            std::string endian = s.endianness == 0 ? "arch defined" : s.endianness == 1 ? "little"
                                                                    : s.endianness == 2 ? "big"
                                                                                        : "";
            endian += " endian, ";
            endian += s.invariance ? mfw::formatString("%u byte", unsigned(s.invariance)) : std::string("fixed");
            endian += " invariance";
            out << "## Memory space '" << vrtapi::getText(s.memSpaceName) << "' (" << ids << ") " << range << ", "
                << s.bitsPerMau << " bit MAU, " << flags << " , " << endian << ": " << vrtapi::getText(s.description)
                << "\n";
        }
    }
    out << kSeparator << "\n";
}

void SimulationEngine::printListings() {
    Impl& d = *impl_;
    struct Listing {
        bool requested;
        const std::string& file;
        const char* errorType;
        void (SimulationEngine::*list)(std::ostream&);
    };
    const Listing listings[] = {
        {d.listInstancesRequested, d.listInstancesFile, "list instance error", &SimulationEngine::listInstances},
        {d.listMemoryRequested, d.listMemoryFile, "list memory error", &SimulationEngine::listMemorySpaces},
        {d.listRegistersRequested, d.listRegistersFile, "list register error", &SimulationEngine::listRegisters},
    };
    // Listings for the same file follow each other in it: it is truncated once.
    std::ofstream out;
    std::string opened;
    for (const Listing& l : listings) {
        if (!l.requested)
            continue;
        if (l.file.empty()) {
            std::ostringstream text;
            (this->*l.list)(text);
            writeToStandardOutput(text.str());
            continue;
        }
        if (l.file != opened) {
            out.close();
            out.clear();
            out.open(l.file, std::ios::out | std::ios::trunc);
            opened = l.file;
        }
        if (!out) {
            current_report_handler()->error(l.errorType, kEngineFile, __LINE__,
                                            "Fatal Error: Failed to open output stream %s", l.file.c_str());
            continue;
        }
        (this->*l.list)(out);
        out.flush();
    }
}

bool SimulationEngine::performMemoryDumps() {
    Impl& d = *impl_;
    bool all = true;
    for (const DumpRequest& r : d.dumpRequests) {
        // A request left by any of the `continue`s below was not made.
        bool made = false;
        bool failed = false;
        struct Outcome {
            bool& all;
            bool& made;
            ~Outcome() { all = all && made; }
        } outcome{all, made};
        std::string instance = r.instance;
        if (instance.empty()) {
            int cores = 0;
            std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
            for (const TargetRecord& t : d.targets)
                if (t.info->executesSoftware && cores++ == 0)
                    instance = vrtapi::getText(t.info->instanceName);
            if (cores == 0) {
                DUMP_WARN("%s", "--dump: model has no core");
                continue;
            }
            if (cores > 1) {
                DUMP_WARN("%s", "--dump: model has multiple cores. Specify exact instance INST=SPEC to dump memory\n");
                continue;
            }
        } else if (d.standalonePlatform && d.subsystems.size() == 1) {
            // Only names the user gave are relative to the platform; the
            // single core's name is already a full one.
            instance = d.subsystems.front()->getName() + "." + instance;
        }
        vrtapi::HUVE* huve = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
            auto it = d.targetInterfaces.find(instance);
            if (it != d.targetInterfaces.end() && it->second)
                huve = dynamic_cast<vrtapi::HUVE*>(it->second->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
            if (it == d.targetInterfaces.end()) {
                DUMP_WARN("target instance '%s' not found", instance.c_str());
                continue;
            }
        }
        {
            std::ofstream probe(r.file, std::ios::out | std::ios::app);
            if (!probe) {
                current_report_handler()->error("memory dump error", kEngineFile, __LINE__,
                                                "file '%s' cannot be opened for writing\n", r.file.c_str());
                failed = true;
            }
        }
        // An instance without a debug interface has no features to give.
        vrtapi::HUVETargetFeatures_t features = mfw::makeEmptyTargetFeatures();
        if (!huve || huve->HUVEXfaceGetFeatures(&features) != vrtapi::HUVE_STATUS_OK) {
            DUMP_WARN("Failed to get target features from instance '%s'", instance.c_str());
            continue;
        }
        if (features.nrMemSpaces == 0) {
            DUMP_WARN("'%s': instance does not have any memory\n", instance.c_str());
            continue;
        }
        std::vector<vrtapi::HUVEMemSpaceInfo_t> spaces(features.nrMemSpaces);
        uint32_t actual = 0;
        if (huve->HUVEMemGetSpaces(0, features.nrMemSpaces, &actual, spaces.data()) != vrtapi::HUVE_STATUS_OK) {
            DUMP_WARN("No memory space for instance '%s'", instance.c_str());
            continue;
        }
        if (actual != features.nrMemSpaces) {
            DUMP_WARN("Failed to dump memory from instance '%s': HUVEMemGetSpaces() reported '%u' memory spaces while "
                      "'%u' is expected \n",
                      instance.c_str(), actual, features.nrMemSpaces);
            continue;
        }
        uint32_t spaceId = 0;
        if (!r.memSpace.empty()) {
            const char* end = nullptr;
            const uint64_t number = uint64_t(mfw::parseInteger(r.memSpace.c_str(), &end, 0));
            const bool wholly = end && end != r.memSpace.c_str() && *end == '\0';
            const vrtapi::HUVEMemSpaceInfo_t* found = nullptr;
            for (const auto& s : spaces)
                if (vrtapi::getText(s.memSpaceName) == r.memSpace || (wholly && s.memSpaceId == number)) {
                    found = &s;
                    break;
                }
            if (!found) {
                DUMP_WARN("Failed to dump memory from instance '%s': memory space '%s' is not found\n",
                          instance.c_str(), r.memSpace.c_str());
                continue;
            }
            spaceId = found->memSpaceId;
        }
        std::FILE* out = std::fopen(r.file.c_str(), "wb");
        if (!out) {
            DUMP_WARN("Cannot open file '%s' to dump memory from instance '%s'\n", r.file.c_str(), instance.c_str());
            continue;
        }
        // The address advances by what was read; a read of nothing ends the
        // dump rather than asking for the same range for ever.
        std::vector<uint8_t> chunk(4096);
        uint64_t written = 0;
        uint64_t address = r.address;
        while (written < r.size) {
            const uint32_t want = uint32_t(std::min<uint64_t>(chunk.size(), r.size - written));
            vrtapi::HUVEOverlayAddr_t at;
            at.overlay = 0;
            at.location.spaceId = spaceId;
            at.location.addr = address;
            uint32_t got = 0;
            if (huve->HUVEMemRead(at, want, 1, chunk.data(), &got, 0) != vrtapi::HUVE_STATUS_OK || got == 0 ||
                got > want) {
                DUMP_WARN("Failed to dump memory from instance '%s'", instance.c_str());
                failed = true;
                break;
            }
            if (std::fwrite(chunk.data(), 1, got, out) != got) {
                DUMP_WARN("Failed to write memory dump to file '%s':\n", r.file.c_str());
                failed = true;
                break;
            }
            written += got;
            address += got;
        }
        if (std::fclose(out) != 0) {
            DUMP_WARN("Failed to write memory dump to file '%s':\n", r.file.c_str());
            failed = true;
        }
        made = !failed;
    }
    return all;
}

bool SimulationEngine::dumpMemory() { return performMemoryDumps(); }

} // namespace vdl
