#pragma once

// One stored row as the transfer-state stores read and write it: each cell
// by its column name with its stored text. Request rows, file rows and slice
// rows all take this form.

#include <optional>
#include <string>
#include <vector>

struct StoredCell {
    std::string name;
    // No value for a NULL cell. May hold raw bytes (a deciphered IV column).
    std::optional<std::string> value;
};
using StoredRow = std::vector<StoredCell>;
