# Shared by the scripts: the private Wine prefixes under a build folder.
# Source it; needs wineserver on PATH.

# Stops the wineserver of every prefix under the build folder, and with it
# anything still running there.
stop_wine_prefixes() {
  local build=$1 prefix
  for prefix in "$build"/wineprefix*; do
    if [[ -d $prefix ]]; then
      WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    fi
  done
}

# Stops and deletes every prefix under the build folder (and its lock file),
# so the next Wine program there starts from a fresh one.
remove_wine_prefixes() {
  local build=$1
  stop_wine_prefixes "$build"
  rm -rf "$build"/wineprefix*
}
