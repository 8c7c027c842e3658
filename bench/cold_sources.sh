#!/bin/sh
# Builds the cold-source bench against an existing build (default build/) and
# runs it; arguments pass through (pool size, repetitions, "float32", a kernel).
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake --build "$BUILD" --target kavro_engine >/dev/null
g++ -std=c++20 -O2 -ffp-contract=off -Iengine/src bench/cold_sources.cpp "$BUILD/libkavro_engine.a" \
    -ldl -lpthread -o "$BUILD/cold_sources"
"$BUILD/cold_sources" "$@"
