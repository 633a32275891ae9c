#!/bin/sh
# Makes the development keys and certificates in chaves-desenvolvimento/ once; the results are committed.
# Never run in CI: the public halves are compiled into the development build (app/implantacao/desenvolvimento.cpp),
# so new keys mean editing that file too.
set -eu
pasta="$(cd "$(dirname "$0")" && pwd)/chaves-desenvolvimento"
mkdir -p "$pasta"
cd "$pasta"

# Manifest signing key (RSA 3072) and its SubjectPublicKeyInfo.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out manifesto-privada.pem
openssl pkey -in manifesto-privada.pem -pubout -out manifesto-publica.pem

# Self-updater signing key (minisign, no password).
rm -f atualizador.key atualizador.pub
minisign -G -W -p atualizador.pub -s atualizador.key
# The built-in value is the 114-byte form: both lines 56 characters; the comment line is not verified.
sed -i '1s/^untrusted comment: minisign public key \([0-9A-F]\{16\}\)$/untrusted comment: minisign public key: \1/' atualizador.pub

# Development certificate authority.
openssl req -x509 -newkey rsa:3072 -nodes -sha256 -days 7300 \
  -subj "/CN=Quintaver Desenvolvimento CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca-privada.pem -out ca.pem

# Server certificate for the local site and its download hosts.
openssl req -newkey rsa:3072 -nodes -sha256 -subj "/CN=localhost" -keyout servidor-privada.pem -out servidor.csr
cat > servidor.ext <<'FIM'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,DNS:*.localhost,DNS:downloads.localhost,DNS:cdn.localhost,IP:127.0.0.1,IP:::1
FIM
openssl x509 -req -in servidor.csr -CA ca.pem -CAkey ca-privada.pem -CAcreateserial -days 7300 -sha256 \
  -extfile servidor.ext -out servidor.pem
rm -f servidor.csr servidor.ext ca.srl

# Values for desenvolvimento.cpp.
echo "CHAVE_ATUALIZADOR: $(base64 -w0 atualizador.pub)"
