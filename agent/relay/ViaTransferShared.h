#pragma once

// What the relay module's source files share: its file codes, its request
// recipe and its number readers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/constants/ErrorCodes.h"

class CTolvCURL;
class CViaTransferInfoList;

namespace relay {

// File codes the relay answers in buffered mode (kReceiverCodes).
inline constexpr const wchar_t* kWait = ReceiverCodeText(ReceiverCode::RelayWait);
inline constexpr const wchar_t* kSendTimeOut = ReceiverCodeText(ReceiverCode::RelayTimedOut);
inline constexpr const wchar_t* kNotHeld = ReceiverCodeText(ReceiverCode::RelayNotHeld);

inline constexpr const wchar_t* kAcceptHeader =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// The relay's request: no browser identity, 10 s to connect, 30 s in all,
// no proxy, multipart body, and never to an address of this machine.
std::unique_ptr<CTolvCURL> MakeCurl();
// "Accept" and "Cache-Control" of the forwarded form posts.
void SetFormHeaders(CTolvCURL& curl);

// Unsigned decimal digits only, below 2^64.
bool ParseUnsigned(const std::wstring& text, std::uint64_t& value);
bool ParseUnsigned(const std::string& text, std::uint64_t& value);
// An optional sign and decimal digits, within 64 bits.
bool ParseWhole(const std::wstring& text, std::int64_t& value);
bool IsWholeZero(const std::wstring& code);

bool IsServerStopping();
// Up to pause, ended at once when the local server stops; false when it
// does (or is gone).
bool PauseUnlessServerStopping(std::chrono::milliseconds pause);
// One side waits for what the other does (the offer of a file, the end of
// its download): up to bound for done(), asked again at each change of the
// store, ended early by a stop; the last answer of done().
bool WaitForStoreChange(CViaTransferInfoList& store, std::chrono::milliseconds bound,
                        const std::function<bool()>& done);

} // namespace relay
