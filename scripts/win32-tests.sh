#!/usr/bin/env bash
# Runs the tests of the Windows files (win32_tests.exe, made by the test build) under Wine, in a
# Wine prefix of its own in the build folder, and writes their JUnit report to the file named by $1.
# Run it inside scripts/with-display.sh: the window, shortcut and notification tests use the display.
set -uo pipefail
cd "$(dirname "$0")/.."
report=$1
build=build/test
exe=$build/win32-tests/win32_tests.exe
# Debian's wine64 keeps its loader and server off PATH.
wine=$(dpkg -L wine64 2>/dev/null | grep -m1 '/wine64$')
server=$(dpkg -L wine64 2>/dev/null | grep -m1 '/wineserver64$')
[ -n "$wine" ] && [ -x "$wine" ] || { echo "wine64 is not installed (scripts/setup.sh installs it)"; exit 1; }
[ -f "$exe" ] || { echo "$exe was not built (it needs x86_64-w64-mingw32-g++-posix)"; exit 1; }

export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all
# No offer to download Wine's .NET and HTML engines: nobody is there to answer it.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "making the Wine prefix $WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1
  "$server" -w
fi
rm -f "$report"
timeout 600 "$wine" "$exe" --gtest_output="xml:Z:$PWD/$report"
rc=$?
# Ends this prefix's server with whatever it still runs (the desktop process, a child a failed test left).
"$server" -k 2>/dev/null
[ -f "$report" ] || { echo "win32_tests.exe ended before writing its report (exit $rc)"; exit 1; }
exit $rc
