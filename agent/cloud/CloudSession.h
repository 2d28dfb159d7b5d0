#pragma once

// How the cloud dispatch client reaches the cloud dispatch service: the
// agent's key pair of the current session and the sending of one event.

#include <map>
#include <string>

#include <cryptopp/rsa.h>

class CCloudSession {
public:
    virtual ~CCloudSession() = default;
    // The agent's current RSA public key text; empty without a session.
    virtual std::string GetPublicKeyString() = 0;
    // Base64, then RSA with the session's private key; empty without a session.
    virtual std::wstring DecryptText(const std::string& base64Text) = 0;
    // Sends the event with its data members under the request id (the
    // session adds what the service needs, such as the encryption of the
    // registration data); true once written to the cloud socket.
    virtual bool SendEvent(const std::string& event, const std::string& requestId,
                           const std::map<std::string, std::string>& data) = 0;
    // The cloud server's RSA public key received when the current connection
    // was set up; false, key untouched, without a connection.
    virtual bool GetServerKey(CryptoPP::RSAFunction&) { return false; }
    // Sends the text (a compact JSON object) in the request envelope, as the
    // management commands' answers go; false when nothing was written.
    virtual bool Write(const std::string&) { return false; }
};
