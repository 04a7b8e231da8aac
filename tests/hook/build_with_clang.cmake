# Builds the reference hook library with clang, for each mingw-w64 target
# given, with warnings as errors and its exports named only by its .def file,
# and checks the library exports exactly InstallHook and UninstallHook:
#   cmake -DCLANG=<clang> -DSOURCE_DIR=<repository> -DINCLUDE=<product include folder>
#         -DTARGETS=<triple>=<gcc>|... -DOUTPUT=<folder> -P build_with_clang.cmake
# <gcc> is the target's mingw-w64 GCC: clang links with its runtime library.
string(REPLACE "|" ";" targets "${TARGETS}")
set(hook ${SOURCE_DIR}/examples/hook)
set(failed "")
foreach(target IN LISTS targets)
  string(REGEX REPLACE "=.*" "" triple "${target}")
  string(REGEX REPLACE "^[^=]*=" "" gcc "${target}")
  execute_process(COMMAND ${gcc} -print-libgcc-file-name OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${gcc} names no runtime library")
  endif()
  get_filename_component(libgcc_dir "${libgcc}" DIRECTORY)
  set(library ${OUTPUT}/TavrelHook-${triple}.dll)
  execute_process(
    COMMAND ${CLANG} --target=${triple} -std=c++17 -Wall -Wextra -Werror -O2 -shared -fuse-ld=lld -static-libgcc
            -L${libgcc_dir} -I${INCLUDE} -I${SOURCE_DIR}/examples/include -I${hook}
            ${hook}/TavrelHook.cpp ${hook}/TavrelHook.def -luser32 -ladvapi32 -o ${library}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message("${triple}: clang does not build the hook library:\n${output}")
    list(APPEND failed ${triple})
    continue()
  endif()
  # The export table, as the target's binutils read it. Each name is the
  # last word of its line: binutils 2.40 writes "[   0] InstallHook", 2.44
  # "[   0] +base[   1]  0000 InstallHook" below a heading of its own.
  string(REGEX REPLACE "gcc(-[a-z0-9]+)?$" "objdump" objdump "${gcc}")
  execute_process(COMMAND ${objdump} -p ${library} OUTPUT_VARIABLE table RESULT_VARIABLE result)
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n([^\n]+\n)*" names "${table}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\][^\n]*" exports "${names}")
  list(TRANSFORM exports REPLACE "^.*[ \t]" "")
  if(NOT result EQUAL 0 OR NOT exports STREQUAL "InstallHook;UninstallHook")
    message("${triple}: the clang-built library exports \"${exports}\", not exactly InstallHook and UninstallHook")
    list(APPEND failed ${triple})
  else()
    message(STATUS "${triple}: clang builds it, warnings as errors; it exports ${exports}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the reference hook library does not build as it should with clang for: ${failed}")
endif()
