# The end-to-end driver, for the x64 and the ARM64 companion alike: a console
# program that runs the real companion beside the fixtures.
set(TAVREL_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})

# The one list of what the driver needs beside it on a machine without this
# build, <target>-files.txt, which scripts/kit packs: the driver (first, the
# kit names it after the product), every file listed in its KIT_FILES
# property, and for each target it depends on, that target's file and its
# KIT_FILES. A target that makes no file of its own (a custom target) must
# name what it makes in KIT_FILES. Written once every directory is read, so
# dependencies added anywhere are in it.
function(tavrel_write_e2e_file_list target)
  set(files "$<TARGET_FILE:${target}>")
  get_target_property(own ${target} KIT_FILES)
  if(own)
    list(APPEND files ${own})
  endif()
  get_target_property(dependencies ${target} MANUALLY_ADDED_DEPENDENCIES)
  foreach(dependency IN LISTS dependencies)
    get_target_property(type ${dependency} TYPE)
    get_target_property(listed ${dependency} KIT_FILES)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      list(APPEND files "$<TARGET_FILE:${dependency}>")
    elseif(NOT listed)
      message(FATAL_ERROR "${target} depends on ${dependency}, which makes no file of its own: "
              "name the files it makes in its KIT_FILES property")
    endif()
    if(listed)
      list(APPEND files ${listed})
    endif()
  endforeach()
  list(JOIN files "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/${target}-files.txt CONTENT "${content}\n")
endfunction()

# The one driver for every product: it reads the names it expects from the
# companion under test (COMPANION_UNDER_TEST, else this build's own companion
# beside it). The reference programs and fixture companions it runs are
# built per product; it knows them by the base names given here and reads the
# identity each was built for from that product's companion beside it.
# <target>, the driver; <other_base_name_c>, the base name of the second
# product whose reference programs lie beside it, as a C literal's text.
function(tavrel_add_e2e_driver target other_base_name_c)
  file(GLOB e2e_sources CONFIGURE_DEPENDS ${TAVREL_E2E_DIR}/*.cpp)
  add_executable(${target} ${e2e_sources} ${PROJECT_SOURCE_DIR}/shell/SystemLibrary.cpp
                 ${PROJECT_SOURCE_DIR}/shell/SysUtils.cpp ${PROJECT_SOURCE_DIR}/shell/TextRules.cpp
                 ${PROJECT_SOURCE_DIR}/src/TVREL_Identity.cpp
                 ${PROJECT_SOURCE_DIR}/examples/main/Platform.cpp
                 ${PROJECT_SOURCE_DIR}/examples/main-helper/tavrel_main_program.c)
  # The build's contract header only for the main-program helper, which the
  # platform checks of examples/main use; the cases take no name from it.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/res/include
                             ${PROJECT_SOURCE_DIR}/examples/main ${PROJECT_SOURCE_DIR}/examples/hook
                             ${PROJECT_SOURCE_DIR}/examples/main-helper)
  target_link_libraries(${target} PRIVATE gtest user32 gdi32 shell32 advapi32 ntdll version)
  target_compile_options(${target} PRIVATE -finput-charset=UTF-8)
  target_compile_definitions(${target} PRIVATE
                             "TAVREL_E2E_BUILD_BASE_NAME=L\"${PRODUCT_BASE_NAME_C}\""
                             "TAVREL_E2E_OTHER_BASE_NAME=L\"${other_base_name_c}\"")
  # A deferred call reads its arguments when it runs: the target's name goes in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL tavrel_write_e2e_file_list [[${target}]])")
endfunction()
