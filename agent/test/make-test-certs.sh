#!/usr/bin/env bash
# Makes a private certificate authority and server certificates for the TLS tests, in folder $1:
#   ca.pem, ca.key            the authority ("Brindlewood Test Company CA")
#   good.{key,pem}            127.0.0.1 and localhost, valid now
#   expired.{key,pem}         127.0.0.1, valid in 2020 only
#   future.{key,pem}          127.0.0.1, valid from 2099 on
#   otherhost.{key,pem}       another host name only, valid now
#   stranger.{key,pem}        127.0.0.1, valid now, from another authority nobody trusts
set -euo pipefail
cd "$1"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
authority() {  # name, subject
  key "$1"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 30 -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  mkdir -p "$1.db" && : > "$1.db/index.txt" && echo 01 > "$1.db/serial"
  cat > "$1.cnf" <<CNF
[ca]
default_ca = this
[this]
database = $1.db/index.txt
serial = $1.db/serial
new_certs_dir = $1.db
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
CNF
}
issue() {  # authority, name, subject alternative names, start, end (YYYYMMDDHHMMSSZ)
  key "$2"
  openssl req -new -key "$2.key" -out "$2.csr" -subj "/CN=$2"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$2.ext"
  openssl ca -batch -notext -config "$1.cnf" -cert "$1.pem" -keyfile "$1.key" -in "$2.csr" \
    -out "$2.pem" -extfile "$2.ext" -startdate "$4" -enddate "$5" 2>/dev/null
}
now=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)
soon=$(date -u -d '+20 days' +%Y%m%d%H%M%SZ)
authority ca "/CN=Brindlewood Test Company CA"
issue ca good "IP:127.0.0.1,DNS:localhost" "$now" "$soon"
issue ca expired "IP:127.0.0.1" 20200101000000Z 20200201000000Z
issue ca future "IP:127.0.0.1" 20990101000000Z 20990201000000Z
issue ca otherhost "DNS:server.elsewhere.example" "$now" "$soon"
authority strangerca "/CN=Nobody Trusts This CA"
issue strangerca stranger "IP:127.0.0.1" "$now" "$soon"
