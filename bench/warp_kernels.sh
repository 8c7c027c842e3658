#!/bin/sh
# Builds the warp kernel bench against an existing build (default build/) and
# runs it; an argument keeps the cases whose name contains it ("uint8").
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake --build "$BUILD" --target kavro_engine >/dev/null
g++ -std=c++20 -O2 -ffp-contract=off -Iengine/src bench/warp_kernels.cpp "$BUILD/libkavro_engine.a" \
    -ldl -lpthread -o "$BUILD/warp_kernels"
"$BUILD/warp_kernels" "$@"
