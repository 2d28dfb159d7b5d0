#pragma once

#include <string>

#include "common/json/JsonValue.h"

// "copyFiles" and "cutFiles" of a parameter object {"value": [paths...],
// "dest": folder, "overwrite": bool (copy only)}: each listed file or folder
// is copied (moved) into the destination folder, folders with everything
// below them. Returns the compact JSON reply {"value", "succeededFileCount",
// "totalFileCount", "info" (copy only), "error" (only when "value" is false)}.
// Nothing throws; what was done before a failure stays done.
//
// A folder is never copied or moved into itself or below itself (links
// resolved): that item gets "permission error src". A file is never copied
// onto itself, whatever spelling the destination has. A folder cut into the
// folder that already holds it stays as it is. Everything made in the
// destination is reached beneath it (CFolderHandle), with the calling
// thread's rights: a step through a link planted there is refused for that
// entry ("permission error src") and writes nothing.
std::string CopyFileList(const WValue& param);
std::string CutFileList(const WValue& param);
