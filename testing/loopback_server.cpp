#include "testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <memory>
#include <stdexcept>

namespace lvx::testing {
namespace {

std::string lowerCase(std::string text) {
  // The cast matters: tolower() is undefined for a negative char, which bytes above 127 can be.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The value of a header in a request head, found without regard to case.
bool findHeader(const std::string& request, const std::string& name, std::string& value) {
  const size_t headEnd = request.find("\r\n\r\n");
  const std::string head = lowerCase(request.substr(0, headEnd));
  // The leading line break ties the name to the start of a line, so "Length" does not match inside
  // "Content-Length:". It also keeps the request line out of the search.
  const std::string key = "\r\n" + lowerCase(name) + ":";
  const size_t at = head.find(key);
  if (at == std::string::npos) return false;
  size_t start = at + key.size();
  while (start < request.size() && request[start] == ' ') ++start;
  // Cut from the request itself, not the lower-case copy, so the value keeps its case; lowering
  // changes no length, so positions agree in both.
  value = request.substr(start, request.find("\r\n", start) - start);
  return true;
}

// One connection, plain or through TLS.
struct Link {
  int fd;
  SSL* ssl = nullptr;

  ssize_t read(char* buffer, size_t size) const {
    if (!ssl) return recv(fd, buffer, size, 0);
    // SSL_read takes an int, hence the cap on the size. A closed connection and an error both come
    // back as -1, as callers treat them alike.
    const int n = SSL_read(ssl, buffer, int(std::min<size_t>(size, 1 << 30)));
    return n > 0 ? n : -1;
  }
  // Bytes already decrypted wait in the TLS layer, where poll() cannot see them.
  bool buffered() const { return ssl && SSL_pending(ssl) > 0; }
  bool write(const char* data, size_t size, size_t& written) const {
    if (!ssl) {
      const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
      written = n > 0 ? size_t(n) : 0;
      return n > 0;
    }
    return SSL_write_ex(ssl, data, size, &written) == 1;
  }
};

// Repeats because one write may take only part of the data. A failed write ends it silently; the
// caller is not told.
void sendOn(const Link& link, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    size_t n = 0;
    if (!link.write(data.data() + sent, data.size() - sent, n)) return;
    sent += n;
  }
}

// Returns what has arrived when the request is complete, the peer closes, a read fails or the
// deadline passes, so the text can be partial or empty. The deadline covers the whole exchange and
// does not restart with each read. Without untilRequestEnd nothing is parsed and reading goes on
// until one of the other ends.
std::string receiveOn(const Link& link, bool untilRequestEnd, bool keepBody) {
  const auto deadline = std::chrono::steady_clock::now() + kLoopbackIoTimeout;
  std::string data;
  size_t dropped = 0;
  bool continued = false;
  std::vector<char> buffer(65536);
  for (;;) {
    if (untilRequestEnd) {
      const size_t headEnd = data.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        std::string length;
        const size_t bodyLength =
            findHeader(data, "Content-Length", length) ? std::stoul(length) : 0;
        // Body bytes are counted and thrown away, so a large upload takes little memory. With a
        // 200-byte head and a body of 100000, a first read of 65536 leaves 200 in data and 65336
        // in dropped; the remaining 34664 bring the sum to 100200, which ends the loop.
        if (!keepBody) {
          dropped += data.size() - (headEnd + 4);
          data.resize(headEnd + 4);
        }
        if (data.size() + dropped >= headEnd + 4 + bodyLength) break;
        std::string expect;
        // A client that sent this header may hold its body back until it gets the interim answer.
        // It is sent once, and only while the body is still incomplete.
        if (!continued && findHeader(data, "Expect", expect) &&
            lowerCase(expect) == "100-continue") {
          sendOn(link, "HTTP/1.1 100 Continue\r\n\r\n");
          continued = true;
        }
      }
    }
    if (!link.buffered()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{link.fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
    }
    const ssize_t n = link.read(buffer.data(), buffer.size());
    if (n <= 0) break;
    data.append(buffer.data(), size_t(n));
  }
  return data;
}

// Blocking reads and writes of a TLS connection end after the bound too.
void boundSocketWaits(int fd) {
  // poll() reports raw bytes, so part of a TLS record can make a socket look ready while SSL_read
  // still blocks for the rest. Only whole seconds are set here, and a zero limit would mean no
  // limit, so the bound has to be at least one second.
  timeval limit{};
  limit.tv_sec = kLoopbackIoTimeout.count() / 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

// Leaves the port at zero so that the system picks a free one, then reads the choice back with
// getsockname. Clients can connect as soon as this returns, since the backlog holds them until
// accept. On failure the result is -1 and port is unchanged.
int listenOnLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Opens a listener to learn a free port number, then closes it so that connections there find
// nobody. The result is 0 when no listener could be opened.
int refusedLoopbackPort() {
  int port = 0;
  const int fd = listenOnLoopback(port);
  if (fd >= 0) close(fd);
  return port;
}

std::string receiveFrom(int fd, bool untilRequestEnd, bool keepBody) {
  return receiveOn(Link{fd}, untilRequestEnd, keepBody);
}

void sendAll(int fd, const std::string& data) { sendOn(Link{fd}, data); }

// The handler runs on the worker threads, at the same time for simultaneous connections, so state
// it shares needs its own locking.
LoopbackServer::LoopbackServer(Handler handler, bool keepBodies)
    : handler_(std::move(handler)), keepBodies_(keepBodies) {
  fd_ = listenOnLoopback(port_);
  if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
}

LoopbackServer::LoopbackServer(Handler handler, const TestCertificates& certificates,
                               bool keepBodies)
    : handler_(std::move(handler)), keepBodies_(keepBodies) {
  // OpenSSL writes without MSG_NOSIGNAL: a client that went away must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  tls_ = SSL_CTX_new(TLS_server_method());
  if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, certificates.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_, certificates.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    // A constructor that throws gets no destructor call, so the context is released here; freeing
    // null does nothing.
    SSL_CTX_free(tls_);
    throw std::runtime_error("The loopback server cannot load its certificate");
  }
  fd_ = listenOnLoopback(port_);
  if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  // The accept thread goes first because it adds to and erases from workers_; only after it has
  // ended can the list be walked. The TLS context is freed last, since workers use it until they
  // finish.
  if (thread_.joinable()) thread_.join();
  for (std::thread& t : workers_) t.join();
  if (fd_ >= 0) close(fd_);
  SSL_CTX_free(tls_);
}

std::string LoopbackServer::url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void LoopbackServer::answer(int client) {
  Link link{client};
  if (tls_) {
    boundSocketWaits(client);
    link.ssl = SSL_new(tls_);
    // A client that refuses the certificate ends the handshake: nothing to answer.
    if (!link.ssl || SSL_set_fd(link.ssl, client) != 1 || SSL_accept(link.ssl) != 1) {
      SSL_free(link.ssl);
      return;
    }
  }
  const std::string request = receiveOn(link, true, keepBodies_);
  if (!request.empty()) sendOn(link, handler_(request));
  if (link.ssl) SSL_shutdown(link.ssl);
  // Only the sending side is closed, which tells the client that the answer is over. Closing the
  // socket with unread bytes could reset the connection and lose an answer still on its way.
  shutdown(client, SHUT_WR);
  receiveOn(link, false, false);  // until the peer has read everything and closed
  SSL_free(link.ssl);
}

void LoopbackServer::serve() {
  // Finished connections are joined as new ones come, so that many short requests keep few
  // threads.
  std::vector<std::shared_ptr<std::atomic<bool>>> done;
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The short wait lets the loop see stop_ within about 50 ms even when no client comes.
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    for (size_t i = 0; i < workers_.size();) {
      // done[i] belongs to workers_[i], so both lists are erased together, and i stays put because
      // the next entry has moved into its place.
      if (*done[i]) {
        workers_[i].join();
        workers_.erase(workers_.begin() + long(i));
        done.erase(done.begin() + long(i));
      } else {
        ++i;
      }
    }
    // Shared ownership, because a worker may still set its flag after serve() has returned and its
    // list is gone.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    done.push_back(finished);
    workers_.emplace_back([this, client, finished] {
      answer(client);
      close(client);
      *finished = true;
    });
  }
}

// extraHeaders is inserted as it is, so each header in it must end with its own line break, as in
// "Retry-After: 1\r\n"; the empty line that ends the head follows directly.
std::string httpResponse(int status, const std::string& reason, const std::string& body,
                         const std::string& extraHeaders, const std::string& contentType) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extraHeaders + "\r\n" + body;
}

