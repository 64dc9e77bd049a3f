// A row of per-TBU ports made on first use.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>

#include "tlu170/product_configuration.h"

namespace TLU170 {

// One port of a kind per TBU, each made on first use by the owner's maker (which binds and
// publishes it): a board wires the TBUs it has and leaves the rest of the 62. A port not made
// is unbound and unconnected.
template <class P> class port_row_t {
public:
    using maker_t = std::function<void(P&, unsigned)>;
    void set_maker(maker_t make) { make_ = std::move(make); }
    P& operator[](std::size_t n) {
        std::unique_ptr<P>& p = ports_.at(n);
        if (!p) {
            p.reset(new P);
            make_(*p, unsigned(n));
        }
        return *p;
    }
    P* made(std::size_t n) const { return ports_.at(n).get(); }
    static constexpr std::size_t size() { return kMaxPorts; }

private:
    std::array<std::unique_ptr<P>, kMaxPorts> ports_;
    maker_t make_;
};

} // namespace TLU170
