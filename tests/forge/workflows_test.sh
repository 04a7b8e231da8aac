#!/bin/bash
# Checks the forge's workflow files with its own parser and the project's rules (workflow-parser/check.mjs),
# then shows that the check rejects a broken copy of each kind. Needs Node.js and the parser that
# scripts/install-deps installs, in a git checkout; usage: ROOT.
set -euo pipefail

root=$1
check=$root/tests/forge/workflow-parser/check.mjs
source=$root/.github/workflows/ci.yml
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "forge test: $*" >&2
  exit 1
}

workflows=()
for file in "$root"/.github/workflows/*.yml "$root"/.github/workflows/*.yaml; do
  [[ -f $file ]] && workflows+=("$file")
done
[[ ${#workflows[@]} -gt 0 ]] || fail "no workflow in $root/.github/workflows"
node "$check" "$root" "${workflows[@]}" || fail "the workflows above were rejected"

# A copy of the workflow changed by one sed script must be rejected (exit
# code 1, not 2, which means the check could not run) for the fault made.
# CHECKED_ROOT: the sources the copy is checked against (default: ROOT).
broken=0
rejects() {
  local what=$1 edit=$2 expected=$3 checked_root=${CHECKED_ROOT:-$root}
  local copy=$work/broken-$((++broken)).yml
  sed -e "$edit" "$source" >"$copy"
  if [[ -n $edit ]] && cmp -s "$source" "$copy"; then
    fail "breaking it with \"$edit\" ($what) no longer changes $source"
  fi
  local status=0
  node "$check" "$checked_root" "$copy" >"$copy.out" 2>&1 || status=$?
  if [[ $status -ne 1 ]] || ! grep -q -F -- "$expected" "$copy.out"; then
    cat "$copy.out" >&2
    fail "$what: expected a rejection naming \"$expected\", got the above (exit code $status)"
  fi
  echo "forge test: a copy with $what is rejected: $(grep -m1 -F -- "$expected" "$copy.out" | sed 's/^ *//')"
}
rejects "a key the forge does not know" \
  '0,/runs-on:/s//runs_on:/' "Unexpected value 'runs_on'"
rejects "an expression left open" \
  's/\${{ matrix\.os }}/${{ matrix.os }/' "The expression is not closed"
rejects "a step naming a script that does not exist" \
  's|run: scripts/kit-run |run: scripts/kit-runner |' "no such script: scripts/kit-runner"
rejects "a step naming a file that is not executable" \
  's|run: scripts/release$|run: scripts/lib/product.sh|' "scripts/lib/product.sh is not an executable file"
rejects "a step running a command of its own" \
  's|run: scripts/kit$|run: bash scripts/kit|' "\"bash scripts/kit\" runs no script of the project"
rejects "a native build other than the guide's" \
  's|run: cmake -G Ninja -B build$|run: cmake -G Ninja -B build -DCMAKE_BUILD_TYPE=Debug|' \
  "its commands are not the commands of"
rejects "MSYS2 packages other than the guide's" \
  's| mingw-w64-i686-gcc$||' "'s pacman installs"
rejects "an MSYS2 shell other than the guide's" \
  's|msystem: UCRT64|msystem: MINGW64|' "is not the shell"
rejects "a download of an artifact no job it needs makes" \
  's|name: kit-debian12|name: kit-debian11|' "which no job it needs uploads"

# The forge checks out git's modes, not the disk's: sources whose index holds
# the script without its executable bit, though it has one on disk.
sources=$work/sources
mkdir -p "$sources/scripts"
cp -r "$root/docs" "$root/README.md" "$sources/"
cp "$root/scripts/kit-run" "$sources/scripts/"
git -C "$sources" init -q
git -C "$sources" add .
git -C "$sources" update-index --chmod=-x scripts/kit-run
[[ -x $sources/scripts/kit-run ]] || fail "the copy of scripts/kit-run lost its executable bit on disk"
CHECKED_ROOT=$sources rejects "a script git does not keep executable" \
  '' "scripts/kit-run is not tracked by git as executable (mode 100644)"
