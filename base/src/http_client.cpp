/*
 * Performs blocking HTTP requests through libcurl and offers helpers for URLs and status texts.
 * perform() translates a Request into options on a fresh curl handle, and libcurl then calls back
 * into the on_ functions with a Transfer that ties request, response and progress flags together.
 * Headers are collected first, the response hook runs once before the first body byte is handled,
 * and the body goes to the caller's hook or into the response. A callback can stop the transfer
 * only by its return value, so it leaves the reason in the Transfer, from which perform() later
 * picks the failure kind. send() wraps this for callers that need just a message.
 */
#include <base/http_client.h>

#include <base/strings.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>

namespace vorlane::http {

namespace {

// call_once makes concurrent first requests wait until one of them has finished the process-wide
// set-up.
void ensure_global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lives on the stack of perform(), and libcurl holds a plain pointer to it; this works because
// curl_easy_perform returns only after its last callback.
struct Transfer {
    const Request* request;
    Response* response;
    CURL* curl = nullptr;
    uint64_t received = 0;
    bool too_large = false;
    bool aborted = false;
    bool started = false;
};

// Runs the response hook once; false stops the transfer.
bool start_response(Transfer& transfer)
{
    if (transfer.started)
        return true;
    // Set before the hook runs, so a later call returns true without asking the hook again.
    transfer.started = true;
    // The status is fetched here because the hook needs it while the transfer is still running.
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.response->status);
    if (transfer.request->on_response && !transfer.request->on_response(transfer.response->status, transfer.response->headers)) {
        transfer.aborted = true;
        return false;
    }
    return true;
}

// Hands the reader's return value straight to libcurl, which takes it as the number of bytes
// placed in the buffer; 0 ends the body.
size_t on_read(char* buffer, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->request->body_reader(buffer, size * count);
}

// Returning a count other than the one delivered makes libcurl stop with CURLE_WRITE_ERROR. Each
// refusal here therefore returns 0, after the flag that explains it has been set.
size_t on_write(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (!start_response(*transfer))
        return 0;
    transfer->received += bytes;
    // A limit of 0 means no limit. The check comes before the chunk is passed on: with a limit of
    // 100, 90 bytes and then 20 make 110, so the second chunk is dropped whole, while exactly 100
    // is accepted.
    if (transfer->request->max_body_bytes && transfer->received > transfer->request->max_body_bytes) {
        transfer->too_large = true;
        return 0;
    }
    if (transfer->request->on_body) {
        if (!transfer->request->on_body(data, bytes)) {
            transfer->aborted = true;
            return 0;
        }
    } else {
        transfer->response->body.append(data, bytes);
    }
    return bytes;
}

// Called by libcurl once per header line, line ending included. It returns the full size even for
// lines it does not store, such as the blank one that ends the headers, since a smaller count
// would fail the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or 100-continue) starts over.
        transfer->response->headers.clear();
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        // Names are stored in lower case, which is why Response::header() expects a lower-case
        // name.
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        // A repeated header replaces the earlier value, so the last one received is kept.
        transfer->response->headers[name] = std::string(value);
    }
    return size * count;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    // Calls made before any body byte has arrived are skipped. libcurl reports a total of 0 while
    // the size is unknown, and the hook gets that 0 as it is.
    if (transfer->request->on_progress && now > 0)
        transfer->request->on_progress(static_cast<uint64_t>(now), static_cast<uint64_t>(total));
    // A nonzero return would abort the transfer.
    return 0;
}

}

std::optional<std::string> Response::header(const std::string& lower_name) const
{
    auto found = headers.find(lower_name);
    if (found == headers.end())
        return std::nullopt;
    return found->second;
}

