# Thin wrapper around CMake. `make test` and `make run` are the two entry points.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run stop clean asan tsan bench

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@scripts/run-tests.sh $(BUILD_DIR) $(JOBS)

# The data path benchmarks, one table of ratios against curl/aria2c.
bench: configure
	@bench/run $(BUILD_DIR)

# Only the two programs: the tests and benchmarks are built by `make test`.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tolvagent tolvtray
	@scripts/run-agent.sh $(BUILD_DIR)

stop:
	@scripts/stop-agent.sh $(BUILD_DIR)

asan:
	@$(MAKE) test BUILD_DIR=build-asan CMAKE_FLAGS=-DTOLV_SANITIZE=ON BUILD_TYPE=Debug

tsan:
	@$(MAKE) test BUILD_DIR=build-tsan CMAKE_FLAGS=-DTOLV_TSAN=ON BUILD_TYPE=Debug

clean:
	@rm -rf $(BUILD_DIR) build-asan build-tsan
