#!/usr/bin/env bash
# Makes a throw-away certificate authority and two server certificates
# signed by it, for loopback HTTPS servers in tests:
#   ca.pem                  the authority (what the client trusts)
#   server.pem, server.key  for 127.0.0.1 and localhost
#   other.pem, other.key    for the name other.invalid only
#   make_test_ca.sh <folder>
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key ca.key
openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj "/CN=Tamberlyn test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
for name in server other; do
  key "$name.key"
  openssl req -new -key "$name.key" -out "$name.csr" -subj "/CN=$name" 2>/dev/null
  if [[ $name == server ]]; then
    san="subjectAltName=IP:127.0.0.1,DNS:localhost"
  else
    san="subjectAltName=DNS:other.invalid"
  fi
  printf '%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >"$name.ext"
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$name.pem" \
    -days 2 -extfile "$name.ext" 2>/dev/null
done
