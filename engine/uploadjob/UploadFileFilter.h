#pragma once

// The exclusion rule of command uploads: which files and folders a
// schedule-driven upload leaves out, by the request's filter (name pattern,
// size or newness against the schedule's file table, real-time newness).

#include <cstdint>
#include <string>

class CTransferInfo;
class CScheduleFileStore;

// True when the file or folder is left out. Reads only the path, the name
// (last path component) and the size.
bool ExcludeUploadFile(const CTransferInfo& request, CScheduleFileStore& schedules, const std::wstring& path,
                       const std::wstring& name, std::uint64_t size);

// The "name" rule alone: the pattern searched anywhere in the name as a
// Perl-style regular expression (case-insensitive on request); a pattern
// that does not compile is read as ";"-separated wildcard parts, of which
// only parts with "*" or "?" count (compared case-sensitively).
bool NameMatchesPattern(const std::wstring& name, const std::wstring& pattern, bool ignoreCase);
