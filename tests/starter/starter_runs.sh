#!/bin/bash
# Runs the starter examples.StarterBuilds made, under Wine, beside the product's companion: the probe starts it twice and
# closes it, then the installation check's live part runs the folder. Needs Wine and xvfb-run. Usage: ROOT BUILD
set -euo pipefail

root=$1
build=$2
# shellcheck source=../../scripts/lib/product.sh
source "$root/scripts/lib/product.sh"
read_product "$build"
base=$product_base_name
made=$build/starter/starter/out
folder=$build/starter/run
rm -rf "$folder"
mkdir -p "$folder"
cp "$made/$base.exe" "$made/$base.dll" "$made/$base.x64.dll" "$build/bin/$base.x64.exe" "$build/bin/starter_probe.exe" \
  "$folder/"
# A prefix of its own: the product's mutexes and windows are per wineserver.
export TAVREL_WINEPREFIX=$build/wineprefix-starter

status=0
"$root/scripts/wine-run" "$folder/starter_probe.exe" || status=1
# The folder as an adopter ships it, the probe aside, through the check adopters run before they ship.
rm "$folder/starter_probe.exe"
(cd "$build/starter" && "$root/scripts/wine-run" "$build/bin/$base.x64-check.exe" run --hook32 "$base.dll" --live) ||
  status=1
exit "$status"
