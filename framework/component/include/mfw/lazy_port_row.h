// A row of array ports made on first use.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>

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

private:
    std::array<std::unique_ptr<P>, N> ports_;
    Maker make_;
};

} // namespace mfw
