#!/usr/bin/env bash
# Starts the built program with the engine switches it needs (hidden pages keep their timers).
set -euo pipefail
bin=$1; shift || true
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-background-timer-throttling --disable-renderer-backgrounding --disable-backgrounding-occluded-windows"
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec "$bin" "$@"
