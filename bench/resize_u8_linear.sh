#!/bin/sh
# Builds bench/resize_u8_linear.cpp against a build directory's engine library
# (default ./build) and runs it; pass "scalar" as the second argument to time
# the path with the explicit kernels off.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
g++ -std=c++20 -O2 -ffp-contract=off -I "$root/engine/src" "$root/bench/resize_u8_linear.cpp" \
    "$build/libkavro_engine.a" -lmimalloc -lpthread -o "$build/resize_u8_linear_bench"
exec "$build/resize_u8_linear_bench" ${2:-}
