// A fake traced core for the plugin's tests: every source of the base records, with the
// fields, sizes and enumerations the bindings ask for.
#pragma once

#include <algorithm>
#include <map>
#include <cstdint>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "mfw/event_source.h"

namespace stepscribe_test {

using namespace RZO::v1;
// The type arguments are the types of the arguments of `fire`, in the order in which the fields
// are added to the source.
template <class... A>
using Source = mfw::EventSource<A...>;
using Block = mfw::size_and_pointer<64>;

// A state dump: the asking callback alone hears the one record `fire` sends.
template <class Fire>
uint32_t answerDump(EventClass* k, uintptr_t a, uintptr_t b, Fire fire) {
    // The two integers of the request carry the asker's callback and its user data, and are cast
    // back here.
    auto cb = reinterpret_cast<EventCallback>(a);
    k->RegisterCallback(cb, reinterpret_cast<void*>(b));
    // Has to run between the registration and its removal: the asker gets its record during this
    // call, before answerDump returns.
    fire();
    k->UnregisterCallback(cb, reinterpret_cast<void*>(b));
    return 0;
}

// CORE_INFO answers a state dump with one record, as a core model does.
struct InfoSource : Source<uint8_t, uint8_t, uint64_t> {
    using EventSource::EventSource;
    // Kept as members, so a test can change what the next dump reports without describing the
    // source again.
    uint8_t profile = 0, memArch = 0;
    uint32_t handleClassRequest(EventClass* k, uintptr_t a, uintptr_t b) override {
        // The third value is the QUANTUM_SIZE field that describeCore adds, so this core reports a
        // quantum of 10000.
        return answerDump(k, a, b, [this] { fire(profile, memArch, 10000); });
    }
};

// A source of one byte that answers a state dump with `value` (CORE_ENDIAN, CACHE_INFO).
struct ByteStateSource : Source<uint8_t> {
    using EventSource::EventSource;
    // Only dumps read this. Firing a record by hand does not update it: after `fire(1)` a dump
    // still reports 0 unless `value` is set too.
    uint8_t value = 0;
    uint32_t handleClassRequest(EventClass* k, uintptr_t a, uintptr_t b) override {
        return answerDump(k, a, b, [this] { fire(value); });
    }
};
using EndianSource = ByteStateSource;

// A source that notes the names of the fields asked for, in the order they are asked.
template <class... A>
struct AskedSource : mfw::EventSource<A...> {
    using Base = mfw::EventSource<A...>;
    using Base::Base;
    // Mutable because the lookup that fills it is const. Repeated requests for one name are kept
    // as separate entries.
    mutable std::vector<std::string> asked;
    const mfw::MFWEventFieldType* getFieldByName(const char* name) const override {
        // Noted before the lookup, so names the source does not have are recorded as well.
        asked.emplace_back(name);
        return Base::getFieldByName(name);
    }
};

// The core's profile and memory architecture, as CORE_INFO describes them.
inline void describeCore(InfoSource& info, uint8_t profile, uint8_t memArch = 0) {
    // Fires nothing; the two values wait for a dump. The fields are added in the order of
    // InfoSource's type arguments, and the enumeration calls name a field by its position, 0 being
    // ARCH_PROFILE. Profile 1 thus reads as "M".
    info.profile = profile;
    info.memArch = memArch;
    info.addField("ARCH_PROFILE", "", FIELD_ENUM, 1);
    info.addEnumValue(0, 0, "AR");
    info.addEnumValue(0, 1, "M");
    info.addEnumValue(0, 2, "A64");
    info.addField("MEM_ARCH", "", FIELD_UNSIGNED, 1);
    info.addField("QUANTUM_SIZE", "", FIELD_UNSIGNED, 8);
}

// A core with every source of the base records; `without` leaves sources out.
struct FakeCore : vrtapi::CAInterface {
    // The set that ObtainInterface hands out. It refers to the sources below by address, so a
    // FakeCore must stay where it was built and not be copied or moved.
    mfw::ComponentTrace trace{"FakeCore", ""};
    InfoSource info{"CORE_INFO", ""};
    // PC OPCODE MODE ISET NS INST_COUNT DISASS SIZE PADDR NSDESC PADDR2 NSDESC2
    Source<uint64_t, uint32_t, uint8_t, uint8_t, bool, uint64_t, const char*, uint8_t, uint64_t, bool, uint64_t, bool>
        inst{"INST", ""};
    // Sources without fields: the event itself is the whole record, and `fire` takes no arguments.
    Source<> instStart{"INST_START", ""}, instEnd{"INST_END", ""}, ccfail{"CCFAIL", ""};
    Source<uint64_t> periodic{"PERIODIC", ""};
    Source<uint8_t, uint32_t> coreRegs{"CORE_REGS", ""};
    Source<uint32_t> cpsr{"CPSR", ""};
    Source<uint32_t, uint8_t> spsr{"SPSR", ""};
    Source<uint8_t, uint32_t, uint8_t> vfpS{"VFP_S_REGS", ""};
    Source<uint8_t, uint64_t, uint8_t> vfpD{"VFP_D_REGS", ""};
    // The 16-byte VALUE is passed as two 64-bit halves, so `fire` takes four arguments for three
    // fields.
    Source<uint8_t, uint64_t, uint64_t, uint8_t> vfpQ{"VFP_Q_REGS", ""};
    Source<uint8_t, uint32_t> vfpSys{"VFP_SYS_REGS", ""};
    // CRn opc1 CRm opc2 NS VALUE UNDEF REG_NAME
    Source<uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint32_t, uint8_t, const char*> cp15{"CP15_WRITE", ""},
        cp14{"CP14_WRITE", ""};
    Source<uint64_t, uint8_t, uint32_t, uint8_t, const char*> debugWrite{"MEMMAP_DEBUG_WRITE", ""};
    // VADDR RESPONSE LOCK TRANS SIZE ELEMENT_SIZE DATA TAG_CHECKED PADDR_TAG CAP_TAGS_VALID CAP_TAGS
    Source<uint64_t, uint8_t, uint8_t, uint8_t, uint16_t, uint8_t, Block, uint8_t, uint8_t, uint8_t, uint32_t>
        loads{"CORE_LOADS", ""}, stores{"CORE_STORES", ""};
    Source<uint64_t, uint8_t, uint16_t> zero{"DATA_CACHE_ZERO", ""};
    Source<uint64_t, uint8_t, uint16_t, uint8_t> allocTags{"DATA_CACHE_SET_ALLOC_TAGS", ""};
    EndianSource endian{"CORE_ENDIAN", ""};
    Source<uint64_t, uint8_t, uint8_t, Block> tagLoads{"MEMTAG_LOADS", ""}, tagStores{"MEMTAG_STORES", ""},
        capLoads{"CAPTAG_LOADS", ""};
    Source<uint64_t, uint16_t> exception{"EXCEPTION", ""};
    Source<> exceptionEnd{"EXCEPTION_END", ""};
    Source<uint8_t> modeChange{"MODE_CHANGE", ""};
    Source<uint64_t, uint64_t, uint8_t, uint64_t> braDir{"BRA_DIR", ""}, braIndir{"BRA_INDIR", ""};
    // The one source here that notes which fields are asked for, so a test can check the lookups
    // made on it.
    AskedSource<uint64_t, uint64_t, uint64_t> exceptionReturn{"EXCEPTION_RETURN", ""}; // PC, INST_COUNT, ISET
    Source<uint32_t> syscall{"SYSCALL", ""};
    Source<const char*> event{"EVENT", ""};
    // The architecture-envelope variant's core sources, present when asked for.
    Source<uint8_t, uint32_t> debugEvent{"DEBUG_EVENT", ""};
    Source<uint32_t, uint32_t> pmuOverflow{"PMU_COUNTER_OVERFLOW", ""};
    Source<uint8_t, uint8_t, uint8_t, uint64_t, const char*> cp15w64{"CP15_WRITE64", ""}; // CRm opc NS VALUE REG_NAME
    Source<uint32_t, uint32_t> sysreg32{"SYSREG_UPDATE32", ""};
    Source<uint32_t, uint64_t> sysreg64{"SYSREG_UPDATE64", ""};
    // CORE SIZE ADDR NSDESC DATA LOCK TRANS PRIV RESPONSE
    Source<uint8_t, uint8_t, uint64_t, uint8_t, Block, uint8_t, uint8_t, uint8_t, uint8_t> memRead{"MEMORY_READ_ACCESS", ""},
        memWrite{"MEMORY_WRITE_ACCESS", ""};
    Source<uint64_t, uint32_t, Block> spe{"SBP_SAMPLE_RECORDED", ""};
    Source<uint64_t, uint32_t, uint8_t> bte{"ArchMsg.Why.why_branch_target_exception", ""};
    Source<uint8_t, const char*> ete{"ETE_PACKETS", ""};
    // SIDE LPAE STAGE LEVEL PADDR DATA ABORTED
    Source<uint8_t, uint8_t, uint8_t, uint8_t, uint64_t, uint64_t, uint8_t> walkRead{"MMU_TTB_READ", ""};
    // Unlike the read record, a write has no ABORTED field, so its `fire` takes one argument less.
    Source<uint8_t, uint8_t, uint8_t, uint8_t, uint64_t, uint64_t> walkWrite{"MMU_TTB_WRITE", ""};
    // SIDE PAGESIZE VADDR PADDR ASID VMID Hyp nG NSDESC, then the eight memory-type bytes
    Source<uint8_t, uint8_t, uint64_t, uint64_t, uint16_t, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
           uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t>
        translation{"MMU_TRANS", ""};
    Source<> flushAll{"FLUSHALLMAPPINGS_END", ""};
    Source<uint8_t, uint8_t, uint8_t, uint64_t> maintenance{"CACHE_MAINTENANCE_OP", ""};

