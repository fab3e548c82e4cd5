/*
 * Serves scripted HTTP answers on loopback, with one thread accepting and one more for each
 * connection. A connection reads the request head, records it, takes the next answer of its route
 * and sends it, with whatever cut-offs, stalls or drips the answer asks for. Routes, counters,
 * recorded requests and the stop flag are shared under one mutex, and a condition variable wakes
 * stalled connections. Sockets of connections are non-blocking and waits on them last one slice at
 * a time, so that each thread soon notices a stop. Routes should be set before the client asks,
 * since an unknown path gets 404.
 */
#include "test_http_server.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace kestrove::test {
namespace {

constexpr auto SLICE = std::chrono::milliseconds(50);  // how often blocked steps look at the stop flag

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, so the bytes go in as unsigned char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        // The phrase is only informative in HTTP, so a status not listed still makes a valid
        // status line.
        default: return "Status";
    }
}

// Waits until the socket can be read (or written); false after one slice.
bool ready(std::uintptr_t socket, bool for_write) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(socket), &set);
    // 50 ms is 50000 microseconds. A slice of a second or more would have to be split into the
    // seconds field as well.
    timeval wait{0, static_cast<long>(std::chrono::microseconds(SLICE).count())};
    // Winsock ignores the first argument of select, so 0 will do.
    const int n = for_write ? ::select(0, nullptr, &set, nullptr, &wait) : ::select(0, &set, nullptr, nullptr, &wait);
    // An error from select also reads as not ready; callers loop and find the error at their next
    // socket call.
    return n > 0;
}

// Takes the head with the CRLF of its last header line but without the blank line. Gives none when
// the request line lacks its two spaces. A header sent twice keeps its last value.
std::optional<RecordedRequest> parse_head(const std::string& head) {
    RecordedRequest request;
    std::size_t line_end = head.find("\r\n");
    const std::string_view first = std::string_view(head).substr(0, line_end);
    const std::size_t space1 = first.find(' ');
    const std::size_t space2 = first.find(' ', space1 + 1);
    if (space1 == std::string_view::npos || space2 == std::string_view::npos) return std::nullopt;
    request.method = std::string(first.substr(0, space1));
    request.target = std::string(first.substr(space1 + 1, space2 - space1 - 1));
    std::string_view path = request.target;
    if (const auto scheme = path.find("://"); scheme != std::string_view::npos && path.front() != '/') {
        const auto slash = path.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
    }
    request.path = std::string(path.substr(0, path.find('?')));
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        // On the last pass line_end is npos; the huge length this gives is clamped by substr to
        // the end of the head.
        const std::string_view line = std::string_view(head).substr(start, line_end - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers[lower(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
    }
    return request;
}

// The offset N of "bytes=N-"; none for any other form.
// The asked range "bytes=N-" or "bytes=N-M": its first byte and, with M, its last.
struct AskedRange {
    std::size_t first = 0;
    std::optional<std::size_t> last;
};

// None means that the whole body is sent with the answer's own status. That covers "bytes=-5" (no
// first byte), "bytes=0-1,4-5" (the part after the first dash is not all digits) and "bytes=7-3"
// (it ends before it starts).
std::optional<AskedRange> asked_range(const RecordedRequest& request) {
    const std::optional<std::string> range = request.header("range");
    if (!range || range->rfind("bytes=", 0) != 0) return std::nullopt;
    const std::string bounds = range->substr(6);
    const auto dash = bounds.find('-');
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dash == std::string::npos || !digits(bounds.substr(0, dash))) return std::nullopt;
    AskedRange asked{static_cast<std::size_t>(std::stoull(bounds.substr(0, dash))), std::nullopt};
    const std::string last = bounds.substr(dash + 1);
    if (!last.empty()) {
        if (!digits(last)) return std::nullopt;
        asked.last = static_cast<std::size_t>(std::stoull(last));
        if (*asked.last < asked.first) return std::nullopt;
    }
    return asked;
}

}  // namespace

