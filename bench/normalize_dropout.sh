#!/bin/sh
# Builds the engine bench against an existing build (default build/) and runs
# it beside the Python baselines. Single thread throughout.
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake --build "$BUILD" --target kavro_engine >/dev/null
g++ -std=c++20 -O2 -ffp-contract=off -Iengine/src bench/normalize_dropout_engine.cpp "$BUILD/libkavro_engine.a" \
    -lmimalloc -lpthread -o "$BUILD/normalize_dropout_engine"
echo "== engine"
"$BUILD/normalize_dropout_engine"
echo "== baselines"
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 bench/baseline.py
