#!/bin/sh
# Builds the large-buffer allocation bench against an existing build (default
# build/) and runs it; an argument (alloc, normalize or hflip) runs one loop.
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake --build "$BUILD" --target kavro_engine >/dev/null
g++ -std=c++20 -O2 -ffp-contract=off -Iengine/src bench/alloc_reuse.cpp "$BUILD/libkavro_engine.a" \
    -ldl -lpthread -o "$BUILD/alloc_reuse"
"$BUILD/alloc_reuse" "$@"
