#include "memory_controllers/debug_view.h"

#include <cstring>
#include <map>
#include <string>

#include "memory_controllers/tmk_base.h"
#include "vrtapi/huve_types.h"

namespace TMKBaseNS {

namespace {

// No program counter and no extended-features register number of its own: the shell places it.
const gen::HUVETraits kViewTraits{"TMKBase", "0.11.34", 0, 0xFFFFFFFFu};

bool writeOnly(uint32_t a) { return a == vrtapi::HUVE_REG_WRITE_ONLY || a == vrtapi::HUVE_REG_WRITE_ONLY_RESTRICTED; }
bool readOnly(uint32_t a) { return a == vrtapi::HUVE_REG_READ_ONLY || a == vrtapi::HUVE_REG_READ_ONLY_RESTRICTED; }

class DebugView : public gen::GeneratedHUVE {
public:
    DebugView(mfw::ComponentBase* owner, mfw::SimulationContext* context, const std::string& targetName,
              TMKBase* controller)
        : gen::GeneratedHUVE(kViewTraits, owner, context), controller_(controller) {
        vrtapi::setText(features.targetName, targetName);
    }

    // A read of a write-only register reaches the controller, which refuses it with its trace and
    // reads 0, as on the bus; the debug interface alone would deny it untraced.
    vrtapi::HUVEReturn_t HUVERegRead(uint32_t count, vrtapi::HUVEReg_t* reg, uint32_t* done,
                                     uint8_t sideEffects) override {
        if (!divertsAny(count, reg, true, sideEffects, done))
            return GeneratedHUVE::HUVERegRead(count, reg, done, sideEffects);
        return serve(count, reg, done, true,
                     [this](vrtapi::HUVEReg_t& q, uint64_t offset) {
                         controller_->readRegister(offset);
                         std::memset(q.bytes, 0, sizeof q.bytes);
                     },
                     [&](vrtapi::HUVEReg_t* q, uint32_t* one) {
                         return GeneratedHUVE::HUVERegRead(1, q, one, sideEffects);
                     });
    }

    // A write of a read-only register likewise: refused and traced by the controller, a success here.
    vrtapi::HUVEReturn_t HUVERegWrite(uint32_t count, const vrtapi::HUVEReg_t* reg, uint32_t* done,
                                      uint8_t sideEffects) override {
        if (!divertsAny(count, reg, false, sideEffects, done))
            return GeneratedHUVE::HUVERegWrite(count, reg, done, sideEffects);
        return serve(count, reg, done, false,
                     [this](const vrtapi::HUVEReg_t& q, uint64_t offset) {
                         uint32_t value = 0;
                         std::memcpy(&value, q.bytes, sizeof value);
                         controller_->writeRegister(offset, value, true);
                     },
                     [&](const vrtapi::HUVEReg_t* q, uint32_t* one) {
                         return GeneratedHUVE::HUVERegWrite(1, q, one, sideEffects);
                     });
    }

private:
    struct Refused {
        uint32_t attribute;
        uint64_t offset;
    };

    // Each request in order: a diverted one to the controller, any other through the interface.
    template <class Reg, class Divert, class Plain>
    vrtapi::HUVEReturn_t serve(uint32_t count, Reg* reg, uint32_t* done, bool read, Divert divert, Plain plain) {
        for (uint32_t i = 0; i < count; ++i) {
            if (const uint64_t* offset = diverted(reg[i], read)) {
                divert(reg[i], *offset);
                continue;
            }
            uint32_t one = 0;
            const vrtapi::HUVEReturn_t s = plain(&reg[i], &one);
            if (s != vrtapi::HUVE_STATUS_OK) {
                *done = i;
                return s;
            }
        }
        *done = count;
        return vrtapi::HUVE_STATUS_OK;
    }

    bool divertsAny(uint32_t count, const vrtapi::HUVEReg_t* reg, bool read, uint8_t sideEffects, uint32_t* done) {
        if (!controller_ || !reg || !done || sideEffects > 1) return false;
        for (uint32_t i = 0; i < count; ++i)
            if (diverted(reg[i], read)) return true;
        return false;
    }

    // The controller's offset of a register the debug interface would deny in that direction.
    const uint64_t* diverted(const vrtapi::HUVEReg_t& q, bool read) {
        // A request that itself asks for no read (or no write) keeps the interface's answer.
        if (read ? writeOnly(q.attribute) : readOnly(q.attribute)) return nullptr;
        if (listedFor_ != registerCount()) list();
        auto it = refused_.find(q.regNumber);
        if (it == refused_.end()) return nullptr;
        return (read ? writeOnly(it->second.attribute) : readOnly(it->second.attribute)) ? &it->second.offset : nullptr;
    }

    // The read-only and write-only registers of the view, by register number.
    void list() {
        listedFor_ = registerCount();
        refused_.clear();
        std::map<std::string, uint64_t> offsets;
        for (const auto& e : controller_->registerMap()) offsets.emplace(e.second->name, e.first);
        vrtapi::HUVERegGroup_t group;
        uint32_t got = 0;
        for (uint32_t g = 0; HUVERegGetGroups(g, 1, &got, &group) == vrtapi::HUVE_STATUS_OK && got == 1; ++g) {
            vrtapi::HUVERegInfo_t info;
            uint32_t one = 0;
            for (uint32_t k = 0; HUVERegGetMap(group.groupID, k, 1, &one, &info) == vrtapi::HUVE_STATUS_OK && one == 1;
                 ++k) {
                if (!readOnly(info.attribute) && !writeOnly(info.attribute)) continue;
                auto it = offsets.find(info.name);
                if (it != offsets.end()) refused_.emplace(info.regNumber, Refused{info.attribute, it->second});
            }
        }
    }

    TMKBase* controller_;
    std::map<uint32_t, Refused> refused_;
    uint32_t listedFor_ = 0;
};

} // namespace

std::unique_ptr<mfw::HUVEBase> makeDebugView(mfw::ComponentBase* owner, mfw::SimulationContext* context,
                                             const std::string& targetName, TMKBase* controller) {
    return std::make_unique<DebugView>(owner, context, targetName, controller);
}

} // namespace TMKBaseNS
