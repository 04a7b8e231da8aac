#!/bin/bash
# Packs the conformance kit, and with scripts/kit-run, as the forge's Windows
# jobs do, unpacks it into a fresh folder outside the build tree whose path
# has a space and non-ASCII letters and runs its run.cmd under Wine, with
# nothing of the build reachable:
# every case must pass or skip with its reason, and run plus skipped must be
# the whole suite. Then, given another product's companion, run.cmd FOLDER
# against a folder holding it with its siblings, as an adopter's installed
# folder: the same, the cases of the reference programs built for no such
# product skipped saying so. Needs the built tree and Wine; usage: ROOT BUILD
# PRODUCT_FILE [FILTER [OTHER_COMPANION]] (the product the build is
# configured for; FILTER, a GoogleTest filter, makes the suite those cases
# only, "" for all; OTHER_COMPANION, a built <base>.x64.exe of another product).
set -euo pipefail

root=$1
build=$2
product=$3
# The driver reads it from its environment, which cmd and Wine hand on.
if [[ -n ${4:-} ]]; then
  export GTEST_FILTER=$4
fi
other_companion=${5:-}
# shellcheck source=../../scripts/lib/product.sh
source "$root/scripts/lib/product.sh"
prefix=$build/wineprefix-kit
work=$(mktemp -d /tmp/tavrel-kit.XXXXXX)

stop_wine() { WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; }
trap 'stop_wine; rm -rf "$work"' EXIT
fail() {
  echo "kit test: $*" >&2
  exit 1
}

TAVREL_BUILD_DIR=$build TAVREL_DIST_DIR=$work/dist "$root/scripts/kit" "$product" >"$work/kit.log" 2>&1 ||
  { cat "$work/kit.log" >&2; fail "scripts/kit failed"; }
