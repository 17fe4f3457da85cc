// The client: requests as tasks, the worker that performs them through
// libcurl, its callbacks, and the life of a future up to its release.

#include "http/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <stdexcept>

namespace http {
namespace {

// libcurl's global initialisation, held while any client lives.
struct Shared {
    qts::Mutex lock;
    int64_t count = 0;
};
Shared g_shared;

// The user data of one transfer's callbacks; lives on the worker's stack.
struct Closure {
    CURL* curl = nullptr;  // the hop's handle, for the announced body length
    std::string buffer;    // the body so far
    String_Map headers;    // the response header fields so far, of every hop
    String_Map final_headers;  // those of the response being received
    std::atomic<int64_t>* progress = nullptr;
    const std::atomic<bool>* aborting = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    uint64_t max_body = 0;
    bool out_of_memory = false;
    bool too_large = false;
};

// Room for `n` more bytes. The first growth takes the announced length when
// there is one; later ones double, but never past the cap, so a body near
// the cap costs the cap and not twice it. The new buffer is reserved from
// empty, which allocates exactly what is asked (growing a string in place
// may round the request up to twice its old capacity).
bool reserve_for(Closure& c, size_t n) {
    const uint64_t need = uint64_t(c.buffer.size()) + n;  // <= max_body, checked by the caller
    if (need <= c.buffer.capacity()) return true;
    uint64_t want = std::max<uint64_t>(need, uint64_t(c.buffer.size()) * 2);
    if (c.buffer.empty() && c.curl) {
        curl_off_t announced = -1;
        if (curl_easy_getinfo(c.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0) {
            want = std::max<uint64_t>(need, static_cast<uint64_t>(announced));
        }
    }
    want = std::max(need, std::min(want, c.max_body));
    try {
        std::string grown;
        grown.reserve(static_cast<size_t>(want));
        grown.append(c.buffer);
        c.buffer.swap(grown);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

size_t data_callback(char* chunk, size_t size, size_t nmemb, void* user) {
    auto& c = *static_cast<Closure*>(user);
    const size_t n = size * nmemb;
    if (n > c.max_body - std::min<uint64_t>(c.max_body, c.buffer.size())) {
        c.too_large = true;
        return 0;  // anything but n fails the transfer
    }
    if (!reserve_for(c, n)) {
        // A truncated body must never pass for a whole one.
        c.out_of_memory = true;
        return 0;
    }
    c.buffer.append(chunk, n);  // within the capacity: cannot throw
    return n;
}

size_t header_callback(char* line, size_t, size_t nitems, void* user) {
    auto& c = *static_cast<Closure*>(user);
    const std::string_view text(line, nitems);
    // Each response (an interim one too) starts with its status line.
    if (text.starts_with("HTTP/")) c.final_headers.clear();
    const size_t colon = text.find(':');
    // Status lines and the empty line that ends each block have no name.
    if (colon == std::string_view::npos || colon == 0) return nitems;
    std::string name(text.substr(0, colon));
    for (char& ch : name) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    std::string_view value = text.substr(colon + 1);
    while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
    try {
        c.final_headers.insert_or_assign(name, std::string(value));
        c.headers.insert_or_assign(std::move(name), std::string(value));
    } catch (const std::bad_alloc&) {
        c.out_of_memory = true;
        return 0;
    }
    return nitems;
}

bool stopping(const Closure& c) { return c.aborting->load() || c.cancelled->load(); }

int xferinfo_callback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto& c = *static_cast<Closure*>(user);
    if (dltotal > 0) {
        const double percent = std::ceil(double(dlnow) / double(dltotal) * 100.0);
        c.progress->exchange(static_cast<int64_t>(std::min(percent, 100.0)));
    }
    return stopping(c) ? 1 : 0;  // non-zero stops the transfer
}

long to_ms(int64_t ns) { return static_cast<long>(std::max<int64_t>(ns, 0) / 1'000'000); }

// CR, LF or NUL in a header field would let a caller's text start new fields.
bool field_is_safe(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// Scheme, host and port of a URL, lower-cased, with the default port filled
// in; a URL without a scheme is https. Nothing when it does not parse.
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<Origin> out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* parts[3] = {};
        const CURLUPart which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
        bool good = true;
        for (int i = 0; i < 3; ++i) {
            good = good && curl_url_get(u, which[i], &parts[i], CURLU_DEFAULT_PORT) == CURLUE_OK && parts[i];
        }
        if (good) {
            Origin o{parts[0], parts[1], parts[2]};
            for (std::string* s : {&o.scheme, &o.host}) {
                for (char& ch : *s) {
                    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
                }
            }
            out = std::move(o);
        }
        for (char* p : parts) curl_free(p);
    }
    curl_url_cleanup(u);
    return out;
}

// One hop of a transfer: what it asks for and how it was answered.
struct Hop {
    std::string url;
    bool post = false;         // send the request's body as a POST
    bool credentials = false;  // send the cookie and the extra header fields
    long code = 0;
    std::string content_type;
    std::string location;  // the absolute redirect target, when the response is a redirect
};

// Runs one request-response exchange of a transfer on a handle of its own;
// a negative `timeout` sets no limit.
CURLcode perform_hop(Client_State& s, const Request& r, Closure& closure, Hop& hop, int64_t timeout) {
    CURL* curl = curl_easy_init();
    if (!curl) return CURLE_FAILED_INIT;
    curl_slist* header_list = nullptr;
    CURLcode rc = CURLE_OK;
    // Every option is checked: a transfer never runs with a safety setting
    // that did not take.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
    };
    const Options& o = s.options;
    set(CURLOPT_WRITEFUNCTION, &data_callback);
    set(CURLOPT_HEADERFUNCTION, &header_callback);
    set(CURLOPT_XFERINFOFUNCTION, &xferinfo_callback);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&closure));
    set(CURLOPT_HEADERDATA, static_cast<void*>(&closure));
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&closure));
    set(CURLOPT_USERAGENT, s.user_agent.c_str());
    // Redirects are taken up by the caller, which checks each target.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!o.ca_file.empty()) set(CURLOPT_CAINFO, o.ca_file.c_str());
    set(CURLOPT_DEFAULT_PROTOCOL, "https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_URL, hop.url.c_str());
    // An empty cookie sends no Cookie field at all.
    if (hop.credentials && !r.cookie.empty()) set(CURLOPT_COOKIE, r.cookie.c_str());
    set(CURLOPT_TIMEOUT_MS, timeout < 0 ? 0L : std::max(1L, to_ms(timeout)));
    set(CURLOPT_CONNECTTIMEOUT_MS, to_ms(o.connect_timeout));
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(o.low_speed_limit));
    set(CURLOPT_LOW_SPEED_TIME, std::max(1L, to_ms(o.low_speed_time) / 1000));
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body));
    if (hop.post) {
        // The length goes first, so the body is sent whole, NUL bytes included.
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        set(CURLOPT_POSTFIELDS, r.body.data());
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    if (hop.credentials) {
        for (const auto& [name, value] : r.headers) {
            if (rc != CURLE_OK) break;
            const std::string line = name + ": " + value;
            curl_slist* next = curl_slist_append(header_list, line.c_str());
            if (!next) {
                rc = CURLE_OUT_OF_MEMORY;
                break;
            }
            header_list = next;
        }
    }
    set(CURLOPT_HTTPHEADER, header_list);
    closure.curl = curl;
    closure.buffer.clear();
    if (rc == CURLE_OK) rc = curl_easy_perform(curl);
    closure.curl = nullptr;

    if (rc == CURLE_OK) {
        const char* content_type = nullptr;
        const char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &hop.code);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        hop.content_type = content_type ? content_type : "";
        hop.location = location ? location : "";
    }
    curl_slist_free_all(header_list);
    curl_easy_cleanup(curl);
    return rc;
}

