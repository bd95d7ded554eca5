#!/usr/bin/env bash
# The release built twice from one commit, each time from a copy of the
# sources in a folder of its own and into a build folder of its own, one
# after the other: the zip, SHA256SUMS and so every binary in the zip must be
# the same bytes. Both builds link the same dependency prefix; that its own
# builds are repeatable is recorded in its share/devicecode-deps/SHA256SUMS
# (scripts/windows-deps).
#
#   reproducible_test.sh SOURCE TOOLCHAIN DEPS_PREFIX
set -euo pipefail

SOURCE="$1" TOOLCHAIN="$2" DEPS="$3"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The copies are no git clones: the commit's time goes with them.
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH="$(git -C "$SOURCE" log -1 --format=%ct)"
fi
export SOURCE_DATE_EPOCH

toolchain="${TOOLCHAIN#"$SOURCE"/}"
folders=("$TMP/one/devicecode" "$TMP/two/a longer/path/src")
for n in 0 1; do
  source="${folders[$n]}" build="$TMP/build-$n"
  mkdir -p "$source"
  tar -C "$SOURCE" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$source" -xf -
  {
    cmake -S "$source" -B "$build" --toolchain "$source/$toolchain" -DCMAKE_PREFIX_PATH="$DEPS" \
      -DDEVICECODE_BUILD_TESTS=OFF -DDEVICECODE_BUILD_BENCH=OFF &&
      cmake --build "$build" -j "${JOBS:-2}" &&
      env -u DEVICECODE_SIGN_CERT -u DEVICECODE_SIGN_KEY \
        cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$TMP/release-$n"
  } >"$TMP/build-$n.log" 2>&1 || { tail -30 "$TMP/build-$n.log"; fail "build $n in $source"; }
done

zip="$(cd "$TMP/release-0" && echo devicecode-*-win32.zip)"
if ! cmp -s "$TMP/release-0/$zip" "$TMP/release-1/$zip"; then
  for n in 0 1; do (mkdir "$TMP/unpacked-$n" && cd "$TMP/unpacked-$n" && cmake -E tar xf "$TMP/release-$n/$zip"); done
  diff -r "$TMP/unpacked-0" "$TMP/unpacked-1" >&2 || true
  fail "the two builds' $zip differ"
fi
cmp "$TMP/release-0/SHA256SUMS" "$TMP/release-1/SHA256SUMS" || fail "the two SHA256SUMS differ"
echo "-- two builds, one zip:"
sed 's/^/   /' "$TMP/release-0/SHA256SUMS"
