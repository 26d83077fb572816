#!/bin/sh
# Installs the Debian packages the build and the tests need, only when missing.
# Extra package names given as arguments are installed the same way.
set -eu

PACKAGES="build-essential cmake pkg-config qtbase5-dev libqt5serialport5-dev \
libqt5charts5-dev qttools5-dev-tools libsqlite3-dev libspdlog-dev libmodbus-dev fonts-noto-cjk tzdata \
libmosquitto-dev mosquitto mosquitto-clients qtkeychain-qt5-dev qttranslations5-l10n \
libcpp-httplib-dev openssl curl $*"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing:$missing"
$SUDO apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
