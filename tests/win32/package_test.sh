#!/usr/bin/env bash
# The Windows release zip as an integrator receives it: made with CPack, once
# unsigned and once signed with a throw-away certificate, unpacked into a
# fresh folder, its contents, SHA256SUMS and signatures checked, a host built
# against its header and mingw import library with find_package(devicecode),
# and the signed DLL (and the tool, where the release has it) run from there
# under Wine.
#
#   package_test.sh BUILD SOURCE TOOLCHAIN
set -euo pipefail

BUILD="$1" SOURCE="$2" TOOLCHAIN="$3"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Unsigned, the release says so in one line.
unsigned="$(env -u DEVICECODE_SIGN_CERT -u DEVICECODE_SIGN_KEY \
  cpack --config "$BUILD/CPackConfig.cmake" -G ZIP -B "$TMP/unsigned")"
[[ "$(grep -c 'the release is unsigned' <<<"$unsigned")" == 1 ]] ||
  fail "an unsigned release does not say so in one line:"$'\n'"$unsigned"

# A throw-away CA and a code-signing certificate it issued.
keys="$TMP/keys"
mkdir "$keys"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/ca.key" -out "$keys/ca.pem" -days 2 \
  -subj "/CN=devicecode test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$keys/sign.key" -out "$keys/sign.csr" \
  -subj "/CN=devicecode test signer" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
  extendedKeyUsage=codeSigning >"$keys/extensions"
openssl x509 -req -in "$keys/sign.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -set_serial 2 \
  -days 2 -extfile "$keys/extensions" -out "$keys/sign.pem" 2>/dev/null
DEVICECODE_SIGN_CERT="$keys/sign.pem" DEVICECODE_SIGN_KEY="$keys/sign.key" \
  cpack --config "$BUILD/CPackConfig.cmake" -G ZIP -B "$TMP/cpack" >/dev/null
zips=("$TMP"/cpack/devicecode-*-win32.zip)
[[ -f "${zips[0]}" ]] || fail "cpack wrote no devicecode-*-win32.zip"
mkdir "$TMP/unpacked"
(cd "$TMP/unpacked" && cmake -E tar xf "${zips[0]}")
release=("$TMP"/unpacked/devicecode-*-win32)
release="${release[0]}"
echo "-- $(basename "${zips[0]}"): $(cd "$release" && find . -type f | sort | tr '\n' ' ')"

expected=(bin/devicecode.dll include/devicecode.h lib/devicecode.def lib/libdevicecode.dll.a
  lib/cmake/devicecode/devicecode-config.cmake README.txt LICENSE.txt
  licenses/log4cpp-COPYING.txt licenses/openssl-LICENSE.txt licenses/winpthreads-copyright.txt
  licenses/gcc-runtime-library-exception.txt share/devicecode/sbom.cdx.json)
[[ -f "$BUILD/bin/devicecode.exe" ]] && expected+=(bin/devicecode.exe share/devicecode/report.schema.json)
[[ -f "$BUILD/devicecode.lib" ]] && expected+=(lib/devicecode.lib)
for file in "${expected[@]}"; do
  [[ -f "$release/$file" ]] || fail "the zip lacks $file"
done
grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$release/licenses/log4cpp-COPYING.txt" ||
  fail "log4cpp's COPYING is not the LGPL"
grep -q "Apache License" "$release/licenses/openssl-LICENSE.txt" ||
  fail "OpenSSL's LICENSE.txt is not the Apache licence"
grep -q "mingw-w64-libraries/winpthreads" "$release/licenses/winpthreads-copyright.txt" ||
  fail "winpthreads-copyright.txt does not cover winpthreads"
grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$release/licenses/gcc-runtime-library-exception.txt" ||
  fail "gcc-runtime-library-exception.txt lacks the exception"
grep -q $'\r$' "$release/README.txt" || fail "README.txt has no Windows line ends"

