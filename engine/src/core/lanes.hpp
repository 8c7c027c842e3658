#pragma once
// Lanes: the vector types of the twins' bodies (core/twin.hpp), the only
// vector types outside the explicit kernels.
//
// Float lanes: 4 or 8 floats side by side, for vector loops written once for
// both register widths (F32x4, the SSE width, and F32x8, the AVX width).
//
// Each operation is one instruction on every lane (load, store, add,
// subtract, multiply, broadcast, zero), rounded as the scalar operation is,
// so a loop over lanes gives the bytes of the same loop over scalars when it
// does the same operations in the same order per element. Written with the
// compiler's generic vectors rather than intrinsics, so that one template
// serves both widths: F32x8 becomes single AVX instructions inside a
// function compiled for AVX2 (a twin's AVX2 build), and pairs of SSE
// instructions anywhere else.
// Everything is always inline; nothing here is ever a call.
#include <cstddef>

namespace kavro {

namespace lanes_detail {

template <size_t N>
struct Vec;

template <>
struct Vec<4> {
    typedef float Type __attribute__((vector_size(16)));
    typedef float Unaligned __attribute__((vector_size(16), aligned(4), may_alias));
};

template <>
struct Vec<8> {
    typedef float Type __attribute__((vector_size(32)));
    typedef float Unaligned __attribute__((vector_size(32), aligned(4), may_alias));
};

}  // namespace lanes_detail

template <size_t N>
struct F32Lanes {
    using V = typename lanes_detail::Vec<N>::Type;
    using Unaligned = typename lanes_detail::Vec<N>::Unaligned;
    static constexpr size_t kWidth = N;

    V v;

    // N floats from p, no alignment needed.
    [[gnu::always_inline]] static F32Lanes load(const float* p) { return {*reinterpret_cast<const Unaligned*>(p)}; }
    [[gnu::always_inline]] void store(float* p) const { *reinterpret_cast<Unaligned*>(p) = v; }
    [[gnu::always_inline]] static F32Lanes broadcast(float x) {
        if constexpr (N == 4) {
            return {V{x, x, x, x}};
        } else {
            return {V{x, x, x, x, x, x, x, x}};
        }
    }
    [[gnu::always_inline]] static F32Lanes zero() { return {V{}}; }

    [[gnu::always_inline]] F32Lanes operator+(const F32Lanes& b) const { return {v + b.v}; }
    [[gnu::always_inline]] F32Lanes operator-(const F32Lanes& b) const { return {v - b.v}; }
    [[gnu::always_inline]] F32Lanes operator*(const F32Lanes& b) const { return {v * b.v}; }
};

using F32x4 = F32Lanes<4>;
using F32x8 = F32Lanes<8>;

// 32 bytes moved as one value, no alignment needed, for copies: one AVX
// register in a twin's AVX2 build, two SSE registers in the portable one.
typedef unsigned char Bytes32 __attribute__((vector_size(32), aligned(1), may_alias));

}  // namespace kavro