std::string requestMethod(const std::string& request) {
  return request.substr(0, request.find(' '));
}

// For "GET /a?b=1 HTTP/1.1" start is 4 and the next space is at 10, giving the six characters
// "/a?b=1". Without a space npos + 1 wraps to 0 and the whole text comes back.
std::string requestTarget(const std::string& request) {
  const size_t start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

// Empty for a missing header as well as for an empty one; hasRequestHeader tells them apart.
std::string requestHeader(const std::string& request, const std::string& name) {
  std::string value;
  findHeader(request, name, value);
  return value;
}

bool hasRequestHeader(const std::string& request, const std::string& name) {
  std::string value;
  return findHeader(request, name, value);
}

std::string requestBody(const std::string& request) {
  const size_t headEnd = request.find("\r\n\r\n");
  return headEnd == std::string::npos ? std::string() : request.substr(headEnd + 4);
}

LoopbackTunnelProxy::LoopbackTunnelProxy() {
  fd_ = listenOnLoopback(port_);
  if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
}

LoopbackTunnelProxy::~LoopbackTunnelProxy() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (std::thread& t : workers_) t.join();
  if (fd_ >= 0) close(fd_);
}

std::string LoopbackTunnelProxy::address() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Returns a copy made under the lock, since relay threads may be adding requests meanwhile.
std::vector<std::string> LoopbackTunnelProxy::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void LoopbackTunnelProxy::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) workers_.emplace_back([this, client] { relay(client); });
  }
}

