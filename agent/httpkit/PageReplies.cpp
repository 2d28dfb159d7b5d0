#include "agent/httpkit/PageReplies.h"

#include "common/json/StringOutput.h"
#include "common/util/TextConversion.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

template <typename AnyWriter> void Key(AnyWriter& writer, const char* name)
{
    writer.Key(name);
}

template <typename AnyWriter> void String(AnyWriter& writer, const std::string& text)
{
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Writes the envelope up to and including "success"; the caller adds the
// value and closes both objects.
template <typename AnyWriter>
void OpenEnvelope(AnyWriter& writer, const std::string& uuid, const std::string& action, bool success)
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

namespace {

// A writer's output that leaves out the first and the last character: a
// string written through it is its escaped text without its quotes.
class CUnquotedOutput {
public:
    using Ch = char;
    explicit CUnquotedOutput(std::string& out) : m_out(out) {}
    void Put(char c)
    {
        if (m_opened && m_held)
            m_out.push_back(m_last);
        m_held = m_opened;
        m_opened = true;
        m_last = c;
    }
    void Flush() {}

private:
    std::string& m_out;
    bool m_opened = false;
    bool m_held = false;
    char m_last = 0;
};

} // namespace

std::string PageTextResult(const std::wstring& uuid, const std::wstring& action, bool success,
                           const std::vector<std::string_view>& pieces)
{
    std::size_t size = 0;
    for (std::string_view piece : pieces)
        size += piece.size();
    return PageTextResult(uuid, action, success, size,
                          [&pieces](const std::function<void(std::string_view)>& piece) {
                              for (std::string_view each : pieces)
                                  piece(each);
                          });
}

std::string PageTextResult(const std::wstring& uuid, const std::wstring& action, bool success,
                           std::size_t size, const PageTextPieces& pieces)
{
    // Room for the text with its quotes escaped, taken once: a state reply
    // of many files is megabytes, and a string grown step by step holds the
    // old and the new steps at once.
    std::string reply;
    reply.reserve(size + size / 4 + 256);
    CStringOutput output(reply);
    rapidjson::Writer<CStringOutput> writer(output);
    OpenEnvelope(writer, WideToUtf8(uuid), WideToUtf8(action), success);
    Key(writer, "value");
    // The value's place (its colon) taken as an empty raw value; its
    // quotes and escaped pieces go straight into the reply.
    writer.RawValue("", 0, rapidjson::kStringType);
    reply.push_back('"');
    pieces([&reply](std::string_view piece) {
        // Rapidjson escapes character by character: the pieces escaped one
        // by one are the whole text escaped.
        CUnquotedOutput unquoted(reply);
        rapidjson::Writer<CUnquotedOutput> escaper(unquoted);
        escaper.String(piece.data(), static_cast<rapidjson::SizeType>(piece.size()));
    });
    reply.push_back('"');
    writer.EndObject();
    writer.EndObject();
    return reply;
}

std::string PageTextResult(const std::wstring& uuid, const std::wstring& action, bool success,
                           const std::string& text)
{
    return PageTextResult(uuid, action, success, std::vector<std::string_view>{text});
}

std::string PageTextResult(const std::wstring& uuid, const std::wstring& action, bool success,
                           std::string&& text)
{
    std::string reply = PageTextResult(uuid, action, success, std::vector<std::string_view>{text});
    std::string().swap(text);
    return reply;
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
