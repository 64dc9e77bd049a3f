// The target descriptions the stub sends and the feature documents they include. The
// register numbering matches the register-number tables of TargetInfo.
#include <map>
#include <string>

#include "stublink/target_info.h"

namespace stublink {

namespace {

const char* const kHeader = "<?xml version=\"1.0\"?>\n<!DOCTYPE feature SYSTEM \"gdb-target.dtd\">\n";

std::string reg(const std::string& name, int bits, const char* type = nullptr, int regnum = -1,
                const char* group = nullptr) {
    std::string s = "  <reg name=\"" + name + "\" bitsize=\"" + std::to_string(bits) + "\"";
    if (type)
        s += std::string(" type=\"") + type + "\"";
    if (regnum >= 0)
        s += " regnum=\"" + std::to_string(regnum) + "\"";
    if (group)
        s += std::string(" group=\"") + group + "\"";
    return s + "/>\n";
}

std::string feature(const std::string& doc, const std::string& comment, const std::string& body) {
    return std::string(kHeader) + "<!-- " + comment + " -->\n<feature name=\"" + doc + "\">\n" + body +
           "</feature>\n";
}

std::string core32(const char* statusName) {
    std::string b;
    for (int i = 0; i <= 12; ++i)
        b += reg("r" + std::to_string(i), 32, "uint32");
    b += reg("sp", 32, "data_ptr");
    b += reg("lr", 32);
    b += reg("pc", 32, "code_ptr");
    b += reg(statusName, 32, "int", 25);
    return b;
}

std::string doubles(int count, const char* type) {
    std::string b;
    for (int i = 0; i < count; ++i)
        b += reg("d" + std::to_string(i), 64, type);
    return b;
}

std::map<std::string, std::string> buildDocuments() {
    std::map<std::string, std::string> d;
    d["qev-core.xml"] = feature("qev-core", "Core registers of the 32-bit cores.", core32("cpsr"));
    d["qev-m-profile.xml"] =
        feature("qev-m-profile", "Core registers of the M-profile cores.", core32("xpsr"));
    d["qev-vfp.xml"] = feature("qev-vfp", "Floating-point registers: sixteen doubles and three controls.",
                               doubles(16, "float") + reg("fpsid", 32, "int", -1, "float") +
                                   reg("fpscr", 32, "int", -1, "float") + reg("fpexc", 32, "int", -1, "float"));
    d["qev-vfpv2.xml"] = feature("qev-vfpv2", "Floating-point registers: sixteen doubles.",
                                 doubles(16, "ieee_double") + reg("fpscr", 32, "int", -1, "float"));
    d["qev-vfpv3.xml"] = feature("qev-vfpv3", "Floating-point registers: thirty-two doubles.",
                                 doubles(32, "ieee_double") + reg("fpscr", 32, "int", -1, "float"));
    std::string x;
    for (int i = 0; i <= 30; ++i)
        x += reg("x" + std::to_string(i), 64, "int", i);
    x += reg("sp", 64, "data_ptr", 31);
    x += reg("pc", 64, "code_ptr", 32);
    x += reg("cpsr", 32, "int", 33);
    d["vexa64-core.xml"] = feature("vexa64-core", "Core registers of the 64-bit cores.", x);
    std::string v = "  <vector id=\"v2d\" type=\"ieee_double\" count=\"2\"/>\n"
                    "  <vector id=\"v2u\" type=\"uint64\" count=\"2\"/>\n"
                    "  <vector id=\"v2i\" type=\"int64\" count=\"2\"/>\n"
                    "  <vector id=\"v4f\" type=\"ieee_single\" count=\"4\"/>\n"
                    "  <vector id=\"v4u\" type=\"uint32\" count=\"4\"/>\n"
                    "  <vector id=\"v4i\" type=\"int32\" count=\"4\"/>\n"
                    "  <vector id=\"v8u\" type=\"uint16\" count=\"8\"/>\n"
                    "  <vector id=\"v8i\" type=\"int16\" count=\"8\"/>\n"
                    "  <vector id=\"v16u\" type=\"uint8\" count=\"16\"/>\n"
                    "  <vector id=\"v16i\" type=\"int8\" count=\"16\"/>\n"
                    "  <vector id=\"v1u\" type=\"uint128\" count=\"1\"/>\n"
                    "  <vector id=\"v1i\" type=\"int128\" count=\"1\"/>\n"
                    "  <union id=\"vnd\">\n    <field name=\"f\" type=\"v2d\"/>\n    <field name=\"u\" type=\"v2u\"/>\n"
                    "    <field name=\"s\" type=\"v2i\"/>\n  </union>\n"
                    "  <union id=\"vns\">\n    <field name=\"f\" type=\"v4f\"/>\n    <field name=\"u\" type=\"v4u\"/>\n"
                    "    <field name=\"s\" type=\"v4i\"/>\n  </union>\n"
                    "  <union id=\"vnh\">\n    <field name=\"u\" type=\"v8u\"/>\n    <field name=\"s\" type=\"v8i\"/>\n"
                    "  </union>\n"
                    "  <union id=\"vnb\">\n    <field name=\"u\" type=\"v16u\"/>\n    <field name=\"s\" type=\"v16i\"/>\n"
                    "  </union>\n"
                    "  <union id=\"vnq\">\n    <field name=\"u\" type=\"v1u\"/>\n    <field name=\"s\" type=\"v1i\"/>\n"
                    "  </union>\n"
                    "  <union id=\"aarch64v\">\n    <field name=\"d\" type=\"vnd\"/>\n    <field name=\"s\" type=\"vns\"/>\n"
                    "    <field name=\"h\" type=\"vnh\"/>\n    <field name=\"b\" type=\"vnb\"/>\n"
                    "    <field name=\"q\" type=\"vnq\"/>\n  </union>\n";
    for (int i = 0; i < 32; ++i)
        v += reg("v" + std::to_string(i), 128, "aarch64v", i == 0 ? 34 : -1);
    v += reg("fpsr", 32, "int");
    v += reg("fpcr", 32, "int");
    d["vexa64-fpu.xml"] = feature("vexa64-fpu", "SIMD and floating-point registers of the 64-bit cores.", v);
    return d;
}

std::string description(const char* architecture, std::initializer_list<const char*> includes) {
    std::string s = "<?xml version=\"1.0\"?><!DOCTYPE target SYSTEM \"gdb-target.dtd\"><target>";
    if (architecture)
        s += std::string("<architecture>") + architecture + "</architecture>";
    for (const char* i : includes)
        s += std::string("<xi:include href=\"") + i + "\"/>";
    return s + "</target>";
}

} // namespace

const std::string* targetDescription(uint32_t variant) {
    static const std::string kVariants[] = {
        description(nullptr, {"qev-m-profile.xml"}),
        description(nullptr, {"qev-m-profile.xml", "qev-vfpv3.xml"}),
        description(nullptr, {"qev-core.xml"}),
        description(nullptr, {"qev-core.xml", "qev-vfpv2.xml"}),
        description(nullptr, {"qev-core.xml", "qev-vfpv3.xml"}),
        description(nullptr, {"qev-core.xml", "qev-vfpv3.xml"}),
        description("vexa64", {"vexa64-core.xml", "vexa64-fpu.xml"}),
    };
    return variant < 7 ? &kVariants[variant] : nullptr;
}

const std::string* featureDocument(const std::string& name) {
    static const std::map<std::string, std::string> kDocuments = buildDocuments();
    auto it = kDocuments.find(name);
    return it == kDocuments.end() ? nullptr : &it->second;
}

} // namespace stublink
