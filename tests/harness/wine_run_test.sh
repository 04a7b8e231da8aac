#!/bin/bash
# scripts/wine-run starts Wine without address randomisation where the kernel
# allows it, runs a program again only when Wine lost it before it ran any of
# its code, and lets every other ending stand; on a prefix it has not yet
# seen run a 32-bit program, it tries one first and stops with a plain
# message when that fails. A stand-in for wine plays each case's endings, one
# per call, so the rare loss can be shown at will.
# Usage: wine_run_test.sh ROOT.
set -euo pipefail

root=$1
work=$(mktemp -d /tmp/tavrel-wine-run.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The line Wine 8 printed when it lost a new process, as captured.
lost_line='err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018'

mkdir "$work/bin" "$work/prefix"
touch "$work/prefix/.tavrel-ready" "$work/prefix/.tavrel-32-bit"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wineserver"
cat >"$work/bin/wine" <<STUB
#!/bin/bash
# Plays the next ending of the plan: one word per call.
calls=\$(cat "$work/calls" 2>/dev/null || echo 0)
echo \$((calls + 1)) >"$work/calls"
read -ra plan <<<"\$PLAN"
case \${plan[\$calls]} in
  lost) echo '$lost_line' >&2; exit 1 ;;
  ok) echo "ran \$* with personality \$(cat /proc/self/personality)"; exit 0 ;;
  silent) exit 1 ;;
  ran-then-lost-a-child) echo "ran \$*"; echo '$lost_line' >&2; exit 1 ;;
  failed-and-lost-a-child) echo 'program: failed' >&2; echo '$lost_line' >&2; exit 1 ;;
  lost-a-child-then-failed) echo '$lost_line' >&2; echo 'program: failed' >&2; exit 1 ;;
  *) echo "stand-in: no ending planned for call \$((calls + 1))" >&2; exit 99 ;;
esac
STUB
chmod +x "$work/bin/wine" "$work/bin/wineserver"

# ADDR_NO_RANDOMIZE, wherever this kernel lets a process set it.
layout=00000000
if setarch -R true 2>/dev/null; then layout=00040000; fi

failures=0
# plan | calls expected | exit code expected | text the output must hold [| "unchecked":
# the prefix has not yet run a 32-bit program]
while IFS='|' read -r plan calls_expected status_expected must_hold checked; do
  rm -f "$work/calls"
  if [[ $checked == unchecked ]]; then
    rm -f "$work/prefix/.tavrel-32-bit"
  fi
  status=0
  PLAN=$plan PATH="$work/bin:$PATH" DISPLAY=:stand-in TAVREL_WINEPREFIX=$work/prefix \
    "$root/scripts/wine-run" program.exe --flag >"$work/out" 2>&1 || status=$?
  calls=$(cat "$work/calls")
  if [[ $calls != "$calls_expected" || $status != "$status_expected" ]] || ! grep -qF -- "$must_hold" "$work/out"; then
    echo "FAILED [$plan]: $calls calls, exit code $status (expected $calls_expected calls, exit code $status_expected, output holding '$must_hold'); output:"
    sed 's/^/  | /' "$work/out"
    failures=$((failures + 1))
  else
    echo "ok [$plan]: $calls calls, exit code $status"
  fi
done <<CASES
ok|1|0|ran program.exe --flag with personality $layout
lost ok|2|0|Wine lost program.exe while it started
lost lost ok|3|0|ran program.exe --flag
lost lost lost|3|1|failed to map the shared user data
silent|1|1|program.exe ended with exit code 1 and printed nothing
ran-then-lost-a-child ok|1|1|ran program.exe --flag
failed-and-lost-a-child ok|1|1|program: failed
lost-a-child-then-failed ok|1|1|program: failed
silent ok|1|1|this Wine cannot run 32-bit programs|unchecked
ok ok|2|0|ran program.exe --flag|unchecked
ok|1|0|ran program.exe --flag
CASES

[[ $failures -eq 0 ]]
