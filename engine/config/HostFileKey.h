#pragma once

#include <string>

class CEncryption;

// Puts the key and IV of "host.conf" on the encryption object. They are built
// at run time from this machine's hardware address and the key word of the
// configuration, and never stored, so the file can be read only on the
// machine that wrote it. Without a key word no key is set and the answer is
// false.
bool SetHostFileKey(CEncryption& encryption, const std::string& keyWord);
