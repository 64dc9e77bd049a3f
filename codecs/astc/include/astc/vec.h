// Small fixed-size vectors for the codec's colour arithmetic. Every float step is one rounded
// single-precision operation (the library is built without contraction), sums run left to right.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace astc {

template <typename T> struct vtype2;
template <typename T> struct vtype3;
template <typename T> struct vtype4;

// A selection of a vector's components: holds only a pointer to the vector and reads the
// named components, in the order of the letters, when it is turned into a vector.
#define ASTC_SWZ2(N, S, A, B)                                                                      \
    template <typename T> struct vtype##N##_##S##_ref {                                            \
        using vector_type = vtype2<T>;                                                             \
        const vtype##N<T>* v;                                                                      \
        vector_type get() const { return {v->A, v->B}; }                                           \
        operator vector_type() const { return get(); }                                             \
    };
#define ASTC_SWZ3(N, S, A, B, C)                                                                   \
    template <typename T> struct vtype##N##_##S##_ref {                                            \
        using vector_type = vtype3<T>;                                                             \
        const vtype##N<T>* v;                                                                      \
        vector_type get() const { return {v->A, v->B, v->C}; }                                     \
        operator vector_type() const { return get(); }                                             \
    };
#define ASTC_SWZ4(N, S, A, B, C, D)                                                                \
    template <typename T> struct vtype##N##_##S##_ref {                                            \
        using vector_type = vtype4<T>;                                                             \
        const vtype##N<T>* v;                                                                      \
        vector_type get() const { return {v->A, v->B, v->C, v->D}; }                               \
        operator vector_type() const { return get(); }                                             \
    };
ASTC_SWZ2(2, xy, x, y)
ASTC_SWZ2(2, yx, y, x)
ASTC_SWZ2(2, yy, y, y)
ASTC_SWZ2(3, xy, x, y)
ASTC_SWZ2(3, xz, x, z)
ASTC_SWZ2(3, yx, y, x)
ASTC_SWZ2(3, yz, y, z)
ASTC_SWZ2(3, zx, z, x)
ASTC_SWZ2(3, zy, z, y)
ASTC_SWZ3(3, xyz, x, y, z)
ASTC_SWZ3(3, yzx, y, z, x)
ASTC_SWZ3(3, zxy, z, x, y)
ASTC_SWZ2(4, xy, x, y)
ASTC_SWZ2(4, xz, x, z)
ASTC_SWZ2(4, yx, y, x)
ASTC_SWZ2(4, yz, y, z)
ASTC_SWZ2(4, yw, y, w)
ASTC_SWZ2(4, zx, z, x)
ASTC_SWZ2(4, zy, z, y)
ASTC_SWZ2(4, zw, z, w)
ASTC_SWZ2(4, wx, w, x)
ASTC_SWZ2(4, wy, w, y)
ASTC_SWZ2(4, wz, w, z)
ASTC_SWZ3(4, xyw, x, y, w)
ASTC_SWZ3(4, xzw, x, z, w)
ASTC_SWZ3(4, yzw, y, z, w)
ASTC_SWZ3(4, yzx, y, z, x)
ASTC_SWZ3(4, zxy, z, x, y)
ASTC_SWZ3(4, www, w, w, w)
ASTC_SWZ4(4, yxzw, y, x, z, w)
ASTC_SWZ4(4, zyxw, z, y, x, w)
ASTC_SWZ4(4, zwxy, z, w, x, y)
#undef ASTC_SWZ2
#undef ASTC_SWZ3
#undef ASTC_SWZ4

// The two selections that may be assigned through.
template <typename T> struct vtype4_xyz_ref {
    using vector_type = vtype3<T>;
    vtype4<T>* v;
    vector_type get() const { return {v->x, v->y, v->z}; }
    operator vector_type() const { return get(); }
    vtype4_xyz_ref& operator=(const vtype3<T>& a) {
        v->x = a.x;
        v->y = a.y;
        v->z = a.z;
        return *this;
    }
};
template <typename T> struct vtype4_xw_ref {
    using vector_type = vtype2<T>;
    vtype4<T>* v;
    vector_type get() const { return {v->x, v->w}; }
    operator vector_type() const { return get(); }
    vtype4_xw_ref& operator=(const vtype2<T>& a) {
        v->x = a.x;
        v->w = a.y;
        return *this;
    }
};

#define ASTC_SEL(N, S) \
    vtype##N##_##S##_ref<T> S() const { return {this}; }

template <typename T> struct vtype2 {
    T x, y;
    vtype2() = default;
    constexpr vtype2(T a, T b) : x(a), y(b) {}
    ASTC_SEL(2, xy)
    ASTC_SEL(2, yx)
    ASTC_SEL(2, yy)
};

