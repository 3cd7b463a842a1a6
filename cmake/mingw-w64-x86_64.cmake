# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64-posix).
# scripts/build-windows passes this file together with ZARNE_MINGW_PREFIX, the folder that
# holds the static libjpeg and libpng it cross-builds (Debian ships no MinGW build of either,
# and Debian's JUCE uses the system copies instead of its own).

set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (zarne_mingw_triple x86_64-w64-mingw32)

# The -posix variants: JUCE needs std::thread and std::mutex, which the -win32 variants lack.
set (CMAKE_C_COMPILER   ${zarne_mingw_triple}-gcc-posix)
set (CMAKE_CXX_COMPILER ${zarne_mingw_triple}-g++-posix)
set (CMAKE_RC_COMPILER  ${zarne_mingw_triple}-windres)

set (ZARNE_MINGW_PREFIX "" CACHE PATH "Prefix of the cross-built static libjpeg and libpng")
list (APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZARNE_MINGW_PREFIX)

set (CMAKE_FIND_ROOT_PATH /usr/${zarne_mingw_triple} ${ZARNE_MINGW_PREFIX})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# JUCE's and Eigen's CMake packages live on the build machine and are given by path.
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The module must load on a machine without MinGW's run-time DLLs: link the C and C++
# run-times and winpthread statically, so only Windows' own DLLs are imported.
set (zarne_mingw_link_flags "-static -static-libgcc -static-libstdc++")

if (ZARNE_MINGW_PREFIX)
    set (CMAKE_C_FLAGS_INIT   "-isystem ${ZARNE_MINGW_PREFIX}/include")
    set (CMAKE_CXX_FLAGS_INIT "-isystem ${ZARNE_MINGW_PREFIX}/include")
    string (APPEND zarne_mingw_link_flags " -L${ZARNE_MINGW_PREFIX}/lib")

    # JUCE's image loaders call into these, but JUCE's CMake adds them only on Linux.
    # Standard libraries come last on every link line, after all static archives that need
    # them; the rest of the list is CMake's own default for MinGW.
    set (CMAKE_C_STANDARD_LIBRARIES
         "-ljpeg -lpng16 -lz -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"
         CACHE STRING "Libraries linked into every C target")
    set (CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}"
         CACHE STRING "Libraries linked into every C++ target")
endif()

set (CMAKE_EXE_LINKER_FLAGS_INIT    "${zarne_mingw_link_flags}")
set (CMAKE_SHARED_LINKER_FLAGS_INIT "${zarne_mingw_link_flags}")
set (CMAKE_MODULE_LINKER_FLAGS_INIT "${zarne_mingw_link_flags}")

# JUCE's copy step (off: builds install nothing) would copy plug-ins into
# "$CommonProgramW6432/VST3", which on the build machine is "/VST3". Should it ever be
# turned on, it copies inside the build folder instead.
if (NOT DEFINED ENV{CommonProgramW6432} AND CMAKE_BINARY_DIR)
    set (ENV{CommonProgramW6432} "${CMAKE_BINARY_DIR}/installed")
endif()
