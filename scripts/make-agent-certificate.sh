#!/usr/bin/env bash
# Makes the agent's certificate for its local HTTPS and TLS WebSocket servers
# when the agent folder has none: "tolvagent.pem" holds the server
# certificate for 127.0.0.1 and localhost, the certificate of the authority
# that issued it, then the server's RSA-2048 key (PKCS #1), readable by its
# owner only. The authority is made for this installation alone, may only
# issue certificates for 127.0.0.1 and localhost, and its key is thrown away
# once it has signed; its certificate is also left as "tolvagent-ca.pem",
# for browsers that are to trust the agent's pages. "tolvagent.crt" holds the
# certificates of "tolvagent.pem" without the key, readable by every user: the
# tray program pins its requests to the agent to it. "tolvtray.pem" is the
# tray command server's own: a self-signed certificate for 127.0.0.1, then its
# key, made once per installation when missing, readable by its owner only.
#
#   scripts/make-agent-certificate.sh <agent folder>
set -euo pipefail
folder=${1:?usage: make-agent-certificate.sh <agent folder>}
pem="$folder/tolvagent.pem"
authority="$folder/tolvagent-ca.pem"
chain="$folder/tolvagent.crt"

# The certificates of the agent's file, without its key.
write_chain() {
  local work_chain
  work_chain=$(mktemp "$folder/.tolvagent.crt.XXXXXX")
  awk '/-----BEGIN CERTIFICATE-----/,/-----END CERTIFICATE-----/' "$pem" >"$work_chain"
  chmod 644 "$work_chain"
  mv "$work_chain" "$chain"
}

mkdir -p "$folder"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 077

tray_pem="$folder/tolvtray.pem"
if [[ ! -s "$tray_pem" ]]; then
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 825 \
    -keyout "$work/tray.key" -out "$work/tray.pem" -subj "/CN=127.0.0.1" \
    -addext "basicConstraints=critical,CA:FALSE" \
    -addext "extendedKeyUsage=serverAuth" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" >/dev/null 2>&1
  cat "$work/tray.pem" "$work/tray.key" >"$work/tolvtray.pem"
  chmod 600 "$work/tolvtray.pem"
  mv "$work/tolvtray.pem" "$tray_pem"
fi

if [[ -s "$pem" ]]; then
  [[ -s "$chain" ]] || write_chain
  exit 0
fi

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
  -keyout "$work/ca.key" -out "$work/ca.pem" \
  -subj "/CN=Tolvane agent local authority $(hostname)-$(date +%s)" \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "nameConstraints=critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost,permitted;DNS:127.0.0.1" \
  >/dev/null 2>&1

openssl genrsa -traditional -out "$work/server.key" 2048 >/dev/null 2>&1
openssl req -new -key "$work/server.key" -subj "/CN=127.0.0.1" -out "$work/server.csr" >/dev/null 2>&1
cat >"$work/server.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost
EXT
openssl x509 -req -sha256 -days 825 -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -set_serial "0x$(openssl rand -hex 16)" -extfile "$work/server.ext" -out "$work/server.pem" >/dev/null 2>&1

cat "$work/server.pem" "$work/ca.pem" "$work/server.key" >"$work/tolvagent.pem"
chmod 600 "$work/tolvagent.pem"
mv "$work/tolvagent.pem" "$pem"
install -m 644 "$work/ca.pem" "$authority"
write_chain