void close_socket(std::uintptr_t socket) { ::closesocket(static_cast<SOCKET>(socket)); }

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // parse_head stores the names in lower case, so lowering the asked name makes the lookup
    // ignore case.
    const auto found = headers.find(lower(name));
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

TestHttpServer::TestHttpServer() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        std::fprintf(stderr, "test server: WSAStartup failed\n");
        std::abort();
    }
    listener_.reset(static_cast<std::uintptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below. Test programs
    // running at once therefore don't collide.
    address.sin_port = 0;
    int size = sizeof address;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), SOMAXCONN) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::fprintf(stderr, "test server: no socket on 127.0.0.1 (%d)\n", ::WSAGetLastError());
        std::abort();
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listener at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
    {
        // The flag changes under the mutex so that a stall can't miss the wake-up between testing
        // its condition and going to sleep.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The acceptor has to end first: it alone adds to connections_, which no lock guards, so after
    // this join the list can be walked.
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    // Closed by hand because members are destroyed only after this body, when WSACleanup has
    // already run.
    listener_.reset();
    ::WSACleanup();
}

std::string TestHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TestHttpServer::route(std::string path, Answer answer) {
    // A list of one works as a fixed answer, as the last answer repeats.
    route(std::move(path), std::vector<Answer>{std::move(answer)});
}

void TestHttpServer::route(std::string path, std::vector<Answer> answers) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Setting a route again restarts its sequence at the first answer. This line must come before
    // path is moved from.
    served_[path] = 0;
    routes_[std::move(path)] = std::move(answers);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> TestHttpServer::requests_for(std::string_view path) const {
    std::vector<RecordedRequest> found;
    // requests() returns a copy, so moving entries out of it leaves the server's own record whole.
    for (RecordedRequest& request : requests()) {
        if (request.path == path) found.push_back(std::move(request));
    }
    return found;
}

void TestHttpServer::end_stalls() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Each stall remembers the generation it began in, so this ends those in progress while
        // later ones wait as usual.
        ++stall_generation_;
    }
    wake_.notify_all();
}

bool TestHttpServer::stopping() const {
    // The mutex is not recursive, so this must not be called with it held; wait_stall reads the
    // flag directly for that reason.
    const std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

void TestHttpServer::accept_loop() {
    while (!stopping()) {
        // Waiting in slices instead of blocking in accept lets the loop see the stop flag without
        // a client connecting.
        if (!ready(listener_.get(), false)) continue;
        Socket client(static_cast<std::uintptr_t>(::accept(listener_.get(), nullptr, nullptr)));
        if (!client) continue;
        u_long non_blocking = 1;
        ::ioctlsocket(client.get(), FIONBIO, &non_blocking);
        // The lambda is mutable so that it can move its socket on into serve, which then owns it
        // and closes it on return.
        connections_.emplace_back([this, socket = std::move(client)]() mutable { serve(std::move(socket)); });
    }
}

Answer TestHttpServer::next_answer(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = routes_.find(path);
    if (found == routes_.end() || found->second.empty()) return Answer{.status = 404};
    std::size_t& count = served_[path];
    // With two answers, successive requests get index 0, 1, 1 and so on. The empty list was turned
    // away above, so size() - 1 can't wrap.
    const std::size_t index = std::min(count, found->second.size() - 1);
    ++count;
    return found->second[index];
}

void TestHttpServer::wait_stall(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t generation = stall_generation_;
    const auto over = [&] { return stopping_ || stall_generation_ != generation; };
    // Zero means no time limit: only end_stalls or a stop ends the wait.
    if (duration.count() > 0) {
        wake_.wait_for(lock, duration, over);
    } else {
        wake_.wait(lock, over);
    }
}

bool TestHttpServer::send_all(std::uintptr_t socket, std::string_view bytes) {
    while (!bytes.empty()) {
        if (stopping()) return false;
        // The cap of 65536 bytes keeps the length within int and the stop flag checked between
        // chunks.
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16));
        const int sent = ::send(static_cast<SOCKET>(socket), bytes.data(), chunk, 0);
        if (sent > 0) {
            // send may take only part of a chunk; the rest goes in the next round.
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
            // The result doesn't matter: after at most a slice the loop looks at the stop flag and
            // tries again.
            ready(socket, true);
        } else {
            return false;
        }
    }
    return true;
}

