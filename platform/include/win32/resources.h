// Resources of a module: the resource section that a module carries (".hlrsrc", the counterpart of a
// Windows image's .rsrc) is read from the module's file on disk.
//
// Layout of the section, little-endian, written by a module's build:
//   "HLRS", uint32 count, then count entries of
//   { char type[16] (NUL-padded: "REGISTRY", "TYPELIB", or "#<n>" for a numbered type);
//     uint32 id; uint32 offset (from the start of the section); uint32 size; uint32 reserved }
#pragma once

#include "win32/core.h"

typedef struct HRSRC__* HRSRC;
typedef void* HGLOBAL;

#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)

// lpName and lpType are MAKEINTRESOURCEW numbers or strings ("#101" names the number 101).
// A module without a resource section gives ERROR_RESOURCE_DATA_NOT_FOUND (1812); no entry of the
// type 1813; no entry of the name 1814.
HL_API HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HL_API HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
HL_API LPVOID LockResource(HGLOBAL hResData);
HL_API DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
// Strings are resources of type RT_STRING with the string's id, held as UTF-16LE without a NUL.
// cchBufferMax 0 hands back a read-only pointer to the text in lpBuffer and returns its length.
HL_API int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

namespace hl {

// The bytes of one resource of the module file at path (used where no module is loaded, such as
// loading a type library from a module path). Returns a Win32 error code as FindResourceW sets.
DWORD ReadFileResource(const char* path, const char* type, uint32_t id, const void** data, DWORD* size);

}  // namespace hl
