#!/usr/bin/env bash
# Makes a throw-away certificate authority and server certificates for the test update server:
#   ca.pem                      the authority the client is told to trust
#   server.{key,pem}            127.0.0.1 and localhost, signed by the authority
#   wronghost.{key,pem}         another host name, signed by the authority
#   untrusted.{key,pem}         127.0.0.1, self-signed
set -euo pipefail
cd "$1"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }

key ca
openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj "/CN=Brindlewood Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

issue() {  # name, subject alternative names
  key "$1"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
issue server "IP:127.0.0.1,DNS:localhost"
issue wronghost "DNS:updates.elsewhere.example"

key untrusted
openssl req -x509 -new -key untrusted.key -out untrusted.pem -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1"
