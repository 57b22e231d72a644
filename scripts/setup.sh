#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on a Debian 12 machine (run as root).
# Idempotent: packages already present are skipped, so a second run costs a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # build
  cmake g++ make pkg-config git gperf
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qtkeychain-qt6-dev libqt6svg6
  libsqlite3-dev libcurl4-openssl-dev libsodium-dev nlohmann-json3-dev libbrotli-dev
  libx11-dev libxss-dev libxext-dev libgtest-dev
  g++-mingw-w64-x86-64
  # running under X and the tests
  xvfb xauth icewm xdotool wmctrl x11-utils xcompmgr imagemagick
  wine64
  dbus dbus-x11 gnome-keyring libsecret-tools
  fonts-noto-color-emoji fonts-noto-core fonts-dejavu-core
  minisign openssl ca-certificates sqlite3
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${#missing[@]} Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! command -v node >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq nodejs npm >/dev/null
fi

# npm packages: reinstall only when the lock file changed since the last install.
if [ -f package.json ]; then
  stamp=node_modules/.setup-stamp
  want=$(sha256sum package.json package-lock.json 2>/dev/null | sha256sum | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "setup: installing npm packages"
    if [ -f package-lock.json ]; then npm ci --no-audit --no-fund --loglevel=error; else npm install --no-audit --no-fund --loglevel=error; fi
    want=$(sha256sum package.json package-lock.json 2>/dev/null | sha256sum | cut -d' ' -f1)
    echo "$want" > "$stamp"
  fi
fi
