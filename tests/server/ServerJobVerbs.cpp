// The job verbs of the test transfer server (getServerInfo, connectNas and
// cancelNas), the reading of encrypted form fields and the scripted reply
// that every verb shares.
//
// The job verbs answer code 0 unless their script (VerbScript.h) says
// otherwise; their own options:
//   metaKey=B64, metaIv=B64: the meta_key and meta_iv tags
//   receiverId=T          the receiver_id tag
// A reply goes RSA-OAEP (SHA-1, 214-byte pieces) to the request's "_public"
// when it has one, AES-256-CBC under the query's transfer pair when the
// fields came encrypted, else plain.
#include "tests/server/ServerBehaviour.h"

#include "tests/server/ServerCrypto.h"

#include <cctype>

namespace tolv::testserver {

namespace {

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

const char* ReasonFor(int status)
{
    if (status / 100 == 2)
        return "OK";
    return status / 100 == 3 ? "Found" : "Error";
}

} // namespace

void DecodeFields(ServerRequest& request)
{
    request.decoded = request.form;
    request.decryptedWith.clear();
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
                request.decoded.emplace(part.name,
                                        AesCbcDecrypt(Base64Decode(part.value), pair.key, pair.iv));
        return;
    }
}

void ServerBehaviour::Decode(ServerRequest& request) const
{
    DecodeFields(request);
}

ServerReply ScriptedReply(const ServerRequest& request, const VerbScript& script, const TagList& own)
{
    return ProtectedReply(request, script,
                          script.Has("body") ? script.Get("body") : RenderTags(script.Tags(own)));
}

ServerReply ProtectedReply(const ServerRequest& request, const VerbScript& script, std::string body)
{
    const bool spoil = script.Get("spoil") == "1";
    const std::string publicKey = request.Decoded("_public");
    if (!publicKey.empty()) {
        body = Base64Encode(RsaOaepSha1Encrypt(body, Base64Decode(publicKey), spoil));
    } else if (!request.decryptedWith.empty()) {
        std::string cipher =
            AesCbcEncrypt(body, FromHex(request.Query("transferKey")), FromHex(request.Query("transferIv")));
        if (spoil && !cipher.empty())
            cipher.pop_back();
        body = Base64Encode(cipher);
    }

    ServerReply reply;
    reply.status = static_cast<int>(script.Number("status", 200));
    reply.reason = ReasonFor(reply.status);
    reply.body.text = body;
    if (script.Has("location"))
        reply.headers.emplace_back("Location", script.Get("location"));
    if (script.Has("retryAfter"))
        reply.headers.emplace_back("Retry-After", script.Get("retryAfter"));
    if (script.Get("drop") == "1") {
        reply.dropAfterBodyBytes = 0;
        reply.close = true;
    }
    reply.noReply = script.Get("noreply") == "1" || script.Has("dropAfter");
    reply.stallBeforeHeadMs = static_cast<int>(script.Number("delay", 0));
    reply.holdName = script.Get("hold");
    return reply;
}

ServerReply ServerBehaviour::AnswerJobVerb(const ServerRequest& request, const std::string& action)
{
    const VerbScript script(request, action, verbCounter_.Next(action));
    TagList own;
    if (script.Has("metaKey"))
        own.emplace_back("meta_key", script.Get("metaKey"));
    if (script.Has("metaIv"))
        own.emplace_back("meta_iv", script.Get("metaIv"));
    if (script.Has("receiverId"))
        own.emplace_back("receiver_id", script.Get("receiverId"));
    return ScriptedReply(request, script, own);
}

} // namespace tolv::testserver
