/*
 * Wraps a LoadFailure in a COM parse error object that callers read through IXMLDOMParseError.
 * MakeParseError copies the failure into a DomParseError whose reference count starts at one, so
 * the caller owns that reference. Each getter except get_url keys off the code. A nonzero code
 * gives S_OK with the stored reason, source text and positions. Code 0 gives S_FALSE with null
 * strings and zero numbers.
 */
#include "dom_parse_error.h"

#include "dom_object.h"

namespace hl::xml {
namespace {

class DomParseError final : public DomObject<IXMLDOMParseError> {
public:
    explicit DomParseError(const LoadFailure& failure) : m_failure(failure) {}

    STDMETHODIMP get_errorCode(LONG* errorCode) override {
        if (!errorCode) return E_POINTER;
        *errorCode = m_failure.code;
        // The code is stored either way; only the return value says whether it names a fault.
        return Failed() ? S_OK : S_FALSE;
    }
    // The URL is null whether or not the load failed.
    STDMETHODIMP get_url(BSTR* urlString) override { return OutNull(reinterpret_cast<void**>(urlString)); }
    STDMETHODIMP get_reason(BSTR* reasonString) override { return Text(m_failure.reason, reasonString); }
    STDMETHODIMP get_srcText(BSTR* sourceString) override { return Text(m_failure.where.srcText, sourceString); }
    STDMETHODIMP get_line(LONG* lineNumber) override { return Number(m_failure.where.line, lineNumber); }
    STDMETHODIMP get_linepos(LONG* linePosition) override { return Number(m_failure.where.linepos, linePosition); }
    STDMETHODIMP get_filepos(LONG* filePosition) override { return Number(m_failure.where.filepos, filePosition); }

private:
    // IUnknown and IDispatch resolve to the same primary base, so both give one identity;
    // DomObject answers ISupportErrorInfo itself.
    void* Interface(REFIID riid) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IXMLDOMParseError)
            return static_cast<IXMLDOMParseError*>(this);
        return nullptr;
    }
    bool Failed() const { return m_failure.code != 0; }
    // After a good load there is nothing to tell: S_FALSE with null texts and zero positions.
    HRESULT Text(const std::u16string& text, BSTR* out) {
        if (!Failed()) return OutNull(reinterpret_cast<void**>(out));
        // Guarded turns a failed BSTR allocation into E_OUTOFMEMORY.
        return Guarded([&] { return OutString(text, out); });
    }
    HRESULT Number(LONG value, LONG* out) {
        if (!out) return E_POINTER;
        *out = Failed() ? value : 0;
        return Failed() ? S_OK : S_FALSE;
    }

    const LoadFailure m_failure;
};

}  // namespace

IXMLDOMParseError* MakeParseError(const LoadFailure& failure) { return new DomParseError(failure); }

}  // namespace hl::xml
