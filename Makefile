# Thin wrapper over CMake.  `make run` builds and starts the translator on the
# shipped dictionary; `make test` builds and runs every test; `make bench`
# runs the benchmarks; `make install`, `make uninstall` and `make package`
# install the programs, remove them again, or build a Debian package.
BUILD ?= build
CMAKE_FLAGS ?=
CTEST_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=
# Both made absolute, as the install records them.
prefix = $(abspath $(PREFIX))
destdir = $(if $(DESTDIR),$(abspath $(DESTDIR)))
# Whether variable $(1) was set on the command line or in the environment.
given = $(filter command environment,$(firstword $(origin $(1))))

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

# CTEST_FLAGS picks tests, say CTEST_FLAGS="-R lookup".  A build without
# GoogleTest runs only the few tests that need none, and the last line says
# so.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS); status=$$?; \
	  if [ -f $(BUILD)/tests_left_out.txt ]; then cat $(BUILD)/tests_left_out.txt; fi; exit $$status

# The benchmarks want an optimised build of their own.
bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS) --target bench

# Only what is installed is built (no tests, no benchmarks).  Each place
# installed to (PREFIX, and DESTDIR for a staged install) gets a record of
# the files and their checksums in $(BUILD)/installs/, which `make uninstall`
# reads: it removes the files of every install recorded there, each from
# where it was put, or given PREFIX or DESTDIR only those installed with
# them; and it removes nothing when a file is no longer what was installed.
install:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target programs
	DESTDIR="$(destdir)" cmake --install $(BUILD) --prefix "$(prefix)"
	sh packaging/record_install.sh "$(BUILD)" "$(destdir)" "$(prefix)"

uninstall:
	sh packaging/uninstall.sh "$(BUILD)" $(if $(call given,PREFIX),"prefix=$(prefix)") \
	  $(if $(call given,DESTDIR),"destdir=$(destdir)")

# $(BUILD)/english2velorin_VERSION_ARCH.deb, installing under /usr.
package:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target programs
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
