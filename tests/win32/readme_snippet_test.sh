#!/usr/bin/env bash
# The loading example of the release's README.txt, taken from the file as it
# stands (the indented block under "Loading it at run time"), compiled as C
# and as C++ with every warning an error.
#
#   readme_snippet_test.sh README.txt CC CXX INCLUDE_DIR
set -euo pipefail

readme="$1" cc="$2" cxx="$3" include="$4"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

tr -d '\r' <"$readme" | awk '
  /^Loading it at run time/ { inside = 1; next }
  inside && /^    / { found = 1; print substr($0, 5); next }
  inside && found && /^$/ { print; next }
  inside && found { exit }' >"$TMP/snippet.c"
grep -q GetProcAddress "$TMP/snippet.c" || {
  echo "FAIL: no loading example under \"Loading it at run time\" in $readme" >&2
  exit 1
}
cp "$TMP/snippet.c" "$TMP/snippet.cpp"
"$cc" -Wall -Wextra -Werror -I"$include" -c "$TMP/snippet.c" -o "$TMP/c.o"
"$cxx" -Wall -Wextra -Werror -I"$include" -c "$TMP/snippet.cpp" -o "$TMP/cpp.o"
echo "-- README.txt's example compiles as C and C++ ($(wc -l <"$TMP/snippet.c") lines)"
