#!/bin/sh
# Builds the CLAHE and ElasticTransform kernel bench against an existing build
# (default build/) and runs it. Single thread.
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake --build "$BUILD" --target kavro_engine >/dev/null
g++ -std=c++20 -O2 -ffp-contract=off -Iengine/src bench/clahe_elastic.cpp "$BUILD/libkavro_engine.a" \
    -lmimalloc -lpthread -o "$BUILD/clahe_elastic"
"$BUILD/clahe_elastic"
