#!/bin/sh
# Builds the Release tree and runs the bundled demo machine: in a desktop window when
# a display and the desktop program exist (with the demo BIOS's nasm listing open, to
# step through its source), otherwise with the headless driver.
set -e
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
ninja -C build
if [ -n "$DISPLAY" ] && [ -x build/bin/zel ]; then
    echo "run-demo: starting the desktop program on examples/demo/demo.vm"
    exec build/bin/zel --go --listing build/firmware/demo/demo_bios.lst@0xF0000 examples/demo/demo.vm "$@"
fi
echo "run-demo: no desktop available; running examples/demo/demo.vm with the headless driver"
echo "run-demo: build/bin/zel-headless examples/demo/demo.vm --until-halt --timeout 60 $*"
exec build/bin/zel-headless examples/demo/demo.vm --until-halt --timeout 60 "$@"
