// How an SMMU shows its registers to a debugger: a description walks groups, registers and
// fields and tells a visitor; a debugger's later reads and writes reach the model by register
// identifier (bit 31 Non-secure, bits 30:27 the size in bytes, bits 26:0 the offset).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "mfw/trace_source.h"
#include "smmu/debug_read_write.h"

namespace SMMU {

class debug_register_visitor_if {
public:
    // Prints a register identifier the way the description writes it.
    class print_id_if {
    public:
        virtual ~print_id_if() = default;
        virtual std::ostream& print_id(std::ostream& os, uint32_t identifier) const = 0;
    };

    virtual ~debug_register_visitor_if() = default;
    // The description before the walk, null after it.
    virtual void set_print_id(const print_id_if* printer) = 0;
    virtual void begin_group(const std::string& name, const std::string& text) = 0;
    virtual void end_group() = 0;
    // Access: 0 read-only, 1 read-write, 2 write-only; anything else is ignored.
    virtual void begin_register(const std::string& name, const ::TraceEnumDescription& text, uint32_t identifier,
                                uint32_t access, uint32_t bytes) = 0;
    virtual void end_register() = 0;
    // Shows the begun register under "<register>.<view>" and returns that name.
    virtual std::string name_register_view(const std::string& view) = 0;
    // Lets further fields follow a register whose fields were handed over already.
    virtual void reopen_register() = 0;
    virtual void add_field(const std::string& name, const ::TraceEnumDescription& text, uint32_t msb,
                           uint32_t lsb) = 0;

    // The same steps under the names the descriptions call them by: the description handed over
    // before a walk (null after it), a group opened and closed, a register started and closed.
    void attach_description(const print_id_if* description) { set_print_id(description); }
    void set_description(const print_id_if* description) { set_print_id(description); }
    void set_id_printer(const print_id_if* printer) { set_print_id(printer); }
    void open_group(const std::string& name, const std::string& text) { begin_group(name, text); }
    void close_group() { end_group(); }
    void add_register(const std::string& name, const ::TraceEnumDescription& text, uint32_t identifier,
                      uint32_t access, uint32_t bytes) {
        begin_register(name, text, identifier, access, bytes);
    }
    void open_register(const std::string& name, const ::TraceEnumDescription& text, uint32_t identifier,
                       uint32_t access, uint32_t bytes) {
        begin_register(name, text, identifier, access, bytes);
    }
    void close_register() { end_register(); }
    // A layout of the open register: its name as the register's view, then its fields, then the
    // register again.
    void open_layout(const std::string& name) { name_register_view(name); }
    void close_layout() { reopen_register(); }
};

// What every SMMU register description shares: the group and register state of one walk and the
// per-register and per-field steps. The hooks let a derived description rename or leave out
// registers and fields; the SMMUv3 description keeps the defaults.
class debug_description_t : public debug_register_visitor_if::print_id_if {
public:
    explicit debug_description_t(debug_register_visitor_if& v) : visitor(&v) {}

    // "ns " or three blanks, the size in bytes, "B ", then the offset as 0x and at least five
    // lower-case hexadecimal digits.
    std::ostream& print_id(std::ostream& os, uint32_t identifier) const override;

    virtual std::string rename_register(const std::string& name) { return name; }
    virtual uint32_t map_register_id(uint32_t identifier, uint32_t /*bytes*/) { return identifier; }
    virtual bool skip_register(const std::string& /*name*/, const std::string& /*text*/) { return false; }
    // Two hooks no walk consults.
    virtual bool skip_name(const std::string& /*name*/) { return false; }
    virtual bool spare_hook() { return false; }
    virtual bool skip_field(const std::string& /*name*/, const std::string& /*text*/) { return false; }
    // The PMCG description's names for two of the hooks above.
    uint32_t register_id(uint32_t identifier, uint32_t bytes) { return map_register_id(identifier, bytes); }
    bool skip_register_named(const std::string& name) { return skip_name(name); }
    // The same hooks as the walk consults them: by default each answers as its counterpart above,
    // so a description may override either.
    virtual std::string map_register_name(const std::string& name) { return rename_register(name); }
    virtual bool intercept_register(const std::string& name, const std::string& text) {
        return skip_register(name, text);
    }
    virtual bool intercept_field(const std::string& name, const std::string& text) { return skip_field(name, text); }

    // Closes the open register and group, then opens this one; begin_register and begin_group
    // are the same step.
    void open_register_group(const std::string& name, const std::string& text, uint32_t base);
    void begin_register(const std::string& name, const std::string& text, uint32_t base) {
        open_register_group(name, text, base);
    }
    void begin_group(const std::string& name, const std::string& text, uint32_t base) {
        open_register_group(name, text, base);
    }
    void begin_register_group(const std::string& name, const std::string& text, uint32_t base) {
        open_register_group(name, text, base);
    }
    // Closes the open register and begins this one; false when the register is intercepted (the
    // visitor never saw it, yet it counts as open: the next start or close sends its end).
    bool open_register(const std::string& name, const std::string& text, uint32_t identifier, uint32_t access,
                       uint32_t bytes);
    // One field of the open register, with its value names (a value named twice keeps its first).
    template <class Pairs>
    void describe_field(const char* name, const char* help, uint32_t msb, uint32_t lsb, const Pairs& values) {
        if (intercept_field(name, help)) return;
        ::TraceEnumDescription record(help);
        for (const auto& p : values)
            if (!record.nameOf(p.value)) record.addValue(p.value, p.name);
        visitor->add_field(name, record, msb, lsb);
    }
    // Closes what is still open (the end of a walk).
    void close();

    // The state of one walk.
    debug_register_visitor_if* visitor;  // not owned
    union {
        uint32_t group_base_id = 0;  // OR'ed into the identifiers of the open group
        uint32_t group_base;         // the same value under the walk's name
    };
    bool group_open = false;
    bool register_intercepted = false;   // the open register was taken by intercept_register
    bool register_open = false;

private:
    // Sends the open register's end (also for an intercepted one) and marks it closed.
    void end_open_register();
};

} // namespace SMMU
