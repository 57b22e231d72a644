# Two entry points: `make run` starts the program, `make test` runs every test.
# Both install what they need first (scripts/setup.sh is idempotent).
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: run test setup pages pages-test build build-test clean

setup:
	@bash scripts/setup.sh

pages: setup
	@npx vite build --logLevel warn

pages-test: setup
	@TAVO_TEST_BUILD=1 npx vite build --logLevel warn --outDir dist-test

build: pages
	@cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTAVO_TEST_BUILD=OFF -DTAVO_DIST_DIR=$(CURDIR)/dist >/dev/null
	@cmake --build build/release -j$(JOBS)

build-test: pages-test
	@cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_TEST_BUILD=ON -DTAVO_DIST_DIR=$(CURDIR)/dist-test >/dev/null
	@cmake --build build/test -j$(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then echo "Tavo Doroz needs a graphical desktop: no X display is set (DISPLAY is empty)."; exit 1; fi
	@bash scripts/run.sh build/release/tavo-doroz

test:
	@bash scripts/test.sh

clean:
	rm -rf build dist dist-test
