#pragma once
// An HTTP/1.1 server on 127.0.0.1 for tests, in the test's own process (Winsock).
// Each connection carries one request and one answer ("Connection: close"). Routes
// are matched by the request's path (without its query); every request is recorded.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_handle.hpp"

namespace kestrove::test {

// A Winsock socket for UniqueHandle (SOCKET is an unsigned integer; INVALID_SOCKET is all ones).
void close_socket(std::uintptr_t socket);
using Socket = UniqueHandle<std::uintptr_t, &close_socket, -1>;

// How the server answers one request.
struct Answer {
    int status = 200;
    std::string body;
    // Extra header lines, sent as given (name, value).
    std::vector<std::pair<std::string, std::string>> headers;
    // Honour "Range: bytes=N-" and "bytes=N-M": answer 206 with Content-Range and the
    // body from byte N (to M) (416 when N is past the end). Otherwise a Range header
    // is ignored.
    bool honour_range = false;
    // A Content-Range header to send as it is, whatever the request asked.
    std::optional<std::string> content_range;
    // Send nothing at all, not even the head: close at once, or with stall go silent.
    bool no_head = false;
    // Send only this many bytes of the body (none: all of it), then either close the
    // connection (a cut-off) or, with stall, go silent. Content-Length still names the
    // whole body.
    std::optional<std::size_t> stop_after;
    bool stall = false;
    // How long a stall lasts before the connection is closed; zero: until the server
    // is stopped or end_stalls is called.
    std::chrono::milliseconds stall_for{0};
    // Leave out Content-Length: the body ends when the connection closes.
    bool no_length = false;
    // This many more bytes ('x') after body, made as they are sent (Content-Length
    // counts them), so that a huge answer costs the server no memory.
    std::uint64_t padding = 0;
    // Send the body drip_bytes at a time with drip_every between them (0: all at once).
    std::size_t drip_bytes = 0;
    std::chrono::milliseconds drip_every{0};
    // Called when the request has arrived, before anything is answered.
    std::function<void()> before_answer;
};

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target;                          // as sent (absolute form through a proxy)
    std::string path;                            // the target's path, without query
    std::map<std::string, std::string> headers;  // lower-case names

    // A header's value, none when absent (name in any case).
    std::optional<std::string> header(std::string_view name) const;
};

class TestHttpServer {
public:
    // Binds 127.0.0.1 on a free port and starts accepting. Aborts the test program
    // when no socket can be had.
    TestHttpServer();
    // Stops: ends every stall, closes every connection and waits for the server's threads.
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:{port}".
    std::string url() const;

    // Answers every request for path with the same answer.
    void route(std::string path, Answer answer);
    // Answers the requests for path with the answers in turn; the last one repeats.
    void route(std::string path, std::vector<Answer> answers);
    // A path without a route gets 404 with an empty body.

    // Every request so far, in the order they arrived (complete heads only).
    std::vector<RecordedRequest> requests() const;
    // The requests for one path.
    std::vector<RecordedRequest> requests_for(std::string_view path) const;

    // Ends the stalls in progress (their connections close) without stopping the server.
    void end_stalls();

private:
    void accept_loop();
    void serve(Socket socket);
    Answer next_answer(const std::string& path);
    bool stopping() const;
    // Holds a stall until it ends: its time is up, end_stalls was called or the server stops.
    void wait_stall(std::chrono::milliseconds duration);
    // Sends all bytes; false when the connection failed or the server is stopping.
    bool send_all(std::uintptr_t socket, std::string_view bytes);
    // Sends the answer's body (from its offset) and padding as the answer says.
    bool send_body(std::uintptr_t socket, const Answer& answer, std::string_view body);

    Socket listener_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::uint64_t stall_generation_ = 0;
    std::map<std::string, std::vector<Answer>> routes_;
    std::map<std::string, std::size_t> served_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace kestrove::test
