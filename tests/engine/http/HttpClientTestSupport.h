#pragma once

// What the HTTP client suites share: a request made the way the engine makes
// one, and a reply read back.

#include <memory>
#include <string>

#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace tolv::test {

// One request with its reply record, wired like the engine's requests.
struct Exchange {
    explicit Exchange(const std::wstring& url, bool multipart = true, std::int32_t timeoutSecond = 30,
                      bool useProxy = false)
        : client("", 10, timeoutSecond, useProxy, "", "", multipart), response("UTF-8", false)
    {
        client.SetURL(url, false);
        client.SetResponseHeaderPtr(&response);
        client.SetDownloadDataPtr(&response, &WriteResponseData);
    }

    CTolvCURL client;
    CResponseData response;
};

// Trusts the test authority for the life of the object.
struct TrustTestCa {
    ScopedEnv caFile{"SSL_CERT_FILE", TestCa().caFile};
};

// Bytes handed out through the upload read call-back.
struct UploadSource {
    std::string bytes;
    std::size_t offset = 0;

    static std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* source)
    {
        UploadSource& self = *static_cast<UploadSource*>(source);
        const std::size_t n = std::min(size * count, self.bytes.size() - self.offset);
        std::copy(self.bytes.begin() + static_cast<std::ptrdiff_t>(self.offset),
                  self.bytes.begin() + static_cast<std::ptrdiff_t>(self.offset + n), buffer);
        self.offset += n;
        return n;
    }
};

} // namespace tolv::test
