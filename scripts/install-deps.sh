#!/bin/sh
# Installs every Debian package that building, testing, the demo and the GUI need.
# Quick when everything is already there.
set -e
PKGS="build-essential cmake ninja-build pkg-config git \
 libgammu-dev libgammu-i18n gammu \
 qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev \
 libical-dev tzdata \
 libcurl4-openssl-dev libsodium-dev libxml2-dev \
 googletest libgtest-dev libgmock-dev libbenchmark-dev \
 python3 python3-pyftpdlib python3-openssl python3-icalendar radicale openssl \
 openssh-server openssh-sftp-server openssh-client \
 clang libclang-rt-14-dev valgrind \
 xvfb xauth desktop-file-utils shared-mime-info"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $missing
