#pragma once

// The raw HTTP/1.1 answers of the local HTTP server. Form P answers page
// requests (with the open cross-origin lines), form G carries a file.

#include <cstdint>
#include <string>

class mg_connection;

// Form P with status 200 ("HTTP/1.1 200 OK") or 500, and the body.
std::string BuildPForm(bool ok, const std::string& body);
bool WritePForm(mg_connection* connection, bool ok, const std::string& body);
// A head with the status line, the Content-Type line when a type is given,
// the cross-origin lines of form P and Content-Length, ended by the empty
// line; the body follows.
std::string BuildPHead(const std::string& statusLine, const std::string& contentType,
                       std::uint64_t contentLength);
// Form P 500 with an empty body.
bool WritePFailure(mg_connection* connection);
// Form P "413 Payload Too Large" with an empty body, ending the connection
// (the rest of the body is not read): a request whose body would make more
// than its memory bound allows.
bool WriteTooLarge(mg_connection* connection);
// Form P 200 without Content-Length and without body: the preflight answer.
bool WriteOptionsAnswer(mg_connection* connection);
// The head of form G for a file of that type and size; the bytes follow.
bool WriteGHead(mg_connection* connection, const std::string& mimeType, std::uint64_t size);
// Form G 500 with "Content-Length: 0".
bool WriteGFailure(mg_connection* connection);
// "405 Method Not Allowed".
bool WriteMethodAnswer(mg_connection* connection);
// "403 Forbidden", no cross-origin lines: a page of an origin not allowed.
bool WriteForbidden(mg_connection* connection);
// The plain "200 OK" of the tray callbacks: no cross-origin lines.
bool WritePlainOk(mg_connection* connection, const std::string& body);
