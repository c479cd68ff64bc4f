# Set-up on a fresh Debian 12 machine: `make demo` runs the main job, `make test` the tests.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
SECONDS ?= 60
JOBS ?= $(shell nproc)
# Warnings are errors here as in CI, so that a warning never first shows up there.
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
              -DCMAKE_C_COMPILER_LAUNCHER=ccache -DLVX_WERROR=ON

.PHONY: all deps configure build test test-fast test-sanitize fuzz demo format clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Every test, then the tests that read damaged files again under AddressSanitizer and UBSan.
test: deps build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitize

test-sanitize:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DLVX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target sanitized_tests
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L sanitize --no-tests=ignore

# The readers of outside files fuzzed (clang, libFuzzer, ASan and UBSan): every target SECONDS
# seconds, all at once, seeded with the files the sanitized tests write; a table at the end.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_FLAGS) -DLVX_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DLVX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target sanitized_tests
	JOBS=$(JOBS) bash scripts/fuzz.sh $(FUZZ_BUILD) $(SECONDS) $(ASAN_BUILD)

demo: deps build
	@bash scripts/demo.sh $(BUILD)

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
