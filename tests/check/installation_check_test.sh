#!/bin/bash
# Runs the installation check under Wine against the reference arrangement and against broken ones,
# each assembled from the built files: each must fail exactly its own check. Usage: ROOT BUILD static|live
set -euo pipefail

root=$1
build=$2
kind=$3
# shellcheck source=../../scripts/lib/product.sh
source "$root/scripts/lib/product.sh"
read_product "$build"
base=$product_base_name
bin=$build/bin
work=$build/check-arrangements/$kind
rm -rf "$work"
mkdir -p "$work"

# One case a line: name | files swapped in (NAME=FILE in bin; NAME=+signed
# signs the folder's NAME with a throwaway certificate, NAME=+tampered signs
# it and then changes a byte; comma-separated) | the check's options | the
# areas whose lines must fail, nothing else failing (comma-separated; empty:
# every check passes) | a text a failing line must hold (a warning line's
# where nothing fails).
static_cases="
reference          | | --hook32 $base.dll | |
dependency beside  | $base.x64.dll=hook_needs_helper.dll,hook_helper.dll=hook_helper.dll | | |
decorated exports  | $base.dll=check_hook_decorated.dll | --hook32 $base.dll | exports | $base.dll exports InstallHook@0, not InstallHook
missing export     | $base.x64.dll=hook_no_uninstall.dll | | exports | $base.x64.dll does not export UninstallHook
wrong bitness      | $base.x64.dll=$base.dll | | files | $base.x64.dll is a 32-bit library
missing dependency | $base.x64.dll=hook_needs_helper.dll | | loading | hook_helper.dll, which $base.x64.dll imports, is neither beside
signed and not     | $base.x64.exe=+signed | | | signed and unsigned files mixed; not signed: $base.dll, $base.exe, $base.x64.dll
changed after sign | $base.x64.exe=+tampered | | signature | $base.x64.exe: the signature is not valid
"
live_cases="
reference live     | | --hook32 $base.dll --live | |
no mutex           | $base.exe=check_main_no_mutex.exe | --live | live mutex | without the mutex
companion first    | $base.exe=check_main_companion_first.exe | --live | live order | a second $base.exe was opened
no job             | $base.exe=check_main_no_job.exe | --live | live job | $base.x64.exe runs in no job
"
cases=$static_cases
[[ $kind == live ]] && cases=$live_cases

# A certificate for code signing only, valid for the day of the test, which
# no machine trusts.
certificate=$work/signer
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj "/CN=Installation Check Test" \
  -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=critical,codeSigning" -keyout "$certificate.key" -out "$certificate.pem" 2>/dev/null
sign() {
  osslsigncode sign -certs "$certificate.pem" -key "$certificate.key" -in "$1" -out "$1.signed" >/dev/null
  mv "$1.signed" "$1"
}

trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }
failures=0
while IFS='|' read -r name swaps options areas text; do
  name=$(trim "$name")
  [[ -n $name ]] || continue
  swaps=$(trim "$swaps") options=$(trim "$options") areas=$(trim "$areas") text=$(trim "$text")
  folder=$work/${name// /-}
  mkdir "$folder"
  cp "$bin/$base.exe" "$bin/$base.dll" "$bin/$base.x64.exe" "$bin/$base.x64.dll" "$folder/"
  IFS=, read -r -a pairs <<<"$swaps"
  for pair in "${pairs[@]}"; do
    file=$folder/${pair%%=*}
    case ${pair#*=} in
      +signed) sign "$file" ;;
      # A byte of the DOS stub's text, which the signature covers.
      +tampered) sign "$file" && printf 'X' | dd of="$file" bs=1 seek=100 conv=notrunc status=none ;;
      *) cp "$bin/${pair#*=}" "$file" ;;
    esac
  done
  status=0
  # shellcheck disable=SC2086 # the options are words
  (cd "$work" && "$root/scripts/wine-run" "$bin/$base.x64-check.exe" "${name// /-}" $options) \
    >"$folder.out" 2>"$folder.err" || status=$?
  tr -d '\r' <"$folder.out" >"$folder.txt"
  # The areas of the failing lines, "FAIL <area>: ...", sorted and joined.
  failed=$(sed -n 's/^FAIL \([^:]*\):.*/\1/p' "$folder.txt" | sort -u | paste -sd, -)
  expected=$(tr ',' '\n' <<<"$areas" | sed 's/^ *//; s/ *$//' | grep -v '^$' | sort -u | paste -sd, -) || true
  count=$(grep -c '^FAIL ' "$folder.txt") || true
  problem=
  if [[ $failed != "$expected" ]]; then
    problem="failed areas \"$failed\", expected \"$expected\""
  elif [[ -n $expected && $status -ne 1 ]] || [[ -z $expected && $status -ne 0 ]]; then
    problem="exit code $status"
  elif [[ -n $text ]] && ! grep "^$([[ -n $expected ]] && echo FAIL || echo warn) " "$folder.txt" | grep -qF -- "$text"; then
    problem="no $([[ -n $expected ]] && echo failing || echo warning) line holds: $text"
  elif ! tail -n 1 "$folder.txt" | grep -qE "^check: [0-9]+ ok, [0-9]+ warnings, $count failed$"; then
    problem="the last line is not the summary with $count failed"
  fi
  if [[ -n $problem ]]; then
    echo "FAILED $name: $problem"
    cat "$folder.txt" "$folder.err"
    failures=$((failures + 1))
  else
    echo "passed $name (failed: ${expected:-nothing})"
    grep -A1 -E '^(FAIL|warn) ' "$folder.txt" || true
  fi
done <<<"$cases"
[[ $failures -eq 0 ]] || { echo "$failures case(s) failed"; exit 1; }
