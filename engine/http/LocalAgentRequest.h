#pragma once

#include <string>
#include <utility>
#include <vector>

// Requests of the programs to the running agent's local server (127.0.0.1).

// Reply of one request to the running agent's local server.
struct LocalAgentReply {
    bool answered = false; // a complete reply with a 2xx status
    std::wstring body;     // the reply body, decoded from UTF-8
};

// One request to the agent's local server: a GET, or a multipart form POST
// when form fields are given. Over https the peer must present exactly the
// certificate in pinnedCertificatePath (the agent's own); without a readable
// certificate no https request is sent. Extra request headers go out in the
// order given.
using LocalAgentFields = std::vector<std::pair<std::string, std::string>>;
LocalAgentReply SendLocalAgentRequest(const std::wstring& url, const std::string& pinnedCertificatePath,
                                      const LocalAgentFields& formFields = {},
                                      const std::vector<std::pair<std::wstring, std::wstring>>& headers = {});

// "sha256//" and the Base64 SHA-256 of the certificate's public key, or empty
// when the file holds no certificate.
std::string PublicKeyPinOfCertificate(const std::string& certificatePath);
