#!/bin/bash
# Builds the PE reader's fuzz target for the host with clang's libFuzzer and runs it for a bounded time
# over the corpus in tests/fuzz/pe_corpus. Needs clang. Usage: ROOT BUILD [SECONDS]
set -euo pipefail

root=$1
build=$2
seconds=${3:-30}
out=$build/host-fuzz
mkdir -p "$out"
sources=("$root/tests/fuzz/pe_image_fuzz.cpp" "$root/check/PeImage.cpp")
flags=(-std=c++17 -g -O1 -Wall -Wextra -Werror -I"$root")
corpus=$root/tests/fuzz/pe_corpus
# New inputs go to a copy: the tree's corpus changes only by hand.
work_corpus=$out/corpus
rm -rf "$work_corpus"
mkdir -p "$work_corpus"

if clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined "${sources[@]}" -o "$out/pe_image_fuzz" 2>"$out/build.log"; then
  # Bounded: a time limit, a memory limit per input (a reader that asks for
  # more than a crafted file warrants fails here), and one per allocation.
  "$out/pe_image_fuzz" -max_total_time="$seconds" -rss_limit_mb=512 -malloc_limit_mb=64 -timeout=10 \
    -print_final_stats=1 "$work_corpus" "$corpus"
else
  echo "no libFuzzer here ($(head -n 1 "$out/build.log")): the corpus runs through a plain driver instead"
  # With the sanitizers where their runtimes are installed, else without.
  if ! clang++ "${flags[@]}" -fsanitize=address,undefined -DPLAIN_DRIVER "${sources[@]}" -o "$out/pe_image_corpus" \
      2>"$out/plain-build.log"; then
    echo "no sanitizer runtimes here ($(head -n 1 "$out/plain-build.log")): the plain driver runs without them"
    clang++ "${flags[@]}" -DPLAIN_DRIVER "${sources[@]}" -o "$out/pe_image_corpus"
  fi
  "$out/pe_image_corpus" "$corpus"/*
fi
