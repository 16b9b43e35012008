# Shared part of the cross toolchain files: a Linux target whose compilers
# are Debian's <triplet>-gcc/g++ with the target's libraries under
# /usr/<triplet>, and whose programs and tests run under qemu-user.
# Set e2v_triplet, e2v_processor and e2v_qemu before including this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${e2v_processor})
set(CMAKE_C_COMPILER ${e2v_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${e2v_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${e2v_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs every test program through this command, and the end-to-end
# runner starts the translator through it as well.
find_program(E2V_QEMU_${e2v_processor} ${e2v_qemu} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${E2V_QEMU_${e2v_processor}} -L /usr/${e2v_triplet})
