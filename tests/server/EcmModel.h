#pragma once

// The listing side of the customer document-management (ECM) API, served
// from a folder tree under the root's "files/<tree>": POSTs with the form
// fields "user" and "folder" answered by JSON.
//   /ecm/folders/<tree>   {"status":"SUCCESS","data":{"folders":[{
//                         "folderPath","name","folderId","childrenCount"}]}}
//                         the sub-folders of "folder" by name ("root" is
//                         the tree itself); folderPath is base + the path
//                         below the tree
//   /ecm/files/<tree>     {"status":"SUCCESS","data":{"files":[{
//                         "downloadUrl","name","fileId","contentSize"}]}}
//                         page "pgno" (from 1) of "pgsz" regular files of
//                         "folder" by name; downloadUrl is this server's
//                         /files/<tree>/<path>, which the download routes
//                         serve, also as /orgfiles/...
// Query options: base=TEXT (default "/base"); folders.failAt=N (the N-th
// folder list answers "FAIL"); files.failAt=N (the same for pages);
// topHidden=1 (the tree's own folder list answers the "no visible folder"
// message); escape=1 (the tree's first page also lists "../escape.bin");
// userSuffix=1 (every downloadUrl ends in "/<user>").

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tests/server/ServerBehaviour.h"

namespace tolv::testserver {

class EcmModel {
public:
    explicit EcmModel(std::string root) : root_(std::move(root)) {}
    ServerReply Answer(const ServerRequest& request);

private:
    ServerReply Folders(const ServerRequest& request, const std::string& tree);
    ServerReply Files(const ServerRequest& request, const std::string& tree);
    std::int64_t Count(const std::string& what);

    std::string root_;
    std::mutex mutex_;
    std::map<std::string, std::int64_t> counts_;
};

} // namespace tolv::testserver