// Runs one transfer, following redirects; the result is libcurl's code.
CURLcode perform(Client_State& s, Future& f, Closure& closure) {
    const Request& r = f.request;
    if (!field_is_safe(r.cookie)) return CURLE_BAD_FUNCTION_ARGUMENT;
    for (const auto& [name, value] : r.headers) {
        if (name.empty() || !field_is_safe(name) || !field_is_safe(value)) return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    const Options& o = s.options;
    const int64_t timeout = r.timeout != 0 ? r.timeout : o.default_timeout;
    // Under a millisecond is no limit at all, as libcurl reads a 0.
    const bool unlimited = to_ms(timeout) == 0;
    const int64_t now = qts::monotonic_raw_ns();
    const int64_t deadline = timeout > INT64_MAX - now ? INT64_MAX : now + timeout;
    // The cookie and the extra fields belong to the origin the caller named.
    const std::optional<Origin> origin = origin_of(r.url);

    Hop hop;
    hop.url = r.url;
    hop.post = r.method == Method::Post || !r.body.empty();
    hop.credentials = true;
    for (int64_t redirects = 0;; ++redirects) {
        if (stopping(closure)) return CURLE_ABORTED_BY_CALLBACK;
        const int64_t left = unlimited ? -1 : deadline - qts::monotonic_raw_ns();
        if (!unlimited && left <= 0) return CURLE_OPERATION_TIMEDOUT;
        const CURLcode rc = perform_hop(s, r, closure, hop, left);
        if (rc != CURLE_OK) return rc;
        const bool redirect = hop.code >= 300 && hop.code < 400 && hop.code != 304 && !hop.location.empty();
        if (!redirect) break;
        if (redirects >= o.max_redirects) return CURLE_TOO_MANY_REDIRECTS;
        const std::optional<Origin> from = origin_of(hop.url);
        const std::optional<Origin> to = origin_of(hop.location);
        if (!to || (to->scheme != "http" && to->scheme != "https")) return CURLE_UNSUPPORTED_PROTOCOL;
        // Nothing fetched over TLS may continue in the clear.
        if (!from || (from->scheme == "https" && to->scheme == "http")) return CURLE_UNSUPPORTED_PROTOCOL;
        // 301, 302 and 303 turn a POST into a GET without a body, as browsers do.
        if (hop.code == 301 || hop.code == 302 || hop.code == 303) hop.post = false;
        hop.credentials = origin && *to == *origin;
        hop.url = std::move(hop.location);
        hop.location.clear();
    }

    Event_Response out;
    out.code = hop.code;
    out.content_type = std::move(hop.content_type);
    out.data = std::move(closure.buffer);
    out.headers = std::move(closure.headers);
    out.final_headers = std::move(closure.final_headers);
    f.response = std::move(out);
    return CURLE_OK;
}

Error error_of(CURLcode rc, const Closure& closure) {
    if (closure.out_of_memory || rc == CURLE_OUT_OF_MEMORY) return Error::Out_Of_Memory;
    if (rc == CURLE_OPERATION_TIMEDOUT) return Error::Timedout;
    return Error::Unknown;
}

void lower_running(Client_State& s) {
    qts::Mutex_Guard g(s.running_mutex);
    s.running.fetch_sub(1);
    qts::cond_signal(s.running_cond);
}

void queue_dispose_pass(Client_State& s) {
    qts::queue_fn(*s.tasks, [state = s.shared_from_this()] { dispose_pass(*state); });
}

// Removes every future that can be released; the caller holds dispose_mutex.
void release_disposable_unlocked(Client_State& s) {
    auto& list = s.disposing;
    list.erase(std::remove_if(list.begin(), list.end(), [](Future* f) { return future_dispose(f); }), list.end());
}

}  // namespace

