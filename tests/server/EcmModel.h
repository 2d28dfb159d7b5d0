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
//
// The upload side keeps what it is sent under the root's "ecm/<tree>":
//   /ecm/regfol/<tree>    folder registration, form fields "user",
//                         "userId", "path", "url": the folder "path" is
//                         made; {"status":"SUCCESS","data":{"folderId":
//                         "<path>"}}
//   /ecm/auth/<tree>      authority setting, a URL-encoded JSON body;
//                         {"data":{"status":"SUCCESS"}}
//   /ecm/upload/<tree>    document upload, a form whose "file" part is
//                         written to "path"/<its file name> as it streams
//                         in; {"status":"SUCCESS","data":{"document":
//                         [{"docId":"<n>"}]}}
// Scripted per verb (regfol, auth, upload) as VerbScript.h says (at,
// status, body, location, delay, hold, noreply; dropAfter for the file part),
// and with <verb>.reply=NAME for the replies of other shapes: fail,
// lower ("success"), nodata, emptydoc, emptyarray, docobject, numberdoc,
// emptyid, topstatus, notjson; <verb>.hops=N answers with N redirects
// (302 to /ecm/<verb>/<tree>/<k>, the query kept) before its answer.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tests/server/ServerBehaviour.h"
#include "tests/server/VerbScript.h"

namespace tolv::testserver {

class EcmModel {
public:
    explicit EcmModel(std::string root) : root_(std::move(root)) {}
    ServerReply Answer(const ServerRequest& request);
    // The sink of a document upload's "file" part; null for anything else.
    std::shared_ptr<BodySink> SinkFor(const ServerRequest& head, const std::vector<FormPart>& partsBefore,
                                      const FormPart* data);

private:
    ServerReply Folders(const ServerRequest& request, const std::string& tree);
    ServerReply Files(const ServerRequest& request, const std::string& tree);
    std::int64_t Count(const std::string& what);
    ServerReply UploadSide(const ServerRequest& request, const std::string& verb, const std::string& tree,
                           const std::vector<std::string>& segments);
    // The folder under the tree that a "path" field names; empty when it
    // would leave the tree.
    std::string FolderOf(const std::string& tree, const std::string& path) const;

    std::string root_;
    std::mutex mutex_;
    std::map<std::string, std::int64_t> counts_;
};

} // namespace tolv::testserver
