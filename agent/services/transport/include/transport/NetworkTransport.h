// The agent's network transport as its callers see it: the transport class, its interface and the
// header collection it hands out. Both interfaces are dual; the slot numbers below are the binary
// contract (0 to 2 IUnknown, 3 to 6 IDispatch).
#pragma once

#include "windows.h"

// {F8F1F2D6-FF7F-405B-BDBA-0CC4DFC533A7}
inline constexpr CLSID CLSID_NetworkTransport = {0xF8F1F2D6, 0xFF7F, 0x405B, {0xBD, 0xBA, 0x0C, 0xC4, 0xDF, 0xC5, 0x33, 0xA7}};
// {6ABA3630-0375-4174-A653-89BCF3E231E3}
inline constexpr IID IID_INetworkTransport = {0x6ABA3630, 0x0375, 0x4174, {0xA6, 0x53, 0x89, 0xBC, 0xF3, 0xE2, 0x31, 0xE3}};
// {B93C2EB5-650D-40A7-8513-F071DBD9E8FB}
inline constexpr IID IID_IHeaderCollection = {0xB93C2EB5, 0x650D, 0x40A7, {0x85, 0x13, 0xF0, 0x71, 0xDB, 0xD9, 0xE8, 0xFB}};

interface IHeaderCollection : public IDispatch {
    // slot 7: sets one request header field; setting a name again replaces its value in place.
    // A name that is not an HTTP token, or a value with a line break or another control character,
    // is refused with E_INVALIDARG, so task text can never add header lines of its own.
    STDMETHOD(SetField)(BSTR name, BSTR value) PURE;
};

interface INetworkTransport : public IDispatch {
    // slot 7: the HTTP status of the last reply, 0 before any.
    STDMETHOD(get_StatusCode)(LONG* status) PURE;
    // slot 8: the Content-Type of the last reply, empty when it named none.
    STDMETHOD(get_ContentType)(BSTR* contentType) PURE;
    // slot 9: posts the body (sent as UTF-8) to the http or https URL with the header fields applied
    // by slot 24, and returns the reply body decoded by the charset the reply names (UTF-8 when it
    // names none). A reply with an error status still answers S_OK with its body when it has one.
    // `options` is reserved and must be 0.
    STDMETHOD(Post)(BSTR url, BSTR body, LONG options, BSTR* response) PURE;
    // slots 10 to 22 hold operations this agent does not offer; they answer E_NOTIMPL.
    STDMETHOD(Reserved10)() PURE;
    STDMETHOD(Reserved11)() PURE;
    STDMETHOD(Reserved12)() PURE;
    STDMETHOD(Reserved13)() PURE;
    STDMETHOD(Reserved14)() PURE;
    STDMETHOD(Reserved15)() PURE;
    STDMETHOD(Reserved16)() PURE;
    STDMETHOD(Reserved17)() PURE;
    STDMETHOD(Reserved18)() PURE;
    STDMETHOD(Reserved19)() PURE;
    STDMETHOD(Reserved20)() PURE;
    STDMETHOD(Reserved21)() PURE;
    STDMETHOD(Reserved22)() PURE;
    // slot 23: the transport's header collection.
    STDMETHOD(GetHeaders)(IHeaderCollection** headers) PURE;
    // slot 24: the fields of this transport's collection, as they stand now, go with the next post.
    STDMETHOD(SetHeaders)(IHeaderCollection* headers) PURE;
    // slot 25: ends a request: the applied fields and the collection's fields are forgotten.
    STDMETHOD(EndRequest)() PURE;
    // slot 26: from any thread, ends the post in progress at once; any later post on this transport
    // is refused as aborted too, so an abort that comes just before its post is never lost.
    STDMETHOD(Abort)() PURE;
};

HL_DEFINE_IID(IHeaderCollection, IID_IHeaderCollection);
HL_DEFINE_IID(INetworkTransport, IID_INetworkTransport);
