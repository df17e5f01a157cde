# Quick start:
#   make run    build and run the program (a window with a display, else a capture)
#   make test   build and run every test
# Also:
#   make install PREFIX=DIR   DIR/bin/vitrel with the GPU library in DIR/lib
#   make fuzz [FUZZ_SECONDS=60]   run each fuzz target (clang, libFuzzer, sanitizers)
#   make test-windows [REPEAT=N]  run the tests that drive a window N times, stopping at a failure
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
REPEAT ?= 1
PREFIX ?= /usr/local

.PHONY: all setup configure build run test test-windows bench install fuzz format clean

all: build

setup:
	@tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD)

# Only the program: the tests are built by `make test`.
run: configure
	@cmake --build $(BUILD) --target vitrel
	@tools/run.sh $(BUILD)

test: build
	@tools/test.sh $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)

test-windows: configure
	@tools/test_windows.sh $(BUILD) $(REPEAT)

bench: configure
	@cmake --build $(BUILD) --target benchmarks
	@$(BUILD)/benchmarks

install: configure
	@cmake --build $(BUILD) --target vitrel
	@cmake --install $(BUILD) --prefix $(PREFIX) --component program

fuzz:
	@tools/setup.sh fuzz
	@tools/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h' ':!runtime/include/kestro/webgpu.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
