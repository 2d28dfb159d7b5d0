#pragma once

// The file key and IV of a job that encrypts its content or its meta data,
// for the page jobs of both programs.

class CPropertyDataBase;
class CTransferBaseInfo;

// The key and IV come from the request. Meta-data protection alone without
// them gets a fresh random pair for this transfer; content encryption
// without them cannot go on (false, logged): a zero or built-in key would
// protect nothing. Neither protection asked: true, nothing set. The key is
// never logged.
bool ApplyTransferKey(CPropertyDataBase& settings, const CTransferBaseInfo& request, bool content,
                      bool metaData);
