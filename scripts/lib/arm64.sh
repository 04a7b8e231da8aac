# shellcheck shell=bash
# The ARM64 toolchain for a script that goes on without it: sourced by scripts/release and scripts/kit.
#
#   find_arm64_toolchain LOG
#
# Sets arm64_toolchain to the folder scripts/lib/arm64-toolchain makes (or finds), its messages in LOG.
# Where its compilers cannot be had (its exit code 3), arm64_toolchain is empty and arm64_left_out
# says why, for the caller's one line; any other failure prints LOG and returns 1.
find_arm64_toolchain() {
  local log=$1 status=0
  arm64_left_out=
  arm64_toolchain=$("$(dirname "${BASH_SOURCE[0]}")/arm64-toolchain" 2>"$log") || status=$?
  if ((status == 3)); then
    arm64_toolchain=
    arm64_left_out=$(sed -n 's/^arm64-toolchain: //p' "$log" | tail -n 1)
  elif ((status != 0)); then
    cat "$log" >&2
    return 1
  fi
}
