# Shared by the scripts that name what they make or run after the product. Source it.
# A product's names and version are set in one place, its product file; the
# build writes what the scripts need from it to res/product.env.

# Prints the product file to build, as an absolute path: the one given, else
# the described product. ROOT is the project folder.
product_file() {
  local root=$1 given=${2:-$1/products/tavrel.product}
  if [[ ! -f $given ]]; then
    echo "no product file $given" >&2
    return 1
  fi
  realpath "$given"
}

# Sets product_base_name (Snapper), product_name (the version information's
# product name) and product_version (as written, a fourth part of 0 dropped:
# 1.1.8.0 gives 1.1.8) from the configured build folder BUILD.
read_product() {
  local env=$1/res/product.env line key value
  [[ -f $env ]] || { echo "$env: missing; configure $1 first" >&2; return 1; }
  product_base_name= product_name= product_version=
  # Split at the first "=": read with IFS="=" would drop one at the end of a name.
  while IFS= read -r line; do
    key=${line%%=*} value=${line#*=}
    case $key in
      base_name) product_base_name=$value ;;
      product_name) product_name=$value ;;
      release_version) product_version=$value ;;
    esac
  done <"$env"
  [[ -n $product_base_name && -n $product_name && -n $product_version ]] || {
    echo "$env: incomplete" >&2
    return 1
  }
}
