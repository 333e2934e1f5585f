# Zenlark: `make run` sets up, builds and starts the app; `make test` sets up, builds
# and runs every test (host unit + platform tests, UI tests, end-to-end).
SHELL := /bin/bash
BUILD_DIR ?= build/host
JOBS ?= 2
# `make install` honours both: PREFIX (where the app lives) and DESTDIR (a staging root).
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: run test setup build ui host install package test-host test-ui test-e2e test-wayland test-wayland-kde test-install bench clean

run: build
	./$(BUILD_DIR)/zenlark

test: build
	$(MAKE) test-host
	$(MAKE) test-wayland-kde
	$(MAKE) test-ui
	$(MAKE) test-e2e
	$(MAKE) test-wayland
	$(MAKE) test-install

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

test-ui:
	npm --prefix ui test

test-e2e:
	bash tests/e2e/run.sh

# Capture on a headless sway desktop through the real screenshot portal.
test-wayland:
	bash tests/wayland/run.sh

# The .deb installed into a clean Debian 12 root (debootstrap), and the installed app started.
test-install:
	bash tests/install/run.sh

bench: build
	./$(BUILD_DIR)/bench_kernels/screen_capture_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	bash bench/startup.sh
	bash bench/capture.sh
	bash bench/streaming.sh

clean:
	rm -rf build ui/dist
