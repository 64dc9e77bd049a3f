// A row of array ports made on first use.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace mfw {

// N ports of one kind, each made on first use by the owner's maker (which binds and publishes
// it): a board wires a few elements of a component's port arrays and leaves the rest. A port
// not made is unbound and unconnected.
template <class P, std::size_t N> class LazyPortRow {
public:
    using Maker = std::function<void(P&, unsigned)>;

    void setMaker(Maker make) { make_ = std::move(make); }
    P& operator[](std::size_t i) {
        std::unique_ptr<P>& p = ports_.at(i);
        if (!p) {
            p.reset(new P);
            if (make_) make_(*p, static_cast<unsigned>(i));
        }
        return *p;
    }
    // The port if it was made, else null.
    P* made(std::size_t i) const { return ports_.at(i).get(); }
    static constexpr std::size_t size() { return N; }
    void makeAll() {
        for (std::size_t i = 0; i < N; ++i) (*this)[i];
    }

    // The index that `name` spells as "<array>[i]" the way indexed port names are written
    // (decimal, no leading zeros) with i below N, else -1.
    static long indexIn(const std::string& name, const char* array) {
        const std::size_t a = std::strlen(array);
        if (name.size() < a + 3 || name.compare(0, a, array) != 0 || name[a] != '[' || name.back() != ']') return -1;
        const std::size_t from = a + 1, to = name.size() - 1;
        if (to - from > 1 && name[from] == '0') return -1;
        std::size_t i = 0;
        for (std::size_t k = from; k < to; ++k) {
            if (name[k] < '0' || name[k] > '9' || i >= N) return -1;
            i = i * 10 + std::size_t(name[k] - '0');
        }
        return i < N ? long(i) : -1;
    }

private:
    std::array<std::unique_ptr<P>, N> ports_;
    Maker make_;
};

} // namespace mfw
