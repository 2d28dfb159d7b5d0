#include "engine/http/LocalTlsServer.h"

#include <openssl/ssl.h>

namespace {

// TLS 1.2: ECDHE with an AEAD cipher, for RSA and ECDSA certificates alike.
// Every TLS 1.3 suite exchanges its keys by ECDHE already.
constexpr const char* kTls12Suites = "ECDHE+AESGCM:ECDHE+CHACHA20";

} // namespace

bool OfferForwardSecretSuitesOnly(SSL_CTX* context)
{
    return SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_cipher_list(context, kTls12Suites) == 1;
}
