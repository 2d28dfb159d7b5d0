#pragma once

#include <cstdio>
#include <string>

#include "agent/httpkit/MongooseSetting.h"

// The "code" and "add" commands: they reach the running agent over its local
// server and return the process exit status (0 on success).
int ShowCode();
int Register();

// Console prompts of "add". A line ends at CR, LF or the end of input; every
// other byte typed is kept. The byte 3 or 26 (Ctrl-C, Ctrl-Z arriving as
// bytes) ends the process with status 255.
std::string GetId();
std::string GetPassword();
// One character from standard input with echo and line mode off for that read.
int GetHidenChar();

// The agent's public key text, empty when the request fails. The agent's
// HTTPS server is trusted by its certificate file only.
std::string GetRegisterKey(const std::wstring& url, const std::string& certificatePath);

// The line reader behind the prompts, on given streams. With hidden set the
// characters are read without echo and a "*" is shown for each one kept.
// Returns false when the byte 3 or 26 was read.
bool ReadConsoleLine(std::FILE* in, std::FILE* out, bool hidden, std::string& line);

// The running agent's server settings, from "server.conf" in the agent path.
CMongooseSetting ReadAgentServerSettings(const std::string& agentPath);
// "https://127.0.0.1:<ssl port>/<route>" when the HTTPS port is set, else the
// same over http with the HTTP port.
std::wstring LocalAgentUrl(const CMongooseSetting& settings, const std::string& route);

// The document sent to the agent: {"id":...,"password":...} in one line.
std::string BuildAccountDocument(const std::string& id, const std::string& passwordHash);
