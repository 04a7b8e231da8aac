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
#     resource script (companion.rc), the stored properties of its main
#     window, MAINICON.ico and include/tavrel_companion.h (the header a main
#     program builds with), and product.env, the names the packaging scripts
#     use.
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
# Texts people read, in any language: captions and version texts.
set(_tavrel_product_texts
  application_title window_caption company product_name description copyright)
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

# Names read by programs rather than people: printable ASCII.
function(_tavrel_check_ascii file field value)
  if(NOT value MATCHES "^[ -~]*$")
    _tavrel_product_error(${file} ${field} "must be printable ASCII: \"${value}\"")
  endif()
endfunction()

# The characters (code points, decimal) of HEX, the bytes of UTF-8 text. On
# bytes that are no UTF-8 character, sets <out_problem> to what is wrong;
# <out_points> then holds the characters before them.
function(_tavrel_utf8_decode hex out_points out_problem)
  string(LENGTH "${hex}" digits)
  set(points "")
  set(problem "")
  set(at 0)
  while(at LESS digits)
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR lead "0x${byte}")
    set(start ${at})
    math(EXPR at "${at} + 2")
    if(lead LESS 128)
      list(APPEND points ${lead})
      continue()
    elseif(lead GREATER_EQUAL 194 AND lead LESS_EQUAL 223)
      set(more 1)
      math(EXPR point "${lead} & 31")
      set(least 128)
    elseif(lead GREATER_EQUAL 224 AND lead LESS_EQUAL 239)
      set(more 2)
      math(EXPR point "${lead} & 15")
      set(least 2048)
    elseif(lead GREATER_EQUAL 240 AND lead LESS_EQUAL 244)
      set(more 3)
      math(EXPR point "${lead} & 7")
      set(least 65536)
    else()
      string(TOUPPER "${byte}" byte)
      set(problem "byte 0x${byte} is not UTF-8")
      break()
    endif()
    foreach(ignored RANGE 1 ${more})
      string(SUBSTRING "${hex}" ${at} 2 byte)
      set(next 0)
      if(NOT byte STREQUAL "")
        math(EXPR next "0x${byte}")
      endif()
      if(next LESS 128 OR next GREATER 191)
        string(SUBSTRING "${hex}" ${start} 2 byte)
        string(TOUPPER "${byte}" byte)
        set(problem "byte 0x${byte} starts a UTF-8 character that the bytes after it do not complete")
        break()
      endif()
      math(EXPR point "(${point} << 6) | (${next} & 63)")
      math(EXPR at "${at} + 2")
    endforeach()
    if(problem STREQUAL "")
      # Overlong forms, UTF-16 surrogates and what lies past U+10FFFF are not UTF-8.
      if(point LESS least OR (point GREATER_EQUAL 55296 AND point LESS_EQUAL 57343) OR point GREATER 1114111)
        math(EXPR end "${at} - ${start}")
        string(SUBSTRING "${hex}" ${start} ${end} bytes)
        string(TOUPPER "${bytes}" bytes)
        string(REGEX REPLACE "(..)" " 0x\\1" bytes "${bytes}")
        set(problem "bytes${bytes} are not a UTF-8 character")
      endif()
    endif()
    if(NOT problem STREQUAL "")
      break()
    endif()
    list(APPEND points ${point})
  endwhile()
  set(${out_points} "${points}" PARENT_SCOPE)
  set(${out_problem} "${problem}" PARENT_SCOPE)
endfunction()

# Upper-case hexadecimal digits, at least <width> of them (U+00A9).
function(_tavrel_hex_digits point width out)
  math(EXPR digits "${point}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${digits}" 2 -1 digits)
  string(TOUPPER "${digits}" digits)
  string(LENGTH "${digits}" length)
  while(length LESS width)
    string(PREPEND digits 0)
    math(EXPR length "${length} + 1")
  endwhile()
  set(${out} "${digits}" PARENT_SCOPE)
endfunction()

