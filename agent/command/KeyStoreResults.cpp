#include "agent/command/KeyStoreResults.h"

#include "agent/keystore/LocalKeyDBManager.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace keystorecommand {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteString(JsonWriter& writer, const std::string& text)
{
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

std::string KeyStoreAnswer(bool value, const char* key = nullptr, const std::string& text = std::string())
{
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("value");
    writer.Bool(value);
    if (key) {
        writer.Key(key);
        WriteString(writer, text);
    }
    writer.EndObject();
    return buffer.GetString();
}

std::string Name(const WValue& parameters)
{
    return JsonValueToString(JsonMember(parameters, L"name"), "");
}

} // namespace

std::string InsertKey(const WValue& parameters)
{
    const std::string name = Name(parameters);
    const std::string info = JsonValueToString(JsonMember(parameters, L"info"), "");
    if (CLocalKeyDBManager::Instance()->InsertLocalKey(name, info))
        return KeyStoreAnswer(true);
    // The store refuses empty texts itself; the cause is told from the
    // parameters afterwards.
    const char* cause = name.empty() ? "not exist name" : info.empty() ? "not exist info" : "insert db error";
    return KeyStoreAnswer(false, "errorMessage", cause);
}

std::string RemoveKey(const WValue& parameters)
{
    const std::string name = Name(parameters);
    if (CLocalKeyDBManager::Instance()->DeleteLocalKey(name))
        return KeyStoreAnswer(true);
    return KeyStoreAnswer(false, "errorMessage", name.empty() ? "not exist name" : "delete db error");
}

std::string GetKey(const WValue& parameters)
{
    const std::string name = Name(parameters);
    const std::string value = CLocalKeyDBManager::Instance()->SelectLocalKey(name);
    if (!value.empty())
        return KeyStoreAnswer(true, "info", value);
    return KeyStoreAnswer(false, "errorMessage", name.empty() ? "not exist name" : "not found name");
}

} // namespace keystorecommand
