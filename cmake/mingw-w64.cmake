# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the -posix
# compilers: the others have no std::thread or std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(vq_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${vq_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${vq_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${vq_triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${vq_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The tests run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
