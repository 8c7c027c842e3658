#pragma once
// Twins: one kernel body, compiled twice.
//
// A kernel author writes the body once, as a plain function marked
// [[gnu::always_inline]], with no intrinsics in it (loops the compiler turns
// into vector code, or the float lanes of core/lanes.hpp). One line runs it:
//
//   twin<saturation_body>(p, pixels, c, s);
//
// which calls the body through a portable wrapper or through a wrapper
// compiled with [[gnu::target("avx2")]], chosen once per call by
// use_avx2_twins(). twin_fma is the same with "avx2,fma" and
// use_avx2_fma_twins(), for bodies whose scalar code already calls std::fma.
// twin_function<body>() makes the same choice once and hands back the chosen
// build as a function pointer, for a caller that runs the body row by row;
// twin_function<portable_body, avx2_body>() does so for a body written as a
// template over its lane type (core/lanes.hpp), instantiated once per build:
// the one way to pick the width is twin_function<body<F32x4>, body<F32x8>>().
//
// Both builds give the same bytes: with contraction off the compiler may
// vectorise a loop but not fuse or reorder its arithmetic, and the body's
// calls to explicit kernels carry their own gate. The wrappers are distinct
// functions with their own target attribute, so no inline function is ever
// shared between the two builds. Off x86-64 the twin is the portable build.
#include <utility>

#include "core/cpu.hpp"

namespace kavro {

namespace twin_detail {

template <auto Body>
struct Builds;

template <class R, class... P, R (*Body)(P...)>
struct Builds<Body> {
    using Fn = R (*)(P...);

    static R portable(P... p) { return Body(std::forward<P>(p)...); }
#if KAVRO_X86
    [[gnu::target("avx2")]] static R avx2(P... p) { return Body(std::forward<P>(p)...); }
    [[gnu::target("avx2,fma")]] static R avx2_fma(P... p) { return Body(std::forward<P>(p)...); }
#endif
};

}  // namespace twin_detail

// The build of Body that use_avx2_twins() picks, as a function pointer.
template <auto Body>
auto twin_function() -> typename twin_detail::Builds<Body>::Fn {
#if KAVRO_X86
    if (use_avx2_twins()) return &twin_detail::Builds<Body>::avx2;
#endif
    return &twin_detail::Builds<Body>::portable;
}

// The AVX2 build of Avx2Body when use_avx2_twins() holds, else the portable
// build of PortableBody; both bodies take the same parameters.
template <auto PortableBody, auto Avx2Body>
auto twin_function() -> typename twin_detail::Builds<PortableBody>::Fn {
#if KAVRO_X86
    if (use_avx2_twins()) return &twin_detail::Builds<Avx2Body>::avx2;
#endif
    return &twin_detail::Builds<PortableBody>::portable;
}

// Body(args...) in its AVX2 build when use_avx2_twins() holds, else in its
// portable build.
template <auto Body, class... A>
decltype(auto) twin(A&&... args) {
#if KAVRO_X86
    if (use_avx2_twins()) return twin_detail::Builds<Body>::avx2(std::forward<A>(args)...);
#endif
    return twin_detail::Builds<Body>::portable(std::forward<A>(args)...);
}

// Body(args...) in its AVX2-with-FMA build when use_avx2_fma_twins() holds,
// else in its portable build.
template <auto Body, class... A>
decltype(auto) twin_fma(A&&... args) {
#if KAVRO_X86
    if (use_avx2_fma_twins()) return twin_detail::Builds<Body>::avx2_fma(std::forward<A>(args)...);
#endif
    return twin_detail::Builds<Body>::portable(std::forward<A>(args)...);
}

}  // namespace kavro
