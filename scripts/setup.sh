#!/bin/sh
# Installs every Debian package the project needs to build, run and test.
# Idempotent: prints nothing and installs nothing when all are present.
set -e

PACKAGES="cmake ninja-build g++ pkg-config
qt6-base-dev libgl-dev fonts-dejavu-core
libavcodec-dev libavformat-dev libavdevice-dev libavfilter-dev libavutil-dev
libswscale-dev libswresample-dev libavcodec-extra
googletest libgtest-dev libbenchmark-dev
xvfb xauth imagemagick"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
