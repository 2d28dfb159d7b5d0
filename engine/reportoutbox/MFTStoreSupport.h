#pragma once

// What the outbox's two files share: where they lie and how they open, and
// the reading of the exclusion list of the report reads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SqliteConnection;

// Opens fileName in "mftInfo" under the database folder, making the folder
// first; false (db left empty) when the folder or the file cannot be had.
bool OpenOutboxFile(const std::string& databaseFolder, const std::string& fileName,
                    std::unique_ptr<SqliteConnection>& db);

// "'3','5','12'" as numbers; items that are not numbers are left out.
std::vector<std::int64_t> ParseExclusionList(const std::string& exclusion);
