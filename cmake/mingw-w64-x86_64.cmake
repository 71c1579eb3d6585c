# Cross-builds a native 64-bit Windows program with Debian's mingw-w64 compiler
# (packages g++-mingw-w64-x86-64-posix, gcc-mingw-w64-x86-64-posix): the
# posix-threads flavour, whose libstdc++ has std::thread and std::mutex.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Everything is linked statically (libgcc, libstdc++, winpthreads), so that an
# .exe runs on its own beside nothing but the system's DLLs. Where Wine is
# installed, CTest runs the test programs through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BOOKCONV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BOOKCONV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BOOKCONV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BOOKCONV_MINGW_TRIPLE}-windres)

# Headers, libraries and CMake packages come from the Windows side only; build
# tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${BOOKCONV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static alone already takes libwinpthread.a over its DLL; the other two say
# so for the compiler's own run-time libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(BOOKCONV_WINE NAMES wine wine64)
if(BOOKCONV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BOOKCONV_WINE})
endif()
