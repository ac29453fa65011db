// Known folders. Each lies below the machine-state root:
//   common application data (CSIDL_COMMON_APPDATA, FOLDERID_ProgramData)   /var/lib
//   program files (CSIDL_PROGRAM_FILES, FOLDERID_ProgramFiles)             /opt
//   common documents (CSIDL_COMMON_DOCUMENTS, FOLDERID_PublicDocuments)    /var/lib/documents
// They always exist on Windows, so a missing one is created (mode 0755) when asked for. The Windows
// and system folders have no counterpart: E_FAIL with the last error ERROR_NOT_SUPPORTED (50).
#pragma once

#include "win32/com.h"
#include "win32/core.h"

#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_COMMON_DOCUMENTS 0x002e
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

typedef GUID KNOWNFOLDERID;
typedef const KNOWNFOLDERID& REFKNOWNFOLDERID;

#define KF_FLAG_DEFAULT 0x00000000
#define KF_FLAG_CREATE 0x00008000
#define KF_FLAG_DONT_VERIFY 0x00004000

extern "C" {
extern const KNOWNFOLDERID FOLDERID_ProgramData;      // {62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}
extern const KNOWNFOLDERID FOLDERID_ProgramFiles;     // {905E63B6-C1BF-494E-B29C-65B732D3D21A}
extern const KNOWNFOLDERID FOLDERID_PublicDocuments;  // {ED4824AF-DCE4-45A8-81E2-FC7965083634}
extern const KNOWNFOLDERID FOLDERID_Windows;          // {F38BF404-1D43-42F2-9305-67DE0B28FC23}
extern const KNOWNFOLDERID FOLDERID_System;           // {1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}
}

// pszPath receives at most MAX_PATH characters. An unknown CSIDL gives E_INVALIDARG.
HL_API HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
// The path is allocated with CoTaskMemAlloc; the caller frees it with CoTaskMemFree, also on failure
// (it is null then). An unknown folder id gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
HL_API HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, PWSTR* ppszPath);
// Creates the folder and every missing one above it, each with the descriptor of psa. Returns
// ERROR_SUCCESS, ERROR_ALREADY_EXISTS (183) for an existing folder, ERROR_FILE_EXISTS (80) when a
// file has the name, ERROR_BAD_PATHNAME (161) for a relative path, or the error of the failed step.
HL_API int SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* psa);
