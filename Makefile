# Thin wrapper over CMake.  `make run` builds and starts the translator on the
# shipped dictionary; `make test` builds and runs every test; `make bench`
# runs the benchmarks.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test bench clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Only the translator is built here, so the first start is quick.
run:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target english2velorin
	cd data && ../$(BUILD)/english2velorin

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The benchmarks want an optimised build of their own.
bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS) --target bench

clean:
	rm -rf $(BUILD)
