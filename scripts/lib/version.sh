# Shared by the scripts that name what they make after the product version.
# Source it; needs only sed. The version is set in one place, the
# companion's version resource res/Tavrel.x64.rc.

# Prints the product version (PRODUCTVERSION 1,1,8,0 gives 1.1.8; a fourth
# part other than 0 is kept). The numeric and the text form in the resource
# must agree. ROOT is the project folder.
product_version() {
  local rc=$1/res/Tavrel.x64.rc numeric text
  numeric=$(sed -nE 's/^[[:space:]]*PRODUCTVERSION[[:space:]]+([0-9]+),[[:space:]]*([0-9]+),[[:space:]]*([0-9]+),[[:space:]]*([0-9]+).*/\1.\2.\3.\4/p' "$rc")
  text=$(sed -nE 's/^[[:space:]]*VALUE[[:space:]]+"ProductVersion",[[:space:]]*"([0-9.]+)".*/\1/p' "$rc")
  if [[ -z $numeric || $numeric != "$text" ]]; then
    echo "$rc: PRODUCTVERSION ($numeric) and the ProductVersion text ($text) must both be there and agree" >&2
    return 1
  fi
  echo "${numeric%.0}"
}
