#pragma once

// "/command": one management command per request of the local HTTP server,
// its "_action" looked up in the action table and its "_param" handed to the
// handler; the module writes the 200 reply, or returns false and leaves the
// router's 500. The router makes one module per request, only while
// "use_commandUrl" is on and only for callers on 127.0.0.1.

#include <cstdint>
#include <functional>
#include <string>

#include "agent/httpkit/TolvParser.h"

class CCommandTable;

class CTolvCommandModule : public CTolvParser {
public:
    CTolvCommandModule(std::int32_t port, const std::wstring& originPath,
                       const std::wstring& destinationPath);
    ~CTolvCommandModule() override;

    // Scheme and authority of a "Referer" or "Origin" value; stays empty when
    // the value holds no "//".
    void SetHost(const std::string& headerValue);
    const std::string& GetHost() const { return m_host; }
    // True when the reply was written or the handler took the answer over.
    bool Run(mg_connection* connection);
    // Tests: dispatch through another table than the agent's.
    void SetCommandTable(const CCommandTable* table) { m_table = table; }

    static std::string GetJsonResult(bool value, std::int32_t error);
    static std::string GetJsonResult(bool value, const std::string& name, const std::string& text);

    // The file searches' connections under their "uuid": false when the key
    // was new, true when it replaced a connection.
    static bool CheckFileSearchCommandList(const std::wstring& key, mg_connection* connection);
    // False when the key was not there.
    static bool EraseFileSearchCommand(const std::wstring& key);
    // Under the list's lock, hands the connection of the key to write; false
    // (write not called) when the key is not there.
    static bool WriteFileSearchReply(const std::wstring& key,
                                     const std::function<bool(mg_connection*)>& write);

protected:
    // Only "_action" and "_param" are read.
    std::uint64_t WideCopiesOf(const std::wstring& name) const override;

private:
    std::wstring Field(const std::wstring& name) const;

    std::string m_host;
    std::wstring m_originPath;
    std::wstring m_destinationPath;
    std::int32_t m_port;
    std::wstring m_userName;
    const CCommandTable* m_table = nullptr;
};
