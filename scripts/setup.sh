#!/bin/sh
# Installs what building and testing need on a Debian machine, if anything is missing.
set -e
PACKAGES="cmake ninja-build ccache g++ nasm libgtest-dev gcc-multilib g++-multilib libpng-dev seabios zlib1g-dev libzydis-dev dosfstools mtools genisoimage qt6-base-dev qt6-tools-dev qt6-l10n-tools fonts-dejavu-core xvfb xauth gdb"
missing=""
for p in $PACKAGES; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
