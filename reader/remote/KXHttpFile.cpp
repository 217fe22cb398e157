/*
 * Reads a remote file by byte ranges through libcurl, which is loaded at run time. OpenUrl makes a
 * session, asks for the start of the file and, where the file is longer, for its end, then wraps
 * the session in a CHttpFile that turns later reads into further ranges. Get repeats Once while a
 * failure may pass; Once runs one transfer, in which OnHeader and OnBody fill an Answer, and then
 * judges that answer. The first request has to succeed before the others, because it sets the size
 * and validator they are compared with.
 */
#include "KXHttpFile.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#include "common/KXRaise.h"

namespace kxd {

namespace {

// The first request asks for this much: the file header, the setup and the
// first pages of every stream usually lie in it, and its answer gives the
// size and the validator. A recorder writes the directory and the page
// tables last: the second request asks for as much at the end.
constexpr size_t kHead = size_t(1) << 20;
constexpr size_t kTail = size_t(1) << 20;

// A value outside low to high is not clamped but replaced by the fallback, and so is text with
// anything after the number: "30s" counts as unset.
long EnvNumber(const char* name, long fallback, long low, long high) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value >= low && value <= high ? value : fallback;
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values, which a plain char above 127 can be; hence the
    // cast.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return text.substr(a, b - a);
}

// libcurl, loaded when the first URL is opened: a program that reads only
// files starts as fast as one without it (libcurl brings some thirty
// libraries of its own).
struct CurlApi {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
};

// The library, or null with why it is not there.
const CurlApi* Curl(std::string& why) {
    static CurlApi api{};
    static std::string missing;
    static std::once_flag once;
    // The outcome of the first call holds for the whole process: a library that failed to load is
    // not looked for again. The handle is not closed, so the function pointers in api stay valid.
    std::call_once(once, [] {
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            missing = "reading URLs needs libcurl (libcurl.so.4), which is not installed";
            return;
        }
        const auto load = [lib](auto& fn, const char* name) {
            // dlsym gives a void*; the cast takes its target type from the field passed in, so
            // each field's declared signature must match the libcurl function of that name.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        if (!load(api.global_init, "curl_global_init") || !load(api.easy_init, "curl_easy_init") ||
            !load(api.easy_setopt, "curl_easy_setopt") || !load(api.easy_perform, "curl_easy_perform") ||
            !load(api.easy_getinfo, "curl_easy_getinfo") || !load(api.easy_cleanup, "curl_easy_cleanup") ||
            !load(api.easy_strerror, "curl_easy_strerror")) {
            missing = "the libcurl found (libcurl.so.4) lacks what reading URLs needs";
            return;
        }
        api.global_init(CURL_GLOBAL_DEFAULT);
    });
    why = missing;
    return missing.empty() ? &api : nullptr;
}

// Carries the cleanup function as a pointer, since curl_easy_cleanup is known only once the
// library is loaded.
struct CurlDeleter {
    void (*cleanup)(CURL*);
    void operator()(CURL* h) const { cleanup(h); }
};

// What one answer said, of what a range read needs.
struct Answer {
    long status = 0;
    std::string reason;  // the status line's text
    std::string contentRange, etag, lastModified, contentType, location;
    bool rangeSeen = false;
    // The body goes straight into the caller's buffers, one after another,
    // at most room bytes.
    const CReadOnlyFile::Buffer* out = nullptr;
    size_t buffers = 0;
    size_t room = 0;
    size_t received = 0;
    bool refused = false;  // the body was not the bytes asked for: stopped
};

// libcurl calls this once for each header line, which has no terminating zero. Returning anything
// but size * n would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* context) {
    Answer& a = *static_cast<Answer*>(context);
    const std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after a redirect, or a 100 Continue) starts afresh.
        const size_t sp = line.find(' ');
        // "HTTP/1.1 206 Partial Content" has its spaces at 8 and 12, which gives status 206 and
        // the reason "Partial Content". HTTP/2 sends no reason, so the text is then empty.
        const size_t sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
        const long status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
        // Only the destination (out, buffers, room) outlives the reset; headers of a redirect must
        // not be taken for those of the final answer.
        a = Answer{status, sp2 == std::string::npos ? "" : Trim(line.substr(sp2 + 1)), {}, {}, {}, {}, {}, false, a.out, a.buffers, a.room, 0, false};
        return size * n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return size * n;
    const std::string name = Lower(Trim(line.substr(0, colon)));
    const std::string value = Trim(line.substr(colon + 1));
    if (name == "content-range") {
        a.contentRange = value;
        a.rangeSeen = true;
    } else if (name == "etag") {
        a.etag = value;
    } else if (name == "last-modified") {
        a.lastModified = value;
    } else if (name == "content-type") {
        a.contentType = Lower(value);
    } else if (name == "location") {
        a.location = value;
    }
    return size * n;
}

