#pragma once

// Settings steps both page jobs take from their request.

#include <memory>
#include <string>

class CPropertyDataBase;
class CTransferBaseInfo;

// A fresh settings object from the agent's settings file (defaults when it
// is missing).
std::shared_ptr<CPropertyDataBase> LoadAgentSettings();

// The request's custom headers, form values, monitoring extra data and
// hosts reached without a proxy, into the settings.
void ApplyRequestMaps(CPropertyDataBase& settings, const CTransferBaseInfo& request);

// The file key and IV of a transfer that encrypts its content or its meta
// data. They come from the request, as for command jobs. Meta-data
// protection alone without them gets a fresh random pair for this transfer;
// content encryption without them cannot go on (false): a zero or built-in
// key would protect nothing. The key is never logged.
bool ApplyTransferKey(CPropertyDataBase& settings, const CTransferBaseInfo& request, bool content, bool metaData);
