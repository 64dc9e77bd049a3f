// Typed delegates through which connectors call their targets.
//
// A BoundMember is {object, thunk, member-pointer bytes}. The thunk is a function
// made per (signature, class, member) that casts the object back and calls the
// member; it is stored untyped so that one list type serves every signature.
// Two bindings are equal when all three parts are equal.
//
// A binding whose target can be called as a plain function of (object, arguments)
// has a direct form instead: its thunk is the signature's directThunk and the
// member bytes hold that function and the offset added to the object. Callers
// that know the signature call the function themselves, without the thunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace mfw {

class ConnectorBase;

// Identity of one call through an interceptor: {origin, sequence number}.
struct CallId {
    const void* origin = nullptr;
    uint64_t sequence = 0;
    bool operator==(const CallId& o) const { return origin == o.origin && sequence == o.sequence; }
    bool operator!=(const CallId& o) const { return !(*this == o); }
};

class BoundMember {
public:
    using Thunk = void (*)();
    static constexpr std::size_t kMemberBytes = 16;

    BoundMember() = default;
    BoundMember(void* object, Thunk thunk) : object_(object), thunk_(thunk) {}
    // Copied word by word: bindings are built with word stores and copied on at once (bound,
    // resolved into a list, set as the invoker), and a wider load of words still in the store
    // buffer waits for them to reach the cache instead of taking them from there.
    BoundMember(const BoundMember& o) { copyWords(o); }
    BoundMember& operator=(const BoundMember& o) {
        copyWords(o);
        return *this;
    }

    void* object() const { return object_; }
    Thunk thunk() const { return thunk_; }
    const void* memberBytes() const { return member_; }
    bool isNull() const { return thunk_ == nullptr; }

    template <class PMF>
    void storeMember(PMF pm) {
        static_assert(sizeof(PMF) <= kMemberBytes, "member pointer too large for a binding");
        member_[0] = member_[1] = 0;
        std::memcpy(member_, &pm, sizeof pm);
    }
    template <class PMF>
    PMF loadMember() const {
        PMF pm;
        std::memcpy(&pm, member_, sizeof pm);
        return pm;
    }

    // The binding in direct form: `function(object + offset, arguments...)`.
    static BoundMember direct(void* object, Thunk thunk, Thunk function, std::ptrdiff_t offset) {
        BoundMember b(object, thunk);
        b.member_[0] = reinterpret_cast<uintptr_t>(function);
        b.member_[1] = static_cast<uint64_t>(offset);
        return b;
    }
    // Only meaningful in direct form.
    void* directObject() const { return static_cast<char*>(object_) + static_cast<std::ptrdiff_t>(member_[1]); }
    Thunk directFunction() const { return reinterpret_cast<Thunk>(static_cast<uintptr_t>(member_[0])); }

    bool operator==(const BoundMember& o) const {
        return object_ == o.object_ && thunk_ == o.thunk_ && member_[0] == o.member_[0] && member_[1] == o.member_[1];
    }
    bool operator!=(const BoundMember& o) const { return !(*this == o); }

private:
    void copyWords(const BoundMember& o) {
        void* object = o.object_;
        Thunk thunk = o.thunk_;
        uint64_t m0 = o.member_[0], m1 = o.member_[1];
        asm("" : "+r"(object), "+r"(thunk), "+r"(m0), "+r"(m1)); // keeps each load a word
        object_ = object;
        thunk_ = thunk;
        member_[0] = m0;
        member_[1] = m1;
    }
    void* object_ = nullptr;
    Thunk thunk_ = nullptr;
    uint64_t member_[2] = {0, 0}; // member-pointer bytes, zero-padded
};
// The connector base's name for the same record: its forwarder and implementation lists and
// the binding of an owned implementation hold these.
using Binding = BoundMember;

namespace binding_detail {
template <class PMF> struct MemberClass;
template <class C, class R, class... A> struct MemberClass<R (C::*)(A...)> { using type = C; };
template <class C, class R, class... A> struct MemberClass<R (C::*)(A...) const> { using type = const C; };
template <class C, class R, class... A> struct MemberClass<R (C::*)(A...) noexcept> { using type = C; };
template <class C, class R, class... A> struct MemberClass<R (C::*)(A...) const noexcept> { using type = const C; };

// True when the member takes exactly the arguments and gives the result of Sig.
template <class Sig, class PMF> struct ExactMember : std::false_type {};
template <class C, class R, class... A> struct ExactMember<R(A...), R (C::*)(A...)> : std::true_type {};
template <class C, class R, class... A> struct ExactMember<R(A...), R (C::*)(A...) const> : std::true_type {};
template <class C, class R, class... A> struct ExactMember<R(A...), R (C::*)(A...) noexcept> : std::true_type {};
template <class C, class R, class... A> struct ExactMember<R(A...), R (C::*)(A...) const noexcept> : std::true_type {};

// GCC and Clang on these CPUs: member pointers are {function or vtable offset, adjustment}
// and a reference argument is passed as the pointer it stands for.
#if defined(__GNUC__) && !defined(_WIN32) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
#define MFW_BINDING_DIRECT_CALLS 1
#else
#define MFW_BINDING_DIRECT_CALLS 0
#endif

// The function and object offset a non-virtual member pointer stands for, where the
// ABI's member pointers are {function or vtable offset, adjustment} and a member
// function takes its object as a first argument. False for a virtual member (the
// function depends on the object's type when it is called) and elsewhere.
template <class PMF>
bool nonVirtualMember(PMF pm, uintptr_t& function, std::ptrdiff_t& offset) {
#if MFW_BINDING_DIRECT_CALLS
    struct Parts {
        uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(PMF) == sizeof(Parts), "member pointers are {ptr, adj}");
    Parts p;
    std::memcpy(&p, &pm, sizeof p);
#if defined(__aarch64__)
    // The virtual flag sits in adj, which holds twice the adjustment.
    if (p.adj & 1) return false;
    offset = p.adj >> 1;
#else
    if (p.ptr & 1) return false;
    offset = p.adj;
#endif
    if (!p.ptr) return false;
    function = p.ptr;
    return true;
#else
    (void)pm;
    (void)function;
    (void)offset;
    return false;
#endif
}

// True where a thunk, which takes its binding by reference, may be called as a direct
// form's function with the binding's address: both pass it as the same pointer argument.
constexpr bool kThunkCallsAsDirect = MFW_BINDING_DIRECT_CALLS;
} // namespace binding_detail