# The whole file must be UTF-8 without control characters but the tab and
# the line end: everything read from it is then text. The error names the
# field of the line at fault.
function(_tavrel_check_file_encoding file)
  file(READ "${file}" hex HEX)
  _tavrel_utf8_decode("${hex}" points problem)
  set(line 1)
  set(line_start 0)
  set(index 0)
  set(previous 0)
  foreach(point IN LISTS points)
    if(point EQUAL 10)
      math(EXPR line "${line} + 1")
      math(EXPR line_start "${index} + 1")
    elseif(NOT point EQUAL 9 AND NOT point EQUAL 13)
      # C0 and C1 controls and DEL: nothing a caption or version text can show.
      if(point LESS 32 OR (point GREATER_EQUAL 127 AND point LESS_EQUAL 159))
        _tavrel_hex_digits(${point} 4 name)
        set(problem "must not contain a control character (U+${name})")
        break()
      endif()
    endif()
    # A carriage return only ends a line, before its line feed.
    if(previous EQUAL 13 AND NOT point EQUAL 10)
      set(problem "must not contain a control character (U+000D)")
      break()
    endif()
    set(previous ${point})
    math(EXPR index "${index} + 1")
  endforeach()
  if(problem STREQUAL "" AND previous EQUAL 13)
    set(problem "must not contain a control character (U+000D)")
  endif()
  if(problem STREQUAL "")
    return()
  endif()
  set(hint "")
  if(NOT problem MATCHES "^must")
    set(problem "not valid UTF-8: ${problem}")
    set(hint "; save the product file as UTF-8")
  endif()
  # The field is the ASCII name at the start of the line.
  set(prefix "")
  if(index GREATER line_start)
    math(EXPR last "${index} - 1")
    foreach(position RANGE ${line_start} ${last})
      list(GET points ${position} point)
      if(point GREATER_EQUAL 32 AND point LESS 127 AND NOT point EQUAL 59)
        string(ASCII ${point} character)
        string(APPEND prefix "${character}")
      else()
        string(APPEND prefix "?")
      endif()
    endforeach()
  endif()
  if(prefix MATCHES "^[ \t?]*([a-z_]+)[ \t?]*=")
    _tavrel_product_error(${file} ${CMAKE_MATCH_1} "${problem} (line ${line})${hint}")
  endif()
  message(FATAL_ERROR "${file}: line ${line}: ${problem}${hint}")
endfunction()

# <value> as a wide literal's contents: <out_rc> for the resource script
# (four-digit \x escapes of UTF-16 code units, which read alike in any code
# page), <out_c> for C99 and C++ (universal character names, alike in any
# source code page), ASCII as it is; <out_units> its length in UTF-16 code
# units. The file's check has kept out bytes that are not UTF-8.
function(_tavrel_escape value out_rc out_c out_units)
  string(HEX "${value}" hex)
  _tavrel_utf8_decode("${hex}" points problem)
  set(rc "")
  set(c "")
  set(units 0)
  foreach(point IN LISTS points)
    if(point LESS 128)
      string(ASCII ${point} character)
      string(APPEND rc "${character}")
      string(APPEND c "${character}")
      math(EXPR units "${units} + 1")
    elseif(point LESS 65536)
      _tavrel_hex_digits(${point} 4 name)
      string(APPEND rc "\\x${name}")
      string(APPEND c "\\u${name}")
      math(EXPR units "${units} + 1")
    else()
      math(EXPR high "0xD800 + ((${point} - 0x10000) >> 10)")
      math(EXPR low "0xDC00 + ((${point} - 0x10000) & 1023)")
      _tavrel_hex_digits(${high} 4 high)
      _tavrel_hex_digits(${low} 4 low)
      _tavrel_hex_digits(${point} 8 name)
      string(APPEND rc "\\x${high}\\x${low}")
      string(APPEND c "\\U${name}")
      math(EXPR units "${units} + 2")
    endif()
  endforeach()
  set(${out_rc} "${rc}" PARENT_SCOPE)
  set(${out_c} "${c}" PARENT_SCOPE)
  set(${out_units} ${units} PARENT_SCOPE)
endfunction()