template <typename T> struct vtype3 {
    T x, y, z;
    vtype3() = default;
    constexpr vtype3(T a, T b, T c) : x(a), y(b), z(c) {}
    ASTC_SEL(3, xy)
    ASTC_SEL(3, xz)
    ASTC_SEL(3, yx)
    ASTC_SEL(3, yz)
    ASTC_SEL(3, zx)
    ASTC_SEL(3, zy)
    ASTC_SEL(3, xyz)
    ASTC_SEL(3, yzx)
    ASTC_SEL(3, zxy)
};

template <typename T> struct vtype4 {
    T x, y, z, w;
    vtype4() = default;
    constexpr vtype4(T a, T b, T c, T d) : x(a), y(b), z(c), w(d) {}
    vtype4(const vtype3<T>& v, T d) : x(v.x), y(v.y), z(v.z), w(d) {}
    vtype4(const vtype2<T>& a, const vtype2<T>& b) : x(a.x), y(a.y), z(b.x), w(b.y) {}
    ASTC_SEL(4, xy)
    ASTC_SEL(4, xz)
    ASTC_SEL(4, yx)
    ASTC_SEL(4, yz)
    ASTC_SEL(4, yw)
    ASTC_SEL(4, zx)
    ASTC_SEL(4, zy)
    ASTC_SEL(4, zw)
    ASTC_SEL(4, wx)
    ASTC_SEL(4, wy)
    ASTC_SEL(4, wz)
    ASTC_SEL(4, xyw)
    ASTC_SEL(4, xzw)
    ASTC_SEL(4, yzw)
    ASTC_SEL(4, yzx)
    ASTC_SEL(4, zxy)
    ASTC_SEL(4, www)
    ASTC_SEL(4, yxzw)
    ASTC_SEL(4, zyxw)
    ASTC_SEL(4, zwxy)
    // Writable through the result on a mutable vector; read-only on a const one.
    vtype4_xyz_ref<T> xyz() { return {this}; }
    const vtype4_xyz_ref<T> xyz() const { return {const_cast<vtype4*>(this)}; }
    vtype4_xw_ref<T> xw() { return {this}; }
    const vtype4_xw_ref<T> xw() const { return {const_cast<vtype4*>(this)}; }
    void set_xyz(const vtype3<T>& v) { xyz() = v; }
    void set_xw(const vtype2<T>& v) { xw() = v; }
    T& operator[](int i) { return (&x)[i]; }
    const T& operator[](int i) const { return (&x)[i]; }
};
#undef ASTC_SEL

using float2 = vtype2<float>;
using float3 = vtype3<float>;
using float4 = vtype4<float>;
using int4 = vtype4<int>;
using ushort4 = vtype4<unsigned short>;

#define ASTC_VEC_OP(op)                                                                            \
    template <typename T> vtype2<T> operator op(const vtype2<T>& a, const vtype2<T>& b) {        \
        return {T(a.x op b.x), T(a.y op b.y)};                                                     \
    }                                                                                              \
    template <typename T> vtype3<T> operator op(const vtype3<T>& a, const vtype3<T>& b) {        \
        return {T(a.x op b.x), T(a.y op b.y), T(a.z op b.z)};                                      \
    }                                                                                              \
    template <typename T> vtype4<T> operator op(const vtype4<T>& a, const vtype4<T>& b) {        \
        return {T(a.x op b.x), T(a.y op b.y), T(a.z op b.z), T(a.w op b.w)};                       \
    }                                                                                              \
    template <typename T> vtype2<T> operator op(const vtype2<T>& a, T s) { return {T(a.x op s), T(a.y op s)}; } \
    template <typename T> vtype3<T> operator op(const vtype3<T>& a, T s) {                       \
        return {T(a.x op s), T(a.y op s), T(a.z op s)};                                            \
    }                                                                                              \
    template <typename T> vtype4<T> operator op(const vtype4<T>& a, T s) {                       \
        return {T(a.x op s), T(a.y op s), T(a.z op s), T(a.w op s)};                               \
    }
ASTC_VEC_OP(+)
ASTC_VEC_OP(-)
ASTC_VEC_OP(*)
ASTC_VEC_OP(/)
#undef ASTC_VEC_OP

