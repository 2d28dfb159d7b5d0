#include "agent/cloud/CloudProtocol.h"

#include "common/crypto/Encryption.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"

#include <exception>
#include <initializer_list>
#include <utility>

namespace {

// A compact JSON object of text members, in the order given.
class EventObject {
public:
    EventObject() { m_document.SetObject(); }
    EventObject& Text(const char* name, const std::string& value)
    {
        auto& allocator = m_document.GetAllocator();
        m_document.AddMember(
            rapidjson::Value(name, allocator),
            rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator),
            allocator);
        return *this;
    }
    EventObject& Bool(const char* name, bool value)
    {
        auto& allocator = m_document.GetAllocator();
        m_document.AddMember(rapidjson::Value(name, allocator), rapidjson::Value(value), allocator);
        return *this;
    }
    std::string Json() const { return WriteJson(m_document); }

private:
    rapidjson::Document m_document;
};

} // namespace

std::string BuildCloudEnvelope(const std::string& eventJson)
{
    return "420[\"get\", {\"method\":\"get\", \"headers\": {}, \"data\": " + eventJson +
           ", \"url\": \"/dispatch/register/socket\"}]";
}

CloudPacket ClassifyCloudPacket(const std::string& message)
{
    if (message.rfind("0{", 0) == 0)
        return CloudPacket::Open;
    if (message.rfind("430[", 0) == 0)
        return CloudPacket::Replies;
    if (message.rfind("42[", 0) == 0)
        return CloudPacket::Command;
    if (message == "40")
        return CloudPacket::Connect;
    return CloudPacket::Other;
}

std::string CloudConnectEvent(const CloudDeviceAnnouncement& device)
{
    return EventObject()
        .Text("channel", device.channel)
        .Text("deviceId", device.deviceId)
        .Text("host", device.host)
        .Text("ip", device.ip)
        .Text("port", device.port)
        .Text("macAddress", device.macAddress)
        .Text("orig_path", device.origPath)
        .Text("dest_path", device.destPath)
        .Text("os", "Linux")
        .Text("hostName", device.hostName)
        .Text("processor", device.processor)
        .Bool("platform64Bit", device.platform64Bit)
        .Bool("ssl", device.ssl)
        .Text("agent_version", device.agentVersion)
        .Text("event", "websocket_connect")
        .Text("key", device.publicKey)
        .Json();
}

std::string CloudSyncEvent(const std::string& channel, const std::string& deviceId)
{
    return EventObject()
        .Text("channel", channel)
        .Text("deviceId", deviceId)
        .Text("event", "websocket_sync")
        .Json();
}

std::string CloudRegisterEvent(const std::string& uuid, const std::string& macAddress,
                               const std::string& deviceId, const std::string& encryptedData)
{
    return EventObject()
        .Text("uuid", uuid)
        .Text("channel", macAddress)
        .Text("deviceId", deviceId)
        .Text("data", encryptedData)
        .Text("event", "register")
        .Json();
}

std::string CloudCancelRegisterEvent(const std::string& uuid, const std::string& macAddress)
{
    return EventObject()
        .Text("uuid", uuid)
        .Text("channel", macAddress)
        .Text("event", "cancelRegister")
        .Json();
}

std::string CloudCheckDeviceEvent(const std::string& uuid, const std::string& uniqueId,
                                  const std::string& user, const std::string& password)
{
    return EventObject()
        .Text("uuid", uuid)
        .Text("channel", uniqueId)
        .Text("user", user)
        .Text("password", password)
        .Text("deviceId", uniqueId)
        .Text("event", "check_device")
        .Json();
}

std::string CloudGetDevicesEvent(const std::string& uuid, const std::string& uniqueId)
{
    return EventObject()
        .Text("uuid", uuid)
        .Text("channel", uniqueId)
        .Text("deviceId", uniqueId)
        .Text("event", "get_devices")
        .Json();
}

std::string CloudGetUploadUrlEvent(const std::string& uuid, const std::string& uniqueId,
                                   const std::string& group, const std::string& name)
{
    return EventObject()
        .Text("uuid", uuid)
        .Text("channel", uniqueId)
        .Text("group", group)
        .Text("name", name)
        .Text("deviceId", uniqueId)
        .Text("event", "get_uploadurl")
        .Json();
}

std::string CloudGetObjectStorageEvent(const std::string& uuid, const std::string& uniqueId,
                                       const std::string& group, const std::string& name)
{
    return EventObject()
        .Text("uuid", uuid)
        .Text("channel", uniqueId)
        .Text("group", group)
        .Text("name", name)
        .Text("deviceId", uniqueId)
        .Text("event", "get_objectstorage")
        .Json();
}

std::string CloudDisconnectEvent(const std::string& uuid, const std::string& uniqueId)
{
    return EventObject()
        .Text("uuid", uuid)
        .Text("channel", uniqueId)
        .Text("deviceId", uniqueId)
        .Text("event", "disconnect")
        .Json();
}

std::string CloudNewFileEvent(const std::string& uuid, const std::string& uniqueId,
                              const std::string& scheduleId)
{
    return EventObject()
        .Text("uuid", uuid)
        .Text("channel", uniqueId)
        .Text("scheduleId", scheduleId)
        .Text("event", "newfile")
        .Json();
}

std::string CloudRegistrationData(const std::string& id, const std::string& password,
                                  const std::string& uniqueCode)
{
    return EventObject().Text("id", id).Text("password", password).Text("uniqueCode", uniqueCode).Json();
}

std::string CloudEncrypt(const std::string& text, const CryptoPP::RSAFunction& key)
{
    CEncryption encryption;
    try {
        const std::string blocks = encryption.RSAStringEncrypt(text, key, false);
        return blocks.empty() ? std::string() : encryption.StringEncryptBase64(blocks);
    } catch (const std::exception& error) {
        LogErrorLine(std::string("cloud value not encrypted: ") + error.what());
        return std::string();
    }
}

std::string CloudDecrypt(const std::string& base64Text, const CryptoPP::InvertibleRSAFunction& key,
                         bool& failed)
{
    failed = false;
    CEncryption encryption;
    try {
        const std::string plain =
            encryption.RSAStringDecrypt(encryption.StringDecryptBase64(base64Text), key, false, failed);
        if (!failed)
            return plain;
    } catch (const std::exception&) {
        // a key that is no key, or text that is no cipher: not decrypted
    }
    failed = true;
    return std::string();
}