void LoopbackTunnelProxy::relay(int client) {
  const std::string head = receiveFrom(client, true);
  {
    // Recorded before any answer goes out, so a client that has its answer finds its request in
    // the list, refused ones included.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(head);
  }
  const std::string target = requestTarget(head);
  const size_t colon = target.rfind(':');
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool loopback = requestMethod(head) == "CONNECT" && colon != std::string::npos &&
                        target.substr(0, colon) == "127.0.0.1";
  if (loopback) address.sin_port = htons(uint16_t(std::stoi(target.substr(colon + 1))));
  if (!loopback || server < 0 ||
      connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    sendAll(client, httpResponse(502, "Bad Gateway", ""));
  } else {
    sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    // Both ways until one side closes or nothing moves for the bound.
    char buffer[65536];
    for (;;) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      // The bound starts anew with each round, so it limits silence and not the length of the
      // tunnel.
      if (poll(p, 2, int(kLoopbackIoTimeout.count())) <= 0) break;
      bool open = true;
      for (int k = 0; k < 2 && open; ++k) {
        // Hang-ups and errors are read too: recv then reports the end, where skipping them would
        // make poll return at once for ever.
        if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = recv(p[k].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          open = false;
        } else {
          sendAll(p[1 - k].fd, std::string(buffer, size_t(n)));
        }
      }
      if (!open) break;
    }
  }
  if (server >= 0) close(server);
  close(client);
}

void Latch::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition covers an open() that came before the wait, and spurious wake-ups. After 30
  // seconds the wait ends anyway, without telling the caller, so a forgotten open() cannot block a
  // thread for good.
  released_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
}

// The latch stays open, so later waits return at once.
void Latch::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  released_.notify_all();
}

}  // namespace lvx::testing
