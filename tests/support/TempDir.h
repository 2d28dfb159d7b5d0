#pragma once

#include <string>

namespace tolv::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::wstring wpath() const;
    // path() joined with a relative name.
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Sets an environment variable for the lifetime of the object and puts back
// the earlier value afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    // Removes the variable for the lifetime of the object.
    explicit ScopedEnv(std::string name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool hadValue_ = false;
    std::string oldValue_;
};

// Lets other local users reach the folder: its search and read bits, and
// the search bit of every folder above it (the test process's own
// temporary folder is closed to them).
void MakeReachableForOthers(const std::string& folder);

// Whole content of a file, or an empty string when it cannot be read.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);
// Writes the content over the file in place (the same inode) and puts its
// access and modification times back as they were, to the nanosecond, as
// `cp -p`, `rsync -t` and `tar` leave a file; only its change time moves
// (once the file system's clock has passed the one it had). False when
// that failed.
bool RewriteKeepingTimes(const std::string& path, const std::string& content);

} // namespace tolv::test