int64_t global_client_count() {
    qts::Mutex_Guard g(g_shared.lock);
    return g_shared.count;
}

bool init(Client& client, qts::Context* tasks, const Options& options) {
    if (!tasks) return false;
    auto s = std::make_shared<Client_State>();
    {
        qts::Mutex_Guard g(g_shared.lock);
        if (g_shared.count != 0 || curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) {
            ++g_shared.count;
            s->holds_global = true;
        }
    }
    s->user_agent = "Mozilla/5.0";
    s->tasks = tasks;
    s->options = options;
    client.state = std::move(s);
    return true;
}

Future* request(Client& client, const Request& in) {
    Client_State& s = *client.state;
    auto* f = new Future;
    f->client = &s;
    f->request.method = in.method;
    f->request.url = build_url(in.url, in.query);
    f->request.body = in.body;
    f->request.cookie = in.cookie;
    f->request.headers = in.headers;
    f->request.timeout = in.timeout;
    {
        qts::Mutex_Guard g(s.pending_mutex);
        s.pending.push_back(f);
    }
    s.running.fetch_add(1);
    qts::queue_fn(*s.tasks, [state = s.shared_from_this()] { request_worker(*state); });
    return f;
}

namespace {

// Performs a future its caller has taken from `pending` (marking it busy),
// publishes the outcome and lets go of the future.
void run_taken(Client_State& s, Future* f) {
    Closure closure;
    closure.progress = &f->progress;
    closure.aborting = &s.aborting;
    closure.cancelled = &f->cancelled;
    closure.max_body = static_cast<uint64_t>(std::max<int64_t>(s.options.max_body, 0));
    // The response is stored before `done` is published under the mutex.
    const CURLcode rc = perform(s, *f, closure);
    {
        qts::Mutex_Guard g(f->mutex);
        if (rc != CURLE_OK) f->response = Event_Error{error_of(rc, closure)};
        f->request = Request{};
        f->done.exchange(true);
        qts::cond_signal(f->cond);
    }
    f->busy.exchange(false);
    // A future handed back while it ran was skipped by the passes so far;
    // one more pass releases it now that it is no longer busy.
    bool waiting;
    {
        qts::Mutex_Guard g(s.dispose_mutex);
        waiting = !s.disposing.empty();
    }
    if (waiting) queue_dispose_pass(s);
    lower_running(s);
}

}  // namespace

