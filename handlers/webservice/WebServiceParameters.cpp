/*
 * Splits a task's HTTP header block into lines and takes the method, path, host and SOAP action
 * out of them by substring search. Each value is trimmed with TrimHeaderText. Any failure leaves
 * through ZvrBoundary, which adds the function to the exception's trail.
 */
#include "WebServiceParameters.h"

#include "ZvrBoundary.h"

CZvrString TrimHeaderText(const CZvrString& text) {
    const std::u16string& s = text.Str();
    size_t first = s.find_first_not_of(u" \n");
    if (first == std::u16string::npos) return CZvrString();
    // Only trailing spaces are removed. first already points at a character that is neither a
    // space nor a line feed, so last is never before it: "  /p  " gives "/p".
    size_t last = s.find_last_not_of(u' ');
    return CZvrString(s.substr(first, last - first + 1));
}

void GetWSParameters(CZvrString headerText, CZvrString& method, CZvrString& path, CZvrString& host,
                     CZvrString& soapAction) {
    ZvrBoundary(u"global", u"GetWSParameters", nullptr, [&] {
        CZvrString rest = headerText;
        int pos = rest.IndexOf(u"\n");
        do {
            CZvrString line = rest.Left(pos);
            if (line.IndexOf(u"POST") >= 0 || line.IndexOf(u"GET") >= 0) {
                method = line.IndexOf(u"POST") >= 0 ? line.Left(4) : line.Left(3);
                // SubString(4) skips "POST" or "GET " alike, and the text from "HTTP" on is then
                // cut off.
                line = line.SubString(4);
                int http = line.IndexOf(u"HTTP");
                if (http >= 0) line = line.Left(http);
                path = TrimHeaderText(line);
            }
            if (line.IndexOf(u"Host") >= 0) {
                line = line.SubString(4);
                int colon = line.IndexOf(u":");
                if (colon >= 0) line = line.SubString(colon + 1);
                host = TrimHeaderText(line);
            }
            if (line.IndexOf(u"SOAPAction") >= 0) {
                line = line.SubString(10);
                int colon = line.IndexOf(u":");
                if (colon >= 0) line = line.SubString(colon + 1);
                soapAction = TrimHeaderText(line);
            }
            // SubString(pos) still starts with the line feed. The trim removes it along with any
            // blank lines, and once no line feed is left the loop ends.
            rest = TrimHeaderText(rest.SubString(pos));
            pos = rest.IndexOf(u"\n");
        } while (pos >= 0);
    });
}
