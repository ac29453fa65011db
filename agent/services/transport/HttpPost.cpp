/*
 * Sends one HTTP POST through a curl multi handle, so the wait can be broken from another thread.
 * Post checks for an abort and the URL scheme, builds the header list, sets limits on size,
 * connect time and stall time, then runs perform and poll until the transfer ends or Abort is
 * seen. curl's result code is then mapped to a PostFailure. Status and content type are read in
 * every case, but the body is returned only on success. The URL helpers parse with curl's URL API
 * and refuse any text holding spaces or control bytes.
 */
#include "HttpPost.h"

#include <curl/curl.h>

#include <cerrno>
#include <mutex>

namespace transport {

namespace {

// How long one wait of the post loop may last when nothing happens; an abort wakes it at once.
constexpr int kPollMs = 100;

// curl_global_init runs once per process, whichever caller comes first: the constructor or a URL
// helper.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Collects the reply body up to limit; tooLarge records that the write callback, not the network,
// ended the transfer.
struct Reply {
    std::string body;
    size_t limit = 0;
    bool tooLarge = false;
};

// With limit 10 and 8 bytes held, a 3-byte chunk exceeds the 2 left and is refused. The body never
// grows past limit, so the subtraction cannot wrap.
size_t CollectBody(char* data, size_t size, size_t count, void* userdata) {
    Reply* reply = static_cast<Reply*>(userdata);
    const size_t bytes = size * count;
    if (bytes > reply->limit - reply->body.size()) {
        reply->tooLarge = true;
        return 0;  // curl ends the transfer with a write error
    }
    reply->body.append(data, bytes);
    return bytes;
}

// Treats the space (0x20), every byte below it and DEL as disqualifying.
bool HasControlOrSpace(const std::string& text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return true;
    return false;
}

// The request line of a header field; curl sends a field with an empty value only in its "Name;" form.
std::string FieldLine(const std::pair<std::string, std::string>& field) {
    // For example, {"X-A", ""} becomes "X-A;" and {"X-A", "1"} becomes "X-A: 1".
    return field.second.empty() ? field.first + ";" : field.first + ": " + field.second;
}

// A write error counts as TooLarge only when CollectBody refused data; any other write error is
// Other. A refused connection is told apart by the OS errno. On a time-out, a connect time above
// zero means the connection was made, so the transfer stalled rather than failed to connect.
PostFailure Classify(CURLcode code, CURL* easy, const Reply& reply) {
    switch (code) {
        case CURLE_OK: return PostFailure::None;
        case CURLE_WRITE_ERROR:
        case CURLE_FILESIZE_EXCEEDED:
            return reply.tooLarge || code == CURLE_FILESIZE_EXCEEDED ? PostFailure::TooLarge : PostFailure::Other;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return PostFailure::HostNotFound;
        case CURLE_COULDNT_CONNECT: {
            long osError = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
            return osError == ECONNREFUSED ? PostFailure::Refused : PostFailure::CannotConnect;
        }
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connected = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
            return connected > 0 ? PostFailure::Stalled : PostFailure::ConnectTimeout;
        }
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return PostFailure::InvalidUrl;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY: return PostFailure::ConnectionLost;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: return PostFailure::Security;
        default: return PostFailure::Other;
    }
}

}  // namespace

// m_multi stays null if curl_multi_init fails; Ready reports that, and Post then returns Other.
HttpPost::HttpPost() {
    GlobalInit();
    m_multi = curl_multi_init();
}

HttpPost::~HttpPost() {
    if (m_multi) curl_multi_cleanup(m_multi);
}

// The flag is stored before the wakeup, so the loop that the wakeup releases from curl_multi_poll
// sees it at once.
void HttpPost::Abort() {
    m_aborted.store(true);
    if (m_multi) curl_multi_wakeup(m_multi);
}