// Selections take part in arithmetic as the vectors they name.
template <typename A, typename = void> struct is_swizzle_ref : std::false_type {};
template <typename A> struct is_swizzle_ref<A, std::void_t<typename A::vector_type>> : std::true_type {};
template <typename A> const A& as_vector(const A& a) { return a; }
template <template <typename> class R, typename T, typename = std::enable_if_t<is_swizzle_ref<R<T>>::value>>
typename R<T>::vector_type as_vector(const R<T>& r) {
    return r.get();
}
template <typename A, typename B>
constexpr bool any_swizzle_ref_v = is_swizzle_ref<A>::value || is_swizzle_ref<B>::value;
#define ASTC_REF_OP(op)                                                                            \
    template <typename A, typename B, typename = std::enable_if_t<any_swizzle_ref_v<A, B>>>        \
    auto operator op(const A& a, const B& b)->decltype(as_vector(a) op as_vector(b)) {            \
        return as_vector(a) op as_vector(b);                                                       \
    }
ASTC_REF_OP(+)
ASTC_REF_OP(-)
ASTC_REF_OP(*)
ASTC_REF_OP(/)
#undef ASTC_REF_OP

// s * a computes a.c * s, as a * s does.
template <typename T> vtype2<T> operator*(T s, const vtype2<T>& a) { return a * s; }
template <typename T> vtype3<T> operator*(T s, const vtype3<T>& a) { return a * s; }
template <typename T> vtype4<T> operator*(T s, const vtype4<T>& a) { return a * s; }
template <typename T> vtype2<T> operator-(T s, const vtype2<T>& a) { return {T(s - a.x), T(s - a.y)}; }

inline int4 operator|(const int4& a, const int4& b) { return {a.x | b.x, a.y | b.y, a.z | b.z, a.w | b.w}; }
inline int4 operator<<(const int4& a, int n) {
    return {int(unsigned(a.x) << n), int(unsigned(a.y) << n), int(unsigned(a.z) << n), int(unsigned(a.w) << n)};
}
inline int4 operator>>(const int4& a, int n) { return {a.x >> n, a.y >> n, a.z >> n, a.w >> n}; }

template <typename T> T dot(const vtype2<T>& a, const vtype2<T>& b) { return a.x * b.x + a.y * b.y; }
template <typename T> T dot(const vtype3<T>& a, const vtype3<T>& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
template <typename T> T dot(const vtype4<T>& a, const vtype4<T>& b) {
    return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
}

template <typename A, typename B, typename = std::enable_if_t<any_swizzle_ref_v<A, B>>>
auto dot(const A& a, const B& b) -> decltype(dot(as_vector(a), as_vector(b))) {
    return dot(as_vector(a), as_vector(b));
}

// NaN never wins against a number; equal operands give the second.
inline float fmax(float a, float b) {
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? a : b;
}
inline float fmin(float a, float b) {
    if (a != a) return b;
    if (b != b) return a;
    return a < b ? a : b;
}
inline float2 fmax(const float2& a, const float2& b) { return {fmax(a.x, b.x), fmax(a.y, b.y)}; }
inline float3 fmax(const float3& a, const float3& b) { return {fmax(a.x, b.x), fmax(a.y, b.y), fmax(a.z, b.z)}; }
inline float4 fmax(const float4& a, const float4& b) {
    return {fmax(a.x, b.x), fmax(a.y, b.y), fmax(a.z, b.z), fmax(a.w, b.w)};
}
inline float2 fmin(const float2& a, const float2& b) { return {fmin(a.x, b.x), fmin(a.y, b.y)}; }
inline float3 fmin(const float3& a, const float3& b) { return {fmin(a.x, b.x), fmin(a.y, b.y), fmin(a.z, b.z)}; }
inline float4 fmin(const float4& a, const float4& b) {
    return {fmin(a.x, b.x), fmin(a.y, b.y), fmin(a.z, b.z), fmin(a.w, b.w)};
}

inline float inversesqrt(float x) { return float(1.0 / std::sqrt(double(x))); }
inline float acospi(float x) { return float(0.3183098861837907 * std::acos(double(x))); }
inline float sinpi(float x) { return float(std::sin(double(x) * 3.141592653589793)); }
inline float cospi(float x) { return float(std::cos(double(x) * 3.141592653589793)); }
inline float nan(int p) {
    uint32_t bits = uint32_t(p) | 0x7FC00000u;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

template <typename V> float length(const V& v) { return float(std::sqrt(double(dot(v, v)))); }
template <typename V> float length_sqr(const V& v) { return dot(v, v); }
template <typename V> float distance(const V& a, const V& b) { return length(b - a); }
template <typename V> float distance_sqr(const V& a, const V& b) { return length_sqr(b - a); }
template <typename V> auto normalize(const V& v) -> decltype(v / length(v)) { return v / length(v); }
inline float3 cross(const float3& a, const float3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float4 cross(const float4& a, const float4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

} // namespace astc