# What the bill of materials says the DLL contains.
contained="$(jq -r '.components[] | select(.name == "devicecode.dll") | .components[].name' \
  "$release/share/devicecode/sbom.cdx.json" | sort | xargs)"
[[ "$contained" == "libgcc libstdc++ log4cpp openssl winpthreads" ]] ||
  fail "sbom.cdx.json: devicecode.dll contains '$contained'"

# SHA256SUMS beside the zip: the zip and each binary of the release folder.
cp "${zips[0]}" "$TMP/unpacked/"
(cd "$TMP/unpacked" && sha256sum --quiet --strict -c "$TMP/cpack/SHA256SUMS") ||
  fail "SHA256SUMS does not match the release"
for file in "$(basename "${zips[0]}")" "$(basename "$release")/bin/devicecode.dll"; do
  grep -q "  $file\$" "$TMP/cpack/SHA256SUMS" || fail "SHA256SUMS lacks $file"
done

# Both binaries signed by the throw-away certificate, verified against its CA.
for binary in "$release"/bin/*.dll "$release"/bin/*.exe; do
  osslsigncode verify -CAfile "$keys/ca.pem" -in "$binary" >"$TMP/verify.log" 2>&1 ||
    { cat "$TMP/verify.log"; fail "$(basename "$binary") is not signed as asked"; }
done
echo "-- signed and verified: $(cd "$release" && echo bin/*.dll bin/*.exe)"

# The MSVC import library: the stdcall symbol imports the plain name.
if [[ -f "$release/lib/devicecode.lib" ]] && command -v llvm-readobj >/dev/null; then
  llvm-readobj "$release/lib/devicecode.lib" | grep -A1 "Name type: undecorate" |
    grep -q "Symbol: __imp__FreeBuffer@4" || fail "devicecode.lib does not import FreeBuffer as stdcall"
  llvm-readobj "$release/lib/devicecode.lib" | grep -q "Symbol: __imp__GetDeviceCode$" ||
    fail "devicecode.lib lacks GetDeviceCode"
fi

# A host linked with the release's import library, run from its bin folder;
# found as README.txt says, by devicecode_DIR (a cross toolchain looks for
# packages only under its find roots).
cmake -S "$SOURCE/tests/consumer" -B "$TMP/consumer" --toolchain "$TOOLCHAIN" \
  -Ddevicecode_DIR="$release/lib/cmake/devicecode" >/dev/null
cmake --build "$TMP/consumer" >/dev/null
cp "$TMP/consumer/consumer.exe" "$release/bin/"
code="$("$BUILD/wine-run" "$release/bin/consumer.exe" </dev/null | tr -d '\r')" ||
  fail "the host linked with the release failed"
[[ "$code" =~ ^[0-9A-F]{32}$ ]] || fail "the host linked with the release printed '$code'"
echo "-- consumer.exe: $code"
if [[ -f "$release/bin/devicecode.exe" ]]; then
  tool="$("$BUILD/wine-run" "$release/bin/devicecode.exe" </dev/null | tr -d '\r')" ||
    fail "the release's devicecode.exe failed"
  [[ "$tool" == "$code" ]] || fail "devicecode.exe printed '$tool', the host '$code'"
  # Its report, from the release's folder: the same code, the DLL beside it.
  report="$("$BUILD/wine-run" "$release/bin/devicecode.exe" --explain --json </dev/null)" ||
    fail "the release's devicecode.exe --explain --json failed"
  [[ "$(jq -r .deviceCode <<<"$report")" == "$code" ]] ||
    fail "devicecode.exe --explain reports $(jq -r .deviceCode <<<"$report"), the host '$code'"
  [[ "$(jq -r .log.library <<<"$report")" == *'\bin\devicecode.dll' ]] ||
    fail "devicecode.exe --explain reports the library $(jq -r .log.library <<<"$report")"
  echo "-- devicecode.exe: $tool, --explain agrees"
fi
