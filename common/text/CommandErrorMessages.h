#pragma once

#include <string>

#include <boost/system/error_code.hpp>

// Fixed error words of the management commands' replies ("errorMessage"), so
// that the management server can tell causes apart without parsing prose.
// The values are what goes on the wire; several differ from their names.
inline constexpr const wchar_t* ERROR_NO_DEVICE_ID = L"ERROR_REGISTER_NO_DEVICE_ID";
inline constexpr const wchar_t* ERROR_REGISTERED_DEVICE = L"ERROR_REGISTER_REGISTERED_DEVICE";
inline constexpr const wchar_t* ERROR_NOT_EXISTS_PATH = L"ERROR_EXISTSDIR_NOT_EXISTS";
inline constexpr const wchar_t* ERROR_PERMISSION_DEFINED = L"ERROR_EXISTSDIR_PERMISSION_DENIED";
inline constexpr const wchar_t* ERROR_OPERATION_NOT_PERMITTED = L"ERROR_EXISTSDIR_OPERATION_NOT_PERMITTED";
inline constexpr const wchar_t* ERROR_INVALID_PATH = L"ERROR_EXISTSDIR_INVALID_PATH";
inline constexpr const wchar_t* ERROR_READ_PERMISSION = L"ERROR_EXISTSDIR_READ_PERMISSION";
inline constexpr const wchar_t* ERROR_WRITE_PERMISSION = L"ERROR_EXISTSDIR_WRITE_PERMISSION";
inline constexpr const wchar_t* ERROR_SPEEDCHECK_FAILED = L"ERROR_SPEEDCHECK_FAILED";
inline constexpr const wchar_t* ERROR_SPEEDCHECK_NO_URL = L"ERROR_SPEEDCHECK_NO_URL";

// Turns a file-system error caught by a folder check into its error word:
// permission denied, operation not permitted, or (logged with `name` and the
// code's number) an invalid path.
std::wstring GetErrorMessage(const std::wstring& name, const boost::system::error_code& code);
