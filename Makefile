# make run  - build ravo and run it on the demo main library (ARGS='--exit 3' passes arguments)
# make test - build and run every test
# make bench, make fuzz - benchmarks, and the fuzzers for a bounded time
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifneq ($(CI),)
CMAKE_FLAGS += -DVOSTREL_WERROR=ON
endif

.PHONY: run test bench fuzz build clean

build:
	scripts/setup-debian build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target ravo corven_demo

run: build
	$(BUILD)/bin/ravo $(ARGS)

test:
	scripts/setup-debian test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-*
