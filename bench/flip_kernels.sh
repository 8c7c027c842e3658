#!/bin/sh
# Builds the flip/transpose kernel bench against an existing build (default
# build/) and runs it; arguments pass through (a filter such as "x3/uint8").
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake --build "$BUILD" --target kavro_engine >/dev/null
g++ -std=c++20 -O2 -ffp-contract=off -Iengine/src bench/flip_kernels.cpp "$BUILD/libkavro_engine.a" \
    -ldl -lpthread -o "$BUILD/flip_kernels"
"$BUILD/flip_kernels" "$@"
