# Shared by the scripts that name what they make after the product version.
# Source it; needs only grep. The version is set in one place, the
# companion's version resource res/Tavrel.x64.rc.

# Prints the product version as major.minor.patch (PRODUCTVERSION 1,1,8,0
# gives 1.1.8). ROOT is the project folder.
product_version() {
  local root=$1 line
  line=$(grep -E '^[[:space:]]*PRODUCTVERSION[[:space:]]' "$root/res/Tavrel.x64.rc") || {
    echo "no PRODUCTVERSION in $root/res/Tavrel.x64.rc" >&2
    return 1
  }
  if [[ ! $line =~ PRODUCTVERSION[[:space:]]+([0-9]+),[[:space:]]*([0-9]+),[[:space:]]*([0-9]+),[[:space:]]*[0-9]+ ]]; then
    echo "unreadable PRODUCTVERSION in $root/res/Tavrel.x64.rc: $line" >&2
    return 1
  fi
  echo "${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}"
}