Outcome perform(const Request& request)
{
    ensure_global_init();
    Outcome outcome;
    Response response;
    Transfer transfer { &request, &response };
    CURL* curl = curl_easy_init();
    if (!curl) {
        outcome.failure = { FailureKind::Other, "failed to create an HTTP handle" };
        return outcome;
    }
    // Must be set before the transfer runs, since start_response() asks this handle for the
    // status.
    transfer.curl = curl;
    if (request.range)
        curl_easy_setopt(curl, CURLOPT_RANGE, request.range->c_str());
    curl_slist* headers = nullptr;
    // curl_slist_append copies the text, so the temporary string may go; the list itself must stay
    // until the transfer has ended.
    for (auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // Never wait for "100 Continue" before sending a body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.total_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    if (request.stall_timeout.count() > 0) {
        // A stall is an average speed below 1 byte per second for the given time. libcurl counts
        // in whole seconds, so 2500 ms becomes 2, and 500 ms would become 0, which switches the
        // check off; the lower bound of 1 prevents that.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(request.stall_timeout.count() / 1000)));
    }
    // An empty proxy string also overrides proxies set through environment variables.
    if (request.no_proxy)
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
    // Limits both the first URL and redirect targets to HTTP and HTTPS, so a redirect cannot lead
    // to another scheme such as file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The empty string offers every encoding this libcurl supports and has it decode the body, so
    // on_write() counts decoded bytes against the limit.
    if (request.accept_compressed)
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // libcurl leaves the progress callback uncalled unless this is switched off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // HEAD needs NOBODY, as a mere change of the method name would leave libcurl waiting for a
    // body. A GET without a body is libcurl's default and needs no option.
    if (request.method == "HEAD")
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (!request.body_reader && (request.method != "GET" || request.body))
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // A body reader takes precedence over request.body. Upload mode sends PUT by itself, so other
    // methods have to be named.
    if (request.body_reader) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_reader_size));
        if (request.method != "PUT")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.body) {
        // libcurl keeps this pointer without copying, so the request's body must stay unchanged
        // until the transfer ends. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }

    CURLcode code = curl_easy_perform(curl);
    // A response without a body never reaches on_write(), so the hook gets its turn here. If it
    // refuses, the success code is replaced so that the failure path below reports Aborted.
    if (code == CURLE_OK && !start_response(transfer))
        code = CURLE_WRITE_ERROR;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    // The URL text belongs to the handle and is copied before the clean-up frees it.
    if (effective)
        response.effective_url = effective;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (code == CURLE_OK) {
        response.status = status;
        outcome.response = std::move(response);
        return outcome;
    }
    // On failure the partly filled response is dropped; the caller gets the message, the status if
    // one arrived, and whether body bytes were received.
    outcome.failure.message = curl_easy_strerror(code);
    outcome.failure.status = status;
    outcome.failure.body_started = transfer.started && transfer.received > 0;
    // The flags are checked before the curl code, because a refusal in a callback otherwise shows
    // only as a general write error.
    if (transfer.too_large)
        outcome.failure.kind = FailureKind::TooLarge;
    else if (transfer.aborted)
        outcome.failure.kind = FailureKind::Aborted;
    else if (code == CURLE_OPERATION_TIMEDOUT)
        outcome.failure.kind = FailureKind::Timeout;
    else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY)
        outcome.failure.kind = FailureKind::Connect;
    else
        outcome.failure.kind = FailureKind::Other;
    return outcome;
}

// Reduces a failure to its message; callers that need the kind or the status use perform(). An
// HTTP error status such as 404 still counts as a response here.
Result<Response> send(const Request& request)
{
    auto outcome = perform(request);
    if (!outcome.ok())
        return Error(outcome.failure.message);
    return std::move(*outcome.response);
}

std::string url_encode(std::string_view text) { return percent_encode(text); }

Result<std::string> resolve_url(std::string_view base, std::string_view reference)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url)
        return Error("out of memory");
    std::string base_text(base);
    if (auto code = curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), 0); code != CURLUE_OK)
        return Error(fmt::format("{}: {}", base_text, curl_url_strerror(code)));
    std::string reference_text(reference);
    // Set on a handle that holds the base, a relative reference is resolved against it.
    if (auto code = curl_url_set(url.get(), CURLUPART_URL, reference_text.c_str(), 0); code != CURLUE_OK)
        return Error(fmt::format("{}: {}", reference_text, curl_url_strerror(code)));
    char* joined = nullptr;
    if (auto code = curl_url_get(url.get(), CURLUPART_URL, &joined, 0); code != CURLUE_OK)
        return Error(fmt::format("{}: {}", reference_text, curl_url_strerror(code)));
    std::string result(joined);
    // The joined text was allocated by libcurl and has to be released with its own function, after
    // the copy.
    curl_free(joined);
    return result;
}

std::string_view canonical_reason(long status)
{
    // The registered reason phrases; any other code has none.
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
    }
}

// Gives "404 Not Found" for 404 and "599 <unknown status code>" for 599, which has no entry in the
// table above.
std::string status_line(long status)
{
    auto reason = canonical_reason(status);
    if (reason.empty())
        return fmt::format("{} <unknown status code>", status);
    return fmt::format("{} {}", status, reason);
}

}
