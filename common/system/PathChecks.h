#pragma once

// Looks at paths the way the file commands need: links followed, and a path
// that simply is not there counted as no error.

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>

bool PathExists(const boost::filesystem::path& path, boost::system::error_code& error);
bool PathIsFolder(const boost::filesystem::path& path, boost::system::error_code& error);
bool IsEmptyFolder(const boost::filesystem::path& path, boost::system::error_code& error);

// The file system holding the path: its total size, and what the user may
// still write (blocks kept for the superuser left out). False when it cannot
// be asked.
bool FileSystemSpace(const boost::filesystem::path& path, std::uint64_t& capacity, std::uint64_t& available);

// The same file system's total size and its free bytes counted with the
// blocks kept for the superuser. False, with the error set, when it cannot be
// asked.
bool FileSystemFreeSpace(const boost::filesystem::path& path, std::uint64_t& capacity,
                         std::uint64_t& freeBytes, boost::system::error_code& error);
