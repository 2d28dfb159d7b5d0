// The job verbs of the test transfer server: getServerInfo, connectNas and
// cancelNas, and the reading of encrypted form fields.
//
// Each verb is scripted in the query with its name as prefix
// ("getServerInfo.code=5"):
//   status=N              HTTP status of the reply (default 200)
//   location=URL          a Location header
//   body=TEXT             this body instead of the tagged reply
//   code=T                the file_code text (default 0); customcode=T adds
//                         file_customerrorcode
//   custommsg=T, customdetail=T, confirm=T, cancel=T: the custom-error tags
//   metaKey=B64, metaIv=B64: the meta_key and meta_iv tags
//   receiverId=T          the receiver_id tag
//   spoil=1               a body that does not decrypt
//   drop=1                the connection closes before the body
//   stall=MS              wait before the reply
// The reply goes RSA-OAEP (SHA-1, 214-byte pieces) to the request's
// "_public" when it has one, AES-256-CBC under the transfer pair when the
// fields came under that pair, else plain.
#include "tests/server/ServerBehaviour.h"

#include <openssl/evp.h>

#include <cctype>
#include <memory>

namespace tolv::testserver {

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

struct KeyPair {
    const char* name;
    std::string key;
    std::string iv;
};

bool IsVerbWord(const std::string& text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (!std::isalpha(c))
            return false;
    return true;
}

std::string Tag(const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

const char* ReasonFor(int status)
{
    if (status / 100 == 2)
        return "OK";
    return status / 100 == 3 ? "Found" : "Error";
}

} // namespace

std::string AesCbcDecrypt(const std::string& cipher, const std::string& key, const std::string& iv)
{
    if (key.size() != 32 || iv.size() != 16 || cipher.empty())
        return std::string();
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    std::string out(cipher.size() + 16, '\0');
    int written = 0;
    int last = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(&out[0]), &written,
                          reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(&out[written]), &last) != 1)
        return std::string();
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

void ServerBehaviour::Decode(ServerRequest& request) const
{
    request.decoded = request.form;
    const std::string action = Base64Decode(request.Field("_action"));
    const KeyPair pairs[] = {
        {"meta", FromHex(request.Query("metaKey")), FromHex(request.Query("metaIv"))},
        {"transfer", FromHex(request.Query("transferKey")), FromHex(request.Query("transferIv"))},
    };
    for (const KeyPair& pair : pairs) {
        if (!IsVerbWord(AesCbcDecrypt(action, pair.key, pair.iv)))
            continue;
        request.decryptedWith = pair.name;
        request.decoded.clear();
        for (const FormPart& part : request.parts)
            if (!part.hasFilename)
                request.decoded.emplace(part.name, AesCbcDecrypt(Base64Decode(part.value), pair.key, pair.iv));
        return;
    }
}

ServerReply ServerBehaviour::AnswerJobVerb(const ServerRequest& request, const std::string& action) const
{
    const std::string prefix = action + ".";
    const auto option = [&](const char* name) { return request.Query(prefix + name); };
    const auto given = [&](const char* name) { return request.query.count(prefix + name) != 0; };

    std::string body;
    if (given("body")) {
        body = option("body");
    } else {
        body = Tag("file_code", request.Query(prefix + "code", "0"));
        if (given("customcode"))
            body += Tag("file_customerrorcode", option("customcode"));
        for (const char* tag : {"custommsg", "customdetail", "confirm", "cancel"})
            if (given(tag))
                body += Tag(std::string("file_") + tag, option(tag));
        if (given("metaKey"))
            body += Tag("meta_key", option("metaKey"));
        if (given("metaIv"))
            body += Tag("meta_iv", option("metaIv"));
        if (given("receiverId"))
            body += Tag("receiver_id", option("receiverId"));
    }

    const bool spoil = option("spoil") == "1";
    const std::string publicKey = request.Decoded("_public");
    if (!publicKey.empty()) {
        body = Base64Encode(RsaOaepSha1Encrypt(body, Base64Decode(publicKey), spoil));
    } else if (request.decryptedWith == "transfer") {
        std::string cipher =
            AesCbcEncrypt(body, FromHex(request.Query("transferKey")), FromHex(request.Query("transferIv")));
        if (spoil)
            cipher.pop_back();
        body = Base64Encode(cipher);
    }

    ServerReply reply;
    reply.status = static_cast<int>(request.QueryNumber(prefix + "status", 200));
    reply.reason = ReasonFor(reply.status);
    reply.body.text = body;
    if (given("location"))
        reply.headers.emplace_back("Location", option("location"));
    if (option("drop") == "1") {
        reply.dropAfterBodyBytes = 0;
        reply.close = true;
    }
    reply.stallBeforeHeadMs = static_cast<int>(request.QueryNumber(prefix + "stall", 0));
    return reply;
}

} // namespace tolv::testserver
