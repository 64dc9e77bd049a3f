// The common base of every mesh node: its name, its index in its kind and its register bank.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hln310/register.h"

namespace HLN310Interconnect {

class ComponentBase {
public:
    // What answers at one 32-bit word of the node's register space.
    struct Slot {
        Register* reg = nullptr;
        bool upperWord = false; // this word shows bits 63:32 of the register
        bool narrow = false;    // a 32-bit register
    };

    explicit ComponentBase(std::string name = std::string());
    virtual ~ComponentBase() = default;
    ComponentBase(const ComponentBase&) = delete;
    ComponentBase& operator=(const ComponentBase&) = delete;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    uint32_t index() const { return index_; }
    void setIndex(uint32_t index) { index_ = index; }

    // Enters a register and names it "<node>.<name>". A 64-bit register takes both words of
    // its 8-byte slot; a 32-bit one only its own word, so it answers there with its own value.
    // An exact offset that is already a key keeps the register entered first.
    Register& addRegisterAt(uint32_t offset, const std::string& name, Register& reg, unsigned width = 64);
    // The same for a table row, whose name is a literal of the generated tables.
    Register& addTableRegisterAt(uint32_t offset, const char* rowName, Register& reg, unsigned width);

    // The register at an exact word offset, or null.
    Register* registerAt(uint32_t offset) const { return slotAt(offset).reg; }
    Slot slotAt(uint32_t offset) const {
        const std::size_t page = offset >> kPageShift;
        if (page >= pages_.size() || !pages_[page] || offset & 3)
            return Slot();
        return (*pages_[page])[(offset >> 2) & (kWordsPerPage - 1)];
    }
    // Number of words that answer.
    std::size_t wordCount() const { return words_; }
    // Every answering word in ascending offset order.
    template <class F>
    void forEachWord(F&& f) const {
        for (std::size_t p = 0; p < pages_.size(); ++p)
            if (pages_[p])
                for (std::size_t w = 0; w < kWordsPerPage; ++w)
                    if ((*pages_[p])[w].reg)
                        f(uint32_t((p << kPageShift) | (w << 2)), (*pages_[p])[w]);
    }

    // Puts reg in the place of the register under a key (both words of a 64-bit slot), carrying
    // the old register's name, value, mask, reset value, properties and defined security over.
    void replaceRegisterAt(uint32_t offset, Register& reg);
    // The same for the first register, in offset order, of that full name; false when none.
    bool replaceRegisterByName(const std::string& fullName, Register& reg);

    // The 32-bit word at an offset, as a bus access sees it; false when nothing answers.
    bool readWord(uint32_t offset, uint32_t& out) const;
    // The 8-byte slot at an offset, both words joined; false when neither word answers.
    bool readSlot(uint32_t offset, uint64_t& out) const;

    // Debugger access to the register under a key: 0 done, 1 refused (no register, a
    // write-only read, a read-only write). A 32-bit register shows its own value.
    uint32_t debugReadRegister(uint32_t offset, uint8_t out[8]) const;
    uint32_t debugWriteRegister(uint32_t offset, const uint64_t* value);

private:
    static constexpr unsigned kPageShift = 8; // 256 bytes of register space per page
    static constexpr std::size_t kWordsPerPage = 64;
    using Page = std::array<Slot, kWordsPerPage>;

    Slot& slotFor(uint32_t offset);
    void enter(uint32_t offset, Register& reg, unsigned width);
    void enterSlot(uint32_t offset, Register& reg, bool narrow);
    void put(uint32_t key, Register& reg, bool upper, bool narrow);

    std::string name_;
    std::shared_ptr<const std::string> sharedName_; // name_ as the table registers keep it
    uint32_t index_ = 0;
    std::vector<std::unique_ptr<Page>> pages_;
    std::size_t words_ = 0;
};

} // namespace HLN310Interconnect