bool TestHttpServer::send_body(std::uintptr_t socket, const Answer& answer, std::string_view body) {
    if (answer.drip_bytes == 0) {
        if (!send_all(socket, body)) return false;
    } else {
        while (!body.empty()) {
            const std::string_view drop = body.substr(0, answer.drip_bytes);
            if (!send_all(socket, drop)) return false;
            body.remove_prefix(drop.size());
            // No pause follows the last drop, so the answer ends as soon as its bytes are out.
            if (!body.empty()) wait_stall(answer.drip_every);
        }
    }
    // One block is sent over and over: a padding of 100000 goes out as 65536 and then 34464 bytes.
    const std::string filler(std::size_t{1} << 16, 'x');
    for (std::uint64_t left = answer.padding; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size()));
        if (!send_all(socket, std::string_view(filler).substr(0, n))) return false;
        left -= n;
    }
    return true;
}

void TestHttpServer::serve(Socket socket) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        // A head that grows past 65536 bytes without its blank line is dropped unanswered and
        // unrecorded.
        if (stopping() || head.size() > 65536) return;
        char buffer[4096];
        const int got = ::recv(static_cast<SOCKET>(socket.get()), buffer, sizeof buffer, 0);
        if (got > 0) {
            head.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) {
            return;
        } else {
            ready(socket.get(), false);
        }
    }
    std::optional<RecordedRequest> request = parse_head(head.substr(0, head.find("\r\n\r\n") + 2));
    if (!request) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before anything is answered, so a client that has its answer, and before_answer
        // too, can already find the request in requests().
        requests_.push_back(*request);
    }
    // next_answer gives a copy and releases the mutex, so before_answer may call route or requests
    // without a deadlock. A route it changes applies from the next request on.
    const Answer answer = next_answer(request->path);
    if (answer.before_answer) answer.before_answer();

    if (answer.no_head) {
        if (answer.stall) wait_stall(answer.stall_for);
        return;
    }

    int status = answer.status;
    std::string_view body = answer.body;
    std::string content_range;
    if (answer.honour_range) {
        if (const std::optional<AskedRange> asked = asked_range(*request)) {
            // An empty body lands here for any range, so the size() - 1 below never wraps.
            if (asked->first >= body.size()) {
                status = 416;
                content_range = "bytes */" + std::to_string(body.size());
                body = {};
            } else {
                status = 206;
                // For a body of 10 bytes, "bytes=4-6" gives "bytes 4-6/10" and 3 bytes, while
                // "bytes=4-" and "bytes=4-99" both end at byte 9 and give 6.
                const std::size_t last = std::min(asked->last.value_or(body.size() - 1), body.size() - 1);
                content_range = "bytes " + std::to_string(asked->first) + "-" + std::to_string(last) + "/" +
                                std::to_string(body.size());
                body = body.substr(asked->first, last - asked->first + 1);
            }
        }
    }
    // Replaces only the header; status and body stay as worked out above.
    if (answer.content_range) content_range = *answer.content_range;

    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    // Counts the body before stop_after cuts it, which is how the client can tell that bytes are
    // missing.
    if (!answer.no_length) out += "Content-Length: " + std::to_string(body.size() + answer.padding) + "\r\n";
    if (!content_range.empty()) out += "Content-Range: " + content_range + "\r\n";
    out += "Connection: close\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (!send_all(socket.get(), out)) return;

    const std::size_t count = std::min(body.size(), answer.stop_after.value_or(body.size()));
    if (!send_body(socket.get(), answer, body.substr(0, count))) return;
    // At this point stall works only together with stop_after; a body sent whole is followed by
    // the close.
    if (answer.stop_after && answer.stall) wait_stall(answer.stall_for);
    ::shutdown(static_cast<SOCKET>(socket.get()), SD_SEND);
}

}  // namespace kestrove::test
