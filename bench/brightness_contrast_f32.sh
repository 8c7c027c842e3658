#!/bin/sh
# Builds the float32 brightness-contrast bench against an existing build (default build/)
# and runs it. Single thread.
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake --build "$BUILD" --target kavro_engine >/dev/null
g++ -std=c++20 -O2 -ffp-contract=off -Iengine/src bench/brightness_contrast_f32.cpp "$BUILD/libkavro_engine.a" \
    -lmimalloc -lpthread -o "$BUILD/brightness_contrast_f32"
"$BUILD/brightness_contrast_f32"