// Spreads the body over the caller's buffers as it arrives, in pieces of whatever size libcurl
// has. The status line came through OnHeader before, so a.status is already that of this answer.
size_t OnBody(char* data, size_t size, size_t n, void* context) {
    Answer& a = *static_cast<Answer*>(context);
    const size_t bytes = size * n;
    // Only a partial answer's body is the file's bytes; anything else (a
    // whole file, an error page) is not read on.
    if (a.status != 206 || bytes > a.room - a.received) {
        // A return value other than the byte count makes libcurl stop the transfer; the flag lets
        // Once tell this stop from other write errors.
        a.refused = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // The buffer where byte `received` goes, and how far into it.
    size_t at = a.received, i = 0;
    while (i < a.buffers && at >= a.out[i].count) at -= a.out[i++].count;
    // With buffers of 100 and 50 bytes and 120 received, the search above ends at i = 1, at = 20.
    // The room check keeps i inside the array, and an empty buffer is passed over with a copy of 0
    // bytes.
    for (size_t done = 0; done < bytes; ++i, at = 0) {
        const size_t n = std::min(bytes - done, a.out[i].count - at);
        std::memcpy(a.out[i].data + at, data + done, n);
        done += n;
    }
    a.received += bytes;
    return bytes;
}

// "bytes FIRST-LAST/TOTAL"; TOTAL -1 where the server wrote "*".
bool ParseContentRange(const std::string& text, int64_t& first, int64_t& last, int64_t& total) {
    const std::string t = Lower(text);
    if (t.rfind("bytes ", 0) != 0) return false;
    const char* p = t.c_str() + 6;
    char* end = nullptr;
    first = std::strtoll(p, &end, 10);
    if (end == p || *end != '-') return false;
    p = end + 1;
    last = std::strtoll(p, &end, 10);
    if (end == p || *end != '/') return false;
    p = end + 1;
    if (*p == '*' && p[1] == '\0') {
        total = -1;
        return first >= 0 && last >= first;
    }
    total = std::strtoll(p, &end, 10);
    return end != p && *end == '\0' && first >= 0 && last >= first && last < total;
}

// The answer's validator: its ETag, else its Last-Modified.
std::string Validator(const Answer& a) {
    // The prefix keeps an ETag from ever equalling a date, and lets the message about a changed
    // recording say which of the two differs.
    if (!a.etag.empty()) return "ETag " + a.etag;
    if (!a.lastModified.empty()) return "Last-Modified " + a.lastModified;
    return "";
}

// One URL's connection and what its first answer said of the file.
class CHttpSession {
public:
    explicit CHttpSession(const std::string& url) : url_(url), shown_(NameForMessages(url)) {
        std::string why;
        api_ = Curl(why);
        if (api_ == nullptr) Raise(kxCannotOpenFile, "cannot open the file: " + why);
        curl_ = std::unique_ptr<CURL, CurlDeleter>(api_->easy_init(), CurlDeleter{api_->easy_cleanup});
        if (!curl_) Raise(kxCannotOpenFile, "cannot open the file: the HTTP library could not start");
        CURL* h = curl_.get();
        // libcurl copies the strings it is given as options, so only the error buffer and the
        // callback contexts have to outlive their calls.
        api_->easy_setopt(h, CURLOPT_URL, url_.c_str());
        api_->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        api_->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        api_->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        api_->easy_setopt(h, CURLOPT_MAXREDIRS, 8L);
        api_->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        api_->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle != nullptr && *bundle != '\0')
            api_->easy_setopt(h, CURLOPT_CAINFO, bundle);
        // easy_setopt is variadic and reads numeric options as long, so an enum or int has to be
        // converted or suffixed with L.
        api_->easy_setopt(h, CURLOPT_NETRC, long(CURL_NETRC_OPTIONAL));
        if (const char* netrc = std::getenv("NETRC"); netrc != nullptr && *netrc != '\0')
            api_->easy_setopt(h, CURLOPT_NETRC_FILE, netrc);
        if (const char* user = std::getenv("KXD_HTTP_USER"); user != nullptr && *user != '\0') {
            api_->easy_setopt(h, CURLOPT_USERNAME, user);
            const char* password = std::getenv("KXD_HTTP_PASSWORD");
            api_->easy_setopt(h, CURLOPT_PASSWORD, password != nullptr ? password : "");
        }
        // Where a token is set, bearer becomes the only authentication method allowed, even if a
        // user name was set above.
        if (const char* token = std::getenv("KXD_HTTP_TOKEN"); token != nullptr && *token != '\0') {
            api_->easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BEARER));
            api_->easy_setopt(h, CURLOPT_XOAUTH2_BEARER, token);
        }
        // The lower bound of 1 matters: to libcurl, 0 means its default connect timeout and no
        // low-speed check at all.
        const long timeout = EnvNumber("KXD_HTTP_TIMEOUT", 30, 1, 3600);
        api_->easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
        // A server that sends nothing for `timeout` seconds has failed.
        api_->easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        api_->easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
        // Without this libcurl may use SIGALRM to time out name lookups, which does not suit a
        // program with several threads.
        api_->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // Large reads arrive in few calls.
        api_->easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
        api_->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);  // the bytes as stored
        api_->easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
        api_->easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
        // libcurl keeps this address and writes to it during a transfer, so the session must stay
        // where it is while the handle lives.
        api_->easy_setopt(h, CURLOPT_ERRORBUFFER, error_);
        // Counts the tries after the first: 0 means a single try, the default 4 up to five.
        retries_ = int(EnvNumber("KXD_HTTP_RETRIES", 4, 0, 20));
    }

    const std::string& Shown() const { return shown_; }

    // On failure why holds the reason; bytes and total are filled in only when ok is set.
    struct Result {
        bool ok = false;
        std::string why;
        size_t bytes = 0;
        int64_t total = 0;
    };

    // Bytes [pos, pos + count) into out, tried again where trying again can
    // help; at the first request the file's size is not known yet.
    Result Get(int64_t pos, size_t count, uint8_t* out, bool first) const {
        const CReadOnlyFile::Buffer one{out, count};
        return Get(pos, &one, 1, first);
    }

    Result Get(int64_t pos, const CReadOnlyFile::Buffer* out, size_t buffers, bool first) const {
        Result r;
        for (int attempt = 0;; ++attempt) {
            bool again = false;
            r = Once(pos, out, buffers, first, again);
            // The number of tries is added only where the last failure was itself worth retrying;
            // a final refusal is reported as it is.
            if (r.ok || !again || attempt >= retries_) {
                if (!r.ok && again && attempt > 0) r.why += " (" + std::to_string(attempt + 1) + " tries)";
                return r;
            }
            // The pauses double from 200 ms: 200, 400, 800 and 1600 with the default four retries,
            // 3 seconds in all. The shift stops at 6, so none is longer than 12.8 seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(200) * (1 << std::min(attempt, 6)));
        }
    }

