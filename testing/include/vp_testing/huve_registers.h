// A debugger's look at a component's debug interface: registers by group and name, read and
// written as 64-bit values, and the memory spaces it offers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mfw/huve_base.h"

namespace vp_testing {

struct HuveRegisters {
    mfw::HUVEBase& h;
    // The register's number, or -1 when the group does not hold it.
    int32_t find(const std::string& group, const std::string& name) {
        for (uint32_t g = 0;; ++g) {
            vrtapi::HUVERegGroup_t info;
            uint32_t n = 0;
            if (h.HUVERegGetGroups(g, 1, &n, &info) != 0 || n == 0) return -1;
            if (group != info.name) continue;
            std::vector<vrtapi::HUVERegInfo_t> regs(info.numRegsInGroup);
            uint32_t got = 0;
            h.HUVERegGetMap(info.groupID, 0, info.numRegsInGroup, &got, regs.data());
            for (uint32_t i = 0; i < got; ++i)
                if (name == regs[i].name) return int32_t(regs[i].regNumber);
        }
    }
    uint64_t read(const std::string& group, const std::string& name) {
        const int32_t n = find(group, name);
        EXPECT_GE(n, 0) << group << "." << name;
        vrtapi::HUVEReg_t r;
        r.regNumber = uint32_t(n);
        uint32_t count = 0;
        EXPECT_EQ(h.HUVERegRead(1, &r, &count, 0), 0u) << name;
        uint64_t v = 0;
        std::memcpy(&v, r.bytes, 8);
        return v;
    }
    uint32_t write(const std::string& group, const std::string& name, uint64_t v) {
        vrtapi::HUVEReg_t r;
        r.regNumber = uint32_t(find(group, name));
        std::memcpy(r.bytes, &v, 8);
        uint32_t count = 0;
        return h.HUVERegWrite(1, &r, &count, 0);
    }
    // "<name>|<description>" of each space, in order.
    std::vector<std::string> spaces() {
        std::vector<std::string> out;
        vrtapi::HUVEMemSpaceInfo_t info[8];
        uint32_t n = 0;
        h.HUVEMemGetSpaces(0, 8, &n, info);
        for (uint32_t i = 0; i < n; ++i) out.push_back(std::string(info[i].memSpaceName) + "|" + info[i].description);
        return out;
    }
    // The id of the space whose name ends with `suffix`, ~0 when none does.
    uint32_t spaceId(const std::string& suffix) {
        vrtapi::HUVEMemSpaceInfo_t info[8];
        uint32_t n = 0;
        h.HUVEMemGetSpaces(0, 8, &n, info);
        for (uint32_t i = 0; i < n; ++i) {
            const std::string name = info[i].memSpaceName;
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return info[i].memSpaceId;
        }
        return ~0u;
    }
};

} // namespace vp_testing
