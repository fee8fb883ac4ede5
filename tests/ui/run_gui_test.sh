#!/bin/sh
# Runs a windowed test on a private Xvfb server of its own: ctest runs the windowed
# cases side by side, and on a shared display one case's window would take the keyboard
# focus (and with it the shortcuts) from another's, or from the developer's desktop.
# Without Xvfb, the display there is.
if command -v xvfb-run >/dev/null 2>&1; then
    exec xvfb-run -a -s "-screen 0 1600x1200x24" "$@"
fi
exec "$@"
