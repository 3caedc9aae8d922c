# The two entry points of README.md. Both install what is missing first.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS  ?= $(shell nproc)
# Seconds each fuzz target runs for under `make fuzz`.
FUZZ_SECONDS ?= 600

# A sanitizer report fails the test that triggered it, with the stack that led there.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: run test test-plain test-sanitized build build-sanitized deps bench fuzz clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-sanitized: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)

run: build
	$(BUILD)/desktop_app/zor-watermark-studio

# Every test twice: as shipped, then built with AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-plain test-sanitized

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitized: build-sanitized
	$(SANITIZER_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

bench: build
	bench/run-all

# Runs every fuzz target (or FUZZ_TARGETS) for FUZZ_SECONDS each, from its saved corpus.
fuzz:
	@scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
