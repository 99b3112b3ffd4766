#!/usr/bin/env bash
# The render module as the 386 build compiles it: freestanding 32-bit code
# with SSE and MMX off. It must compile, and call nothing outside the
# program's own modules but the run-time pieces the DOS runtime supplies
# (memory functions, x87 long double maths). Skips (exit 77) where the
# compiler cannot build 32-bit code.
#
# Usage: freestanding_check.sh <source dir> <compiler> <sources...> -- <the DOS build's flags...>
set -euo pipefail
src=$1
cxx=$2
shift 2
files=()
while [[ $# -gt 0 && $1 != -- ]]; do
  files+=("$1")
  shift
done
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! echo 'int f() { return 0; }' | "$cxx" -m32 -x c++ -c -o "$work/probe.o" - 2> /dev/null; then
  echo "skipped: $cxx cannot build 32-bit code (g++-multilib)"
  exit 77
fi
flags=("$@" -O2 -std=c++20 -Wall -Wextra -Werror -I "$src/src")
# What the freestanding run-time supplies; GCC narrows nearbyintl of a
# float to nearbyintf.
allowed=(memcpy memmove memset memcmp memchr strlen strcmp strncmp sinl cosl sincosl atanl atan2l sqrtl
  nearbyintl nearbyintf truncl floorl lrintl)
status=0
for file in "${files[@]}"; do
  object="$work/$(basename "$file" .cpp).o"
  "$cxx" "${flags[@]}" -c "$file" -o "$object"
  # C++ names of the program's own modules are resolved by the link.
  for symbol in $(nm -u --format=just-symbols "$object" | grep -vE '^_ZN[0-9]+(render|pc|modex|profile|terrain|flatmem)'); do
    if [[ " ${allowed[*]} " != *" $symbol "* ]]; then
      echo "$(basename "$file"): calls $symbol, which a freestanding 386 build does not have"
      status=1
    fi
  done
done
[[ $status == 0 ]] && echo "render compiles freestanding for the 386"
exit $status