private:
    // Makes one request and sets again where another might succeed. The status is judged before
    // curl's own code: OnBody stops the body of any answer but a 206, and the write error that
    // follows would hide what the server said.
    Result Once(int64_t pos, const CReadOnlyFile::Buffer* out, size_t buffers, bool first, bool& again) const {
        Result r;
        CURL* h = curl_.get();
        Answer a;
        a.out = out;
        a.buffers = buffers;
        size_t count = 0;
        for (size_t i = 0; i < buffers; ++i) count += out[i].count;
        a.room = count;
        // Both ends of an HTTP range are inclusive: 1048576 bytes from 0 are "0-1048575". The
        // count must not be 0, which would put the end before the start; ReadInto returns early
        // for that.
        const std::string range = std::to_string(pos) + "-" + std::to_string(pos + int64_t(count) - 1);
        api_->easy_setopt(h, CURLOPT_RANGE, range.c_str());
        // The handle still holds the address of the previous try's Answer, which is gone, so both
        // contexts must be set before each transfer.
        api_->easy_setopt(h, CURLOPT_HEADERDATA, &a);
        api_->easy_setopt(h, CURLOPT_WRITEDATA, &a);
        error_[0] = '\0';
        const CURLcode code = api_->easy_perform(h);
        long status = 0;
        // After redirects this is the status of the last answer; it stays 0 where no answer came
        // at all, and that case is left to the check of code below.
        api_->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        a.status = status;
        const std::string answered =
            "the server answered " + std::to_string(status) + (a.reason.empty() ? "" : " " + a.reason);
        // Overload and server trouble (5xx, 429, 408) may pass, so these are retried; the other
        // 4xx answers below are final.
        if (status >= 500 || status == 429 || status == 408) {
            again = true;
            r.why = answered;
            return r;
        }
        if (status >= 400) {
            r.why = answered;
            if (status == 401 || status == 403)
                r.why += " (credentials go in ~/.netrc, or KXD_HTTP_USER and KXD_HTTP_PASSWORD, or KXD_HTTP_TOKEN)";
            // The first range starts at byte 0, which only an empty file cannot satisfy.
            if (status == 416 && first) r.why = "the file on the server is empty";
            return r;
        }
        if (status >= 300 && status < 400) {
            // curl follows redirects to http(s); it stopped at this one.
            r.why = code == CURLE_TOO_MANY_REDIRECTS ? "the server redirects too often"
                    : !a.location.empty() ? "the server redirects to " + NameForMessages(a.location) + ", which is no http(s) URL"
                                          : answered + " without a place to go";
            return r;
        }
        if (status != 0 && status != 206) {
            // Not the bytes asked for. Which the server sent says why.
            if (status == 200 && a.contentType.rfind("text/html", 0) == 0)
                r.why = "the server answered with a web page (text/html), not the recording's bytes";
            else if (status == 200 && !first && !validator_.empty() && Validator(a) != validator_)
                r.why = "the recording changed on the server while it was read";
            else if (status == 200)
                r.why = "the server does not serve byte ranges (it answered 200 with the whole file)";
            else
                r.why = answered + ", not the bytes asked for";
            return r;
        }
        if (code != CURLE_OK) {
            // Only faults of the connection are retried. Others, such as an unknown host or a bad
            // certificate, would fail the same way again.
            switch (code) {
            case CURLE_COULDNT_CONNECT:
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_PARTIAL_FILE:
            case CURLE_GOT_NOTHING:
            case CURLE_OPERATION_TIMEDOUT:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM: again = true; break;
            default: break;
            }
            if (code == CURLE_WRITE_ERROR && a.refused)
                r.why = "the server sent more bytes than the range it was asked for";
            else if (code == CURLE_PARTIAL_FILE)
                r.why = "the server sent " + std::to_string(a.received) + " of the " + std::to_string(count) +
                        " bytes asked for before the connection ended";
            else if (code == CURLE_OPERATION_TIMEDOUT)
                r.why = "the server sent nothing for " + std::to_string(EnvNumber("KXD_HTTP_TIMEOUT", 30, 1, 3600)) +
                        " seconds";
            else
                r.why = std::string(*error_ != '\0' ? error_ : api_->easy_strerror(code));
            return r;
        }
        int64_t firstByte = 0, lastByte = 0, total = 0;
        if (!a.rangeSeen || !ParseContentRange(a.contentRange, firstByte, lastByte, total)) {
            r.why = "the server's answer has no valid Content-Range (\"" + a.contentRange + "\")";
            return r;
        }
        // The file object needs a fixed size, and every later answer is compared with it, so an
        // unknown total cannot be accepted.
        if (total < 0) {
            r.why = "the server does not say how large the file is (Content-Range \"" + a.contentRange + "\")";
            return r;
        }
        // An answer without a validator is held to the size alone: some
        // servers leave it out of partial answers.
        const std::string validator = Validator(a);
        // A validator that first appears in a later answer also counts as a change, since there is
        // nothing to compare it with.
        if (!first && (total != size_ || (!validator.empty() && validator != validator_))) {
            r.why = "the recording changed on the server while it was read (" +
                    (total != size_ ? "its size was " + std::to_string(size_) + " bytes, now " + std::to_string(total)
                                     : "its " + (validator_.empty() ? std::string("validator") : validator_) +
                                           " is now " + (validator.empty() ? "none" : validator)) +
                    ")";
            return r;
        }
        // The range asked for, as far as the file goes.
        const int64_t wantLast = std::min(pos + int64_t(count), total) - 1;
        // OnBody has already stored the body as if it began at pos, so a range that starts
        // elsewhere would leave bytes in the wrong places.
        if (firstByte != pos || lastByte != wantLast) {
            r.why = "the server sent bytes " + std::to_string(firstByte) + "-" + std::to_string(lastByte) +
                    " when asked for " + std::to_string(pos) + "-" + std::to_string(wantLast);
            return r;
        }
        const size_t expected = size_t(lastByte - firstByte + 1);
        if (a.received != expected) {
            // The next try starts with a fresh Answer and writes over these bytes from the first
            // buffer on.
            again = true;
            r.why = "the server sent " + std::to_string(a.received) + " of the " + std::to_string(expected) +
                    " bytes of its range";
            return r;
        }
        // Stored only once the answer has passed every check, so a failed first try leaves no size
        // or validator behind.
        if (first) {
            validator_ = validator;
            size_ = total;
        }
        r.ok = true;
        r.bytes = a.received;
        r.total = total;
        return r;
    }

    const CurlApi* api_ = nullptr;
    // The null cleanup is never called: unique_ptr skips its deleter while it holds no handle.
    std::unique_ptr<CURL, CurlDeleter> curl_{nullptr, CurlDeleter{nullptr}};
    std::string url_, shown_;
    // Of the first answer; every later one must give the same.
    mutable std::string validator_;
    // 0 until a first request succeeds; any Get with first false before that would take the
    // recording for changed.
    mutable int64_t size_ = 0;
    // Written by libcurl inside const reads, hence mutable. Handle and buffer are shared by all
    // reads, so two threads must not be in Get at the same time.
    mutable char error_[CURL_ERROR_SIZE] = {};
    int retries_ = 4;
};

