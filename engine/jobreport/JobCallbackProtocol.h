#pragma once

// The reports that command-started jobs post to the addresses named in their
// request: JSON result reports to the callback URL (tried up to five times,
// the tries spaced by the retry delay, never stored for later), url-encoded
// form reports to the response URL and the multipart "execute" request to
// the transfer server (each sent once, the answer ignored). Answers are
// never parsed.

#include "common/json/JsonValue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CPropertyDataBase;
class CTolvCURL;

// A client of the settings (browser information, time-outs, proxy, charset,
// origin, referer, user agent, cookies) addressed to url, with the "Accept"
// and "Cache-Control" headers of every job request.
std::unique_ptr<CTolvCURL> NewJobReportClient(const CPropertyDataBase& settings, const std::wstring& url,
                                              bool multipart);

// The size a server announces for url: the "Content-Length" of its answer
// to a HEAD request with the settings' identity; 0 when the request fails,
// the status is not 2xx or the header is missing or not a number.
std::uint64_t AnnouncedFileSize(const std::shared_ptr<CPropertyDataBase>& settings, const std::wstring& url);
// The same, empty when the server announced no size.
std::optional<std::uint64_t> ProbeFileSize(const std::shared_ptr<CPropertyDataBase>& settings,
                                           const std::wstring& url);

// The callback URL as given when it starts with "http://" or "https://"
// (exact case); otherwise joined to the origin callback URL when that is a
// web address, one "/" inserted when neither side has one.
std::wstring JoinCallbackUrl(const std::wstring& callbackUrl, const std::wstring& originCallbackUrl);

// The result report document: the members of the callback request body when
// it is a JSON object (kept, duplicates included), then "transferResult",
// "transferId", "files" when files is given, and "custom" (text values of
// the monitoring extra data) when that is an object. Compact JSON.
std::wstring MakeTransferResultDocument(const std::wstring& callbackRequestBody, const std::wstring& action,
                                        const std::string& transferId, const WValue* files,
                                        const WValue& mftExtraData);

// How a report's tries wait: pause sleeps up to the time it is given and
// answers false when the report is to be given up; aborted, asked while a
// try is under way, cuts it short. Either may be empty (a pause then just
// sleeps).
struct ReportTries {
    std::function<bool(std::chrono::milliseconds)> pause;
    std::function<bool()> aborted;
};

// The pause before the try after `failed` failed ones: the retry delay,
// twice as long after each failure after the first, so that a receiver
// that is away for a moment still gets the report.
std::chrono::milliseconds ResultReportPause(std::int32_t retryDelaySeconds, int failed);

// Posts the document (built anew for each attempt) as the whole form-encoded
// body with "Content-Type: application/json"; up to five attempts, stopping
// at a 2xx answer, each after the one before failed and the pause
// ResultReportPause says (the settings' retry delay). Each attempt is
// written to the transfer's debug log under logPrefix. True when one was
// answered 2xx; nothing is sent for an empty url.
bool SendTransferResultReport(const std::shared_ptr<CPropertyDataBase>& settings, const std::wstring& url,
                              const std::wstring& logPrefix,
                              const std::function<std::wstring()>& makeDocument, const ReportTries& tries);

// "_action" and "_param" posted once to the settings' response URL (nothing
// when it is empty); the outcome is ignored.
void SendTransferFormReport(const CPropertyDataBase& settings, const std::wstring& action,
                            const std::wstring& param);

// The multipart "execute" request with "_filepath" to the transfer server,
// once, the outcome ignored; nothing when the path is empty.
void SendExecuteFileRequest(const CPropertyDataBase& settings, const std::wstring& transferServer,
                            const std::wstring& executePath);
