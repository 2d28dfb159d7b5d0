/*
 * Sends one request to the local agent and, over https, ties the connection to a single
 * certificate file. The pin is computed from that file first, and an empty pin ends the call with
 * an unanswered reply before anything is sent. Headers, form fields and the response sink are all
 * set on the client before it performs the request, and the body is taken over only from an
 * answered one.
 */
#include "engine/http/LocalAgentRequest.h"

#include "common/util/TextConversion.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"

#include <boost/algorithm/string/predicate.hpp>
#include <cstdio>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

} // namespace

std::string PublicKeyPinOfCertificate(const std::string& certificatePath)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(certificatePath.c_str(), "rbe"));
    if (!file)
        return std::string();
    std::unique_ptr<X509, CertificateFree> certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    if (!certificate)
        return std::string();
    // With a null output this call only reports the encoded length, so the buffer can be sized
    // before the second call writes into it.
    int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), nullptr);
    if (length <= 0)
        return std::string();
    std::string der(static_cast<size_t>(length), '\0');
    // The encoder advances the pointer it is given past the bytes written, hence a separate
    // cursor; der itself still marks the start for hashing.
    unsigned char* cursor = reinterpret_cast<unsigned char*>(&der[0]);
    i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &cursor);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
    // Base64 turns each 3 bytes, or a rest of them, into 4 characters: 32 digest bytes give 4 * 11
    // = 44, plus one for the terminating NUL, which the returned length leaves out.
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    int encodedLength = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "sha256//" + std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(encodedLength));
}

LocalAgentReply SendLocalAgentRequest(const std::wstring& url, const std::string& pinnedCertificatePath,
                                      const LocalAgentFields& formFields,
                                      const std::vector<std::pair<std::wstring, std::wstring>>& headers)
{
    LocalAgentReply reply;
    CTolvCURL client("", 10, 30, false, "", "", true);
    client.SetURL(url, true);
    if (boost::istarts_with(url, L"https://")) {
        // The agent's server presents its own certificate for 127.0.0.1: trust
        // that certificate only, and only with its own key.
        const std::string pin = PublicKeyPinOfCertificate(pinnedCertificatePath);
        if (pin.empty())
            return reply;
        client.SetTrustedCertificate(pinnedCertificatePath, pin);
    }
    for (const auto& header : headers)
        client.SetHeader(header.first, header.second);
    for (const auto& field : formFields)
        client.SetPostData(Utf8ToWide(field.first), field.second, false);
    CResponseData response("UTF-8", false);
    client.SetResponseHeaderPtr(&response);
    client.SetDownloadDataPtr(&response, &WriteResponseData);
    reply.answered = client.Perform() == CURLE_OK && response.IsResponseOK();
    if (reply.answered)
        reply.body = response.GetResponseData();
    return reply;
}
