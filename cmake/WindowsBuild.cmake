# How every Windows program of the project is compiled and linked, the 64-bit
# ones of the main build and the 32-bit ones of examples/x86 alike. Included
# after project(). TAVREL_SOURCE_ROOT and TAVREL_BUILD_ROOT name the folders
# kept out of the objects (default: this project's own).
if(NOT TAVREL_SOURCE_ROOT)
  set(TAVREL_SOURCE_ROOT ${PROJECT_SOURCE_DIR})
endif()
if(NOT TAVREL_BUILD_ROOT)
  set(TAVREL_BUILD_ROOT ${PROJECT_BINARY_DIR})
endif()

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE MinSizeRel)
endif()

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
add_compile_options(-Wall -Wextra -ffunction-sections -fdata-sections)
# Everything the runtime needs is linked in: the program imports system DLLs only.
add_link_options(-static -static-libgcc -static-libstdc++ -Wl,--gc-sections)
# The same sources give the same bytes: no link time in the PE header, no
# build folder in the objects.
add_compile_options(-ffile-prefix-map=${TAVREL_SOURCE_ROOT}=. -ffile-prefix-map=${TAVREL_BUILD_ROOT}=build)
add_link_options(-Wl,--no-insert-timestamp)