PostResult HttpPost::Post(const std::string& url, const HeaderFields& fields, const std::string& body,
                          const TransportSettings& settings) {
    PostResult result;
    // After an abort no curl work starts at all.
    if (m_aborted.load()) {
        result.failure = PostFailure::Aborted;
        return result;
    }
    if (UrlScheme(url).empty()) {
        result.failure = PostFailure::InvalidUrl;
        return result;
    }
    CURL* easy = m_multi ? curl_easy_init() : nullptr;
    if (!easy) {
        result.failure = PostFailure::Other;
        result.detail = "libcurl could not be set up";
        return result;
    }

    Reply reply;
    // The limit is enforced twice: MAXFILESIZE refuses a reply whose announced size is too large,
    // and CollectBody refuses bytes past the limit as they arrive.
    reply.limit = settings.maxResponseBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* lines = nullptr;
    // A failed append returns null and leaves the earlier list intact. The transfer is then not
    // started and is reported as out of memory.
    bool listMade = true;
    for (const auto& field : fields) {
        curl_slist* grown = curl_slist_append(lines, FieldLine(field).c_str());
        if (!grown) listMade = false;
        else lines = grown;
    }
    // Without this curl would hold back a larger body for a "100 Continue" the server may never send.
    if (curl_slist* grown = curl_slist_append(lines, "Expect:")) lines = grown;
    else listMade = false;

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Stops curl from using signals for its time-outs, which matters when posts run on several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // curl reads the body from the caller's buffer, which stays alive because Post returns only
    // after the transfer ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, lines);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxResponseBytes));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connectTimeoutSeconds));
    // Less than 1 byte per second for stallTimeoutSeconds ends the transfer as a time-out, which
    // Classify reports as Stalled once connected.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stallTimeoutSeconds));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);

    CURLcode code = CURLE_OK;
    bool aborted = false;
    if (!listMade) {
        code = CURLE_OUT_OF_MEMORY;
    } else if (curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
    } else {
        // Each pass checks for an abort, advances the transfer, then waits at most kPollMs;
        // Abort's wakeup cuts the wait short.
        int running = 1;
        while (running) {
            if (m_aborted.load()) {
                aborted = true;
                break;
            }
            if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
            if (running && curl_multi_poll(m_multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
        }
        // The result code comes from this handle's completion message; with none, code stays
        // CURLE_OK.
        if (!aborted) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
        }
        // The handle is removed before curl_easy_cleanup, as the multi interface requires.
        curl_multi_remove_handle(m_multi, easy);
    }

    if (aborted) {
        result.failure = PostFailure::Aborted;
    } else {
        result.failure = Classify(code, easy, reply);
        if (result.failure != PostFailure::None) result.detail = errorText[0] ? errorText : curl_easy_strerror(code);
    }
    // Status stays 0 when no response line arrived; content type is read on failure too.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    char* contentType = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        result.contentType = contentType;
    if (result.failure == PostFailure::None) result.body = std::move(reply.body);
    curl_easy_cleanup(easy);
    curl_slist_free_all(lines);
    return result;
}

std::string UrlScheme(const std::string& url) {
    if (HasControlOrSpace(url)) return {};
    GlobalInit();
    CURLU* parsed = curl_url();
    if (!parsed) return {};
    std::string scheme;
    char* part = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
        std::string read = part;
        if (read == "http" || read == "https") scheme = read;
    }
    curl_free(part);
    curl_url_cleanup(parsed);
    return scheme;
}

std::string UrlForDisplay(const std::string& url) {
    GlobalInit();
    CURLU* parsed = curl_url();
    std::string shown;
    char* text = nullptr;
    if (parsed && !HasControlOrSpace(url) && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_set(parsed, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
        curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK && text)
        shown = text;
    else
        shown = url.find('@') == std::string::npos && !HasControlOrSpace(url) ? url : "(an invalid URL)";
    curl_free(text);
    if (parsed) curl_url_cleanup(parsed);
    return shown;
}

}  // namespace transport
