#pragma once

// What travels between the agent and the cloud dispatch service: the
// request envelope around every event, the events of the agent with their
// members in order, the kinds of incoming packets, and the block
// encryption of the values that only the other side may read.

#include <string>

#include <cryptopp/rsa.h>

// Target of the WebSocket upgrade and the User-Agent it carries.
inline constexpr const char* CLOUD_SOCKET_TARGET =
    "/socket.io/?__sails_io_sdk_version=1.2.1&EIO=3&transport=websocket";
inline constexpr const char* CLOUD_USER_AGENT = "pellwick";

// The one packet form the agent writes: the event object (compact JSON) in
// the request envelope.
std::string BuildCloudEnvelope(const std::string& eventJson);

enum class CloudPacket {
    Open,    // "0{...}": the keep-alive period
    Replies, // "430[...]": answers to the agent's requests
    Command, // "42[...]": a remote command
    Connect, // exactly "40": the service accepted the connection
    Other,   // everything else is ignored
};
CloudPacket ClassifyCloudPacket(const std::string& message);

// The values of "websocket_connect".
struct CloudDeviceAnnouncement {
    std::string channel;
    std::string deviceId;
    std::string host;
    std::string ip;
    std::string port;
    std::string macAddress;
    std::string origPath;
    std::string destPath;
    std::string hostName;
    std::string processor;
    bool platform64Bit = true;
    bool ssl = false;
    std::string agentVersion;
    std::string publicKey;
};

std::string CloudConnectEvent(const CloudDeviceAnnouncement& device);
std::string CloudSyncEvent(const std::string& channel, const std::string& deviceId);
std::string CloudRegisterEvent(const std::string& uuid, const std::string& macAddress,
                               const std::string& deviceId, const std::string& encryptedData);
std::string CloudCancelRegisterEvent(const std::string& uuid, const std::string& macAddress);
std::string CloudCheckDeviceEvent(const std::string& uuid, const std::string& uniqueId,
                                  const std::string& user, const std::string& password);
std::string CloudGetDevicesEvent(const std::string& uuid, const std::string& uniqueId);
std::string CloudGetUploadUrlEvent(const std::string& uuid, const std::string& uniqueId,
                                   const std::string& group, const std::string& name);
std::string CloudGetObjectStorageEvent(const std::string& uuid, const std::string& uniqueId,
                                       const std::string& group, const std::string& name);
std::string CloudDisconnectEvent(const std::string& uuid, const std::string& uniqueId);
std::string CloudNewFileEvent(const std::string& uuid, const std::string& uniqueId,
                              const std::string& scheduleId);
// The registration data before encryption: {"id", "password", "uniqueCode"}.
std::string CloudRegistrationData(const std::string& id, const std::string& password,
                                  const std::string& uniqueCode);

// RSA-OAEP (SHA-1) block by block, then Base64 without line breaks; empty
// when nothing could be encrypted.
std::string CloudEncrypt(const std::string& text, const CryptoPP::RSAFunction& key);
// Base64, then RSA-OAEP (SHA-1) block by block. Empty with failed set when
// the key does not open every block (never a part of the text).
std::string CloudDecrypt(const std::string& base64Text, const CryptoPP::InvertibleRSAFunction& key,
                         bool& failed);
