# A product's identity, read from its product file: the one place that names
# the files, the two mutexes, the captions, the version information and the
# icon of one product built from these sources.
#
#   tavrel_read_product(<file> <prefix>)
#     reads and checks the file and sets <prefix>_<FIELD> for every field
#     (<prefix>_BASE_NAME, <prefix>_MAIN_PROGRAM_MUTEX, ...); a field that
#     breaks its rule stops the configure with "<file>: <field>: <rule>".
#     Also usable from a script (cmake -P), which is how the rules are tested.
#   tavrel_generate_product(<prefix> <folder>)
#     writes what carries the identity into <folder>: the companion's
#     resource script, the stored properties of its main window, MAINICON.ico
#     and include/tavrel_companion.h (the header a main program builds with),
#     and product.env, the names the packaging scripts use.
#     A generated icon needs Python3_EXECUTABLE (find_package(Python3)).
#
# The file holds one "field = value" per line; blanks around the value are
# dropped, lines starting with "#" and empty lines are ignored.

set(TAVREL_DESCRIBED_PRODUCT ${CMAKE_CURRENT_LIST_DIR}/../products/tavrel.product)
get_filename_component(TAVREL_DESCRIBED_PRODUCT ${TAVREL_DESCRIBED_PRODUCT} ABSOLUTE)
set(_tavrel_product_sources ${CMAKE_CURRENT_LIST_DIR}/..)

set(_tavrel_product_fields
  base_name main_program_mutex companion_mutex application_title window_caption
  company product_name description copyright internal_name original_filename
  file_version product_version icon)
# Version texts may be empty: the value is then left out of the resource.
set(_tavrel_product_optional company copyright)

function(_tavrel_product_error file field rule)
  message(FATAL_ERROR "${file}: ${field}: ${rule}")
endfunction()

# Texts that go into C string literals and the property text: no quote, no
# backslash (an escape there), no tab.
function(_tavrel_check_text file field value)
  if(value MATCHES "[\"\\\\]")
    _tavrel_product_error(${file} ${field} "must not contain a quote or a backslash: \"${value}\"")
  endif()
  if(value MATCHES "\t")
    _tavrel_product_error(${file} ${field} "must not contain a tab")
  endif()
endfunction()

# The version resource is compiled in code page 932: printable ASCII reads the same there.
function(_tavrel_check_ascii file field value)
  if(NOT value MATCHES "^[ -~]*$")
    _tavrel_product_error(${file} ${field} "must be printable ASCII: \"${value}\"")
  endif()
endfunction()

# Kernel object names: any character but the backslash, which separates
# namespaces ("Global\..."), and at most MAX_PATH (260) characters.
function(_tavrel_check_mutex file field value)
  if(value MATCHES "\\\\")
    _tavrel_product_error(${file} ${field} "a mutex name must not contain a backslash: \"${value}\"")
  endif()
  if(NOT value MATCHES "^[ -~]+$")
    _tavrel_product_error(${file} ${field} "a mutex name must be printable ASCII")
  endif()
  string(LENGTH "${value}" length)
  if(length GREATER 260)
    _tavrel_product_error(${file} ${field} "a mutex name must be at most 260 characters (MAX_PATH), not ${length}")
  endif()
  _tavrel_check_text(${file} ${field} "${value}")
endfunction()

