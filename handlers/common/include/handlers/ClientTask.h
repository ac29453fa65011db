// The agent's interfaces as a handler sees them: IClientTask, which every handler implements, and
// ITaskParamList, the agent's list of (name, type name, value) triples that carries the task's
// input and the handler's results.
#pragma once

#include "windows.h"

// {d103ccd0-a13d-4837-9595-35ce0bcabf46}
inline constexpr IID IID_IClientTask = {0xd103ccd0, 0xa13d, 0x4837, {0x95, 0x95, 0x35, 0xce, 0x0b, 0xca, 0xbf, 0x46}};

// The agent defines this interface; its identity is the agent's and was fixed for this build of the
// agent as {c2ceef8e-e055-4986-8487-9dfb702ecfce}. Handlers use slots 8 and 10 only; slots 7 and 9
// let the agent walk the list in the order the values were written.
inline constexpr IID IID_ITaskParamList = {0xc2ceef8e, 0xe055, 0x4986, {0x84, 0x87, 0x9d, 0xfb, 0x70, 0x2e, 0xcf, 0xce}};

interface ITaskParamList : public IDispatch {
    // slot 7
    STDMETHOD(GetCount)(LONG* count) PURE;
    // slot 8: the value stored under name (compared without regard to case) and its type name.
    STDMETHOD(GetValue)(BSTR name, BSTR* typeName, VARIANT* value) PURE;
    // slot 9: the entry at index, in the order written.
    STDMETHOD(GetItem)(LONG index, BSTR* name, BSTR* typeName, VARIANT* value) PURE;
    // slot 10: stores a copy of the value; a second value under the same name replaces the first.
    STDMETHOD(SetValue)(BSTR name, BSTR typeName, VARIANT value) PURE;
};

// Offered beside ITaskParamList by the agent's own list: stores a value by taking it over instead of
// copying it. A collected output may be hundreds of megabytes, and a copy would hold it twice; a
// list that does not answer to this interface is given a copy through SetValue.
// {26e8a7ef-4efb-4b63-b76c-09bc931ce1b9}
inline constexpr IID IID_ITaskParamListTake = {0x26e8a7ef, 0x4efb, 0x4b63, {0xb7, 0x6c, 0x09, 0xbc, 0x93, 0x1c, 0xe1, 0xb9}};

interface ITaskParamListTake : public IUnknown {
    // As SetValue, but on success the list owns what *value held and *value is left empty; on
    // failure *value is left as it was, the caller's still.
    STDMETHOD(TakeValue)(BSTR name, BSTR typeName, VARIANT* value) PURE;
};

interface IClientTask : public IDispatch {
    // slot 7: carries the task out; blocks until it has ended.
    STDMETHOD(Run)(BSTR taskXml, ITaskParamList* inputParams, ITaskParamList* resultParams) PURE;
    // slot 8
    STDMETHOD(GetStatusText)(BSTR* statusText) PURE;
    // slot 9
    STDMETHOD(GetStatusPercent)(SHORT* percent) PURE;
    // slot 10
    STDMETHOD(Stop)() PURE;
};
