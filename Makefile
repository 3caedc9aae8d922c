# The two entry points of README.md. Both install what is missing first.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS  ?= $(shell nproc)
# Seconds each fuzz target runs for under `make fuzz`.
FUZZ_SECONDS ?= 600

.PHONY: run test test-plain test-sanitized build build-sanitized deps bench fuzz clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# clang, the compiler of the fuzz targets, so that what only clang refuses fails here as well.
build-sanitized: deps
	@CC=clang CXX=clang++ cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)

run: build
	$(BUILD)/desktop_app/zor-watermark-studio

# Every test twice: as shipped, then built with AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-plain test-sanitized

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitized: build-sanitized
	@scripts/test-sanitized $(SANITIZE_BUILD) $(JOBS)

bench: build
	bench/run-all

# Runs every fuzz target (or FUZZ_TARGETS) for FUZZ_SECONDS each, from its saved corpus.
fuzz:
	@scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
