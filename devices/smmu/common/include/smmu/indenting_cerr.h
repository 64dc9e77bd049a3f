// The family's standard-error layout filter and its text unscrambler. Once installed, text on
// standard error lines up after each line's label (its start up to the first "]") in one
// column, and a line opening with "+" or "-" draws or closes a level of "|   " guides.
// Nothing installs the filter during a run; a tool or a test that wants the layout does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mfw {

// The filter's layout state; every counter starts at 0.
struct saved_indenting_cerr_state_t {
    uint32_t align_col = 0;       // widest label so far, up to and including its "]"
    uint32_t label_col = 0;       // the current line's label width, 0 without one
    uint32_t depth = 0;           // nesting depth of the guides
    uint32_t pending_spaces = 0;  // spaces after the label not yet written
    int32_t line_state = 0;       // 0 line start, 1 after a label, 2 in a labelled line's body
    std::vector<char> held;       // the line's start, held until its label end or newline
};

} // namespace mfw

// Gives standard error the filter; its previous buffer takes the filtered text. Twice is once.
void install_indenting_cerr();

mfw::saved_indenting_cerr_state_t* new_saved_indenting_cerr_state();
void delete_saved_indenting_cerr_state(mfw::saved_indenting_cerr_state_t* state);  // null is fine
// Both flush the filtered stream first.
void save_indenting_cerr_state(mfw::saved_indenting_cerr_state_t* state);
void restore_indenting_cerr_state(const mfw::saved_indenting_cerr_state_t* state);

// n bytes: byte i of data combined with byte i mod 1024 of the family's scramble table. The
// same call scrambles and unscrambles.
std::string unscramble_text(const void* data, std::size_t n);
