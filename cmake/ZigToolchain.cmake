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

# The flags of the link (-Os, static, stripped, unused sections dropped) are
# in the wrappers, not here: zig builds musl and libc++ for each set of them
# it meets, minutes each, and CMake's compiler checks would otherwise link
# with none of them and cost a second build of both.
