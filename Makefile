# Thin wrapper over CMake. `make run` builds and starts the program;
# `make test` builds and runs the whole test suite headless;
# `make demo` shows the program with two fake meters.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test demo clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/meter-assistant

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Optional: the main window driven by two fake meters, no hardware needed.
demo: build
	./$(BUILD_DIR)/tools/meter-demo/meter-demo

clean:
	rm -rf $(BUILD_DIR)
