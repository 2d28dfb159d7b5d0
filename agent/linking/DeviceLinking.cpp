#include "agent/linking/DeviceLinking.h"

#include "agent/httpkit/MongooseSetting.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/http/LocalAgentRequest.h"

#include "common/constants/ConfigNames.h"
#include "common/crypto/Encryption.h"
#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <cstdlib>
#include <exception>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kInterruptByte = 3;
constexpr int kSuspendByte = 26;

void PrintLine(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

int HiddenCharFrom(std::FILE* in)
{
    int fd = ::fileno(in);
    termios saved{};
    if (fd < 0 || ::tcgetattr(fd, &saved) != 0)
        return std::getc(in); // not a terminal: nothing to hide
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
    ::tcsetattr(fd, TCSANOW, &quiet);
    int c = std::getc(in);
    ::tcsetattr(fd, TCSANOW, &saved);
    return c;
}

// The configuration is only needed for the agent path; it is released on
// every way out.
struct ParsedConfiguration {
    bool parsed;
    std::string agentPath;
    ParsedConfiguration()
    {
        std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
        parsed = config->Parse();
        agentPath = config->GetTolvagentPath();
    }
    ~ParsedConfiguration() { CTolvagentConfig::FreeInstance(); }
};

} // namespace

bool ReadConsoleLine(std::FILE* in, std::FILE* out, bool hidden, std::string& line)
{
    for (;;) {
        int c = hidden ? HiddenCharFrom(in) : std::getc(in);
        if (c == EOF)
            return true;
        c &= 0xff;
        if (c == '\r' || c == '\n')
            return true;
        if (c == kInterruptByte || c == kSuspendByte)
            return false;
        line.push_back(static_cast<char>(c));
        if (hidden) {
            std::fputc('*', out);
            std::fflush(out);
        }
    }
}

std::string GetId()
{
    std::printf("Pellwick account\nYour email : ");
    std::fflush(stdout);
    std::string id;
    if (!ReadConsoleLine(stdin, stdout, false, id))
        std::exit(-1);
    return id;
}

std::string GetPassword()
{
    std::printf("Password : ");
    std::fflush(stdout);
    std::string password;
    if (!ReadConsoleLine(stdin, stdout, true, password))
        std::exit(-1);
    return password;
}

int GetHidenChar()
{
    return HiddenCharFrom(stdin);
}

std::string GetRegisterKey(const std::wstring& url, const std::string& certificatePath)
{
    LocalAgentReply reply = SendLocalAgentRequest(url, certificatePath);
    return reply.answered ? WideToUtf8(reply.body) : std::string();
}

int ShowCode()
{
    ParsedConfiguration configuration;
    if (!configuration.parsed) {
        PrintLine("tolvagent.conf parse error");
        return 1;
    }
    CMongooseSetting settings = ReadAgentServerSettings(configuration.agentPath);
    LocalAgentReply reply =
        SendLocalAgentRequest(LocalAgentUrl(settings, "code"), settings.GetCertificatePath());
    if (!reply.answered || reply.body.empty()) {
        PrintLine("Check tolvagent");
        return 1;
    }
    PrintLine(WideToUtf8(reply.body));
    return 0;
}

int Register()
{
    std::string id = GetId();
    std::string password = GetPassword();
    std::printf("\n");
    if (id.empty()) {
        PrintLine("empty id");
        return 1;
    }
    if (password.empty()) {
        PrintLine("empty password");
        return 1;
    }

    ParsedConfiguration configuration;
    if (!configuration.parsed) {
        PrintLine("tolvagent.conf parse error");
        return 1;
    }
    CMongooseSetting settings = ReadAgentServerSettings(configuration.agentPath);
    const std::string certificatePath = settings.GetCertificatePath();
    std::wstring url = LocalAgentUrl(settings, "register");
    PrintLine("Adding device");
    std::string keyText = GetRegisterKey(url, certificatePath);

    try {
        CEncryption encryption;
        CryptoPP::RSAFunction publicKey = encryption.RSAPublicKeyFromString(keyText);
        if (!encryption.ValidateRSAPublicKey(publicKey))
            return 1;
        std::string document = BuildAccountDocument(id, encryption.MD5String(password));
        std::string formValue =
            encryption.StringEncryptBase64(encryption.RSAStringEncrypt(document, publicKey, false));
        LocalAgentReply reply = SendLocalAgentRequest(url, certificatePath, {{"_param", formValue}});
        if (!reply.answered || reply.body.empty()) {
            PrintLine("Check agent");
            return 1;
        }
        PrintLine(WideToUtf8(reply.body));
        // The agent answers "false" when the service did not take the device.
        return reply.body == L"true" ? 0 : 1;
    } catch (const std::exception&) {
        PrintLine("Error encrypt key");
        return 1;
    }
}

CMongooseSetting ReadAgentServerSettings(const std::string& agentPath)
{
    CMongooseSetting settings;
    settings.ReadConfigFile(AppendPathToString(agentPath, std::string(MONGOOSE_CONFIG_FILE_NAME)));
    return settings;
}

std::wstring LocalAgentUrl(const CMongooseSetting& settings, const std::string& route)
{
    const std::string url = settings.GetSslPort().empty()
                                ? "http://127.0.0.1:" + settings.GetPort() + "/" + route
                                : "https://127.0.0.1:" + settings.GetSslPort() + "/" + route;
    return Utf8ToWide(url);
}

std::string BuildAccountDocument(const std::string& id, const std::string& passwordHash)
{
    rapidjson::Document document(rapidjson::kObjectType);
    rapidjson::Document::AllocatorType& allocator = document.GetAllocator();
    document.AddMember("id", rapidjson::Value(id, allocator), allocator);
    document.AddMember("password", rapidjson::Value(passwordHash, allocator), allocator);
    return WriteJson(document);
}
