#!/bin/sh
# Builds the sanitizer (Debug, ASan+UBSan) tree and runs every test.
set -e
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug
ninja -C build/debug
cd build/debug
ctest --output-on-failure -j2 "$@"
