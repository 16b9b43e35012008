# x86-64 Linux built with the usual compilers (CC and CXX choose them) whose
# tests run under qemu-x86_64, so that they see the processor model named
# by QEMU_CPU in the environment (max, Nehalem, qemu64, ...) instead of the
# build machine's.  The test programs and the translator they start all
# inherit that model.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
find_program(E2V_QEMU_x86_64 qemu-x86_64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${E2V_QEMU_x86_64})
