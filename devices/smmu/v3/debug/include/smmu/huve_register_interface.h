// The component debug interface's view of an SMMU's registers: it takes one description walk and
// turns every register into a debugger register of its group, every field into a child of its
// register and every value-name list into a symbolic display. It holds no values: a debugger's
// read or write goes, by register identifier, to the model's debug access.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "mfw/huve_base.h"
#include "smmu/debug_register_visitor.h"

namespace SMMU {

class HUVERegisterInterface : public debug_register_visitor_if {
public:
    explicit HUVERegisterInterface(mfw::HUVEBase& debug_interface);
    ~HUVERegisterInterface() override;
    HUVERegisterInterface(const HUVERegisterInterface&) = delete;
    HUVERegisterInterface& operator=(const HUVERegisterInterface&) = delete;

    // Where later reads and writes go; registers handed over before this is set have no target.
    void set_target(smmu_debug_read_write_if* target) { target_ = target; }

    void set_print_id(const print_id_if*) override {}
    void begin_group(const std::string& name, const std::string& text) override;
    void end_group() override;
    void begin_register(const std::string& name, const ::TraceEnumDescription& text, uint32_t identifier,
                        uint32_t access, uint32_t bytes) override;
    void end_register() override;
    std::string name_register_view(const std::string& view) override;
    void reopen_register() override;
    void add_field(const std::string& name, const ::TraceEnumDescription& text, uint32_t msb,
                   uint32_t lsb) override;

    // Registers (whole or compound parents) handed to the debug interface.
    std::size_t records() const { return records_.size(); }

private:
    struct register_access_record {
        smmu_debug_read_write_if* target;
        uint32_t identifier;
        uint32_t bytes;
    };
    struct group_builder;

    const char* keep(const std::string& text);
    void symbols_for(mfw::HUVERegisterDescriptor& d, const ::TraceEnumDescription& text);
    void hand_over(mfw::HUVERegisterDescriptor& d);
    void add(const mfw::HUVERegisterDescriptor& d);

    mfw::HUVEBase& debug_interface_;
    smmu_debug_read_write_if* target_ = nullptr;
    std::unique_ptr<group_builder> group_;
    std::vector<std::unique_ptr<register_access_record>> records_;
    int32_t next_key_ = 1;
    // Texts, decimal value texts and symbol tables the debug interface borrows.
    struct symbol_store {
        std::deque<std::string> texts;
        std::vector<std::unique_ptr<std::string>> decimals;
        std::deque<std::vector<const char*>> tables;
    };
    std::unique_ptr<symbol_store> symbols_{new symbol_store};
};

} // namespace SMMU
