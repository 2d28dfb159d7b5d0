#include "agent/linking/LocalAgentRequest.h"

#include "common/util/TextConversion.h"

#include <boost/algorithm/string/predicate.hpp>
#include <curl/curl.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <cstdio>

namespace {

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MimeCleanup {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

size_t AppendBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

std::string PublicKeyPinOfCertificate(const std::string& certificatePath)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(certificatePath.c_str(), "rb"));
    if (!file)
        return std::string();
    std::unique_ptr<X509, CertificateFree> certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    if (!certificate)
        return std::string();
    int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), nullptr);
    if (length <= 0)
        return std::string();
    std::string der(static_cast<size_t>(length), '\0');
    unsigned char* cursor = reinterpret_cast<unsigned char*>(&der[0]);
    i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &cursor);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    int encodedLength = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "sha256//" + std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(encodedLength));
}

LocalAgentReply SendLocalAgentRequest(const std::wstring& url, const std::string& pinnedCertificatePath,
                                      const std::vector<std::pair<std::string, std::string>>& formFields)
{
    LocalAgentReply reply;
    std::string narrowUrl = WideToUtf8(url);
    std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
    if (!handle)
        return reply;
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, narrowUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");

    std::string pin;
    if (boost::istarts_with(narrowUrl, "https://")) {
        // The agent's server presents its own certificate for 127.0.0.1: trust
        // that certificate only, and only with its own key.
        pin = PublicKeyPinOfCertificate(pinnedCertificatePath);
        if (pin.empty())
            return reply;
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_CAINFO, pinnedCertificatePath.c_str());
        curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
    }

    std::unique_ptr<curl_mime, MimeCleanup> mime;
    if (!formFields.empty()) {
        mime.reset(curl_mime_init(curl));
        for (const auto& field : formFields) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, field.first.c_str());
            curl_mime_data(part, field.second.data(), field.second.size());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
    }

    std::string body;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK)
        return reply;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    reply.answered = status >= 200 && status < 300;
    reply.body = Utf8ToWide(body);
    return reply;
}
