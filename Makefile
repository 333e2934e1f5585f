# Zenlark: `make run` sets up, builds and starts the app; `make test` sets up, builds
# and runs every test (host unit + platform tests, UI tests, end-to-end, the Windows build
# under Wine).
SHELL := /bin/bash
BUILD_DIR ?= build/host
# Builds and test runs use every core.
JOBS ?= $(shell nproc)
# `make install` honours both: PREFIX (where the app lives) and DESTDIR (a staging root).
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: run test setup build ui host install package test-host test-ui test-e2e test-wayland test-wayland-kde test-install bench clean
.PHONY: host-asan test-host-asan host-fuzz fuzz test-fuzz windows-deps windows test-windows

run: build
	./$(BUILD_DIR)/zenlark

# Every test target in turn (a failing one does not stop the rest), then a table of each
# one's wall time; scripts/run-tests.sh also fails the run when a test leaves a process
# running. Targets joined by "+" share nothing and run side by side.
TEST_TARGETS ?= test-host test-server test-wayland-kde test-host-asan test-fuzz test-ui test-e2e test-wayland test-install test-windows
# Set-up runs first, outside the runner: a service that a package starts is not a test's.
test: setup
	bash scripts/run-tests.sh build $(TEST_TARGETS)

# Installs what is missing: Debian packages from scripts/debian-packages.txt, npm
# packages from ui/package-lock.json.
setup:
	bash scripts/setup.sh

build: setup ui host

ui: setup
	npm --prefix ui run build

host: ui
	cmake -S host -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The program, its desktop entry (with a Capture action), hicolor icons and D-Bus service file.
install: host
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# A Debian package (zenlark_<version>_<arch>.deb) in build/.
package: host
	cd $(BUILD_DIR) && cpack --config CPackConfig.cmake -B "$(abspath build)/cpack"
	mv build/cpack/zenlark_*.deb build/

test-host:
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -LE wayland

# The global shortcut through the desktop portal, in a headless KDE Wayland session (root).
test-wayland-kde:
	cd $(BUILD_DIR) && ctest --output-on-failure -L wayland

# The host tests again under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer,
# in a build of their own; the release build above stays as it is.
ASAN_BUILD_DIR ?= build/host-asan
host-asan: $(if $(wildcard ui/dist/index.html),,ui)
	cmake -S host -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_SANITIZE=ON
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)

test-host-asan: host-asan
	bash host/tests/run_sanitized.sh $(ASAN_BUILD_DIR) $(JOBS)

# libFuzzer targets over the host's parsers (host/fuzz/README.md). `make fuzz` runs each
# for FUZZ_SECONDS; `make test` replays each corpus and fuzzes for 20 seconds.
FUZZ_BUILD_DIR ?= build/host-fuzz
FUZZ_SECONDS ?= 300
host-fuzz:
	cmake -S host -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)

fuzz: setup host-fuzz
	bash host/fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

test-fuzz: host-fuzz
	bash host/fuzz/run.sh $(FUZZ_BUILD_DIR) 20

test-ui:
	npm --prefix ui test
	npm --prefix ui run test:later-clock
	node --test bench/summary.test.mjs scripts/run-tests.test.mjs

test-e2e: server
	bash tests/e2e/run.sh

# Capture on a headless sway desktop through the real screenshot portal.
test-wayland:
	bash tests/wayland/run.sh

# The .deb installed into a clean Debian 12 root (debootstrap), and the installed app started.
test-install:
	bash tests/install/run.sh

# The Windows build: host/cmake/mingw-w64-x86_64.cmake cross-compiles build/windows/zenlark.exe
# (x86-64, GUI) with the same UI embedded; `make test-windows` runs the host's unit tests and
# the Windows platform tests under Wine (README: "Windows").
WINDOWS_BUILD_DIR ?= build/windows
windows-deps: setup
	bash scripts/windows-deps.sh

windows: ui windows-deps
	cmake -S host -B "$(WINDOWS_BUILD_DIR)" -DCMAKE_TOOLCHAIN_FILE="$(CURDIR)/host/cmake/mingw-w64-x86_64.cmake" \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build "$(WINDOWS_BUILD_DIR)" -j $(JOBS)

test-windows: windows
	cd "$(WINDOWS_BUILD_DIR)" && ctest --output-on-failure -j $(JOBS) --timeout 900

# Benchmarks (bench/README.md), not part of `make test`. Each whole-app bench leaves its
# figures in BENCH_RESULTS; a failing one is reported and the rest still run; the closing
# table sets each aim beside this run's figures.
BENCH_RESULTS ?= build/bench-results
bench: build
	rm -rf $(BENCH_RESULTS) && mkdir -p $(BENCH_RESULTS)
	./$(BUILD_DIR)/bench_kernels/screen_capture_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
	  || echo "bench: the capture kernels bench failed (exit $$?)"
	for b in startup capture streaming render; do \
	  BENCH_RESULTS="$(abspath $(BENCH_RESULTS))" bash bench/$$b.sh || echo "bench: bench/$$b.sh failed (exit $$?)"; \
	done
	node bench/summary.mjs $(BENCH_RESULTS)

clean:
	rm -rf build ui/dist

# The account service (server/README.md): its own CMake project, built and tested alone.
SERVER_BUILD_DIR ?= build/server
.PHONY: server test-server
server:
	cmake -S server -B $(SERVER_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(SERVER_BUILD_DIR) -j $(JOBS)

test-server: server
	cd $(SERVER_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
