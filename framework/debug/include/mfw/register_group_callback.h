// The callback holders of a component's debug description tables (registers, the extended
// target features, parameters): each is a bound member {object, member, adjustment} of the
// callback's signature, or empty. An empty slot of a table takes one of the null initialisers.
#pragma once

#include <functional>
#include <utility>

#include "mfw/binding.h"

namespace mfw {

template <class Sig> class RegisterGroupCallback;

template <class R, class... A>
class RegisterGroupCallback<R(A...)> {
public:
    using Hook = std::function<R(A...)>;

    // The null initialisers: an empty holder calls nothing.
    static RegisterGroupCallback initA() { return RegisterGroupCallback(); }
    static RegisterGroupCallback initB() { return RegisterGroupCallback(); }
    static RegisterGroupCallback initC() { return RegisterGroupCallback(); }
    static RegisterGroupCallback initD() { return RegisterGroupCallback(); }
    static RegisterGroupCallback initE() { return RegisterGroupCallback(); }
    static RegisterGroupCallback initF() { return RegisterGroupCallback(); }
    static RegisterGroupCallback initG() { return RegisterGroupCallback(); }
    static RegisterGroupCallback initH() { return RegisterGroupCallback(); }
    static RegisterGroupCallback initI() { return RegisterGroupCallback(); }
    static RegisterGroupCallback initJ() { return RegisterGroupCallback(); }
    static RegisterGroupCallback initK() { return RegisterGroupCallback(); }
    static RegisterGroupCallback initL() { return RegisterGroupCallback(); }
    static RegisterGroupCallback initM() { return RegisterGroupCallback(); }

    // Fills the holder with the object's member (virtual members run the object's override)
    // and gives it back.
    template <class Obj, class PMF>
    static RegisterGroupCallback& bindMember(RegisterGroupCallback& holder, Obj* object, PMF member) {
        holder.binding_ = makeBinding<R(A...)>(object, member);
        return holder;
    }

    bool empty() const { return binding_.isNull(); }
    R operator()(A... a) const { return Signature<R(A...)>::call(binding_, std::forward<A>(a)...); }
    // The holder as the debug interface keeps a hook: none for an empty holder.
    Hook hook() const {
        if (empty()) return Hook();
        const BoundMember b = binding_;
        return [b](A... a) -> R { return Signature<R(A...)>::call(b, std::forward<A>(a)...); };
    }

private:
    BoundMember binding_;
};

// The same holders under the name the generated debug tables give them.
template <class Sig> using HUVEAccessor = RegisterGroupCallback<Sig>;

} // namespace mfw