class CHttpFile final : public CReadOnlyFile {
public:
    CHttpFile(int64_t size, std::unique_ptr<CHttpSession> session) : CReadOnlyFile(size), session_(std::move(session)) {}

    // Relies on Clip leaving an already clipped count alone: ReadInto then goes straight to the
    // session and does not come back here.
    size_t ReadAt(int64_t pos, void* buffer, size_t count) const override {
        count = Clip(pos, count);
        if (count == 0) return 0;
        const Buffer one{static_cast<uint8_t*>(buffer), count};
        return ReadInto(pos, &one, 1);
    }

    size_t ReadInto(int64_t pos, const Buffer* buffers, size_t n) const override {
        size_t total = 0;
        for (size_t i = 0; i < n; ++i) total += buffers[i].count;
        if (Clip(pos, total) != total) return CReadOnlyFile::ReadInto(pos, buffers, n);  // ReadAt clips
        if (total == 0) return 0;
        const CHttpSession::Result r = session_->Get(pos, buffers, n, false);
        // A failed read throws rather than returning a short count, which a caller could take for
        // the end of the file.
        if (!r.ok) throw CSourceFailure("reading from the server failed: " + r.why);
        return r.bytes;
    }

private:
    std::unique_ptr<CHttpSession> session_;
};

}  // namespace

