# Zenlark: `make run` sets up, builds and starts the app; `make test` sets up, builds
# and runs every test (host unit + platform tests, UI tests, end-to-end).
SHELL := /bin/bash
BUILD_DIR ?= build/host
JOBS ?= 2

.PHONY: run test setup build ui host test-host test-ui test-e2e test-wayland-kde bench clean

run: build
	./$(BUILD_DIR)/zenlark

test: build
	$(MAKE) test-host
	$(MAKE) test-wayland-kde
	$(MAKE) test-ui
	$(MAKE) test-e2e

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

test-host:
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -LE wayland

# The global shortcut through the desktop portal, in a headless KDE Wayland session (root).
test-wayland-kde:
	cd $(BUILD_DIR) && ctest --output-on-failure -L wayland

test-ui:
	npm --prefix ui test

test-e2e:
	bash tests/e2e/run.sh

bench: build
	./$(BUILD_DIR)/bench_kernels/screen_capture_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	bash bench/startup.sh
	bash bench/capture.sh
	bash bench/streaming.sh

clean:
	rm -rf build ui/dist