# Texts shown to people may hold any character but controls (the file's
# check), up to a length whose eight version texts together stay far inside
# the version resource's 16-bit sizes (64 KiB). Sets <out_rc> and <out_c> as
# _tavrel_escape does.
set(_tavrel_text_limit 1024)
function(_tavrel_check_unicode_text file field value out_rc out_c)
  _tavrel_check_text(${file} ${field} "${value}")
  _tavrel_escape("${value}" rc c units)
  if(units GREATER _tavrel_text_limit)
    _tavrel_product_error(${file} ${field} "must be at most ${_tavrel_text_limit} UTF-16 code units, not ${units}")
  endif()
  set(${out_rc} "${rc}" PARENT_SCOPE)
  set(${out_c} "${c}" PARENT_SCOPE)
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
  _tavrel_check_file_encoding("${file}")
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
  # The conformance kit's run.cmd is a batch file, where cmd takes "%" for
  # the start of a variable or a batch parameter (%~dp0: Microsoft's "call"
  # command reference). The quotation marks that keep "&" and "^" plain there
  # (the "set" command reference, "Using special characters") are nowhere
  # documented to keep "%" plain; "!" is plain while delayed expansion is
  # off, as run.cmd sets it ("setlocal" command reference).
  if(value_base_name MATCHES "%")
    _tavrel_product_error(${file} base_name "must not contain \"%\": cmd takes it for the start of a variable in the conformance kit's run.cmd: \"${value_base_name}\"")
  endif()
  _tavrel_check_text(${file} base_name "${value_base_name}")
  _tavrel_check_mutex(${file} main_program_mutex "${value_main_program_mutex}")
  _tavrel_check_mutex(${file} companion_mutex "${value_companion_mutex}")
  if(value_main_program_mutex STREQUAL value_companion_mutex)
    _tavrel_product_error(${file} companion_mutex "must differ from main_program_mutex")
  endif()
  foreach(field IN LISTS _tavrel_product_texts)
    _tavrel_check_unicode_text(${file} ${field} "${value_${field}}" rc_${field} c_${field})
  endforeach()
  foreach(field internal_name original_filename)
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
  foreach(field IN LISTS _tavrel_product_texts)
    string(TOUPPER ${field} upper)
    set(${prefix}_${upper}_RC "${rc_${field}}" PARENT_SCOPE)
    set(${prefix}_${upper}_C "${c_${field}}" PARENT_SCOPE)
  endforeach()
  # The file names in the contract header, which is ASCII whatever the product.
  _tavrel_escape("${value_base_name}" base_name_rc base_name_c base_name_units)
  set(${prefix}_BASE_NAME_C "${base_name_c}" PARENT_SCOPE)
  set(${prefix}_BASE_NAME_RC "${base_name_rc}" PARENT_SCOPE)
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
    set(text "${${prefix}_${field}}")
    if(DEFINED ${prefix}_${field}_RC)
      set(text "${${prefix}_${field}_RC}")
    endif()
    # Wide: the escapes are UTF-16 code units, whatever the script's code page.
    if(NOT text STREQUAL "")
      string(APPEND VERSION_STRINGS "      VALUE \"${name}\", L\"${text}\"\n")
    endif()
  endforeach()
  foreach(field BASE_NAME MAIN_PROGRAM_MUTEX COMPANION_MUTEX APPLICATION_TITLE WINDOW_CAPTION
                BASE_NAME_C APPLICATION_TITLE_C WINDOW_CAPTION_C FILE_VERSION_NUMERIC PRODUCT_VERSION_NUMERIC)
    set(${field} "${${prefix}_${field}}")
  endforeach()
  # Not named after the product: windres hands its file name to a shell,
  # where a "$" or an apostrophe in the base name would break it.
  configure_file(${_tavrel_product_sources}/res/Tavrel.x64.rc.in ${folder}/companion.rc @ONLY)
  # The identity the companion reads as it starts: five UTF-16 texts, each
  # ended by a NUL, then one more NUL (src/TVREL_Identity.h).
  set(identity "")
  foreach(field BASE_NAME MAIN_PROGRAM_MUTEX COMPANION_MUTEX APPLICATION_TITLE WINDOW_CAPTION)
    set(text "${${prefix}_${field}}")
    if(DEFINED ${prefix}_${field}_RC)
      set(text "${${prefix}_${field}_RC}")
    endif()
    string(APPEND identity "  L\"${text}\\0\",\n")
  endforeach()
  # Rewritten only when it changed, so nothing rebuilds for the same product.
  file(WRITE ${folder}/identity.rc.new "IDENTITY RCDATA\nBEGIN\n${identity}  L\"\\0\"\nEND\n")
  configure_file(${folder}/identity.rc.new ${folder}/identity.rc COPYONLY)
  file(REMOVE ${folder}/identity.rc.new)
  configure_file(${_tavrel_product_sources}/res/TEscortForm.props.in ${folder}/TEscortForm.props @ONLY)
  configure_file(${_tavrel_product_sources}/examples/include/tavrel_companion.h.in
                 ${folder}/include/tavrel_companion.h @ONLY)
  # For the scripts that package the product: NAME=value lines, no quoting.
  # The product version as written, a fourth part of 0 dropped: 1.1.8.0 gives 1.1.8.
  string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+)\\.0$" "\\1" release_version "${${prefix}_PRODUCT_VERSION}")
  file(WRITE ${folder}/product.env
    "base_name=${BASE_NAME}\nproduct_name=${${prefix}_PRODUCT_NAME}\nrelease_version=${release_version}\n")
endfunction()
