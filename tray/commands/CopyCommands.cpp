// Copy, cut and remove of lists of files and folders for the agent. Each
// command works through its whole list on the receiving thread and answers
// once, with counts and one error entry per failed item.

#include "tray/commands/TolvTrayWebsocketModule.h"

#include "common/file/FileListCopy.h"
#include "common/json/JsonWriter.h"
#include "common/system/PathChecks.h"

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace {

constexpr const char* NOT_PARSED_REPLY = "{\"value\": false, \"error\":\"not parsed param\"}";

// The reply of "removeFiles": {"value":true}, or false with one entry per
// item that could not be removed.
class RemoveReply {
public:
    RemoveReply() : m_errors(rapidjson::kArrayType) {}

    void AddPathError(const std::string& path)
    {
        rapidjson::Value entry(rapidjson::kObjectType);
        entry.AddMember("path", rapidjson::Value(path.c_str(), m_document.GetAllocator()),
                        m_document.GetAllocator());
        entry.AddMember("errorType", "permission error", m_document.GetAllocator());
        m_errors.PushBack(entry, m_document.GetAllocator());
    }

    std::string Text()
    {
        const bool ok = m_errors.Empty();
        m_document.SetObject();
        m_document.AddMember("value", ok, m_document.GetAllocator());
        if (!ok)
            m_document.AddMember("error", m_errors, m_document.GetAllocator());
        return WriteJson(m_document);
    }

private:
    rapidjson::Document m_document;
    rapidjson::Value m_errors;
};

} // namespace

void CTolvTrayWebsocketModule::CopyFiles(const std::wstring& param)
{
    m_reply = NOT_PARSED_REPLY;
    WDocument document;
    if (!ParseTrayJson(document, param))
        return;
    m_reply = CopyFileList(document);
}

void CTolvTrayWebsocketModule::CutFiles(const std::wstring& param)
{
    m_reply = NOT_PARSED_REPLY;
    WDocument document;
    if (!ParseTrayJson(document, param))
        return;
    m_reply = CutFileList(document);
}

void CTolvTrayWebsocketModule::RemoveFiles(const std::wstring& param)
{
    m_reply = NOT_PARSED_REPLY;
    WDocument document;
    if (!ParseTrayJson(document, param))
        return;
    const WValue& items = JsonMember(document, L"value");
    if (!items.IsArray()) {
        m_reply = "{}";
        return;
    }
    RemoveReply reply;
    for (const WValue& value : items.GetArray()) {
        const std::string item = JsonValueToString(value, std::string());
        boost::system::error_code error;
        // A dangling link counts as nothing there and stays; a link is
        // removed itself, never what it points to.
        if (!PathExists(item, error) && !error)
            continue;
        if (!error)
            fs::remove_all(item, error);
        if (error)
            reply.AddPathError(item);
    }
    m_reply = reply.Text();
}
