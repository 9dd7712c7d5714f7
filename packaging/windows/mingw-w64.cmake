# Cross-building the Windows program with Debian's mingw-w64 (scripts/build-windows.sh).
# TOLVENAR_WIN_DEPS is the folder with the cross-built SDL, libpng and freetype.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${TOLVENAR_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# ctest and custom commands run .exe files through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
if(TOLVENAR_WIN_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} ${TOLVENAR_WIN_DEPS}/lib/pkgconfig:/usr/${triplet}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
