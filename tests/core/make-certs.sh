#!/bin/sh
# Test certificates for HTTPS process tests: a CA, a server certificate for
# 127.0.0.1 signed by it, and an unrelated CA. Usage: make-certs.sh DIR
set -e
d="$1"
cd "$d"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Corvanta Test CA" -keyout ca.key -out ca.pem
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Other Test CA" -keyout wrong-ca.key -out wrong-ca.pem
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out server.pem
