# Cross-builds the Windows programs (64-bit, static, no DLL beyond the
# system's) with Debian's g++-mingw-w64-x86-64-posix:
#
#   scripts/build build                  # the Linux build first: its stubs and meldix-seal
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/WindowsToolchain.cmake \
#         -DMELDIX_LINUX_BUILD=$PWD/build
#   cmake --build build-windows          # build-windows/meldix.exe, meldix-pack.exe, meldix-list.exe,
#                                        # meldix-sfx.exe, meldix-unpack.exe
#                                        # and meldix-VERSION-windows-x86_64.zip
#
# scripts/windows-build makes the second step.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_STRIP x86_64-w64-mingw32-strip)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
