// The printing mixin of a class that prints itself: no state of its own.
#pragma once

namespace qzs {
template <class T>
class print_base {};
} // namespace qzs
