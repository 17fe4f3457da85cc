#pragma once
// Asynchronous HTTP and HTTPS requests over libcurl's easy interface.
//
// `request` returns a future at once; the transfer runs later as one task on
// the task system, one easy handle per request. The caller polls the
// future's `done` flag or blocks in `response`, then hands the future back
// with `dispose` exactly once. Handing back never blocks: a request no
// worker has taken yet is withdrawn, and a future whose transfer runs is
// released by a task once the worker has let go of it.
//
// Transfers verify the server's certificate and host name against the
// system's CA store (or the client's own CA file) with TLS 1.2 at least,
// follow at most `Options::max_redirects` redirects, speak only http and
// https (also on redirects), and are bounded in body size, connection time,
// stall time and overall time. Redirects are followed by the client itself:
// one from https to http is refused, and the cookie and the extra header
// fields go only to the origin (scheme, host and port) of the request's own
// URL. `fini` aborts the transfers still running, so it returns in bounded
// time even against a server that never answers; `dispose` cancels the
// transfer of the future it hands back the same way.
//
// A thread that waits in `response` for a request no worker has taken yet
// performs that request itself, so waiting threads (task-system workers
// among them) can never all sit waiting for transfers queued behind them.
//
// The state the queued tasks work on is shared between the client and those
// tasks, so a task that runs after `fini` never touches freed memory.

#include "qts/qts.hpp"
#include "qts/sync.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace http {

enum class Method : int64_t { Get = 0, Post = 1 };

// `None` is never produced.
enum class Error : int64_t { None = 0, Unknown = 1, Out_Of_Memory = 2, Timedout = 3 };

using String_Map = std::map<std::string, std::string, std::less<>>;

// What to ask for; `request` copies everything it needs.
struct Request {
    Method method = Method::Get;
    std::string url;  // the query parameters are appended to it
    // Sent whole, any bytes. A Get with a body is sent as a POST.
    std::string body;
    std::string cookie;   // the Cookie header field; empty for none
    String_Map headers;   // extra request header fields, name to value
    String_Map query;     // appended to the URL percent-encoded, in map order
    // Limit of the whole transfer in nanoseconds; 0 takes the client's default.
    int64_t timeout = 0;
};

// A transfer libcurl completed: every HTTP status counts, 404 and 500 too.
struct Event_Response {
    int64_t code = 0;          // status of the last response, after redirects
    std::string content_type;  // empty when none was reported
    std::string data;          // the body, any bytes
    std::string cookies;       // always empty: no cookie engine is enabled
    // The fields of every response of the redirect chain; names lower-cased,
    // a later value replaces an earlier one.
    String_Map headers;
    String_Map final_headers;  // the fields of the last response alone
};

struct Event_Error {
    Error error = Error::Unknown;
};

// Empty (monostate) until the outcome is stored, and for a withdrawn request.
using Response = std::variant<std::monostate, Event_Response, Event_Error>;

// Limits of every transfer of a client. Durations in nanoseconds.
struct Options {
    // PEM file of the certificate authorities to trust instead of the system
    // store; for tests against a server with a self-signed certificate.
    std::string ca_file;
    int64_t default_timeout = int64_t(600) * 1'000'000'000;  // when a request sets none
    int64_t connect_timeout = int64_t(30) * 1'000'000'000;
    // A transfer slower than `low_speed_limit` bytes per second for
    // `low_speed_time` fails as timed out.
    int64_t low_speed_limit = 1;
    int64_t low_speed_time = int64_t(60) * 1'000'000'000;
    // A longer body fails the transfer. Bodies are held whole in memory, one
    // per running transfer; what this application fetches (video lists,
    // feeds, images and the like) stays far below this.
    int64_t max_body = int64_t(64) << 20;
    int64_t max_redirects = 10;
};

struct Client_State;

// The record of one request. Allocated by `request`, released only through
// `dispose`.
struct Future {
    Client_State* client = nullptr;
    Request request;    // the future's own copy; released when the transfer ends
    Response response;  // owned until the future is released
    qts::Mutex mutex;   // with `cond`: hands `response` and `done` to a waiter
    qts::Cond cond;
    std::atomic<bool> busy{false};  // a worker performs it, or a release is under way
    std::atomic<bool> done{false};  // `response` holds the outcome; may be polled
    std::atomic<bool> cancelled{false};  // set by `dispose`: a running transfer stops soon
    std::atomic<int64_t> progress{0};  // download progress in percent, 0..100
};

// Shared by the client and its queued tasks.
struct Client_State : std::enable_shared_from_this<Client_State> {
    std::string user_agent;
    qts::Context* tasks = nullptr;
    Options options;
    bool holds_global = false;  // this client counts in libcurl's global initialisation

    qts::Mutex pending_mutex;
    std::deque<Future*> pending;  // not yet taken by a worker, oldest first
    qts::Mutex dispose_mutex;
    std::vector<Future*> disposing;  // handed back, not yet released
    qts::Mutex running_mutex;
    qts::Cond running_cond;  // signalled whenever `running` is lowered
    std::atomic<int64_t> running{0};  // made, and neither finished nor withdrawn
    std::atomic<bool> aborting{false};  // set by `fini`: transfers stop at once
};

struct Client {
    std::shared_ptr<Client_State> state;
};

// Prepares a client. Fails (leaving nothing to finish) without a task system.
bool init(Client& client, qts::Context* tasks, const Options& options = {});
// Starts a request and returns its future at once; any thread.
Future* request(Client& client, const Request& request);
// Blocks until the request has completed; the reference stays valid until
// the future is handed back. At most one thread waits on a future. A request
// no worker has taken yet is performed on the calling thread.
const Response& response(Future& future);
// Hands a future back; null does nothing. Never blocks. A transfer still
// running is cancelled: it ends at the next progress report (within about a
// second) instead of holding its thread until it completes.
void dispose(Future* future);
// Aborts what still runs, waits until every request made has completed or
// been withdrawn, releases the handed-back futures and drops libcurl's
// global state with the last client. Futures never handed back stay.
void fini(Client& client);

// Percent-encodes every byte but 0-9 A-Z a-z - . _ ~, with lower-case digits.
std::string uri_encode(std::string_view text);
// The URL with the query parameters appended ("?" first, then "&").
std::string build_url(std::string_view url, const String_Map& query);

// ASCII white space, as trimmed around header values and directives.
constexpr bool is_space(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

// The number of clients holding libcurl's global initialisation.
int64_t global_client_count();

// The task procedures; exposed for tests, never called directly.
void request_worker(Client_State& client);
void dispose_pass(Client_State& client);
// Releases the future unless it is busy; true when released.
bool future_dispose(Future* future);

}  // namespace http
