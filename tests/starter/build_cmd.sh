# Reads the starter's build.cmd and runs its mingw-w64 lines on this host, as cmd would run them on Windows. Source it;
# needs bash 4 (associative arrays) and the mingw-w64 tools the lines name.
#
#   build_cmd_read FILE [NAME=VALUE...]  the variables FILE sets, as it sets them; each NAME=VALUE then replaces one, as
#                                        an adopter edits the top of the file (BASE, PRODUCT, OUT)
#   build_cmd_expand TEXT                TEXT with every %NAME% replaced, and cmd's folder separator by "/"
#   build_cmd_run FOLDER                 runs the file's mingw-w64 lines in FOLDER (the starter's), warnings as errors;
#                                        prints each and returns 1 when one fails, lacks -Wall -Wextra, or they are not
#                                        the four that build the starter

declare -A build_cmd_variables
build_cmd_file=

build_cmd_read() {
  local line
  build_cmd_file=$1
  shift
  build_cmd_variables=()
  while IFS= read -r line; do
    line=${line%$'\r'}
    # set "NAME=VALUE" or set NAME=VALUE
    if [[ $line =~ ^set\ \"([A-Z0-9_]+)=(.*)\"$ || $line =~ ^set\ ([A-Z0-9_]+)=(.*)$ ]]; then
      build_cmd_variables[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
    fi
  done <"$build_cmd_file"
  for line in "$@"; do
    build_cmd_variables[${line%%=*}]=${line#*=}
  done
}

# %NAME% replaced by its value until none is left, then cmd's folder separator by the one bash knows.
build_cmd_expand() {
  local text=$1 name
  while [[ $text =~ %([A-Z0-9_]+)% ]]; do
    name=${BASH_REMATCH[1]}
    [[ -v build_cmd_variables[$name] ]] || { echo "build.cmd uses %$name%, which it does not set" >&2; return 1; }
    text=${text//%$name%/${build_cmd_variables[$name]}}
  done
  echo "${text//\\//}"
}

# The mingw-w64 lines: those that start with one of the build file's mingw-w64 tools.
build_cmd_run() {
  local folder=$1 line tool command ran=0 status=0
  mkdir -p "$folder/$(build_cmd_expand '%OUT%')"
  while IFS= read -r line; do
    line=${line%$'\r'}
    [[ $line =~ ^%(GCC32|GCC64|WINDRES32)%\  ]] || continue
    tool=${BASH_REMATCH[1]}
    command=$(build_cmd_expand "${line% || exit /b 1}")
    if [[ $tool == GCC* ]]; then
      if [[ $command != *" -Wall "* || $command != *" -Wextra "* ]]; then
        echo "FAILED: build.cmd builds without -Wall -Wextra: $line"
        status=1
      fi
      command+=" -Werror"
    fi
    echo "+ $command"
    (cd "$folder" && bash -c "$command") || { echo "FAILED: the line failed: $line"; status=1; }
    ran=$((ran + 1))
  done <"$build_cmd_file"
  if [[ $ran -ne 4 ]]; then
    echo "FAILED: build.cmd has $ran mingw-w64 lines, not the four that build the starter"
    status=1
  fi
  return "$status"
}
