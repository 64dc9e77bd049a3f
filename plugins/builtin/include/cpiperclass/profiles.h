// Core performance profiles built from a read class file: one per CPU type the file gives
// defaults or CPIs for, and a default profile; the CPU mappings of instance names; and the
// handler that classifies executed opcodes against one profile.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "cpiperclass/classification.h"
#include "cpiperclass/definition_store.h"
#include "mfw/analysis_plugin_interfaces.h"

namespace CPIPerClass {

class CpuProfileSet {
public:
    static constexpr int kMaxGroupDepth = 64;

    CpuProfileSet();

    bool Build(const CpiDefinitionStore& store);
    CoreProfile& FindOrCreateProfile(const std::string& cpuType);
    bool AddClassCpi(CoreProfile& p, const CpiAssignment& a, int iset, const CpiDefinitionStore& store);
    bool AddGroupCpi(CoreProfile& p, const CpiAssignment& a, int iset, const CpiDefinitionStore& store);
    bool ExpandGroup(const std::string& name, int iset, const std::string& cpuType, const CpiDefinitionStore& store,
                     std::vector<std::string>& out);
    bool ExpandGroupMembers(const std::vector<std::string>& members, int iset, const std::string& cpuType,
                            std::vector<std::string>& path, int depth, std::vector<std::string>& out,
                            const CpiDefinitionStore& store);

    // The first mapping whose pattern ("*" for any run) matches the instance name.
    bool MatchInstance(const std::string& instance, std::string& cpuType) const;
    // The profile of that name, else the default profile; stays valid for the set's life.
    const CoreProfile& FindProfile(const std::string& cpuType) const;

    // A deque: profiles keep their addresses while later builds add more.
    std::deque<CoreProfile> profiles;
    CoreProfile defaultProfile;
    std::vector<CpuMapping> mappings;
};

bool IsNotGroupAssignment(const CpiAssignment& a, const CpiDefinitionStore& store);

// The cycles of the instruction with this opcode; the table's default when no class matches.
double LookupCpi(const CoreProfile& profile, uint32_t opcode, int iset);
double LookupCpi(const CpiClassEntry& entry, uint32_t opcode);

// The profile is not changed while a handler classifies against it: a file loaded later builds
// a new set and publishes it, and a handler bound through the published set moves to its
// profile's counterpart there (the default profile, or the profile at the same place).
class HandlerImplementation : public mfw::CpiPluginHandlerInterface {
public:
    explicit HandlerImplementation(const CoreProfile* profile) : profile_(profile) {}
    // `slot`: the profile's place in the set's profiles, -1 for the default profile.
    HandlerImplementation(const std::atomic<const CpuProfileSet*>* published, long slot);
    // Unsupported code types give 0.0, with one message per handler.
    double ComputeCpi(uint32_t opcode, int codeType) override;
    const CoreProfile* profile() const { return profile_; }

private:
    static constexpr unsigned kRememberedCodeTypes = 8;
    static constexpr unsigned kSlotBits = 8;
    struct Remembered {
        uint64_t tag = 0; // 0: empty; a code type below kRememberedCodeTypes never gives it
        double cpi = 0;
    };
    static uint64_t tagOf(uint32_t opcode, int codeType) { return (uint64_t(codeType) + 1) << 32 | opcode; }
    static unsigned slotOf(uint32_t opcode, int codeType) {
        return ((opcode ^ (uint32_t(codeType) << 29)) * 0x9E3779B1u) >> (32 - kSlotBits);
    }
    double classify(uint32_t opcode, int codeType);
    void follow(const CpuProfileSet* set);

    const CoreProfile* profile_;
    const std::atomic<const CpuProfileSet*>* published_ = nullptr;
    const CpuProfileSet* seen_ = nullptr;
    long slot_ = -1;
    Remembered remembered_[1u << kSlotBits];
};

} // namespace CPIPerClass
