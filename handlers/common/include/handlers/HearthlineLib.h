// The type library HearthlineLib: its identity, the four handler classes and their own dual
// interfaces (empty: IDispatch and nothing more), as module/Hearthline.idl describes them.
#pragma once

#include "windows.h"

// {A1ECF818-73E8-49E0-B95F-5FEC435A480D}
inline constexpr GUID LIBID_HearthlineLib = {0xA1ECF818, 0x73E8, 0x49E0, {0xB9, 0x5F, 0x5F, 0xEC, 0x43, 0x5A, 0x48, 0x0D}};

// {7af82b14-ca55-4c5d-a4ec-b51249d91aa1}
inline constexpr CLSID CLSID_ScriptTaskHandler = {0x7af82b14, 0xca55, 0x4c5d, {0xa4, 0xec, 0xb5, 0x12, 0x49, 0xd9, 0x1a, 0xa1}};
// {50d17246-d8da-4158-b5a5-a456f0d2e455}
inline constexpr CLSID CLSID_ServiceControlTaskHandler = {0x50d17246, 0xd8da, 0x4158, {0xb5, 0xa5, 0xa4, 0x56, 0xf0, 0xd2, 0xe4, 0x55}};
// {BF3009BD-3C87-44DF-BC88-F2434A0EF35F}
inline constexpr CLSID CLSID_ShutdownTaskHandler = {0xBF3009BD, 0x3C87, 0x44DF, {0xBC, 0x88, 0xF2, 0x43, 0x4A, 0x0E, 0xF3, 0x5F}};
// {a6a9ed26-7799-48c0-bb31-890109b85a3b}
inline constexpr CLSID CLSID_WebServiceTaskHandler = {0xa6a9ed26, 0x7799, 0x48c0, {0xbb, 0x31, 0x89, 0x01, 0x09, 0xb8, 0x5a, 0x3b}};

// {74CF8713-D30D-42A7-8E34-8555B7740518}
inline constexpr IID IID_IScriptTaskHandler = {0x74CF8713, 0xD30D, 0x42A7, {0x8E, 0x34, 0x85, 0x55, 0xB7, 0x74, 0x05, 0x18}};
// {7DDECB43-47A4-49BD-B919-BA5A58DDF2EE}
inline constexpr IID IID_IServiceControlTaskHandler = {0x7DDECB43, 0x47A4, 0x49BD, {0xB9, 0x19, 0xBA, 0x5A, 0x58, 0xDD, 0xF2, 0xEE}};
// {C2D1BF00-2B88-4BA0-9A6F-9E3E4A2CF92A}
inline constexpr IID IID_IShutdownTaskHandler = {0xC2D1BF00, 0x2B88, 0x4BA0, {0x9A, 0x6F, 0x9E, 0x3E, 0x4A, 0x2C, 0xF9, 0x2A}};
// {151FDA17-2477-4EBC-BBBD-0281EBC65739}
inline constexpr IID IID_IWebServiceTaskHandler = {0x151FDA17, 0x2477, 0x4EBC, {0xBB, 0xBD, 0x02, 0x81, 0xEB, 0xC6, 0x57, 0x39}};

// Adds no methods, so its vtable is just IUnknown's three slots and IDispatch's four. A
// CTaskHandlerFaces built on it reports the type information registered under
// IID_IScriptTaskHandler and resolves no names.
interface IScriptTaskHandler : public IDispatch {};
// Empty like the interface above; its type information is looked up under
// IID_IServiceControlTaskHandler.
interface IServiceControlTaskHandler : public IDispatch {};
// Empty like the interface above; its type information is looked up under
// IID_IShutdownTaskHandler.
interface IShutdownTaskHandler : public IDispatch {};
// Empty like the interface above; its type information is looked up under
// IID_IWebServiceTaskHandler.
interface IWebServiceTaskHandler : public IDispatch {};
