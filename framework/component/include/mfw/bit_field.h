// The storage under a generated register layout: one word. `Layout` names the layout the word
// belongs to, so two registers' words are of different types.
#pragma once

namespace mfw {

template <class Layout, class Word>
struct BitField {
    Word value{};
};

} // namespace mfw