template <class Sig> struct Signature;

// Thunks and calls for one signature R(A...).
template <class R, class... A>
struct Signature<R(A...)> {
    using Result = R;
    using Normal = R (*)(const BoundMember&, A...);
    using WithCallId = R (*)(const BoundMember&, CallId, A...);
    static constexpr std::size_t arity = sizeof...(A);

    template <class C, class PMF>
    static R memberThunk(const BoundMember& b, A... a) {
        PMF pm = b.loadMember<PMF>();
        return (static_cast<C*>(b.object())->*pm)(std::forward<A>(a)...);
    }
    template <class C, auto PM>
    static R fixedThunk(const BoundMember& b, A... a) {
        return (static_cast<C*>(b.object())->*PM)(std::forward<A>(a)...);
    }
    template <auto F>
    static R functionThunk(const BoundMember&, A... a) {
        return F(std::forward<A>(a)...);
    }
    // The direct form's function: what a caller knowing the signature calls itself.
    using Direct = R (*)(void*, A...);
    template <class C, auto PM>
    static R fixedDirect(void* object, A... a) {
        return (static_cast<C*>(object)->*PM)(std::forward<A>(a)...);
    }
    static R directThunk(const BoundMember& b, A... a) {
        return reinterpret_cast<Direct>(b.directFunction())(b.directObject(), std::forward<A>(a)...);
    }
    static R nothing(const BoundMember&, A...) {
        if constexpr (!std::is_void_v<R>) return R();
    }

    // Calls the binding; the arguments are taken as the signature declares them.
    static R call(const BoundMember& b, A... a) {
        return reinterpret_cast<Normal>(b.thunk())(b, std::forward<A>(a)...);
    }
    static R callWithId(const BoundMember& b, CallId id, A... a) {
        return reinterpret_cast<WithCallId>(b.thunk())(b, id, std::forward<A>(a)...);
    }
};

// The binding of `obj->*pm` for signature Sig; `pm` may be virtual or belong to a base.
template <class Sig, class Obj, class PMF>
BoundMember makeBinding(Obj* obj, PMF pm) {
    static_assert(std::is_member_function_pointer_v<PMF>, "makeBinding needs a member function pointer");
    using C = typename binding_detail::MemberClass<PMF>::type;
    C* target = obj;
    void* object = const_cast<void*>(static_cast<const void*>(target));
    if constexpr (binding_detail::ExactMember<Sig, PMF>::value) {
        uintptr_t function;
        std::ptrdiff_t offset;
        if (binding_detail::nonVirtualMember(pm, function, offset))
            return BoundMember::direct(object, reinterpret_cast<BoundMember::Thunk>(&Signature<Sig>::directThunk),
                                       reinterpret_cast<BoundMember::Thunk>(function), offset);
    }
    BoundMember b(object, reinterpret_cast<BoundMember::Thunk>(&Signature<Sig>::template memberThunk<C, PMF>));
    b.storeMember(pm);
    return b;
}

// The binding of a member fixed at compile time: the fastest form (one indirect call).
template <class Sig, auto PM, class Obj>
BoundMember makeFixedBinding(Obj* obj) {
    using C = typename binding_detail::MemberClass<decltype(PM)>::type;
    C* target = obj;
    return BoundMember::direct(const_cast<void*>(static_cast<const void*>(target)),
                               reinterpret_cast<BoundMember::Thunk>(&Signature<Sig>::directThunk),
                               reinterpret_cast<BoundMember::Thunk>(&Signature<Sig>::template fixedDirect<C, PM>), 0);
}

// The binding of a free function.
template <class Sig, auto F>
BoundMember makeFunctionBinding() {
    return BoundMember(nullptr, reinterpret_cast<BoundMember::Thunk>(&Signature<Sig>::template functionThunk<F>));
}

// A binding that does nothing and returns the zero value.
template <class Sig>
BoundMember makeNullBinding() {
    return BoundMember(nullptr, reinterpret_cast<BoundMember::Thunk>(&Signature<Sig>::nothing));
}

} // namespace mfw
