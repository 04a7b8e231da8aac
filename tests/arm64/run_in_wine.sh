#!/bin/bash
# Runs in the arm64 root's Wine, in the folder of the ARM64 build's programs
# (scripts/test-on arm64): the smoke, then the conformance kit unpacked below
# kit/, whose run.cmd must choose its ARM64 run here and run the end-to-end
# cases that apply to the ARM64 companion alone. Left out, as they need what
# this Wine cannot run or the kit's ARM64 run does not carry: the cases of
# the 32-bit main program, of a crashed main program (the 32-bit reference
# main program crashes), of the two products and of the adopter program
# (their reference programs); and the presence race, whose driver debugs the
# companion, which arm64 Wine 10 here cannot do (a process started under
# DEBUG_PROCESS ends in Wine's server_init_process_done assertion before its
# first instruction). Wine loads a file found beside a program before its
# own for the one name the planting cases plant, as Windows does, as in the
# x64 kit's run.
set -euo pipefail
echo "Debian $(cat /etc/debian_version), $(wine --version), $(uname -m) as ${QEMU_CPU:-the default CPU}"
export WINEPREFIX=$PWD/wineprefix
# A program that crashes ends: Wine's debugger, started on a crash, waits for
# ever under qemu where it cannot attach.
export WINEDLLOVERRIDES=winedbg.exe=d
wine wineboot --init
status=0
fail() {
  echo "arm64 kit run: $*"
  status=1
}
wine arm64_smoke.exe || status=1

kits=(kit/*/*/)
[[ ${#kits[@]} -eq 1 && -f ${kits[0]}run.cmd ]] || { echo "arm64 kit run: no unpacked kit below kit/"; exit 1; }
cd "${kits[0]}"
echo "arm64 kit run: run.cmd in $PWD"
code=0
GTEST_FILTER='-ThirtyTwoBitMainProgram.*:*/CrashedMainProgram.*:*/TwoProducts.*:*/AdopterProgram.*:PresenceCreationRace.*' \
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;wtsapi32=n,b" wine cmd /c run.cmd 2>&1 | tr -d '\r' | tee run.log || code=${PIPESTATUS[0]}
[[ $code -eq 0 ]] || fail "run.cmd ended with exit code $code"
# What run.cmd chose: this Windows runs ARM64 programs and, under this Wine,
# no x64 ones.
grep -q "^The ARM64 companion: needed here: " run.log ||
  fail "run.cmd did not say that this Windows needs the ARM64 companion"
grep -q "^The x64 companion: not needed here: " run.log ||
  fail "run.cmd did not say that this Windows needs no x64 companion"
grep -q '^Companion under test: .*\\arm64\\[^\\]*\.arm64\.exe, ' run.log || fail "the kit's ARM64 companion was not under test"
[[ -f conformance-results.arm64.xml ]] || fail "run.cmd wrote no conformance-results.arm64.xml"
[[ ! -e conformance-results.xml ]] || fail "run.cmd ran the x64 tests, which this Wine cannot run"
grep -q '^\[  PASSED  \] [1-9][0-9]* tests\?\.$' run.log || fail "run.cmd's ARM64 run passed no case"
# A skipped case is one not proven here.
if grep '^\[  SKIPPED \]' run.log; then
  fail "the cases above were skipped"
fi

# An installed folder with the x64 companion alone: on ARM64 its ARM64
# processes would go unhooked, and run.cmd FOLDER must fail saying why.
mkdir "../x64 only"
cp -- *.x64.exe "../x64 only/"
code=0
wine cmd /c run.cmd "..\x64 only" 2>&1 | tr -d '\r' | tee x64-only.log || code=${PIPESTATUS[0]}
[[ $code -ne 0 ]] || fail "run.cmd FOLDER passed a folder without an ARM64 companion"
grep -q '^e2e: no companion in .*x64 only: no \*\.arm64\.exe there carries a product identity$' x64-only.log ||
  fail "run.cmd FOLDER did not say that the folder holds no ARM64 companion"
wineserver -k || true
exit "$status"
