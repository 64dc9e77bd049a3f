// The generated description tables against the golden listing of their rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "static_descriptions.h"
#include "vrtapi/huve_types.h"

namespace {

std::string readFile(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        if (*p == '\n' || *p == '\t') {
            out += *p == '\n' ? "\\n" : "\\t"; // as the generator's JSON quoting writes them
            continue;
        }
        if (*p == '"' || *p == '\\')
            out += '\\';
        out += *p;
    }
    return out + "\"";
}

const char* kindName(uint32_t t) {
    switch (t) {
    case vrtapi::HUVE_PARAM_BOOL: return "bool";
    case vrtapi::HUVE_PARAM_INT: return "int";
    case vrtapi::HUVE_PARAM_STRING: return "string";
    default: return "?";
    }
}

// The listing as the factory blocks present it, in the generator's listing format.
std::string listingFromBlocks() {
    std::size_t count = 0;
    const static_descriptions::TypeRow* types = static_descriptions::types(count);
    std::ostringstream out;
    for (std::size_t i = 0; i < count; ++i) {
        const mfw::SubcomponentInfo* b = static_descriptions::factoryBlock(types[i].type);
        if (!b)
            return "no block for " + std::string(types[i].type);
        const vrtapi::HUVETargetInfo_t& t = *b->targetInfo;
        out << "type " << t.targetName << " id=" << types[i].typeId << " version=" << quoted(t.version)
            << " category=" << t.componentType << " description=" << quoted(t.description)
            << (types[i].ownEntry ? "" : " own_entry=false") << "\n";
        for (uint32_t k = 0; k < b->parameterCount; ++k) {
            const vrtapi::HUVEParameterInfo_t& p = b->parameterInfos[k];
            out << "  param " << p.id << " " << p.name << " " << kindName(p.dataType) << " range=" << p.minValue
                << ".." << p.maxValue << " default=" << p.defaultValue << " default_text=" << quoted(p.defaultString)
                << " runtime=" << p.isRunTime << " text=" << quoted(p.description);
            // The member width is the rows' own (the blocks carry only what debuggers see).
            if (k < types[i].parameterCount && types[i].parameters[k].bits != 64)
                out << " bits=" << types[i].parameters[k].bits << (types[i].parameters[k].signedMember ? " signed" : "");
            out << "\n";
        }
        for (uint32_t k = 0; k < types[i].childCount; ++k) {
            const auto& c = types[i].children[k];
            out << "  child " << c.instance << " " << c.type << " creator=" << c.creator << " filter=" << c.filter;
            if (c.prefix[0]) out << " prefix=" << c.prefix;
            out << "\n";
        }
        for (uint32_t k = 0; k < types[i].filterCount; ++k) {
            const auto& f = types[i].filters[k];
            out << "  filter " << f.name << " child=" << f.child << "\n";
            for (uint32_t e = 0; e < f.entryCount; ++e) {
                const auto& r = f.entries[e];
                char id[16];
                std::snprintf(id, sizeof id, "0x%08x", r.id);
                out << "    entry " << r.key << " id=" << id << " name=" << r.name << " " << kindName(r.kind)
                    << " range=" << r.minValue << ".." << r.maxValue << " default=" << r.defaultValue
                    << " default_text=" << quoted(r.defaultText) << " runtime=" << r.runTime
                    << " text=" << quoted(r.text) << "\n";
            }
        }
    }
    return out.str();
}

TEST(StaticDescriptions, TablesMatchTheGoldenListing) {
    std::string golden = readFile(VP_DESCRIPTIONS_GOLDEN);
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(readFile(VP_DESCRIPTIONS_LISTING), golden);
    EXPECT_EQ(listingFromBlocks(), golden);
}

TEST(StaticDescriptions, BlocksKeepTheirInvariants) {
    std::size_t count = 0;
    const static_descriptions::TypeRow* types = static_descriptions::types(count);
    ASSERT_GT(count, 0u);
    for (std::size_t i = 0; i < count; ++i) {
        const mfw::SubcomponentInfo* b = static_descriptions::factoryBlock(types[i].type);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->instancePath, "");
        EXPECT_EQ(b->parameterCount, b->targetInfo->numberOfParameters);
        EXPECT_EQ(b->parameterCount == 0, b->parameterInfos == nullptr) << types[i].type;
        EXPECT_EQ(b->targetInfo->id, 0u);
        EXPECT_STREQ(b->targetInfo->instanceName, "");
        EXPECT_FALSE(b->targetInfo->executesSoftware);
        std::set<std::string> names;
        std::set<uint32_t> ids;
        for (uint32_t k = 0; k < b->parameterCount; ++k) {
            EXPECT_TRUE(names.insert(b->parameterInfos[k].name).second) << types[i].type;
            EXPECT_TRUE(ids.insert(b->parameterInfos[k].id).second) << types[i].type;
        }
        // Built once: later calls hand out the same block.
        EXPECT_EQ(static_descriptions::factoryBlock(types[i].type), b);
    }
    EXPECT_EQ(static_descriptions::factoryBlock("NoSuchType"), nullptr);
    EXPECT_EQ(static_descriptions::factoryBlock(nullptr), nullptr);
}

TEST(StaticDescriptions, TypesWithoutParametersListNone) {
    for (const char* name : {"QFFilterUnit", "RealtimeClockTimer"}) {
        const mfw::SubcomponentInfo* b = static_descriptions::factoryBlock(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->parameterCount, 0u);
        EXPECT_EQ(b->parameterInfos, nullptr);
    }
}

TEST(StaticDescriptions, VirtioBlockTypesShareOneParameterArray) {
    const mfw::SubcomponentInfo* mmio = static_descriptions::factoryBlock("VirtioBlockDevice");
    const mfw::SubcomponentInfo* pci = static_descriptions::factoryBlock("VirtioPCIBlockDevice");
    ASSERT_NE(mmio, nullptr);
    ASSERT_NE(pci, nullptr);
    EXPECT_EQ(mmio->parameterInfos, pci->parameterInfos);
    EXPECT_EQ(mmio->parameterCount, 5u);
    EXPECT_NE(mmio->targetInfo, pci->targetInfo);
    EXPECT_STREQ(pci->targetInfo->targetName, "VirtioPCIBlockDevice");
}

} // namespace
