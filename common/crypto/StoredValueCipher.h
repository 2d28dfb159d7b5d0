#pragma once

// The stored form of values that reveal paths, names, URLs or requests in the
// programs' database files: AES-256-CBC with zero padding under a key
// derived from the machine's hardware address and a per-record text (as a
// rule the row's transfer id). The form is deterministic, so stores find rows
// by comparing stored texts. The address is read once per process (asked
// again while the machine shows none) and the last keys derived are kept in
// memory, each thread with the AES key schedules it made for them, so a call
// costs about a microsecond; every function may be called from any thread.
//
// Texts are encrypted first and encoded in Base64 twice; byte arrays (the
// slice tables' 16-byte chaining values) are encoded in Base64 first, then
// encrypted and encoded once. An empty value is stored as the empty text.
// A stored text that does not open under this machine and per-record text
// (another key, damaged text) is reported through `failed` instead of handing
// out meaningless bytes.

#include <cstddef>
#include <string>

std::string EncryptStoredText(const std::string& perRecordText, const std::string& value);
// The value as stored; leading blanks are kept, only the zero padding goes.
// Empty for an empty stored text (failed false) and for one that does not
// open (failed true).
std::string DecryptStoredText(const std::string& perRecordText, const std::string& stored, bool& failed);

std::string EncryptStoredArray(const std::string& perRecordText, const unsigned char* bytes,
                               std::size_t length);
// Fills buffer with exactly length bytes. An empty stored text leaves the
// buffer as it was (failed false); a stored text that does not give exactly
// length bytes leaves it as it was too and sets failed.
void DecryptStoredArray(const std::string& perRecordText, const std::string& stored, unsigned char* buffer,
                        std::size_t length, bool& failed);
