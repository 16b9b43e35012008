# Thin wrapper over CMake.  `make run` builds and starts the translator on the
# shipped dictionary; `make test` builds and runs every test; `make bench`
# runs the benchmarks; `make install`, `make uninstall` and `make package`
# install the programs, remove them again, or build a Debian package.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build run test bench install uninstall package clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Only the translator is built here, so the first start is quick.
run:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target english2velorin
	cd data && $(abspath $(BUILD))/english2velorin

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The benchmarks want an optimised build of their own.
bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS) --target bench

# Only the installed programs are built (no tests, no benchmarks).  The
# files installed are listed in $(BUILD)/install_manifest.txt, which
# `make uninstall` reads; give it the same DESTDIR.
install:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	DESTDIR="$(DESTDIR)" cmake -DMANIFEST=$(BUILD)/install_manifest.txt -P tools/uninstall.cmake

# $(BUILD)/english2velorin_VERSION_ARCH.deb, installing under /usr.
package:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target programs
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
