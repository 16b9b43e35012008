#!/usr/bin/env bash
# The processor and architecture matrix: the end-to-end tables, the lookup
# oracle and the scan-kernel check (the tests labelled "emulated") on
# processors and architectures other than the build machine's, under
# qemu-user.
#
#   x86-64, built with gcc and with clang, each run as three processor models:
#     max      AVX2 without AVX-512: the program must pick the AVX2 kernel
#     Nehalem  SSE4.2 without AVX:   the SSE2 kernel
#     qemu64   the x86-64 baseline:  the SSE2 kernel
#   aarch64 (little-endian) and s390x (big-endian), cross-built with gcc:
#     the ASIMD (NEON) kernel on aarch64, the portable one on s390x
#
# Each leg fails when a test fails, and the scan-kernel test fails when the
# program picks another kernel than the one named above.  The AVX-512
# kernel is not here: qemu does not emulate AVX-512.
#
#   tests/matrix/run-matrix.sh [LEG...]   legs: gcc clang aarch64 s390x (default: all)
# Environment: E2V_MATRIX_BUILD  directory of the build trees (default: build-matrix in the repo)
#              E2V_MATRIX_JOBS   parallel compile and test jobs (default: nproc)
# Needs (Debian): qemu-user g++ clang cmake googletest libgtest-dev
#                 g++-aarch64-linux-gnu libc6-dev-arm64-cross g++-s390x-linux-gnu libc6-dev-s390x-cross
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
root="${E2V_MATRIX_BUILD:-$repo/build-matrix}"
jobs="${E2V_MATRIX_JOBS:-$(nproc)}"
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(gcc clang aarch64 s390x)

# The x86-64 processor models and the kernel the program must pick on each.
x86_models=(max:avx2 Nehalem:sse2 qemu64:sse2)

summary=()
status=0

# Configures and builds one leg's tree: leg name, then extra cmake arguments;
# the C and C++ compilers come from CC and CXX.  Returns cmake's status.
build_leg() {
  local leg="$1"
  shift
  local tree="$root/$leg"
  echo "== $leg: configure and build in $tree"
  cmake -S "$repo" -B "$tree" -DE2V_EMULATED_ONLY=ON -DE2V_BENCH=OFF -DE2V_FUZZ=OFF \
    -DE2V_WERROR=ON "$@" >"$root/$leg-configure.log" 2>&1 || {
    cat "$root/$leg-configure.log"
    return 1
  }
  cmake --build "$tree" -j "$jobs"
}

# Runs the emulated tests of one leg's tree: leg name, label for the summary,
# the kernel to expect.  QEMU_CPU, when set, chooses the x86-64 model.
# Returns ctest's status.
test_leg() {
  local leg="$1" label="$2" kernel="$3"
  local log="$root/$label.log"
  local started=$SECONDS
  echo "== $label: expecting the $kernel kernel, log in $log"
  # The address-space limit of the memory tests would bind the emulator,
  # which reserves the guest's address space itself, not the program.
  if E2V_EXPECT_KERNEL="$kernel" ctest --test-dir "$root/$leg" -L emulated -E MemoryLimit -j "$jobs" \
      --output-on-failure --timeout 600 >"$log" 2>&1; then
    grep -h 'tests passed' "$log"
    summary+=("$(printf '%-18s %-9s passed  %4d s' "$label" "$kernel" $((SECONDS - started)))")
  else
    tail -n 80 "$log"
    summary+=("$(printf '%-18s %-9s FAILED  %4d s' "$label" "$kernel" $((SECONDS - started)))")
    return 1
  fi
}

# Tells whether a command is on PATH; names the package that has it otherwise.
need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "run-matrix: $1 is missing (Debian package $2)" >&2
  return 1
}

mkdir -p "$root"
unset QEMU_CPU QEMU_LD_PREFIX
for leg in "${legs[@]}"; do
  started=$SECONDS
  case "$leg" in
    gcc | clang)
      need qemu-x86_64 qemu-user || { status=1; continue; }
      if [ "$leg" = gcc ]; then cc=gcc cxx=g++; else cc=clang cxx=clang++; fi
      need "$cxx" "$cxx" || { status=1; continue; }
      if ! CC="$cc" CXX="$cxx" build_leg "$leg" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-x86_64-qemu.cmake"; then
        summary+=("$(printf '%-18s build FAILED' "$leg")")
        status=1
        continue
      fi
      summary+=("$(printf '%-18s built          %4d s' "$leg" $((SECONDS - started)))")
      for model in "${x86_models[@]}"; do
        QEMU_CPU="${model%%:*}" test_leg "$leg" "$leg-${model%%:*}" "${model##*:}" || status=1
      done
      ;;
    aarch64 | s390x)
      need "qemu-$leg" qemu-user || { status=1; continue; }
      need "$leg-linux-gnu-g++" "g++-$leg-linux-gnu" || { status=1; continue; }
      if ! build_leg "$leg" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-$leg.cmake" \
          -DE2V_GTEST_SOURCE=/usr/src/googletest; then
        summary+=("$(printf '%-18s build FAILED' "$leg")")
        status=1
        continue
      fi
      summary+=("$(printf '%-18s built          %4d s' "$leg" $((SECONDS - started)))")
      kernel=portable
      [ "$leg" = s390x ] || kernel=neon
      test_leg "$leg" "$leg" "$kernel" || status=1
      ;;
    *)
      echo "run-matrix: unknown leg $leg (gcc, clang, aarch64, s390x)" >&2
      status=1
      ;;
  esac
done

echo "== matrix summary"
printf '%s\n' "${summary[@]}"
echo "matrix: $SECONDS s in all, $jobs jobs"
exit $status