    // The sources go into `into` (a debug interface's set) when given, else into `trace`.
    explicit FakeCore(uint8_t profile = 0, std::vector<std::string> without = {}, mfw::ComponentTrace* into = nullptr,
                      bool envelope = false) {
        // Links the set back to this object, so whoever holds only the trace set can reach the
        // component it belongs to.
        trace.setOwnerInterface(this);
        describeCore(info, profile);
        const uint32_t U = FIELD_UNSIGNED, E = FIELD_ENUM, T = FIELD_STRING;
        // Each table below has to follow the order of its source's type arguments. Swapping two
        // entries would still compile, but a record's values would then be found under the wrong
        // names.
        add(inst, {{"PC", U, 8}, {"OPCODE", U, 4}, {"MODE", E, 1}, {"ISET", U, 1}, {"NS", U, 1}, {"INST_COUNT", U, 8},
                   {"DISASS", T, 0}, {"SIZE", U, 1}, {"PADDR", U, 8}, {"NSDESC", U, 1}, {"PADDR2", U, 8},
                   {"NSDESC2", U, 1}});
        // The first argument is the position of the field counted from 0: PC 0, OPCODE 1, MODE 2.
        // Inserting a field before an enumerated one means adjusting this number.
        inst.addEnumValue(2, 0x13, "svc");
        add(periodic, {{"INST_COUNT", U, 8}});
        add(coreRegs, {{"PHYS_ID", E, 1}, {"VALUE", U, 4}});
        // The position in this array is the PHYS_ID value that stands for the register: 0 to 12
        // are R0_usr to R12_usr, 13 is SP_svc, 14 LR_irq, 15 SPSR_svc, 16 SP and 17 R13_fiq. Add
        // new names at the end, as an insertion shifts the numbers tests fire.
        static const char* const kRegs[] = {"R0_usr", "R1_usr", "R2_usr", "R3_usr", "R4_usr", "R5_usr",
                                            "R6_usr", "R7_usr", "R8_usr", "R9_usr", "R10_usr", "R11_usr",
                                            "R12_usr", "SP_svc", "LR_irq", "SPSR_svc", "SP", "R13_fiq"};
        for (uint32_t i = 0; i < sizeof kRegs / sizeof *kRegs; ++i)
            coreRegs.addEnumValue(0, i, kRegs[i]);
        add(cpsr, {{"VALUE", U, 4}});
        add(spsr, {{"VALUE", U, 4}, {"MODE", E, 1}});
        spsr.addEnumValue(1, 0x13, "svc");
        add(vfpS, {{"ID", U, 1}, {"VALUE", U, 4}, {"ALIASING", U, 1}});
        add(vfpD, {{"ID", U, 1}, {"VALUE", U, 8}, {"ALIASING", U, 1}});
        // Size 16 covers both 64-bit arguments of the source's `fire`.
        add(vfpQ, {{"ID", U, 1}, {"VALUE", U, 16}, {"ALIASING", U, 1}});
        add(vfpSys, {{"ID", U, 1}, {"VALUE", U, 4}});
        for (auto* s : {&cp15, &cp14})
            add(*s, {{"CRn", U, 1}, {"opc1", U, 1}, {"CRm", U, 1}, {"opc2", U, 1}, {"NS", U, 1}, {"VALUE", U, 4},
                     {"UNDEF", U, 1}, {"REG_NAME", T, 0}});
        add(debugWrite, {{"ADDR", U, 8}, {"EXT", U, 1}, {"VALUE", U, 4}, {"UNDEF", U, 1}, {"REG_NAME", T, 0}});
        // Size 0 marks DATA as variable in size: each Block brings its own length, within the 64
        // bytes of room that `add` gives.
        for (auto* s : {&loads, &stores})
            add(*s, {{"VADDR", U, 8}, {"RESPONSE", U, 1}, {"LOCK", U, 1}, {"TRANS", U, 1}, {"SIZE", U, 2},
                     {"ELEMENT_SIZE", U, 1}, {"DATA", U, 0}, {"TAG_CHECKED", U, 1}, {"PADDR_TAG", U, 1},
                     {"CAP_TAGS_VALID", U, 1}, {"CAP_TAGS", U, 4}});
        add(zero, {{"VADDR", U, 8}, {"RESPONSE", U, 1}, {"SIZE", U, 2}});
        add(allocTags, {{"VADDR", U, 8}, {"RESPONSE", U, 1}, {"SIZE", U, 2}, {"TAG", U, 1}});
        add(endian, {{"BE8", U, 1}});
        for (auto* s : {&tagLoads, &tagStores, &capLoads})
            add(*s, {{"VADDR", U, 8}, {"RESPONSE", U, 1}, {"NUM_GRANULES", U, 1}, {"TAGS", U, 0}});
        add(exception, {{"PC", U, 8}, {"VECTOR", E, 2}});
        // Two vector values share one name, so the text "SVC" alone does not tell 3 from 8.
        exception.addEnumValue(1, 3, "SVC");
        exception.addEnumValue(1, 8, "SVC");
        add(modeChange, {{"MODE", E, 1}});
        modeChange.addEnumValue(0, 0x13, "svc");
        for (auto* s : {&braDir, &braIndir})
            add(*s, {{"PC", U, 8}, {"TARGET_PC", U, 8}, {"TARGET_ISET", U, 1}, {"INST_COUNT", U, 8}});
        add(exceptionReturn, {{"PC", U, 8}, {"INST_COUNT", U, 8}, {"ISET", U, 1}});
        add(syscall, {{"IMM", U, 4}});
        add(event, {{"MESSAGE", T, 0}});
        add(debugEvent, {{"EVENT", E, 1}, {"VALUE", U, 4}});
        debugEvent.addEnumValue(0, 1, "Breakpoint");
        add(pmuOverflow, {{"INDEX", U, 4}, {"EVENT_ID", U, 4}});
        add(cp15w64, {{"CRm", U, 1}, {"opc", U, 1}, {"NS", U, 1}, {"VALUE", U, 8}, {"REG_NAME", T, 0}});
        // The two register sources number their registers independently: 3 is SCTLR_EL1 here and
        // TTBR0_EL1 in the 64-bit source.
        add(sysreg32, {{"REG", E, 4}, {"VALUE", U, 4}});
        sysreg32.addEnumValue(0, 3, "SCTLR_EL1");
        add(sysreg64, {{"REG", E, 4}, {"VALUE", U, 8}});
        sysreg64.addEnumValue(0, 3, "TTBR0_EL1");
        for (auto* m : {&memRead, &memWrite})
            add(*m, {{"CORE", U, 1}, {"SIZE", U, 1}, {"ADDR", U, 8}, {"NSDESC", U, 1}, {"DATA", U, 0}, {"LOCK", U, 1},
                     {"TRANS", U, 1}, {"PRIV", U, 1}, {"RESPONSE", U, 1}});
        add(spe, {{"BUFFER_ADDRESS", U, 8}, {"SIZE", U, 4}, {"DATA", U, 0}});
        add(bte, {{"PC", U, 8}, {"OPCODE", U, 4}, {"BTYPE", U, 1}});
        add(ete, {{"TYPE", E, 1}, {"PACKET", T, 0}});
        ete.addEnumValue(0, 2, "ADDRESS");
        add(walkRead, {{"SIDE", U, 1}, {"LPAE", U, 1}, {"STAGE", U, 1}, {"LEVEL", U, 1}, {"PADDR", U, 8},
                       {"DATA", U, 8}, {"ABORTED", U, 1}});
        add(walkWrite, {{"SIDE", U, 1}, {"LPAE", U, 1}, {"STAGE", U, 1}, {"LEVEL", U, 1}, {"PADDR", U, 8},
                        {"DATA", U, 8}});
        add(translation, {{"SIDE", U, 1}, {"PAGESIZE", U, 1}, {"VADDR", U, 8}, {"PADDR", U, 8}, {"ASID", U, 2},
                          {"VMID", U, 2}, {"Hyp", U, 1}, {"nG", U, 1}, {"NSDESC", U, 1}, {"MEMTYPE", E, 1},
                          {"OUTERCACHE_TYPE", E, 1}, {"OUTERCACHE_RA", U, 1}, {"OUTERCACHE_WA", U, 1},
                          {"INNERCACHE_TYPE", E, 1}, {"INNERCACHE_RA", U, 1}, {"INNERCACHE_WA", U, 1}, {"SH", E, 1}});
        // Positions again, counted from 0 at SIDE: NSDESC is 8 and MEMTYPE 9.
        translation.addEnumValue(9, 0, "Device");
        translation.addEnumValue(9, 1, "Normal");
        // Fields 10 and 13 are OUTERCACHE_TYPE and INNERCACHE_TYPE, which share one set of names.
        // The value 1 has no name in either.
        for (uint32_t f : {10u, 13u}) {
            translation.addEnumValue(f, 0, "NC");
            translation.addEnumValue(f, 2, "WB");
        }
        // SH is the last of the seventeen fields, hence position 16.
        translation.addEnumValue(16, 3, "ISH");
        add(maintenance, {{"SIDE", E, 1}, {"FUNCTION", E, 1}, {"SCOPE", E, 1}, {"DATA", U, 8}});
        maintenance.addEnumValue(0, 1, "data");
        maintenance.addEnumValue(1, 2, "clean");
        maintenance.addEnumValue(2, 0, "VA");
        // The extra sources are described in every FakeCore but offered only on request. Without
        // `envelope`, a lookup in the set does not find them, though the members exist and can
        // still be fired.
        if (envelope)
            for (mfw::EventSourceBase* s : std::initializer_list<mfw::EventSourceBase*>{
                     &debugEvent, &pmuOverflow, &cp15w64, &sysreg32, &sysreg64, &memRead, &memWrite, &spe, &bte, &ete,
                     &walkRead, &walkWrite, &translation, &flushAll, &maintenance})
                if (std::find(without.begin(), without.end(), s->getName()) == without.end())
                    (into ? *into : trace).addTraceSource(s);
        // `without` is compared with whole source names. A name that matches no source is ignored
        // without a message, so a misspelt entry leaves its source in the set.
        for (mfw::EventSourceBase* s : std::initializer_list<mfw::EventSourceBase*>{
                 &info, &inst, &instStart, &instEnd, &ccfail, &periodic, &coreRegs, &cpsr, &spsr, &vfpS, &vfpD,
                 &vfpQ, &vfpSys, &cp15, &cp14, &debugWrite, &loads, &stores, &zero, &allocTags, &endian, &tagLoads,
                 &tagStores, &capLoads, &exception, &exceptionEnd, &modeChange, &braDir, &braIndir,
                 &exceptionReturn, &syscall, &event})
            if (std::find(without.begin(), without.end(), s->getName()) == without.end())
                (into ? *into : trace).addTraceSource(s);
    }
    // One row of a field table; `size` is in bytes, and 0 means variable.
    struct FieldSpec {
        const char* name;
        uint32_t kind, size;
    };
    // Variable-size fields (size 0) get 64 bytes of room.
    static void add(mfw::EventSourceBase& s, std::initializer_list<FieldSpec> fields) {
        // The last argument is the room for variable data, so a field of fixed size passes 0. The
        // 64 bytes match the capacity of Block; a test that needs longer texts has to build its
        // own source, as LongTexts does with 8192.
        for (const auto& f : fields)
            s.addField(f.name, "", f.kind, f.size, f.size ? 0 : 64);
    }
    // Answers a single interface name, up to revision 2: a request for at least 0, 1 or 2 gets the
    // trace set and reads back 2, while one for at least 3 gets null.
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (std::string(name) == "ComponentTraceInterface1" && minRev <= 2) {
            // The caller may pass null when the revision does not matter to it.
            if (revOut)
                *revOut = 2;
            // Always the core's own set, even when the constructor put the sources into `into`; in
            // that case this set holds none of them.
            return &trace;
        }
        // `*revOut` is left untouched on this path, so callers have to test the pointer and not
        // the revision.
        return nullptr;
    }
};


} // namespace stepscribe_test