void request_worker(Client_State& s) {
    Future* f = nullptr;
    {
        qts::Mutex_Guard g(s.pending_mutex);
        if (s.pending.empty()) return;  // its request was withdrawn or taken by its waiter
        f = s.pending.front();
        s.pending.pop_front();
        f->busy.exchange(true);
    }
    run_taken(s, f);
}

const Response& response(Future& f) {
    if (!f.done.load()) {
        // A request still queued is run here: the workers may all be
        // threads waiting like this one, for transfers queued behind them.
        Client_State& s = *f.client;
        bool taken = false;
        {
            qts::Mutex_Guard g(s.pending_mutex);
            auto it = std::find(s.pending.begin(), s.pending.end(), &f);
            if (it != s.pending.end()) {
                s.pending.erase(it);
                f.busy.exchange(true);
                taken = true;
            }
        }
        // Its queued task finds one request fewer and may find none.
        if (taken) run_taken(s, &f);
    }
    qts::Mutex_Guard g(f.mutex);
    while (!f.done.load()) qts::cond_wait(f.cond, f.mutex);
    return f.response;
}

void dispose(Future* f) {
    if (!f) return;
    Client_State& s = *f->client;
    // A transfer under way sees this at its next progress report and stops.
    f->cancelled.store(true);
    {
        qts::Mutex_Guard g(s.pending_mutex);
        auto it = std::find(s.pending.begin(), s.pending.end(), f);
        if (it != s.pending.end()) {
            s.pending.erase(it);
            lower_running(s);
        }
    }
    qts::Mutex_Guard g(s.dispose_mutex);
    s.disposing.push_back(f);
    queue_dispose_pass(s);
}

void dispose_pass(Client_State& s) {
    qts::Mutex_Guard g(s.dispose_mutex);
    release_disposable_unlocked(s);
}

bool future_dispose(Future* f) {
    if (f->busy.exchange(true)) return false;
    delete f;
    return true;
}

void fini(Client& client) {
    if (!client.state) return;
    Client_State& s = *client.state;
    s.aborting.store(true);
    {
        qts::Mutex_Guard g(s.running_mutex);
        while (s.running.load() != 0) qts::cond_wait(s.running_cond, s.running_mutex);
    }
    {
        qts::Mutex_Guard g(s.dispose_mutex);
        release_disposable_unlocked(s);
    }
    {
        qts::Mutex_Guard g(g_shared.lock);
        if (s.holds_global) {
            if (g_shared.count == 1) curl_global_cleanup();
            --g_shared.count;
            s.holds_global = false;
        }
    }
    // Tasks still queued keep the shared state alive and find nothing to do.
    client.state.reset();
}

}  // namespace http
