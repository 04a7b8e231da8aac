# Compiles tests/products/contract_header_check.c against a product's
# generated contract header with each compiler given, as C and as C++:
#   cmake -DINCLUDES=<dir>|<dir> -DCOMPILERS=<c compiler>|<c++ compiler>|... -P check_contract_header.cmake
# A compiler whose name ends in "++" compiles it as C++, any other as C.
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" compilers "${COMPILERS}")
set(flags -fsyntax-only -Wall -Wextra -Werror -DUNICODE -D_UNICODE)
foreach(include IN LISTS includes)
  list(APPEND flags -I${include})
endforeach()
set(failed "")
foreach(compiler IN LISTS compilers)
  if(compiler MATCHES "\\+\\+(-[a-z0-9]+)?(\\.exe)?$")
    set(language c++)
  else()
    set(language c)
  endif()
  execute_process(
    COMMAND ${compiler} ${flags} -x ${language} ${CMAKE_CURRENT_LIST_DIR}/contract_header_check.c
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  get_filename_component(name ${compiler} NAME)
  if(result EQUAL 0)
    message(STATUS "${name}, as ${language}: compiles")
  else()
    message("${name}, as ${language}: does not compile:\n${output}")
    list(APPEND failed "${name} (${language})")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the contract header does not compile with: ${failed}")
endif()
