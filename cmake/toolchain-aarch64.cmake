# 64-bit ARM Linux (little-endian), run under qemu-aarch64.
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
#         -DE2V_GTEST_SOURCE=/usr/src/googletest -DE2V_EMULATED_ONLY=ON -DE2V_BENCH=OFF
# Needs g++-aarch64-linux-gnu, libc6-dev-arm64-cross and qemu-user.
set(e2v_triplet aarch64-linux-gnu)
set(e2v_processor aarch64)
set(e2v_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
