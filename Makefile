# make run   - build ravo and run it on the demo main library (ARGS='--exit 3' passes arguments)
# make test  - build and run every test, then the sanitizer builds and the fuzz corpora, and sum them up
# make bench - the benchmarks against the peers, the launch against a minimal loader, the header's cost
# make fuzz  - every fuzzer for a bounded time (FUZZ_SECONDS each)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifneq ($(CI),)
CMAKE_FLAGS += -DVOSTREL_WERROR=ON
endif
export JOBS CMAKE_FLAGS
MAKEFLAGS += --no-print-directory

.PHONY: run test bench fuzz build clean

build:
	scripts/setup-debian build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTREL_BUILD_TESTS=OFF \
	  -DVOSTREL_BUILD_EXAMPLES=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target ravo corven_demo

run: build
	$(BUILD)/bin/ravo $(ARGS)

test:
	BUILD=$(BUILD) scripts/run-tests

bench:
	scripts/setup-debian bench
	scripts/run-benchmarks
	bench/header-cost

fuzz:
	scripts/setup-debian fuzz
	scripts/run-fuzzers

clean:
	rm -rf $(BUILD) build-*
