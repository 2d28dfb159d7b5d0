#pragma once

// Settings steps both page jobs take from their request.

#include "engine/job/TransferKey.h"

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
