#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Larkspan need, when missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev qt6-svg-dev libqt6svg6
  libgtest-dev googletest libssl-dev ca-certificates
  libsqlite3-dev
  libsystemd-dev
  libgmime-3.0-dev
  python3 swaks curl fetchmail dnsmasq-base python3-aiosmtpd
  openssl msmtp libio-socket-ssl-perl pebble
  python3-dkim libmail-dkim-perl
  clang-14 libclang-rt-14-dev llvm-14
  publicsuffix python3-yaml rspamd
  isync neomutt
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