zips=("$work"/dist/*.zip)
[[ ${#zips[@]} -eq 1 && -f ${zips[0]} ]] || fail "expected one zip, found: ${zips[*]}"
run=$work/run

# The prefix gets one drive, K:, holding the folder the kit is unpacked in,
# and none for the Linux file system, so the build is out of reach. Wine's
# end-of-session tool goes out of sight too, so the cases that need it take
# the path they take on Windows.
if [[ ! -f $prefix/.tavrel-ready ]]; then
  (cd / && TAVREL_WINEPREFIX=$prefix "$root/scripts/wine-run" cmd /c exit 0)
fi
stop_wine
mkdir "$run"
rm -f "$prefix/dosdevices/z:"
ln -sfn "$run" "$prefix/dosdevices/k:"
rm -f "$prefix/drive_c/windows/system32/wineboot.exe"

# Unpacked and run by the script the forge's Windows jobs run. Wine is told
# to load a file found beside a program before its own for the one name the
# planting cases plant, as Windows does, so they run here too.
export TAVREL_WINEPREFIX=$prefix WINEDLLOVERRIDES=wtsapi32=n,b
status=0
"$root/scripts/kit-run" "${zips[0]}" "$run" >"$work/kit-run.out" 2>"$work/run.err" || status=$?
kits=("$run"/*/*/)
[[ ${#kits[@]} -eq 1 && -d ${kits[0]} ]] || { cat "$work/kit-run.out" "$work/run.err" >&2; fail "kit-run unpacked no kit"; }
kit=${kits[0]%/}
echo "kit test: kit-run unpacked $(basename "${zips[0]}") into $kit"
# The adopter's folder may have any name: this one has a space and letters
# outside ASCII.
[[ $kit == *" "* ]] && LC_ALL=C grep -q '[^ -~]' <<<"$kit" ||
  fail "the kit's folder has no space or no non-ASCII letter: $kit"

# Nothing in the kit may name the project or its build: a driver that found
# its fixtures there would pass here and fail on an adopter's machine.
packed=()
while IFS= read -r entry; do
  [[ $entry == */ ]] || packed+=("$kit/${entry#*/}")
done < <(cmake -E tar tf "${zips[0]}")
if grep -a -l -F "$root/" "${packed[@]}"; then
  fail "the files above name $root"
fi
# The adopters' guide in the kit stands on its own, as the release's does.
python3 "$root/tests/docs/check_links.py" --package "$kit" || fail "a link in the kit's ADOPTERS.txt leads out of the kit"

read_product "$build"
# The ARM64 run: its test program and the ARM64 companion, built for ARM64,
# in the folder arm64, unless the kit said in one line that it left it out.
pe_machine() {
  python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(4096)
offset = struct.unpack_from("<I", data, 0x3C)[0]
print("%04x" % struct.unpack_from("<H", data, offset + 4)[0] if data[offset:offset + 4] == b"PE\0\0" else "none")' "$1"
}
arm64_driver=$product_base_name.arm64-conformance.exe
if grep -q '^kit: left out the ARM64 run' "$work/kit.log"; then
  echo "kit test: $(grep '^kit: left out the ARM64 run' "$work/kit.log")"
  [[ ! -e $kit/arm64 ]] || fail "the kit says it left out the ARM64 run, but it has the folder arm64"
else
  for file in "$arm64_driver" "$product_base_name.arm64.exe"; do
    [[ -f $kit/arm64/$file ]] || fail "the kit's ARM64 run lacks arm64/$file"
    # IMAGE_FILE_MACHINE_ARM64 (learn.microsoft.com/windows/win32/debug/pe-format, "Machine Types")
    [[ $(pe_machine "$kit/arm64/$file") == aa64 ]] || fail "arm64/$file is not an ARM64 image"
  done
  echo "kit test: the ARM64 run is in the kit: $(find "$kit/arm64" -type f | wc -l) files in arm64"
fi
listed=$(cd "$kit" && "$root/scripts/wine-run" "$product_base_name.x64-conformance.exe" --gtest_list_tests | tr -d '\r' | grep -c '^  ') ||
  fail "cannot list the suite"
tr -d '\r' <"$run/run.log" >"$work/run.txt"
cat "$work/run.txt"
[[ -f $run/conformance-results.xml ]] || fail "kit-run kept no conformance-results.xml"
# The name whole, as run.cmd quotes it: cmd would cut it at an "&".
title="\"$product_base_name.x64\" conformance kit $product_version"
[[ $(head -n 1 "$work/run.txt") == "$title" ]] || fail "run.cmd's first line is not: $title"

# gtest: "file:line: Skipped" and the reason on the next line, then the
# case's "[  SKIPPED ] name (N ms)"; after "[==========] N tests ... ran."
# only the summary follows. Usage: check_run OUTPUT STATUS; prints each skip
# with its reason.
check_run() {
  awk -v listed="$listed" -v status="$2" '
    summary_started && !/^(\[  (PASSED  |SKIPPED |FAILED  )\] |  *[0-9]+ FAILED TESTS?$|  YOU HAVE [0-9]+ DISABLED TESTS?$|$)/ {
      print "kit test: the run does not end with the summary: " $0; bad = 1
    }
    summary_started { next }
    /^\[ RUN      \] / { name = $4; reason = ""; skipped_here = 0; next }
    /: Skipped$/ { skipped_here = 1; next }
    skipped_here && reason == "" && NF > 0 && !/^\[/ { reason = $0; next }
    /^\[       OK \] / { ok++; next }
    /^\[  FAILED  \] / { failed++; next }
    /^\[  SKIPPED \] / {
      skipped++
      if (reason == "") { print "kit test: " name " skipped without a reason"; bad = 1 }
      else print "kit test: skipped " name ": " reason
      next
    }
    /^\[==========\] [0-9]+ tests? from .* ran\./ { ran = $2; summary_started = 1 }
    END {
      printf "kit test: %d listed, %d ran: %d passed, %d skipped, %d failed; run.cmd exit code %d\n",
             listed, ran, ok, skipped, failed, status
      if (!summary_started) { print "kit test: the run ended without the summary"; bad = 1 }
      if (failed > 0 || status != 0) { print "kit test: cases failed"; bad = 1 }
      if (ok + skipped + failed != listed || ran != listed) { print "kit test: not every listed case ran"; bad = 1 }
      exit bad
    }' "$1"
}
# run.cmd runs the tests of the companions the helper says this Windows
# needs: here, an x64 Windows, the x64 companion's alone.
grep -q "^The x64 companion: needed here: " "$work/run.txt" &&
  grep -q "^The ARM64 companion: not needed here: " "$work/run.txt" ||
  fail "run.cmd did not say that this Windows needs the x64 companion and not the ARM64 one"
[[ ! -e $run/conformance-results.arm64.xml ]] || fail "run.cmd ran the ARM64 tests on an x64 Windows"
check_run "$work/run.txt" "$status" | tee "$work/verdict.txt" || { cat "$work/run.err" >&2; fail "the kit run did not pass"; }
grep -q "the companion under test carries" "$work/verdict.txt" &&
  fail "a case skipped its reference programs against the kit's own companion"

# The installation check on the kit's own folder, which holds the reference
# arrangement beside the driver: every check must pass, the live part too.
# The folder holds a second product's companion as well, so the check is
# told which one.
(cd "$kit" && "$root/scripts/wine-run" cmd /c check.cmd "$product_base_name.x64.exe" --live) | tr -d '\r' >"$work/check.txt" ||
  { cat "$work/check.txt"; fail "check.cmd found the kit's reference arrangement broken"; }
cat "$work/check.txt"
grep -q '^FAIL ' "$work/check.txt" && fail "check.cmd reported a failure but exited 0"
grep -qE '^check: [0-9]+ ok, [0-9]+ warnings, 0 failed$' "$work/check.txt" ||
  fail "check.cmd ended without its summary"
grep -q '^ok   live job: .* ended when ' "$work/check.txt" || fail "check.cmd did not run its live part"

[[ -n $other_companion ]] || exit 0
# An adopter's installed folder: another product's companion with its
# siblings, in a folder of its own outside the kit, named with a space.
other_base=$(basename "$other_companion" .x64.exe)
installed="$run/Installed $other_base"
mkdir "$installed"
for suffix in .x64.exe .exe .dll .x64.dll; do
  cp "$(dirname "$other_companion")/$other_base$suffix" "$installed/"
done
status=0
(cd "$kit" && "$root/scripts/wine-run" cmd /c run.cmd "K:\\Installed $other_base") 2>"$work/other.err" |
  tr -d '\r' >"$work/other.txt" || status=$?
cat "$work/other.txt"
grep -qF "Companion under test: K:\\Installed $other_base\\$other_base.x64.exe, $other_base (" "$work/other.txt" ||
  fail "run.cmd FOLDER did not test the companion in FOLDER"
check_run "$work/other.txt" "$status" | tee "$work/other-verdict.txt" ||
  { cat "$work/other.err" >&2; fail "the kit run against $other_base's companion did not pass"; }
# What was built for another identity says so, naming both.
grep -qE "^kit test: skipped .*: the .* beside the driver (was|were) built for .*; the companion under test carries $other_base \(" \
  "$work/other-verdict.txt" || fail "no case said its reference programs were built for another identity"
