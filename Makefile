# Quick start:
#   make run    build and run the program (a window with a display, else a capture)
#   make test   build and run every test
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan

.PHONY: all setup build run test bench format clean

all: build

setup:
	@tools/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD)

run: build
	@tools/run.sh $(BUILD)

test: build
	@tools/test.sh $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)

bench: build
	@$(BUILD)/benchmarks

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h' ':!runtime/src/gpu/webgpu.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
