// Register-table builder for the debug classes of hand-written components: the
// model declares its registers one call at a time, and debugger accesses end in
// member functions of the debug class, called with the model's own register id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mfw/huve_base.h"

namespace qzs {

class HUVEInterface : public mfw::HUVEBase {
public:
    // (register id, value buffer, doSideEffects). Integer, float and symbol registers and
    // fields: the register's whole value, least significant byte first. String registers:
    // a 256-byte buffer the read hook fills with a terminated text; the write hook gets the text.
    using RegisterHook = std::function<mfw::AccessFuncResult(uint32_t id, uint8_t* value, bool doSideEffects)>;

    template <class T>
    static RegisterHook hook(T* object, mfw::AccessFuncResult (T::*fn)(uint32_t, uint8_t*, bool)) {
        if (!object || !fn)
            return {};
        return [object, fn](uint32_t id, uint8_t* value, bool se) { return (object->*fn)(id, value, se); };
    }

    struct RegisterEntry {
        RegisterHook readHook;
        RegisterHook writeHook;
        uint32_t id = 0;
        std::string group;
        std::string name;
        std::string description;
        uint32_t position = 0;
        std::vector<std::string> symbols;
        std::vector<const char*> symbolPointers; // into symbols, for the descriptor
    };

    HUVEInterface(const std::string& instanceName, mfw::SimulationContext* context);
    ~HUVEInterface() override;

    // Defaults for registers whose group named no member functions: do nothing, answer 0.
    virtual mfw::AccessFuncResult readRegisterValue(uint32_t id, uint8_t* value, bool doSideEffects);
    virtual mfw::AccessFuncResult writeRegisterValue(uint32_t id, uint8_t* value, bool doSideEffects);

    // Selects the group of the following declarations. An empty hook keeps the current one;
    // isPseudo always replaces the current flag.
    void addRegisterGroup(const char* name, RegisterHook readHook = {}, RegisterHook writeHook = {},
                          uint8_t isPseudo = 0);
    void setCurrentGroup(const std::string& name, RegisterHook readHook = {}, RegisterHook writeHook = {},
                         uint8_t isPseudo = 0);

    // Each returns the new entry's position (also the register number the debugger sees).
    uint32_t addRegister(const char* name, uint32_t id, uint32_t bitsWide, const char* description,
                         uint32_t attribute = vrtapi::HUVE_REG_READ_WRITE, uint8_t hasSideEffects = 0,
                         uint32_t display = vrtapi::HUVE_REGTYPE_HEX, int32_t dwarfIndex = -1);
    uint32_t addRegisterString(const std::string& name, uint32_t id, uint32_t bitsWide,
                               const std::string& description, uint32_t attribute = vrtapi::HUVE_REG_READ_WRITE,
                               uint8_t hasSideEffects = 0, uint32_t display = vrtapi::HUVE_REGTYPE_HEX,
                               int32_t dwarfIndex = -1);
    uint32_t addFloatRegister(const std::string& name, uint32_t id, uint32_t bitsWide, const std::string& description,
                              uint32_t attribute = vrtapi::HUVE_REG_READ_WRITE, uint8_t hasSideEffects = 0);
    // symbols: comma-separated names, no trimming ("A,,B," gives A, "", B, "").
    uint32_t addSymbolRegister(const std::string& name, uint32_t id, uint32_t bitsWide,
                               const std::string& description, const std::string& symbols,
                               uint32_t attribute = vrtapi::HUVE_REG_READ_WRITE, uint8_t hasSideEffects = 0,
                               int32_t dwarfIndex = -1);
    // A string register; fields may follow.
    uint32_t addRegisterWithFields(const std::string& name, uint32_t id, uint32_t bitsWide,
                                   const std::string& description, uint32_t attribute = vrtapi::HUVE_REG_READ_WRITE,
                                   uint8_t hasSideEffects = 0);

    // Fields of the register declared last, read and written through it. Ignored when
    // no register has been declared yet.
    void addCompoundRegister(const char* name, uint32_t lsbOffset, uint32_t bitsWide, const char* description,
                             uint8_t hasSideEffects = 0, uint32_t display = vrtapi::HUVE_REGTYPE_HEX);
    void addCompoundRegister(const std::string& name, uint32_t lsbOffset, uint32_t bitsWide,
                             const std::string& description, uint8_t hasSideEffects = 0,
                             uint32_t display = vrtapi::HUVE_REGTYPE_HEX);
    void addField(const std::string& name, uint32_t lsbOffset, uint32_t bitsWide, const std::string& description,
                  const std::string& symbols, uint8_t hasSideEffects = 0);

    // Empty for a position outside the table.
    std::string registerName(uint32_t position) const;
    // Makes and appends an entry in the current group; declares nothing.
    RegisterEntry* newRegisterEntry(const std::string& name, const std::string& unused,
                                    const std::string& description);

    const std::vector<std::unique_ptr<RegisterEntry>>& registerTable() const { return table_; }

    // Table accessors for registers declared without hooks (string registers, fields):
    // the hook's answer, 0 for a position outside the table.
    mfw::AccessFuncResult RegisterRead(int32_t registerId, uint64_t* words, bool doSideEffects) override;
    mfw::AccessFuncResult RegisterReadString(int32_t registerId, std::string& value, bool doSideEffects) override;
    mfw::AccessFuncResult RegisterWrite(int32_t registerId, const uint64_t* words, bool doSideEffects) override;
    mfw::AccessFuncResult RegisterWriteString(int32_t registerId, const std::string& value,
                                              bool doSideEffects) override;

    static std::vector<std::string> splitSymbols(const std::string& list);

    // The raw hooks of integer, float and symbol registers, with the entry as storage: the
    // entry's read (write) hook with its id.
    mfw::AccessFuncResult entryRead(RegisterEntry* entry, uint8_t* bytes, bool doSideEffects);
    mfw::AccessFuncResult entryWrite(RegisterEntry* entry, const uint8_t* bytes, bool doSideEffects);

private:
    enum class Kind { Integer, Float, Symbol, String };
    RegisterEntry* makeEntry(const std::string& name, const std::string& description);
    uint32_t declareRegister(Kind kind, const std::string& name, uint32_t id, uint32_t bitsWide,
                             const std::string& description, uint32_t attribute, uint8_t hasSideEffects,
                             uint32_t display, int32_t dwarfIndex, const std::string* symbols);
    void declareField(const std::string& name, uint32_t lsbOffset, uint32_t bitsWide, const std::string& description,
                      uint8_t hasSideEffects, uint32_t display, const std::string* symbols);
    RegisterEntry* entryAt(int32_t position) const;

    std::vector<std::unique_ptr<RegisterEntry>> table_;
    std::string currentGroup_;
    RegisterHook currentRead_;
    RegisterHook currentWrite_;
    uint8_t currentPseudo_ = 0;
    RegisterEntry* lastRegister_ = nullptr;
};

} // namespace qzs
