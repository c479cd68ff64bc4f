#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the tests of HTTP clients: it accepts connections on a
// port of its own, reads each request's head and its body (by Content-Length, answering
// "Expect: 100-continue"), hands the whole request to a handler on a thread of the connection,
// sends the handler's answer and closes the connection. It speaks plain HTTP, or HTTPS with a
// certificate that a test authority made at the test's start. Every read and wait is bounded, so
// a server always ends with its test.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace lvx::testing {

// Bound of every read of the server and of Latch::wait.
constexpr std::chrono::milliseconds kLoopbackIoTimeout{5000};

// PEM files of a test certificate authority and of a server certificate it signed for the
// address 127.0.0.1, with the server's private key.
struct TestCertificates {
  std::filesystem::path authority;
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// Makes a new authority and server certificate (EC P-256, valid for a day) in `folder`, which
// must exist; std::runtime_error when OpenSSL fails.
TestCertificates makeTestCertificates(const std::filesystem::path& folder);

class LoopbackServer {
 public:
  // Gets the request (head and body); answers with the raw bytes to send back.
  using Handler = std::function<std::string(const std::string& request)>;

  // Without `keepBodies` the handler gets the head only: request bodies are read and dropped, so
  // that a benchmark's stand-in store holds no copy of what it receives.
  explicit LoopbackServer(Handler handler, bool keepBodies = true);
  // HTTPS with the server certificate and key of `certificates`; std::runtime_error when they
  // cannot be loaded.
  LoopbackServer(Handler handler, const TestCertificates& certificates, bool keepBodies = true);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or "https://") followed by the path.
  std::string url(const std::string& path) const;

 private:
  void serve();
  void answer(int client);

  Handler handler_;
  bool keepBodies_ = true;
  ssl_ctx_st* tls_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// An HTTP proxy on 127.0.0.1 that opens CONNECT tunnels to loopback ports only: it keeps each
// CONNECT request's head (with its proxy headers), answers 200 and relays the bytes both ways
// until either side closes.
class LoopbackTunnelProxy {
 public:
  LoopbackTunnelProxy();
  ~LoopbackTunnelProxy();
  LoopbackTunnelProxy(const LoopbackTunnelProxy&) = delete;
  LoopbackTunnelProxy& operator=(const LoopbackTunnelProxy&) = delete;

  // "http://127.0.0.1:<port>".
  std::string address() const;
  // The heads of the CONNECT requests received so far.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void relay(int client);

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// A socket listening on a free loopback port, and that port; -1 when none could be had.
int listenOnLoopback(int& port);
// A loopback port on which nobody listens any more.
int refusedLoopbackPort();

// Reads until the peer closes or, with `untilRequestEnd`, until the end of one request (head and
// Content-Length body, which is dropped unless `keepBody`); gives up after kLoopbackIoTimeout in
// all.
std::string receiveFrom(int fd, bool untilRequestEnd, bool keepBody = true);
void sendAll(int fd, const std::string& data);

// An answer with a Content-Length and "Connection: close".
std::string httpResponse(int status, const std::string& reason, const std::string& body,
                         const std::string& extraHeaders = "",
                         const std::string& contentType = "text/plain");
// Parts of a request: the method, the target, a header's value (empty when absent; names
// compared without case), whether the header is present, and the body.
std::string requestMethod(const std::string& request);
std::string requestTarget(const std::string& request);
std::string requestHeader(const std::string& request, const std::string& name);
bool hasRequestHeader(const std::string& request, const std::string& name);
std::string requestBody(const std::string& request);

// Holds back handlers (a stalled server) until the test opens it, at most 30 seconds.
class Latch {
 public:
  void wait();
  void open();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

}  // namespace lvx::testing
