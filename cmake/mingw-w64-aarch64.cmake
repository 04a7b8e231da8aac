# Cross-build for Windows on ARM64 with Debian's clang and lld, against the
# static aarch64-w64-mingw32 sysroot (mingw-w64 with UCRT, libc++) that
# scripts/lib/arm64-toolchain builds from Debian's source packages.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(TOOLCHAIN_PREFIX aarch64-w64-mingw32)

set(TAVREL_ARM64_TOOLCHAIN ${CMAKE_CURRENT_LIST_DIR}/../build/arm64-toolchain CACHE PATH
    "The folder scripts/lib/arm64-toolchain built")
# CMake's trial projects read this file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVREL_ARM64_TOOLCHAIN)
if(NOT EXISTS ${TAVREL_ARM64_TOOLCHAIN}/bin/${TOOLCHAIN_PREFIX}-clang++)
  message(FATAL_ERROR "No ARM64 toolchain in ${TAVREL_ARM64_TOOLCHAIN}: build it with "
          "scripts/lib/arm64-toolchain ${TAVREL_ARM64_TOOLCHAIN}")
endif()
set(CMAKE_C_COMPILER   ${TAVREL_ARM64_TOOLCHAIN}/bin/${TOOLCHAIN_PREFIX}-clang)
set(CMAKE_CXX_COMPILER ${TAVREL_ARM64_TOOLCHAIN}/bin/${TOOLCHAIN_PREFIX}-clang++)
set(CMAKE_RC_COMPILER  ${TAVREL_ARM64_TOOLCHAIN}/bin/${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_AR           ${TAVREL_ARM64_TOOLCHAIN}/bin/${TOOLCHAIN_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${TAVREL_ARM64_TOOLCHAIN}/bin/${TOOLCHAIN_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP        ${TAVREL_ARM64_TOOLCHAIN}/bin/${TOOLCHAIN_PREFIX}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP      ${TAVREL_ARM64_TOOLCHAIN}/bin/${TOOLCHAIN_PREFIX}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH ${TAVREL_ARM64_TOOLCHAIN}/sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# No emulator: ARM64 Windows programs run only in the arm64 root, through
# scripts/test-on arm64.
