#!/bin/sh
# Builds the uint8 gray / round_half_even bench against an existing build
# (default build/) and runs it. Single thread.
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake --build "$BUILD" --target kavro_engine >/dev/null
g++ -std=c++20 -O2 -ffp-contract=off -Iengine/src bench/gray_u8.cpp "$BUILD/libkavro_engine.a" \
    -lmimalloc -lpthread -o "$BUILD/gray_u8"
"$BUILD/gray_u8"
