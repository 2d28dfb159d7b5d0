// The call a command handler gets, the same for both forms.
#include "agent/command/CommandHandlers.h"

#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"

CCommandCall::CCommandCall(CommandForm form, const std::wstring& action, const std::wstring& paramText)
    : m_form(form), m_action(action), m_paramText(paramText), m_param(std::make_unique<WDocument>())
{
    // An empty text is no document either.
    m_paramParsed = !paramText.empty() && ParseJson(*m_param, paramText);
    if (!m_paramParsed)
        m_param->SetNull();
}

CCommandCall CCommandCall::ForSocket(CExecuteCommandThread* command, const std::wstring& action,
                                     const std::wstring& paramText, const std::wstring& platformVersion,
                                     const std::wstring& trayUserName, Sender sender)
{
    CCommandCall call(CommandForm::Socket, action, paramText);
    call.m_command = command;
    call.m_platformVersion = platformVersion;
    call.m_trayUserName = trayUserName;
    call.m_sender = std::move(sender);
    return call;
}

CCommandCall CCommandCall::ForHttp(mg_connection* connection, const std::wstring& action,
                                   const std::wstring& paramText, const std::string& host,
                                   const std::wstring& originPath, const std::wstring& destinationPath)
{
    CCommandCall call(CommandForm::Http, action, paramText);
    call.m_connection = connection;
    call.m_host = host;
    call.m_originPath = originPath;
    call.m_destinationPath = destinationPath;
    return call;
}

bool CCommandCall::FileUser(std::optional<LocalUser>& user) const
{
    user.reset();
    if (m_form == CommandForm::Socket)
        return true;
    if (!m_requester) {
        LogErrorLine("command " + LogExcerpt(WideToUtf8(m_action)) + " refused: its sender is not known");
        return false;
    }
    user = m_requester;
    return true;
}

TransferActor CCommandCall::Actor() const
{
    return m_form == CommandForm::Socket ? TransferActor::Agent() : TransferActor::Sender(m_requester);
}

bool CCommandCall::Answer(const std::wstring& result, std::wstring* reply)
{
    if (m_form == CommandForm::Http) {
        m_body = WideToUtf8(result);
        m_hasBody = true;
        return true;
    }
    return m_sender ? m_sender(result, reply) : false;
}

bool CCommandCall::Answer(const std::string& utf8Result, std::wstring* reply)
{
    return Answer(Utf8ToWide(utf8Result), reply);
}

bool CCommandCall::Finish(bool success)
{
    Answer(std::wstring(success ? L"true" : L"false"));
    return success;
}
