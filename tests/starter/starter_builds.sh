#!/bin/bash
# Builds examples/starter in the release's layout with the mingw-w64 lines of its build.cmd, read from the file, warnings as
# errors, and checks what they made. Needs the i686 and x86_64 mingw-w64 gcc, windres and objdump. Usage: ROOT BUILD DECOY
#
# BUILD is a configured build folder: its res/include/tavrel_companion.h is the product's, which the build file's PRODUCT
# folder holds. DECOY is another product's tavrel_companion.h, laid in include/ and helper/ as well: the programs must be
# built with the product's, whatever lies beside the other headers. The starter lands in BUILD/starter/out.
set -euo pipefail

root=$1
build=$2
decoy=$3
# shellcheck source=../../scripts/lib/product.sh
source "$root/scripts/lib/product.sh"
read_product "$build"
base=$product_base_name
header=$build/res/include/tavrel_companion.h

# The release's layout: include/ with the hook's contract, helper/ with the main-program helper, starter/, and the
# stamp's folder for the product (build.cmd's PRODUCT, ..\product) with its companion and its header.
layout=$build/starter
rm -rf "$layout"
mkdir -p "$layout/include" "$layout/helper" "$layout/starter" "$layout/product/include"
cp "$root/examples/include/tavrel_hook.h" "$decoy" "$layout/include/"
cp "$root/examples/main-helper/tavrel_main_program.h" "$root/examples/main-helper/tavrel_main_program.c" "$decoy" \
  "$layout/helper/"
cp "$root"/examples/starter/* "$layout/starter/"
cp "$header" "$layout/product/include/"
cp "$build/bin/$base.x64.exe" "$layout/product/"

build_file=$layout/starter/build.cmd
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# build.cmd's own lines; BASE, which the adopter sets, is the product's.
# shellcheck source=build_cmd.sh
source "$root/tests/starter/build_cmd.sh"
build_cmd_read "$build_file" "BASE=$base"
build_cmd_run "$layout/starter" || failures=$((failures + 1))

out=$layout/starter/$(build_cmd_expand '%OUT%')
gcc32=$(build_cmd_expand '%GCC32%')
gcc64=$(build_cmd_expand '%GCC64%')
# The target's objdump beside its gcc.
objdump_of() { echo "${1%gcc}objdump"; }

# file | objdump's format | subsystem | exports (empty: none checked)
cases="
$base.dll     | $gcc32 | pei-i386   | Windows CUI | InstallHook;UninstallHook
$base.x64.dll | $gcc64 | pei-x86-64 | Windows CUI | InstallHook;UninstallHook
$base.exe     | $gcc32 | pei-i386   | Windows GUI |
"
trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }
while IFS='|' read -r file gcc format subsystem exports; do
  file=$(trim "$file")
  [[ -n $file ]] || continue
  gcc=$(trim "$gcc") format=$(trim "$format") subsystem=$(trim "$subsystem") exports=$(trim "$exports")
  if [[ ! -f $out/$file ]]; then
    fail "$file was not made"
    continue
  fi
  table=$("$(objdump_of "$gcc")" -p "$out/$file")
  grep -q "file format $format\$" <<<"$table" || fail "$file is not $format: $(grep 'file format' <<<"$table")"
  grep -q "^Subsystem.*($subsystem)" <<<"$table" || fail "$file is not for the $subsystem subsystem"
  if [[ -n $exports ]]; then
    # Each name is the last word of its line below the name table's heading: binutils 2.40 writes
    # "[   0] InstallHook", 2.44 "[   0] +base[   1]  0000 InstallHook".
    names=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" | grep -E '^\s*\[ *[0-9]+\]' |
      awk '{print $NF}' | paste -sd';' -)
    if [[ $names == "$exports" ]]; then
      echo "$file: $format, exports $names"
    else
      fail "$file exports \"$names\", not exactly $exports"
    fi
  fi
done <<<"$cases"

# The main program: its manifest embedded, and the product's names in it, not the decoy's (its L"" strings, UTF-16LE).
mutex_in() { sed -n 's/^#define TAVREL_MAIN_PROGRAM_MUTEX L"\(.*\)"$/\1/p' "$1"; }
exe=$out/$base.exe
if [[ -f $exe ]]; then
  texts=$("${gcc32%gcc}strings" -e l "$exe")
  mutex=$(mutex_in "$header")
  if ! grep -q 'requestedExecutionLevel level="asInvoker"' "$exe"; then
    fail "$base.exe carries no manifest"
  elif ! grep -qxF "$mutex" <<<"$texts"; then
    fail "$base.exe lacks the product's main program mutex $mutex"
  elif grep -qxF "$(mutex_in "$decoy")" <<<"$texts"; then
    fail "$base.exe was built with the other product's header beside the helper, $decoy"
  else
    echo "$base.exe: Windows GUI, its manifest and the product's main program mutex $mutex embedded"
  fi
fi

[[ $failures -eq 0 ]] || { echo "$failures check(s) failed"; exit 1; }
echo "the starter builds with build.cmd's mingw-w64 lines, warnings as errors"
