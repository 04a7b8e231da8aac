# Shared by the scripts that test a copy of the sources. Source it; needs git and tar.

# Copies the files git tracks in the checkout ROOT into DEST, as they are now
# (uncommitted changes included, deleted ones left out).
copy_tracked_files() {
  local root=$1 dest=$2
  mkdir -p "$dest"
  git -c safe.directory="$root" -C "$root" ls-files -z | while IFS= read -r -d '' file; do
    if [[ -e $root/$file ]]; then
      printf '%s\0' "$file"
    fi
  done | tar -C "$root" --null -T - -cf - | tar -C "$dest" -xf -
}
