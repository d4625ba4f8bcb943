# make run   - build ravo and run it on the demo main library (ARGS='--exit 3' passes arguments)
# make test  - build and run every test, then the sanitizer builds and the fuzz corpora, and sum them up
# make bench - the benchmarks against the peers and the floor, the launch against a minimal loader, the header's cost
# make fuzz  - every fuzzer for a bounded time (FUZZ_SECONDS each)
# make test-arm64 - the whole suite cross-built for 64-bit Arm, under qemu-user
# make soak  - runs of many threads under ravo, ended in every way, for SOAK_SECONDS; every log checked whole
BUILD ?= build
JOBS ?= $(shell nproc)
SOAK_SECONDS ?= 600
CMAKE_FLAGS ?=
ifneq ($(CI),)
CMAKE_FLAGS += -DVOSTREL_WERROR=ON
endif
export JOBS CMAKE_FLAGS
MAKEFLAGS += --no-print-directory

.PHONY: run test test-arm64 bench fuzz soak build clean

build:
	scripts/setup-debian build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTREL_BUILD_TESTS=OFF \
	  -DVOSTREL_BUILD_EXAMPLES=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target ravo corven_demo

run: build
	$(BUILD)/bin/ravo $(ARGS)

test:
	BUILD=$(BUILD) scripts/run-tests

test-arm64:
	scripts/test-arm64

bench:
	scripts/setup-debian bench
	scripts/run-benchmarks
	bench/header-cost

fuzz:
	scripts/setup-debian fuzz
	scripts/run-fuzzers

soak:
	BUILD=$(BUILD) SOAK_SECONDS=$(SOAK_SECONDS) scripts/run-soak

clean:
	rm -rf $(BUILD) build-*
