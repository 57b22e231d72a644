#!/usr/bin/env bash
# Runs every test: the layering rules of the pages (eslint) and of the host (check-host-layers.mjs),
# page logic (Vitest over real SQLite), the host (GoogleTest under a private X display) and end to
# end (the real program driven over the DevTools protocol).
# Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }

results=build/results
rm -rf "$results"; mkdir -p "$results"
status=0
step() { echo; echo "== $*"; }

step "typecheck"
if ! npx tsc --noEmit -p tsconfig.json; then echo "typecheck failed" > "$results/typecheck.failed"; status=1; fi

step "lint"
if ! npx eslint frontend; then echo "lint failed" > "$results/lint.failed"; status=1; fi
if ! node --test --test-reporter=dot scripts/check-host-layers.test.mjs || ! node scripts/check-host-layers.mjs; then
  echo "host layers" > "$results/host-layers.failed"; status=1
fi
if ! node --test --test-reporter=dot scripts/count-results.test.mjs; then echo "closing count" > "$results/count-results.failed"; status=1; fi

step "page tests"
TZ=Asia/Jakarta npx vitest run --config vitest.config.ts --reporter=default --reporter=json --outputFile="$results/unit.json" || status=1

step "build (user build, as make run builds it)"
if ! make --no-print-directory build >build/user-build.log 2>&1; then
  tail -n 40 build/user-build.log; echo "user build failed" > "$results/user-build.failed"; status=1
fi

step "build (test build)"
if ! make --no-print-directory build-test; then
  echo "build failed" > "$results/build.failed"; status=1
else
  step "host tests"
  bash scripts/with-display.sh ctest --test-dir build/test --output-on-failure --output-junit "$PWD/$results/host.xml" -j4 || status=1
  step "Windows tests (win32_tests.exe under Wine)"
  if ! bash scripts/with-display.sh bash scripts/win32-tests.sh "$results/win32.xml"; then
    [ -f "$results/win32.xml" ] || echo "win32 tests did not complete" > "$results/win32.failed"
    status=1
  fi
  if [ -f tests/e2e/vitest.config.ts ]; then
    step "end-to-end tests"
    TAVO_BIN="$PWD/build/test/tavo-doroz" TAVO_USER_BIN="$PWD/build/release/tavo-doroz" bash scripts/with-display.sh \
      npx vitest run --config tests/e2e/vitest.config.ts --reporter=default --reporter=json --outputFile="$results/e2e.json" || status=1
  fi
fi

echo
node scripts/count-results.mjs "$results" || status=1
exit $status
