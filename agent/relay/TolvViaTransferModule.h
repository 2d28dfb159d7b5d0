#pragma once

// "/viatransfer": the agent's relay route for the transfer-server protocol.
// A transfer engine whose file carries a via URL sends its transfer-server
// steps here, with "_destination" naming the transfer server:
//
// - forwarding mode ("_destination" given): each step is repeated against
//   the destination and its reply passed back; an attachFile body streams on
//   to the destination through the relay upload thread while it still
//   arrives, and a slice download streams from the destination to the
//   client;
// - buffered mode (no "_destination"): the agent itself plays the transfer
//   server between a sending and a receiving client, holding the slices in
//   the relay buffer store (CViaTransferInfoList) until the receiver fetches
//   them with GET requests.
//
// One object per request: Parse, Run, destroyed. Every URL the relay fetches
// (destination, endpoint, pre-signed URL) goes through CTolvCURL, which only
// speaks http and https.

#include "agent/upload/TolvServerModule.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace boost {
class thread;
}

class CTolvCURL;
class CViaTransferInfoList;

// The slice bytes between the HTTP worker, which appends what the client
// sends, and the relay upload thread, which takes them in the sizes libcurl
// asks for. Bounded: the worker waits while the thread lags, and stops
// waiting once the thread has ended. Taking never copies the bytes left.
class CRelayBodyPipe {
public:
    explicit CRelayBodyPipe(std::uint64_t bound) : m_bound(bound) {}

    // Appends the bytes; waits while the held bytes reach the bound and the
    // reader still runs. Once the reader has ended the bytes are dropped.
    void Append(const char* data, std::uint64_t count);
    // Takes exactly count bytes into destination, or nothing: returns count
    // or 0 without waiting.
    std::uint64_t Take(char* destination, std::uint64_t count);
    // Waits up to the given time for more bytes, the end of the body or
    // an abort.
    void WaitForBytes(std::chrono::milliseconds limit);
    std::uint64_t Held();

    // The client's body has been read to its end (or broke off).
    void EndBody();
    bool IsBodyEnded();
    // The reader will take no more: aborting (module released) or ended.
    void Abort();
    bool IsAborted();
    void ReaderEnded();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<char>> m_chunks;
    std::size_t m_frontUsed = 0; // bytes already taken from the first chunk
    std::uint64_t m_held = 0;
    const std::uint64_t m_bound;
    bool m_bodyEnded = false;
    bool m_aborted = false;
    bool m_readerEnded = false;
};

class CTolvViaTransferModule : public CTolvServerModule {
public:
    CTolvViaTransferModule(const std::wstring& destPath, std::int64_t clientMaxBodySize,
                           const std::wstring& latitude, const std::wstring& longitude);
    CTolvViaTransferModule(const std::wstring& destPath, std::int64_t clientMaxBodySize);
    // A relay upload thread still running (the body broke off) is made to
    // abort and joined first.
    ~CTolvViaTransferModule() override;

    // GET: the query, split at "&" and "=" before each part is decoded. POST:
    // the form (multipart or URL-encoded). Anything else fails.
    bool Parse(mg_connection* connection);
    // True when a reply was written; false leaves the 500 reply to the
    // router.
    bool Run(mg_connection* connection);

    std::wstring GetViaUrl() const { return GetValue(L"_destination"); }
    std::string GetQueryField(const std::string& key) const;

    // ---- upload side ----
    std::wstring GetServerInfo() override;
    std::wstring SpeedCheck() override;
    std::wstring GetFileInfo() override;
    std::wstring AttachFile() override;
    std::wstring AttachFileCompleted() override;
    bool WriteFile() override;
    bool WriteFile(const char* data, std::uint64_t size) override;
    // Exactly count bytes from the front of the body, or none.
    std::uint64_t GetBuffer(char* destination, std::uint64_t count);
    // The endpoint probe: through which local address the URL answers.
    void CheckEndPoint(const std::wstring& url);

    // ---- download side ----
    bool DownloadFileInfo();
    bool GetFileSlice(mg_connection* connection);
    bool DownloadFileSliceCompleted();
    bool DownloadFileCompleted();
    // The GET slice fetch of buffered mode; always answers.
    bool SendFile(mg_connection* connection);

    // libcurl's read callback of the forwarded slice body (module as data).
    static std::size_t ViaUpload(char* buffer, std::size_t size, std::size_t count, void* module);

private:
    std::wstring ViaGetServerInfo(const std::wstring& url);
    std::wstring ViaGetFileInfo(const std::wstring& url);
    // A control verb's form post; the reply body, or libcurl's error text.
    std::wstring ForwardControlVerb(const std::wstring& url,
                                    const std::vector<std::pair<std::wstring, std::wstring>>& fields,
                                    bool* answered2xx = nullptr);
    void StartRelayUploadThread();
    std::wstring ViaAttachFile(const std::wstring& url);
    bool ViaAttachFileByPut(const std::wstring& url, const std::wstring& fileName, std::uint64_t start,
                            std::uint64_t end, const std::wstring& endpoint, std::wstring& out);
    std::wstring ViaAttachFileCompleted(const std::wstring& url);
    // The checks and field reads that both buffered WriteFile forms make.
    struct BufferedSlice;
    bool ReadBufferedSlice(BufferedSlice& slice);
    // The store holds the file and its sender was given the file's
    // information.
    static bool IsFileOffered(CViaTransferInfoList& store, const std::wstring& transferId,
                              const std::wstring& fileName);

    std::wstring GetDownloadEndPoint(const std::wstring& url);
    std::wstring GetPreSignedUrl(const std::wstring& url, std::wstring& endpoint);
    std::wstring RequestDestinationText(const std::wstring& url);
    bool DownloadFile(mg_connection* connection, const std::wstring& url, const std::wstring& startOffset,
                      const std::wstring& endOffset, const std::wstring& endpoint);

    // A GET's query into its own fields; false (logged) for a name or value
    // that is no clean text.
    bool ParseUrlEncoded(const std::string& text);

    std::shared_ptr<boost::thread> m_relayUploadThread;
    std::wstring m_relayUploadReply;
    std::map<std::string, std::string> m_getQuery;
    bool m_isPost = false;
    CRelayBodyPipe m_pipe;
};
