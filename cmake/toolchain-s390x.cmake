# IBM Z Linux (64-bit, big-endian), run under qemu-s390x.
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x.cmake \
#         -DE2V_GTEST_SOURCE=/usr/src/googletest -DE2V_EMULATED_ONLY=ON -DE2V_BENCH=OFF
# Needs g++-s390x-linux-gnu, libc6-dev-s390x-cross and qemu-user.
set(e2v_triplet s390x-linux-gnu)
set(e2v_processor s390x)
set(e2v_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