std::unique_ptr<CReadOnlyFile> OpenUrl(const std::string& url) {
    // The first request gives the file's size, its validator and its first bytes.
    auto session = std::make_unique<CHttpSession>(url);
    std::vector<uint8_t> head(kHead);
    const CHttpSession::Result r = session->Get(0, kHead, head.data(), true);
    if (!r.ok) Raise(kxCannotOpenFile, "cannot open the file: " + r.why);
    // A file shorter than kHead fills only part of the buffer; the rest must not pass for file
    // bytes.
    head.resize(r.bytes);
    std::vector<uint8_t> tail;
    if (r.total > int64_t(kHead)) {
        // The tail never overlaps the head. At 1500000 bytes it starts at max(1048576, 451424) =
        // 1048576 and is 451424 long; at 5000000 it starts at 3951424 and is a full 1048576.
        const int64_t from = std::max<int64_t>(int64_t(kHead), r.total - int64_t(kTail));
        tail.resize(size_t(r.total - from));
        const CHttpSession::Result t = session->Get(from, tail.size(), tail.data(), false);
        if (!t.ok) Raise(kxCannotOpenFile, "cannot open the file: " + t.why);
    }
    return CReadOnlyFile::Remote(std::make_unique<CHttpFile>(r.total, std::move(session)), std::move(head),
                                 std::move(tail));
}

}  // namespace kxd
