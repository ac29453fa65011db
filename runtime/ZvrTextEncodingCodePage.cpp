#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "CodePoints.h"
#include "ZvrBoundary.h"
#include "ZvrStream.h"

// Conversions go through mbrtowc and wcrtomb with a state of their own, each started fresh: that is
// what mbtowc and wctomb do after a reset, without the hidden state that several threads decoding
// at once would share.
namespace {
using zvr_text::Decode;
using zvr_text::IsHighSurrogate;
using zvr_text::IsLowSurrogate;
using zvr_text::kIncomplete;
using zvr_text::kInvalid;
using zvr_text::kMaxSequence;
using zvr_text::ToUnits;

constexpr LPCWSTR kClassName = u"CZvrTextEncodingCodePage";
constexpr int kChunkSize = 4096;
// A run that fails with at least this many bytes behind it cannot be the start of a character cut
// off by the end of the data.
constexpr size_t kUndecodableRun = 4;
constexpr DWORD kStreamRefused = 0xFFFFFFFF;

void WriteCodePoint(char32_t character, CZvrStream* stream) {
    char bytes[MB_LEN_MAX];
    size_t size = kInvalid;
    if (!IsHighSurrogate(character) && !IsLowSurrogate(character)) {
        std::mbstate_t state{};
        size = std::wcrtomb(bytes, static_cast<wchar_t>(character), &state);
    }
    if (size == kInvalid)
        throw new CZvrException(u"Unable to convert unicode character", __LINE__, ERROR_NO_UNICODE_TRANSLATION);
    if (size == 0) {
        bytes[0] = 0;
        size = 1;
    }
    if (stream->Write(bytes, static_cast<int>(size)) != static_cast<int>(size)) {
        throw new CZvrException(size == 1 ? u"Unable to write character into the stream."
                                          : u"Unable to write sequence of characters into the stream.",
                                __LINE__, kStreamRefused);
    }
}
}  // namespace

bool CZvrTextEncodingCodePage::ReadChar(CZvrStream* stream, WCHAR* character, WCHAR* second) {
    return ZvrBoundary(kClassName, u"ReadChar", this, [&] {
        BYTE bytes[kMaxSequence];
        for (int gathered = 0; gathered < kMaxSequence;) {
            if (!stream->ReadByte(&bytes[gathered])) return false;
            ++gathered;
            char32_t decoded = 0;
            size_t used = Decode(bytes, static_cast<size_t>(gathered), &decoded);
            if (used == kInvalid || used == kIncomplete) continue;
            WCHAR units[2];
            ToUnits(decoded, units);
            *character = units[0];
            if (second) *second = units[1];
            return true;
        }
        throw new CZvrException(u"Invalid multibyte sequence found", __LINE__, ERROR_INVALID_DATA);
    });
}

WCHAR* CZvrTextEncodingCodePage::ReadString(WCHAR* buffer, CZvrStream* stream, int maxChars, int* count) {
    return ZvrBoundary(kClassName, u"ReadString", this, [&] {
        if (count) *count = 0;
        // Without room for the terminator there is nothing to read into.
        if (maxChars < 1) return buffer;
        // A string this call allocates is the caller's (to free with free) only once it is read.
        std::unique_ptr<WCHAR, decltype(&std::free)> allocated(nullptr, &std::free);
        if (!buffer) {
            allocated.reset(static_cast<WCHAR*>(std::malloc(static_cast<size_t>(maxChars) * sizeof(WCHAR))));
            if (!allocated)
                throw new CZvrException(u"Unable to allocate memory for the string", __LINE__, ERROR_OUTOFMEMORY);
            buffer = allocated.get();
        }
        const int limit = maxChars - 1;
        int produced = 0;
        BYTE chunk[kChunkSize];
        // Bytes are looked at first and taken only once they have become text, so a character that
        // does not fit, or is cut off by the chunk, stays in the stream for the next read.
        while (produced < limit) {
            int got = stream->Peek(chunk, kChunkSize);
            if (got < 1) break;
            size_t size = static_cast<size_t>(got);
            size_t offset = 0;
            while (offset < size && produced < limit) {
                char32_t decoded = 0;
                size_t used = Decode(chunk + offset, size - offset, &decoded);
                if (used == kInvalid || used == kIncomplete) {
                    if (used == kInvalid && size - offset >= kUndecodableRun)
                        throw new CZvrException(u"Invalid multibyte sequence found", __LINE__, ERROR_INVALID_DATA);
                    break;
                }
                WCHAR units[2];
                int unitCount = ToUnits(decoded, units);
                if (produced + unitCount > limit) break;
                for (int i = 0; i < unitCount; ++i) buffer[produced++] = units[i];
                offset += used;
            }
            // Nothing decoded: the text is full, or all that is left is a fragment that the data
            // will not complete; either ends it.
            if (offset == 0) break;
            stream->Read(chunk, static_cast<int>(offset));
        }
        buffer[produced] = 0;
        if (count) *count = produced;
        allocated.release();
        return buffer;
    });
}

void CZvrTextEncodingCodePage::WriteChar(WCHAR character, CZvrStream* stream) {
    WriteCodePoint(character, stream);
}

void CZvrTextEncodingCodePage::WriteString(CZvrStream* stream, const WCHAR* text) {
    ZvrBoundary(kClassName, u"WriteString", this, [&] {
        if (!text) return;
        for (const WCHAR* unit = text; *unit;) WriteCodePoint(zvr_text::TakeCodePoint(unit), stream);
    });
}
