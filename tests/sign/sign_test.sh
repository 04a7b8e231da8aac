#!/bin/bash
# Runs scripts/sign as a user would: a PKCS#11 key URI carrying its PIN is never printed whole, and a file
# signed in place is replaced whole, keeping its mode, with nothing left beside it. Needs openssl and
# osslsigncode. Usage: ROOT PE_FILE
set -euo pipefail

root=$1
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj "/CN=Sign Test" \
  -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=critical,codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

# A token that cannot be used (no such module): the failure names the key, never its PIN.
: >"$work/module.so"
cp "$sample" "$work/token.dll"
status=0
TAVREL_SIGN_PKCS11_MODULE=$work/module.so TAVREL_SIGN_CERT=$work/cert.pem \
  TAVREL_SIGN_PKCS11_KEY='pkcs11:token=Signer;object=key;type=private;pin-value=424242' \
  "$root/scripts/sign" "$work/token.dll" >"$work/token.out" 2>&1 || status=$?
cat "$work/token.out"
[[ $status -ne 0 ]] || fail "signing with an unusable token succeeded"
grep -q 424242 "$work/token.out" && fail "the PIN was printed"
grep -qF 'pin-value=(hidden)' "$work/token.out" || fail "the key is not named with its PIN hidden"

# In place: the signed file replaces the original whole and keeps its mode.
cp "$sample" "$work/in place.dll"
chmod 0751 "$work/in place.dll"
TAVREL_SIGN_CERT=$work/cert.pem TAVREL_SIGN_KEY=$work/key.pem \
  TAVREL_SIGN_CAFILE=$work/cert.pem "$root/scripts/sign" "$work/in place.dll"
[[ $(stat -c %a "$work/in place.dll") == 751 ]] || fail "the signed file lost its mode: $(stat -c %a "$work/in place.dll")"
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/in place.dll" >/dev/null || fail "the file in place is not signed"
leftover=$(find "$work" -name '*.signing.*')
[[ -z $leftover ]] || fail "left beside the file: $leftover"
echo "sign test: passed"
