#pragma once

// What the test server's download routes keep in its state folder, written
// by the server and read by the tests:
//   download-events   one line per download verb the server answered, in the
//                     order the answers ended, in the form of UploadRecord.h's
//                     events: verb, key (the transfer id, or the path the
//                     verb was asked on) and name=value pairs. The byte
//                     serving verbs (slice, store, getFileSlice) carry
//                     from/last (the file offsets served, inclusive), sent
//                     (body bytes that went out) and whole (1 when the body
//                     went out whole)
//   relay/<hex id>    per relay transfer id: the slices announced so far
//   enc/<name>        ciphertext copies of served files, made on first use

#include <string>
#include <vector>

#include "tests/server/UploadRecord.h"

namespace tolv::testserver {

std::string DownloadEventsPath(const std::string& stateFolder);
std::vector<UploadEvent> ReadDownloadEvents(const std::string& stateFolder);

} // namespace tolv::testserver
