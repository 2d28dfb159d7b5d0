#pragma once

#include <cstdint>
#include <set>
#include <string>

// Questions to the operating system about this machine. Nothing is cached:
// every call asks afresh. None of them throws; failure gives an empty result,
// false or 0.

// The first usable IPv4 interface address in the system's order (loopback
// 127.0.0.0/8 and 0.0.0.0 are skipped), dotted-decimal, or empty.
std::wstring GetLocalIP();
// Every usable IPv4 interface address, ordered by text.
std::set<std::wstring> GetLocalIpList();
// Hardware address "AA:BB:CC:DD:EE:FF" of the first usable interface that has
// one, or of the interface holding exactly this address; empty when none.
std::wstring GetLocalMAC();
std::wstring GetLocalMAC(const std::wstring& address);

// True when a TCP socket can be bound to the port (decimal text, low 16 bits
// of a signed 32-bit number) on 0.0.0.0.
bool CheckTcpPort(const std::string& port);

// The "model name" value of /proc/cpuinfo, with its leading blank, or empty.
std::string GetCpuModel();
// The "MemFree:" value of /proc/meminfo in kibibytes, or 0.
std::uint64_t GetFreeMemory();
// HOME, else HOMEDRIVE, else HOMEPATH (each only when set and not empty).
std::string GetHomeDir();

// No lookup exists on this platform: always empty.
std::wstring GetUserNameFromPort(std::int32_t port);

// The readers behind GetCpuModel and GetFreeMemory, given the file to read.
std::string ReadCpuModel(const std::string& cpuinfoPath);
std::uint64_t ReadFreeMemory(const std::string& meminfoPath);
