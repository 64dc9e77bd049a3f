// The target descriptions the stub sends and the feature documents they include. The
// register numbering matches the register-number tables of TargetInfo.
#include <map>
#include <string>

#include "stublink/target_info.h"

namespace stublink {

namespace {

// GDB's own feature documents, served as GDB ships them (its arm-core.xml, arm-m-profile.xml,
// arm-vfpv2.xml, arm-vfpv3.xml, aarch64-core.xml and aarch64-fpu.xml): the debugger knows the
// register sets by their feature names. GDB has no document of sixteen doubles with FPSID and FPEXC;
// qev-vfp.xml is arm-vfpv2.xml's text with those two beside FPSCR.
const std::map<std::string, std::string>& documents() {
    static const std::map<std::string, std::string> kDocuments = {
        {"qev-core.xml", R"xml(<?xml version="1.0"?>
<!-- Copyright (C) 2007-2022 Free Software Foundation, Inc.

     Copying and distribution of this file, with or without modification,
     are permitted in any medium without royalty provided the copyright
     notice and this notice are preserved.  -->

<!DOCTYPE feature SYSTEM "gdb-target.dtd">
<feature name="org.gnu.gdb.arm.core">
  <reg name="r0" bitsize="32" type="uint32"/>
  <reg name="r1" bitsize="32" type="uint32"/>
  <reg name="r2" bitsize="32" type="uint32"/>
  <reg name="r3" bitsize="32" type="uint32"/>
  <reg name="r4" bitsize="32" type="uint32"/>
  <reg name="r5" bitsize="32" type="uint32"/>
  <reg name="r6" bitsize="32" type="uint32"/>
  <reg name="r7" bitsize="32" type="uint32"/>
  <reg name="r8" bitsize="32" type="uint32"/>
  <reg name="r9" bitsize="32" type="uint32"/>
  <reg name="r10" bitsize="32" type="uint32"/>
  <reg name="r11" bitsize="32" type="uint32"/>
  <reg name="r12" bitsize="32" type="uint32"/>
  <reg name="sp" bitsize="32" type="data_ptr"/>
  <reg name="lr" bitsize="32"/>
  <reg name="pc" bitsize="32" type="code_ptr"/>

  <!-- The CPSR is register 25, rather than register 16, because
       the FPA registers historically were placed between the PC
       and the CPSR in the "g" packet.  -->
  <reg name="cpsr" bitsize="32" regnum="25"/>
</feature>
)xml"},
        {"qev-m-profile.xml", R"xml(<?xml version="1.0"?>
<!-- Copyright (C) 2010-2022 Free Software Foundation, Inc.

     Copying and distribution of this file, with or without modification,
     are permitted in any medium without royalty provided the copyright
     notice and this notice are preserved.  -->

<!DOCTYPE feature SYSTEM "gdb-target.dtd">
<feature name="org.gnu.gdb.arm.m-profile">
  <reg name="r0" bitsize="32"/>
  <reg name="r1" bitsize="32"/>
  <reg name="r2" bitsize="32"/>
  <reg name="r3" bitsize="32"/>
  <reg name="r4" bitsize="32"/>
  <reg name="r5" bitsize="32"/>
  <reg name="r6" bitsize="32"/>
  <reg name="r7" bitsize="32"/>
  <reg name="r8" bitsize="32"/>
  <reg name="r9" bitsize="32"/>
  <reg name="r10" bitsize="32"/>
  <reg name="r11" bitsize="32"/>
  <reg name="r12" bitsize="32"/>
  <reg name="sp" bitsize="32" type="data_ptr"/>
  <reg name="lr" bitsize="32"/>
  <reg name="pc" bitsize="32" type="code_ptr"/>
  <reg name="xpsr" bitsize="32" regnum="25"/>
</feature>
)xml"},
        {"qev-vfp.xml", R"xml(<?xml version="1.0"?>
<!-- Copyright (C) 2009-2022 Free Software Foundation, Inc.

     Copying and distribution of this file, with or without modification,
     are permitted in any medium without royalty provided the copyright
     notice and this notice are preserved.  -->

<!DOCTYPE feature SYSTEM "gdb-target.dtd">
<feature name="org.gnu.gdb.arm.vfp">
  <reg name="d0" bitsize="64" type="float"/>
  <reg name="d1" bitsize="64" type="float"/>
  <reg name="d2" bitsize="64" type="float"/>
  <reg name="d3" bitsize="64" type="float"/>
  <reg name="d4" bitsize="64" type="float"/>
  <reg name="d5" bitsize="64" type="float"/>
  <reg name="d6" bitsize="64" type="float"/>
  <reg name="d7" bitsize="64" type="float"/>
  <reg name="d8" bitsize="64" type="float"/>
  <reg name="d9" bitsize="64" type="float"/>
  <reg name="d10" bitsize="64" type="float"/>
  <reg name="d11" bitsize="64" type="float"/>
  <reg name="d12" bitsize="64" type="float"/>
  <reg name="d13" bitsize="64" type="float"/>
  <reg name="d14" bitsize="64" type="float"/>
  <reg name="d15" bitsize="64" type="float"/>

  <reg name="fpsid" bitsize="32" type="int" group="float"/>
  <reg name="fpscr" bitsize="32" type="int" group="float"/>
  <reg name="fpexc" bitsize="32" type="int" group="float"/>
</feature>
)xml"},
        {"qev-vfpv2.xml", R"xml(<?xml version="1.0"?>
<!-- Copyright (C) 2009-2022 Free Software Foundation, Inc.

     Copying and distribution of this file, with or without modification,
     are permitted in any medium without royalty provided the copyright
     notice and this notice are preserved.  -->

<!DOCTYPE feature SYSTEM "gdb-target.dtd">
<feature name="org.gnu.gdb.arm.vfp">
  <reg name="d0" bitsize="64" type="ieee_double"/>
  <reg name="d1" bitsize="64" type="ieee_double"/>
  <reg name="d2" bitsize="64" type="ieee_double"/>
  <reg name="d3" bitsize="64" type="ieee_double"/>
  <reg name="d4" bitsize="64" type="ieee_double"/>
  <reg name="d5" bitsize="64" type="ieee_double"/>
  <reg name="d6" bitsize="64" type="ieee_double"/>
  <reg name="d7" bitsize="64" type="ieee_double"/>
  <reg name="d8" bitsize="64" type="ieee_double"/>
  <reg name="d9" bitsize="64" type="ieee_double"/>
  <reg name="d10" bitsize="64" type="ieee_double"/>
  <reg name="d11" bitsize="64" type="ieee_double"/>
  <reg name="d12" bitsize="64" type="ieee_double"/>
  <reg name="d13" bitsize="64" type="ieee_double"/>
  <reg name="d14" bitsize="64" type="ieee_double"/>
  <reg name="d15" bitsize="64" type="ieee_double"/>

  <reg name="fpscr" bitsize="32" type="int" group="float"/>
</feature>
)xml"},
        {"qev-vfpv3.xml", R"xml(<?xml version="1.0"?>
<!-- Copyright (C) 2009-2021 Free Software Foundation, Inc.

     Copying and distribution of this file, with or without modification,
     are permitted in any medium without royalty provided the copyright
     notice and this notice are preserved.  -->

<!DOCTYPE feature SYSTEM "gdb-target.dtd">
<feature name="org.gnu.gdb.arm.vfp">
  <reg name="d0" bitsize="64" type="ieee_double"/>
  <reg name="d1" bitsize="64" type="ieee_double"/>
  <reg name="d2" bitsize="64" type="ieee_double"/>
  <reg name="d3" bitsize="64" type="ieee_double"/>
  <reg name="d4" bitsize="64" type="ieee_double"/>
  <reg name="d5" bitsize="64" type="ieee_double"/>
  <reg name="d6" bitsize="64" type="ieee_double"/>
  <reg name="d7" bitsize="64" type="ieee_double"/>
  <reg name="d8" bitsize="64" type="ieee_double"/>
  <reg name="d9" bitsize="64" type="ieee_double"/>
  <reg name="d10" bitsize="64" type="ieee_double"/>
  <reg name="d11" bitsize="64" type="ieee_double"/>
  <reg name="d12" bitsize="64" type="ieee_double"/>
  <reg name="d13" bitsize="64" type="ieee_double"/>
  <reg name="d14" bitsize="64" type="ieee_double"/>
  <reg name="d15" bitsize="64" type="ieee_double"/>
  <reg name="d16" bitsize="64" type="ieee_double"/>
  <reg name="d17" bitsize="64" type="ieee_double"/>
  <reg name="d18" bitsize="64" type="ieee_double"/>
  <reg name="d19" bitsize="64" type="ieee_double"/>
  <reg name="d20" bitsize="64" type="ieee_double"/>
  <reg name="d21" bitsize="64" type="ieee_double"/>
  <reg name="d22" bitsize="64" type="ieee_double"/>
  <reg name="d23" bitsize="64" type="ieee_double"/>
  <reg name="d24" bitsize="64" type="ieee_double"/>
  <reg name="d25" bitsize="64" type="ieee_double"/>
  <reg name="d26" bitsize="64" type="ieee_double"/>
  <reg name="d27" bitsize="64" type="ieee_double"/>
  <reg name="d28" bitsize="64" type="ieee_double"/>
  <reg name="d29" bitsize="64" type="ieee_double"/>
  <reg name="d30" bitsize="64" type="ieee_double"/>
  <reg name="d31" bitsize="64" type="ieee_double"/>

  <reg name="fpscr" bitsize="32" type="int" group="float"/>
</feature>
)xml"},
        {"vexa64-core.xml", R"xml(<?xml version="1.0"?>
<!-- Copyright (C) 2009-2021 Free Software Foundation, Inc.
     Contributed by ARM Ltd.

     Copying and distribution of this file, with or without modification,
     are permitted in any medium without royalty provided the copyright
     notice and this notice are preserved.  -->

<!DOCTYPE feature SYSTEM "gdb-target.dtd">
<feature name="org.gnu.gdb.aarch64.core">
  <reg name="x0" bitsize="64"/>
  <reg name="x1" bitsize="64"/>
  <reg name="x2" bitsize="64"/>
  <reg name="x3" bitsize="64"/>
  <reg name="x4" bitsize="64"/>
  <reg name="x5" bitsize="64"/>
  <reg name="x6" bitsize="64"/>
  <reg name="x7" bitsize="64"/>
  <reg name="x8" bitsize="64"/>
  <reg name="x9" bitsize="64"/>
  <reg name="x10" bitsize="64"/>
  <reg name="x11" bitsize="64"/>
  <reg name="x12" bitsize="64"/>
  <reg name="x13" bitsize="64"/>
  <reg name="x14" bitsize="64"/>
  <reg name="x15" bitsize="64"/>
  <reg name="x16" bitsize="64"/>
  <reg name="x17" bitsize="64"/>
  <reg name="x18" bitsize="64"/>
  <reg name="x19" bitsize="64"/>
  <reg name="x20" bitsize="64"/>
  <reg name="x21" bitsize="64"/>
  <reg name="x22" bitsize="64"/>
  <reg name="x23" bitsize="64"/>
  <reg name="x24" bitsize="64"/>
  <reg name="x25" bitsize="64"/>
  <reg name="x26" bitsize="64"/>
  <reg name="x27" bitsize="64"/>
  <reg name="x28" bitsize="64"/>
  <reg name="x29" bitsize="64"/>
  <reg name="x30" bitsize="64"/>
  <reg name="sp" bitsize="64" type="data_ptr"/>

  <reg name="pc" bitsize="64" type="code_ptr"/>

  <flags id="cpsr_flags" size="4">
    <!-- Stack Pointer.  -->
    <field name="SP" start="0" end="0"/>

    <!-- Exception Level.  -->
    <field name="EL" start="2" end="3"/>
    <!-- Execution state.  -->
    <field name="nRW" start="4" end="4"/>

    <!-- FIQ interrupt mask.  -->
    <field name="F" start="6" end="6"/>
    <!-- IRQ interrupt mask.  -->
    <field name="I" start="7" end="7"/>
    <!-- SError interrupt mask.  -->
    <field name="A" start="8" end="8"/>
    <!-- Debug exception mask.  -->
    <field name="D" start="9" end="9"/>

    <!-- ARMv8.5-A: Branch Target Identification BTYPE.  -->
    <field name="BTYPE" start="10" end="11"/>

    <!-- ARMv8.0-A: Speculative Store Bypass.  -->
    <field name="SSBS" start="12" end="12"/>

    <!-- Illegal Execution state.  -->
    <field name="IL" start="20" end="20"/>
    <!-- Software Step.  -->
    <field name="SS" start="21" end="21"/>
    <!-- ARMv8.1-A: Privileged Access Never.  -->
    <field name="PAN" start="22" end="22"/>
    <!-- ARMv8.2-A: User Access Override.  -->
    <field name="UAO" start="23" end="23"/>
    <!-- ARMv8.4-A: Data Independent Timing.  -->
    <field name="DIT" start="24" end="24"/>
    <!-- ARMv8.5-A: Tag Check Override.  -->
    <field name="TCO" start="25" end="25"/>

    <!-- Overflow Condition flag.  -->
    <field name="V" start="28" end="28"/>
    <!-- Carry Condition flag.  -->
    <field name="C" start="29" end="29"/>
    <!-- Zero Condition flag.  -->
    <field name="Z" start="30" end="30"/>
    <!-- Negative Condition flag.  -->
    <field name="N" start="31" end="31"/>
  </flags>
  <reg name="cpsr" bitsize="32" type="cpsr_flags"/>

</feature>
)xml"},
        {"vexa64-fpu.xml", R"xml(<?xml version="1.0"?>
<!-- Copyright (C) 2009-2021 Free Software Foundation, Inc.
     Contributed by ARM Ltd.

     Copying and distribution of this file, with or without modification,
     are permitted in any medium without royalty provided the copyright
     notice and this notice are preserved.  -->

<!DOCTYPE feature SYSTEM "gdb-target.dtd">
<feature name="org.gnu.gdb.aarch64.fpu">
  <vector id="v2d" type="ieee_double" count="2"/>
  <vector id="v2u" type="uint64" count="2"/>
  <vector id="v2i" type="int64" count="2"/>
  <vector id="v4f" type="ieee_single" count="4"/>
  <vector id="v4u" type="uint32" count="4"/>
  <vector id="v4i" type="int32" count="4"/>
  <vector id="v8f" type="ieee_half" count="8"/>
  <vector id="v8u" type="uint16" count="8"/>
  <vector id="v8i" type="int16" count="8"/>
  <vector id="v16u" type="uint8" count="16"/>
  <vector id="v16i" type="int8" count="16"/>
  <vector id="v1u" type="uint128" count="1"/>
  <vector id="v1i" type="int128" count="1"/>
  <union id="vnd">
    <field name="f" type="v2d"/>
    <field name="u" type="v2u"/>
    <field name="s" type="v2i"/>
  </union>
  <union id="vns">
    <field name="f" type="v4f"/>
    <field name="u" type="v4u"/>
    <field name="s" type="v4i"/>
  </union>
  <union id="vnh">
    <field name="f" type="v8f"/>
    <field name="u" type="v8u"/>
    <field name="s" type="v8i"/>
  </union>
  <union id="vnb">
    <field name="u" type="v16u"/>
    <field name="s" type="v16i"/>
  </union>
  <union id="vnq">
    <field name="u" type="v1u"/>
    <field name="s" type="v1i"/>
  </union>
  <union id="aarch64v">
    <field name="d" type="vnd"/>
    <field name="s" type="vns"/>
    <field name="h" type="vnh"/>
    <field name="b" type="vnb"/>
    <field name="q" type="vnq"/>
  </union>
  <reg name="v0" bitsize="128" type="aarch64v" regnum="34"/>
  <reg name="v1" bitsize="128" type="aarch64v" />
  <reg name="v2" bitsize="128" type="aarch64v" />
  <reg name="v3" bitsize="128" type="aarch64v" />
  <reg name="v4" bitsize="128" type="aarch64v" />
  <reg name="v5" bitsize="128" type="aarch64v" />
  <reg name="v6" bitsize="128" type="aarch64v" />
  <reg name="v7" bitsize="128" type="aarch64v" />
  <reg name="v8" bitsize="128" type="aarch64v" />
  <reg name="v9" bitsize="128" type="aarch64v" />
  <reg name="v10" bitsize="128" type="aarch64v"/>
  <reg name="v11" bitsize="128" type="aarch64v"/>
  <reg name="v12" bitsize="128" type="aarch64v"/>
  <reg name="v13" bitsize="128" type="aarch64v"/>
  <reg name="v14" bitsize="128" type="aarch64v"/>
  <reg name="v15" bitsize="128" type="aarch64v"/>
  <reg name="v16" bitsize="128" type="aarch64v"/>
  <reg name="v17" bitsize="128" type="aarch64v"/>
  <reg name="v18" bitsize="128" type="aarch64v"/>
  <reg name="v19" bitsize="128" type="aarch64v"/>
  <reg name="v20" bitsize="128" type="aarch64v"/>
  <reg name="v21" bitsize="128" type="aarch64v"/>
  <reg name="v22" bitsize="128" type="aarch64v"/>
  <reg name="v23" bitsize="128" type="aarch64v"/>
  <reg name="v24" bitsize="128" type="aarch64v"/>
  <reg name="v25" bitsize="128" type="aarch64v"/>
  <reg name="v26" bitsize="128" type="aarch64v"/>
  <reg name="v27" bitsize="128" type="aarch64v"/>
  <reg name="v28" bitsize="128" type="aarch64v"/>
  <reg name="v29" bitsize="128" type="aarch64v"/>
  <reg name="v30" bitsize="128" type="aarch64v"/>
  <reg name="v31" bitsize="128" type="aarch64v"/>
  <reg name="fpsr" bitsize="32"/>
  <reg name="fpcr" bitsize="32"/>
</feature>
)xml"},
    };
    return kDocuments;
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
    auto it = documents().find(name);
    return it == documents().end() ? nullptr : &it->second;
}

} // namespace stublink
