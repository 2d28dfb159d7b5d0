#pragma once

#include <boost/filesystem/file_status.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

// Checks on one local file or folder. Wide paths are encoded as UTF-8, narrow
// ones are used as they are. Nothing here changes the file it looks at, and
// nothing throws except GetFileCount (see there).

// MIME type guessed from the file name alone; "application/octet-stream" when
// the name tells nothing. The file need not exist.
std::string GetMimeType(const std::string& path);
std::string GetMimeType(const std::wstring& path);

// The first bytes of a regular file carry a known image signature.
bool IsImageFile(const std::string& path);
bool IsImageFile(const std::wstring& path);
// The signature test of IsImageFile on bytes already read: the first 12
// bytes of a file, zeros past the end of a shorter one.
bool HasImageSignature(const unsigned char (&lead)[12]);

// A regular file that starts with "%PDF-".
bool IsPdf(const std::string& path);
bool IsPdf(const std::wstring& path);

// 1152 lower-case hex digits of the first 576 bytes (zeros past the end of a
// shorter file); empty when the path is not a readable regular file.
std::wstring GetFileSignature(const std::wstring& path);

bool IsReadable(const std::wstring& path);
// The same answer for a caller that has just read the path's type (links
// followed; file_not_found or status_error when that failed), which spares
// the second query: only a file that may be read is opened.
bool IsReadable(const std::wstring& path, boost::filesystem::file_type type);
// The same for a path given as its UTF-8 bytes, as a listing holds it.
bool IsReadable(const std::string& path, boost::filesystem::file_type type);
// For a folder, a probe file is written and removed again.
bool IsWritable(const std::wstring& path);
// No such check exists on this platform: always false.
bool IsOpenAnotherProcess(const std::wstring& path);

// What a listing needs of one path, read with one lstat and, for a link
// only, one stat: the type and size with links followed, as status and
// file_size report them, and the modification time of the path itself, as
// GetFileTimes reports it. A listing of many small files spends most of its
// time in these queries, so they are not repeated per field.
struct ListedPathState {
    // file_not_found when the path (or a link's target) is missing,
    // status_error when it cannot be examined.
    boost::filesystem::file_type type = boost::filesystem::status_error;
    std::uint64_t size = 0;
    // 0 unless the type is known.
    std::int64_t modificationTime = 0;
};
ListedPathState ReadListedPathState(const std::string& path);

// Status-change, modification and access times in seconds since 1970 of the
// path itself (a link is not followed); each pointer may be null. False, with
// the outputs untouched, when the path is missing or cannot be examined. The
// narrow form goes through the wide one, so ill-formed bytes are dropped.
bool GetFileTimes(const std::wstring& path, std::int64_t* changeTime, std::int64_t* modificationTime,
                  std::int64_t* accessTime);
bool GetFileTimes(const std::string& path, std::int64_t* changeTime, std::int64_t* modificationTime,
                  std::int64_t* accessTime);

// Adds the number of regular files in the folder and all its subfolders to
// count (links to folders are not entered). A missing folder adds nothing. A
// folder that cannot be read, or a path that is not a folder, throws
// boost::filesystem::filesystem_error.
void GetFileCount(const std::wstring& folder, std::int64_t& count);

// The path relative to the base folder ("a/b.txt"), or empty when the path is
// the base itself or does not lie below it.
std::wstring GetSubDirectory(const boost::filesystem::path& base, const boost::filesystem::path& path);
