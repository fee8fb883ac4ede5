#!/bin/sh
# Runs a windowed test on the display there is, or on a private Xvfb server when there
# is none (CI).
if [ -n "$DISPLAY" ]; then
    exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1600x1200x24" "$@"
