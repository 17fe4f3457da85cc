// The client: requests as tasks, the worker that performs them through
// libcurl, its callbacks, and the life of a future up to its release.

#include "http/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <new>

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
    std::string buffer;  // the body so far; grows geometrically
    String_Map headers;  // the response header fields so far
    std::atomic<int64_t>* progress = nullptr;
    const std::atomic<bool>* aborting = nullptr;
    uint64_t max_body = 0;
    bool out_of_memory = false;
    bool too_large = false;
};

size_t data_callback(char* chunk, size_t size, size_t nmemb, void* user) {
    auto& c = *static_cast<Closure*>(user);
    const size_t n = size * nmemb;
    if (n > c.max_body - std::min<uint64_t>(c.max_body, c.buffer.size())) {
        c.too_large = true;
        return 0;  // anything but n fails the transfer
    }
    try {
        c.buffer.append(chunk, n);
    } catch (const std::bad_alloc&) {
        // A truncated body must never pass for a whole one.
        c.out_of_memory = true;
        return 0;
    }
    return n;
}

size_t header_callback(char* line, size_t, size_t nitems, void* user) {
    auto& c = *static_cast<Closure*>(user);
    const std::string_view text(line, nitems);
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
        c.headers.insert_or_assign(std::move(name), std::string(value));
    } catch (const std::bad_alloc&) {
        c.out_of_memory = true;
        return 0;
    }
    return nitems;
}

int xferinfo_callback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto& c = *static_cast<Closure*>(user);
    if (dltotal > 0) {
        const double percent = std::ceil(double(dlnow) / double(dltotal) * 100.0);
        c.progress->exchange(static_cast<int64_t>(std::min(percent, 100.0)));
    }
    return c.aborting->load() ? 1 : 0;  // non-zero stops the transfer
}

long to_ms(int64_t ns) { return static_cast<long>(std::max<int64_t>(ns, 0) / 1'000'000); }

// CR, LF or NUL in a header field would let a caller's text start new fields.
bool field_is_safe(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// Runs one transfer; the result is libcurl's code.
CURLcode perform(Client_State& s, Future& f, Closure& closure) {
    const Request& r = f.request;
    if (!field_is_safe(r.cookie)) return CURLE_BAD_FUNCTION_ARGUMENT;
    for (const auto& [name, value] : r.headers) {
        if (name.empty() || !field_is_safe(name) || !field_is_safe(value)) return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    if (s.aborting.load()) return CURLE_ABORTED_BY_CALLBACK;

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
    const int64_t timeout = r.timeout != 0 ? r.timeout : o.default_timeout;
    set(CURLOPT_WRITEFUNCTION, &data_callback);
    set(CURLOPT_HEADERFUNCTION, &header_callback);
    set(CURLOPT_XFERINFOFUNCTION, &xferinfo_callback);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&closure));
    set(CURLOPT_HEADERDATA, static_cast<void*>(&closure));
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&closure));
    set(CURLOPT_USERAGENT, s.user_agent.c_str());
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(o.max_redirects));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!o.ca_file.empty()) set(CURLOPT_CAINFO, o.ca_file.c_str());
    set(CURLOPT_DEFAULT_PROTOCOL, "https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_URL, r.url.c_str());
    // An empty cookie sends no Cookie field at all.
    if (!r.cookie.empty()) set(CURLOPT_COOKIE, r.cookie.c_str());
    set(CURLOPT_TIMEOUT_MS, to_ms(timeout));
    set(CURLOPT_CONNECTTIMEOUT_MS, to_ms(o.connect_timeout));
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(o.low_speed_limit));
    set(CURLOPT_LOW_SPEED_TIME, std::max(1L, to_ms(o.low_speed_time) / 1000));
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body));
    if (r.method == Method::Post || !r.body.empty()) {
        // The length goes first, so the body is sent whole, NUL bytes included.
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        set(CURLOPT_POSTFIELDS, r.body.data());
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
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
    set(CURLOPT_HTTPHEADER, header_list);
    if (rc == CURLE_OK) rc = curl_easy_perform(curl);

    if (rc == CURLE_OK) {
        long code = 0;
        const char* content_type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
        Event_Response out;
        out.code = code;
        if (content_type) out.content_type = content_type;
        out.data = std::move(closure.buffer);
        out.headers = std::move(closure.headers);
        f.response = std::move(out);
    }
    curl_slist_free_all(header_list);
    curl_easy_cleanup(curl);
    return rc;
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

void request_worker(Client_State& s) {
    Future* f = nullptr;
    {
        qts::Mutex_Guard g(s.pending_mutex);
        if (s.pending.empty()) return;  // its request was withdrawn
        f = s.pending.front();
        s.pending.pop_front();
        f->busy.exchange(true);
    }
    Closure closure;
    closure.progress = &f->progress;
    closure.aborting = &s.aborting;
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

const Response& response(Future& f) {
    qts::Mutex_Guard g(f.mutex);
    while (!f.done.load()) qts::cond_wait(f.cond, f.mutex);
    return f.response;
}

void dispose(Future* f) {
    if (!f) return;
    Client_State& s = *f->client;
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
