#!/usr/bin/env bash
# Signs a Windows exe, or a PowerShell script, with Authenticode (osslsigncode, SHA-256): sign.sh IN OUT
# (osslsigncode 2.8 or later signs .ps1 files: install-deps.sh sign installs it)
#
# The key is never in the repository and never on a command line. Where it comes from is set
# in the environment, as the release workflow does from its secrets and variables:
#   CAPSREMAP_SIGN_PKCS11_MODULE  a PKCS#11 module (.so) in front of the key: a hardware token,
#                                 or a cloud key service's PKCS#11 library
#   CAPSREMAP_SIGN_PKCS11_KEY     the key's PKCS#11 URI (pkcs11:token=...;object=...)
#   CAPSREMAP_SIGN_CERTS          a file with the certificate chain as PEM, signer first
# or, for tests and for a certificate of one's own kept as a file:
#   CAPSREMAP_SIGN_PKCS12         a PKCS#12 file with the key and its chain
# and, with either:
#   CAPSREMAP_SIGN_PASSWORD_FILE  a file that holds the PIN or the PKCS#12 password
#   CAPSREMAP_SIGN_TIMESTAMP_URL  RFC 3161 timestamp servers, separated by spaces or lines, tried in turn
#                                 until one stamps the signature; without one, the signature is
#                                 no longer valid once the certificate expires
#   CAPSREMAP_SIGN_TIMESTAMP_SECONDS  how long one server may take (default 60): osslsigncode
#                                 itself waits for ever on a server that accepts and never answers
#   CAPSREMAP_SIGN_TIME           the signing time as Unix time (default: now)
#   CAPSREMAP_SIGN_CAFILE         a file with CA certificates (PEM) to verify the signed file against
#   CAPSREMAP_SIGN_REQUIRED       1: a key is meant to be there, so no key, or a key without a
#                                 timestamp server, is a failure instead of an unsigned release or
#                                 a signature that dies with its certificate
# Exit status 0 when signed, 3 when no key is configured (the caller may release unsigned),
# anything else on a failure.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 IN OUT" >&2
    exit 2
fi
in=$1
out=$2
# Whatever happens below, an output file from an earlier signing must not pass for this one's.
rm -f "$out"

args=(sign -h sha256 -n capsremap)
if [ -n "${CAPSREMAP_SIGN_PKCS11_MODULE:-}" ]; then
    : "${CAPSREMAP_SIGN_PKCS11_KEY:?CAPSREMAP_SIGN_PKCS11_KEY is needed with a PKCS#11 module}"
    : "${CAPSREMAP_SIGN_CERTS:?CAPSREMAP_SIGN_CERTS is needed with a PKCS#11 module}"
    args+=(-pkcs11module "$CAPSREMAP_SIGN_PKCS11_MODULE" -key "$CAPSREMAP_SIGN_PKCS11_KEY"
           -certs "$CAPSREMAP_SIGN_CERTS")
elif [ -n "${CAPSREMAP_SIGN_PKCS12:-}" ]; then
    args+=(-pkcs12 "$CAPSREMAP_SIGN_PKCS12")
else
    if [ "${CAPSREMAP_SIGN_REQUIRED:-}" = 1 ]; then
        echo "$0: signing failed: CAPSREMAP_SIGN_REQUIRED is 1 but no key is configured" \
             "(CAPSREMAP_SIGN_PKCS11_MODULE or CAPSREMAP_SIGN_PKCS12; a secret kept as a variable, or in" \
             "another environment, does not reach the job)" >&2
        exit 1
    fi
    echo "$0: no signing key configured (CAPSREMAP_SIGN_PKCS11_MODULE or CAPSREMAP_SIGN_PKCS12)" >&2
    exit 3
fi
# The timestamp servers: every word of the setting, separated by spaces or written one a line.
servers=()
while read -r -a words; do
    servers+=("${words[@]}")
done <<<"${CAPSREMAP_SIGN_TIMESTAMP_URL:-}"
if [ "${CAPSREMAP_SIGN_REQUIRED:-}" = 1 ] && [ ${#servers[@]} -eq 0 ]; then
    echo "$0: signing failed: CAPSREMAP_SIGN_REQUIRED is 1 but CAPSREMAP_SIGN_TIMESTAMP_URL names no server:" \
         "the signature would stop being valid when the certificate expires" >&2
    exit 1
fi
if [ -n "${CAPSREMAP_SIGN_PASSWORD_FILE:-}" ]; then
    args+=(-readpass "$CAPSREMAP_SIGN_PASSWORD_FILE")
fi
if [ -n "${CAPSREMAP_SIGN_TIME:-}" ]; then
    args+=(-time "$CAPSREMAP_SIGN_TIME")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# osslsigncode tells a file's kind by its name: the steps' files keep the input's ending.
ending=.${in##*.}

# The key is used once, whatever the timestamp servers do: a token counts failed logins.
if ! log=$(osslsigncode "${args[@]}" -in "$in" -out "$work/signed$ending" 2>&1); then
    printf '%s\n' "$log" >&2
    echo "$0: signing failed" >&2
    exit 1
fi

# The timestamp, from the first server that gives one within the time limit.
if [ ${#servers[@]} -eq 0 ]; then
    mv "$work/signed$ending" "$work/out$ending"
else
    for server in "${servers[@]}"; do
        if log=$(timeout --kill-after=5 "${CAPSREMAP_SIGN_TIMESTAMP_SECONDS:-60}" \
                 osslsigncode add -ts "$server" -in "$work/signed$ending" -out "$work/out$ending" 2>&1); then
            break
        fi
        rm -f "$work/out$ending"
        echo "$0: no timestamp from $server (in ${CAPSREMAP_SIGN_TIMESTAMP_SECONDS:-60} s):" >&2
        printf '%s\n' "$log" | tail -n 3 >&2
    done
    if [ ! -f "$work/out$ending" ]; then
        echo "$0: signing failed: no timestamp server answered (tried: ${servers[*]})" >&2
        exit 1
    fi
fi

# The signature checked against the CA certificates, when given: its chain and the file's digest.
if [ -n "${CAPSREMAP_SIGN_CAFILE:-}" ]; then
    if ! log=$(osslsigncode verify -CAfile "$CAPSREMAP_SIGN_CAFILE" -in "$work/out$ending" 2>&1); then
        printf '%s\n' "$log" >&2
        echo "$0: the signed file does not verify against $CAPSREMAP_SIGN_CAFILE" >&2
        exit 1
    fi
fi
mv "$work/out$ending" "$out"
echo "signed: $out"