# Up to four parts of 0 to 65535 each: the resource stores each in 16 bits.
function(_tavrel_check_version file field value out)
  if(NOT value MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    _tavrel_product_error(${file} ${field} "must be one to four numbers separated by dots: \"${value}\"")
  endif()
  string(REPLACE "." ";" parts "${value}")
  foreach(part IN LISTS parts)
    string(LENGTH "${part}" digits)
    if(digits GREATER 5 OR part GREATER 65535)
      _tavrel_product_error(${file} ${field} "each part must be at most 65535, not ${part}")
    endif()
  endforeach()
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  string(REPLACE ";" "," numeric "${parts}")
  set(${out} ${numeric} PARENT_SCOPE)
endfunction()

# An .ico file: reserved 0, type 1, at least one image, and a directory whose
# images lie inside the file.
function(_tavrel_check_icon_file file field path)
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    _tavrel_product_error(${file} ${field} "no icon file at ${path}")
  endif()
  file(SIZE "${path}" size)
  if(size LESS 22)
    _tavrel_product_error(${file} ${field} "not an icon file (${size} bytes): ${path}")
  endif()
  file(READ "${path}" header HEX LIMIT 6)
  string(SUBSTRING "${header}" 0 4 reserved)
  string(SUBSTRING "${header}" 4 4 type)
  string(SUBSTRING "${header}" 10 2 count_high)
  string(SUBSTRING "${header}" 8 2 count_low)
  math(EXPR count "0x${count_high}${count_low}")
  if(NOT reserved STREQUAL "0000" OR NOT type STREQUAL "0100" OR count EQUAL 0)
    _tavrel_product_error(${file} ${field} "not an icon file (its header must be reserved 0, type 1, at least one image): ${path}")
  endif()
  math(EXPR directory_end "6 + 16 * ${count}")
  if(directory_end GREATER size)
    _tavrel_product_error(${file} ${field} "not an icon file (${count} images do not fit in ${size} bytes): ${path}")
  endif()
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    math(EXPR entry_offset "6 + 16 * ${index}")
    file(READ "${path}" entry HEX OFFSET ${entry_offset} LIMIT 16)
    # Little-endian 32-bit fields at bytes 8 (image size) and 12 (image offset).
    foreach(at 8 12)
      set(value "")
      foreach(byte 3 2 1 0)
        math(EXPR hex_at "(${at} + ${byte}) * 2")
        string(SUBSTRING "${entry}" ${hex_at} 2 digit)
        string(APPEND value ${digit})
      endforeach()
      math(EXPR value_${at} "0x${value}")
    endforeach()
    math(EXPR image_end "${value_12} + ${value_8}")
    if(value_8 EQUAL 0 OR value_12 LESS directory_end OR image_end GREATER size)
      _tavrel_product_error(${file} ${field} "not an icon file (image ${index} lies outside the file): ${path}")
    endif()
  endforeach()
endfunction()

function(tavrel_read_product file prefix)
  get_filename_component(file "${file}" ABSOLUTE)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file}: no such product file")
  endif()
  file(STRINGS "${file}" lines ENCODING UTF-8)
  foreach(field IN LISTS _tavrel_product_fields)
    unset(value_${field})
  endforeach()
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*([a-z_]+)[ \t]*=(.*)$")
      message(FATAL_ERROR "${file}: \"${line}\": expected \"field = value\"")
    endif()
    set(field ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" value)
    if(NOT field IN_LIST _tavrel_product_fields)
      _tavrel_product_error(${file} ${field} "not a field of a product file (fields: ${_tavrel_product_fields})")
    endif()
    if(DEFINED value_${field})
      _tavrel_product_error(${file} ${field} "given twice")
    endif()
    # A value is handed on as one CMake list element, where ";" would split it.
    if(value MATCHES ";")
      _tavrel_product_error(${file} ${field} "must not contain a semicolon")
    endif()
    set(value_${field} "${value}")
  endforeach()
  foreach(field IN LISTS _tavrel_product_fields)
    if(NOT DEFINED value_${field})
      _tavrel_product_error(${file} ${field} "missing")
    endif()
    if(value_${field} STREQUAL "" AND NOT field IN_LIST _tavrel_product_optional)
      _tavrel_product_error(${file} ${field} "must not be empty")
    endif()
  endforeach()

  # The three sibling files are named after it.
  if(value_base_name MATCHES "[<>:\"/\\\\|?*]" OR value_base_name MATCHES "[. ]$")
    _tavrel_product_error(${file} base_name "must be a file name without <>:\"/\\|?* and not end in a dot or blank: \"${value_base_name}\"")
  endif()
  _tavrel_check_text(${file} base_name "${value_base_name}")
  _tavrel_check_mutex(${file} main_program_mutex "${value_main_program_mutex}")
  _tavrel_check_mutex(${file} companion_mutex "${value_companion_mutex}")
  if(value_main_program_mutex STREQUAL value_companion_mutex)
    _tavrel_product_error(${file} companion_mutex "must differ from main_program_mutex")
  endif()
  foreach(field application_title window_caption)
    _tavrel_check_text(${file} ${field} "${value_${field}}")
  endforeach()
  foreach(field company product_name description copyright internal_name original_filename)
    _tavrel_check_ascii(${file} ${field} "${value_${field}}")
    _tavrel_check_text(${file} ${field} "${value_${field}}")
  endforeach()
  _tavrel_check_version(${file} file_version "${value_file_version}" file_version_numeric)
  _tavrel_check_version(${file} product_version "${value_product_version}" product_version_numeric)

  # "generated" and four colours: drawn by res/make_icon.py; else an .ico
  # file, relative to the product file.
  get_filename_component(folder "${file}" DIRECTORY)
  set(icon_colours "")
  if(value_icon MATCHES "^generated( |$)")
    set(colour "[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]")
    if(NOT value_icon MATCHES "^generated +${colour} +${colour} +${colour} +${colour}$")
      _tavrel_product_error(${file} icon "\"generated\" takes four colours RRGGBB (tile, two blends, glyph): \"${value_icon}\"")
    endif()
    string(REGEX MATCHALL "${colour}" icon_colours "${value_icon}")
    set(icon_path "")
  else()
    get_filename_component(icon_path "${value_icon}" ABSOLUTE BASE_DIR "${folder}")
    _tavrel_check_icon_file(${file} icon "${icon_path}")
  endif()

  # Two products in one session must not share these: the companion and the
  # main program know each other only by the mutexes, and a main program
  # finds its companion's window by the caption.
  get_filename_component(described "${TAVREL_DESCRIBED_PRODUCT}" ABSOLUTE)
  if(NOT file STREQUAL described)
    tavrel_read_product("${described}" _described)
    if(NOT value_base_name STREQUAL _described_BASE_NAME)
      foreach(field main_program_mutex companion_mutex)
        if(value_${field} STREQUAL _described_MAIN_PROGRAM_MUTEX OR
           value_${field} STREQUAL _described_COMPANION_MUTEX)
          _tavrel_product_error(${file} ${field} "must not be a mutex name of ${_described_BASE_NAME} (\"${value_${field}}\"): every product needs mutex names of its own; make new GUIDs")
        endif()
      endforeach()
      if(value_window_caption STREQUAL _described_WINDOW_CAPTION)
        _tavrel_product_error(${file} window_caption "must not be the caption of ${_described_BASE_NAME}'s companion (\"${value_window_caption}\"): every product needs one of its own")
      endif()
    endif()
  endif()

  foreach(field IN LISTS _tavrel_product_fields)
    string(TOUPPER ${field} upper)
    set(${prefix}_${upper} "${value_${field}}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_FILE "${file}" PARENT_SCOPE)
  set(${prefix}_FILE_VERSION_NUMERIC ${file_version_numeric} PARENT_SCOPE)
  set(${prefix}_PRODUCT_VERSION_NUMERIC ${product_version_numeric} PARENT_SCOPE)
  set(${prefix}_ICON_PATH "${icon_path}" PARENT_SCOPE)
  set(${prefix}_ICON_COLOURS "${icon_colours}" PARENT_SCOPE)
endfunction()

function(tavrel_generate_product prefix folder)
  file(MAKE_DIRECTORY ${folder}/include)
  set(icon ${folder}/MAINICON.ico)
  if(${prefix}_ICON_PATH)
    configure_file(${${prefix}_ICON_PATH} ${icon} COPYONLY)
  else()
    # -B: no bytecode written into the source tree.
    execute_process(
      COMMAND ${Python3_EXECUTABLE} -B ${_tavrel_product_sources}/res/make_icon.py ${icon}.new ${${prefix}_ICON_COLOURS}
      RESULT_VARIABLE drawn)
    if(NOT drawn EQUAL 0)
      message(FATAL_ERROR "res/make_icon.py could not draw the icon of ${${prefix}_FILE}")
    endif()
    # Rewritten only when it changed, so nothing rebuilds for an unchanged icon.
    configure_file(${icon}.new ${icon} COPYONLY)
    file(REMOVE ${icon}.new)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${_tavrel_product_sources}/res/make_icon.py)
  endif()
  _tavrel_check_icon_file(${${prefix}_FILE} icon ${icon})
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${${prefix}_FILE} ${TAVREL_DESCRIBED_PRODUCT} ${${prefix}_ICON_PATH})

  # In the order of the names, as resource editors write them; empty ones left out.
  set(VERSION_STRINGS "")
  foreach(pair
      "CompanyName|COMPANY" "FileDescription|DESCRIPTION" "FileVersion|FILE_VERSION"
      "InternalName|INTERNAL_NAME" "LegalCopyright|COPYRIGHT" "OriginalFilename|ORIGINAL_FILENAME"
      "ProductName|PRODUCT_NAME" "ProductVersion|PRODUCT_VERSION")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 field)
    if(NOT ${prefix}_${field} STREQUAL "")
      string(APPEND VERSION_STRINGS "      VALUE \"${name}\", \"${${prefix}_${field}}\"\n")
    endif()
  endforeach()
  foreach(field BASE_NAME MAIN_PROGRAM_MUTEX COMPANION_MUTEX APPLICATION_TITLE WINDOW_CAPTION
                FILE_VERSION_NUMERIC PRODUCT_VERSION_NUMERIC)
    set(${field} "${${prefix}_${field}}")
  endforeach()
  configure_file(${_tavrel_product_sources}/res/Tavrel.x64.rc.in ${folder}/${BASE_NAME}.x64.rc @ONLY)
  configure_file(${_tavrel_product_sources}/res/TEscortForm.props.in ${folder}/TEscortForm.props @ONLY)
  configure_file(${_tavrel_product_sources}/examples/include/tavrel_companion.h.in
                 ${folder}/include/tavrel_companion.h @ONLY)
  # For the scripts that package the product: NAME=value lines, no quoting.
  # The product version as written, a fourth part of 0 dropped: 1.1.8.0 gives 1.1.8.
  string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+)\\.0$" "\\1" release_version "${${prefix}_PRODUCT_VERSION}")
  file(WRITE ${folder}/product.env
    "base_name=${BASE_NAME}\nproduct_name=${${prefix}_PRODUCT_NAME}\nrelease_version=${release_version}\n")
endfunction()
