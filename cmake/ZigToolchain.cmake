# Cross builds of tobrix-agent for routers with zig's clang and its bundled
# musl and libc++ (tools/build-routers.sh sets this up). zig takes the target
# as arguments, and CMake wants one program per tool, so the script writes
# small wrappers (c++, cc, ar, ranlib) into one folder and names it in
# TOBRIX_ZIG_WRAPPERS. That is an environment variable rather than a cache
# variable, because CMake reads this file again for every try_compile
# project, which sees the environment but not the cache.
if(NOT DEFINED ENV{TOBRIX_ZIG_WRAPPERS})
    message(FATAL_ERROR "ZigToolchain.cmake: set TOBRIX_ZIG_WRAPPERS to the folder of the zig wrappers "
        "(tools/build-routers.sh does)")
endif()
set(_zig $ENV{TOBRIX_ZIG_WRAPPERS})

set(CMAKE_SYSTEM_NAME Linux)
# Only informative here; zig's -target decides the code.
set(CMAKE_SYSTEM_PROCESSOR $ENV{TOBRIX_ZIG_PROCESSOR})

set(CMAKE_C_COMPILER ${_zig}/cc)
set(CMAKE_CXX_COMPILER ${_zig}/c++)
set(CMAKE_AR ${_zig}/ar CACHE FILEPATH "zig's archiver")
set(CMAKE_RANLIB ${_zig}/ranlib CACHE FILEPATH "zig's ranlib")

# Nothing of the build machine may leak in: headers and libraries come from
# zig's own musl and libc++ only.
set(CMAKE_FIND_ROOT_PATH ${_zig}/sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Flash is the budget on a router: every function and object in a section of
# its own, those nothing reaches dropped at the link, the symbols stripped.
# musl links statically, so the binary runs on any of the family's firmwares.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections -Wl,--strip-all")
