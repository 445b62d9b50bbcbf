#!/usr/bin/env bash
# Signs a Windows exe with Authenticode (osslsigncode, SHA-256): sign.sh IN OUT
#
# The key is never in the repository and never on a command line. Where it comes from is set
# in the environment, as the release workflow does from its secrets and variables:
#   CAPSREMAP_SIGN_PKCS11_MODULE  a PKCS#11 module (.so) in front of the key: a hardware token,
#                                 or a cloud key service's PKCS#11 library
#   CAPSREMAP_SIGN_PKCS11_KEY     the key's PKCS#11 URI (pkcs11:token=...;object=...)
#   CAPSREMAP_SIGN_CERTS          the certificate chain as PEM, signer first
# or, for tests and for a certificate of one's own kept as a file:
#   CAPSREMAP_SIGN_PKCS12         a PKCS#12 file with the key and its chain
# and, with either:
#   CAPSREMAP_SIGN_PASSWORD_FILE  a file that holds the PIN or the PKCS#12 password
#   CAPSREMAP_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server; without one, the signature is
#                                 no longer valid once the certificate expires
#   CAPSREMAP_SIGN_TIME           the signing time as Unix time (default: now)
#   CAPSREMAP_SIGN_CAFILE         CA certificates (PEM) to verify the signed file against
# Exit status 0 when signed, 3 when no key is configured (the caller may release unsigned),
# anything else on a failure.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 IN OUT" >&2
    exit 2
fi
in=$1
out=$2

args=(sign -h sha256 -n capsremap)
if [ -n "${CAPSREMAP_SIGN_PKCS11_MODULE:-}" ]; then
    : "${CAPSREMAP_SIGN_PKCS11_KEY:?CAPSREMAP_SIGN_PKCS11_KEY is needed with a PKCS#11 module}"
    : "${CAPSREMAP_SIGN_CERTS:?CAPSREMAP_SIGN_CERTS is needed with a PKCS#11 module}"
    args+=(-pkcs11module "$CAPSREMAP_SIGN_PKCS11_MODULE" -key "$CAPSREMAP_SIGN_PKCS11_KEY"
           -certs "$CAPSREMAP_SIGN_CERTS")
elif [ -n "${CAPSREMAP_SIGN_PKCS12:-}" ]; then
    args+=(-pkcs12 "$CAPSREMAP_SIGN_PKCS12")
else
    echo "$0: no signing key configured (CAPSREMAP_SIGN_PKCS11_MODULE or CAPSREMAP_SIGN_PKCS12)" >&2
    exit 3
fi
if [ -n "${CAPSREMAP_SIGN_PASSWORD_FILE:-}" ]; then
    args+=(-readpass "$CAPSREMAP_SIGN_PASSWORD_FILE")
fi
if [ -n "${CAPSREMAP_SIGN_TIMESTAMP_URL:-}" ]; then
    args+=(-ts "$CAPSREMAP_SIGN_TIMESTAMP_URL")
fi
if [ -n "${CAPSREMAP_SIGN_TIME:-}" ]; then
    args+=(-time "$CAPSREMAP_SIGN_TIME")
fi

rm -f "$out"
if ! log=$(osslsigncode "${args[@]}" -in "$in" -out "$out" 2>&1); then
    printf '%s\n' "$log" >&2
    rm -f "$out"
    exit 1
fi

# The signature checked against the CA certificates, when given: its chain and the file's digest.
if [ -n "${CAPSREMAP_SIGN_CAFILE:-}" ]; then
    if ! log=$(osslsigncode verify -CAfile "$CAPSREMAP_SIGN_CAFILE" -in "$out" 2>&1); then
        printf '%s\n' "$log" >&2
        rm -f "$out"
        exit 1
    fi
fi
echo "signed: $out"
