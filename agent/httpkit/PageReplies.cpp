#include "agent/httpkit/PageReplies.h"

#include "common/util/TextConversion.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void Key(Writer& writer, const char* name)
{
    writer.Key(name);
}

void String(Writer& writer, const std::string& text)
{
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Writes the envelope up to and including "success"; the caller adds the
// value and closes both objects.
void OpenEnvelope(Writer& writer, const std::string& uuid, const std::string& action, bool success)
{
    writer.StartObject();
    Key(writer, "uuid");
    String(writer, uuid);
    Key(writer, "action");
    String(writer, action);
    Key(writer, "result");
    writer.StartObject();
    Key(writer, "success");
    writer.Bool(success);
}

std::string CloseEnvelope(Writer& writer, rapidjson::StringBuffer& buffer)
{
    writer.EndObject();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace

std::string PageCodeResult(const std::wstring& uuid, const std::wstring& action, bool success,
                           std::int32_t code)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    OpenEnvelope(writer, WideToUtf8(uuid), WideToUtf8(action), success);
    if (code != 0) {
        Key(writer, "value");
        writer.Int(code);
    }
    return CloseEnvelope(writer, buffer);
}

std::string PageNamedResult(const std::wstring& uuid, const std::wstring& action, bool success,
                            const std::wstring& name, const std::wstring& text)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    OpenEnvelope(writer, WideToUtf8(uuid), WideToUtf8(action), success);
    Key(writer, "value");
    writer.StartObject();
    String(writer, WideToUtf8(name));
    String(writer, WideToUtf8(text));
    writer.EndObject();
    return CloseEnvelope(writer, buffer);
}

std::string PageTextResult(const std::wstring& uuid, const std::wstring& action, bool success,
                           const std::string& text)
{
    // Room for the text with its quotes escaped, taken once: a state reply
    // of many files is megabytes, and a buffer grown step by step holds the
    // old and the new steps at once.
    rapidjson::StringBuffer buffer(nullptr, text.size() + text.size() / 4 + 256);
    Writer writer(buffer);
    OpenEnvelope(writer, WideToUtf8(uuid), WideToUtf8(action), success);
    Key(writer, "value");
    String(writer, text);
    return CloseEnvelope(writer, buffer);
}

std::string PageMalformedReply()
{
    return "{\"result\":{\"success\":false}}";
}

std::string WebpageValueResult(bool success, std::int32_t code)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    Key(writer, "value");
    writer.Bool(success);
    if (code != 0) {
        Key(writer, "error");
        writer.Int(code);
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string WebpageNamedResult(bool success, const std::wstring& name, const std::wstring& text)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    Key(writer, "value");
    writer.Bool(success);
    String(writer, WideToUtf8(name));
    String(writer, WideToUtf8(text));
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string WebpageTextValue(const std::string& text)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    Key(writer, "value");
    String(writer, text);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string PageTrayAnswer(const std::string& uuid, const std::string& action, const std::string& answer)
{
    const std::wstring wideUuid = Utf8ToWide(uuid);
    const std::wstring wideAction = Utf8ToWide(action);
    if (action == "getDownloadPath") {
        if (answer.empty())
            return PageCodeResult(wideUuid, wideAction, false, 0);
        return PageNamedResult(wideUuid, wideAction, true, L"path", Utf8ToWide(answer));
    }
    if (answer == "true" || answer == "false")
        return PageCodeResult(wideUuid, wideAction, answer == "true", 0);
    return PageTextResult(wideUuid, wideAction, true, answer);
}
