#include "testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace lvx::testing {
namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The value of a header in a request head, found without regard to case.
bool findHeader(const std::string& request, const std::string& name, std::string& value) {
  const size_t headEnd = request.find("\r\n\r\n");
  const std::string head = lowerCase(request.substr(0, headEnd));
  const std::string key = "\r\n" + lowerCase(name) + ":";
  const size_t at = head.find(key);
  if (at == std::string::npos) return false;
  size_t start = at + key.size();
  while (start < request.size() && request[start] == ' ') ++start;
  value = request.substr(start, request.find("\r\n", start) - start);
  return true;
}

}  // namespace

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

int refusedLoopbackPort() {
  int port = 0;
  const int fd = listenOnLoopback(port);
  if (fd >= 0) close(fd);
  return port;
}

std::string receiveFrom(int fd, bool untilRequestEnd, bool keepBody) {
  const auto deadline = std::chrono::steady_clock::now() + kLoopbackIoTimeout;
  std::string data;
  size_t dropped = 0;
  bool continued = false;
  char buffer[65536];
  for (;;) {
    if (untilRequestEnd) {
      const size_t headEnd = data.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        std::string length;
        const size_t bodyLength =
            findHeader(data, "Content-Length", length) ? std::stoul(length) : 0;
        if (!keepBody) {
          dropped += data.size() - (headEnd + 4);
          data.resize(headEnd + 4);
        }
        if (data.size() + dropped >= headEnd + 4 + bodyLength) break;
        std::string expect;
        if (!continued && findHeader(data, "Expect", expect) &&
            lowerCase(expect) == "100-continue") {
          sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
          continued = true;
        }
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, size_t(n));
  }
  return data;
}

void sendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

LoopbackServer::LoopbackServer(Handler handler, bool keepBodies)
    : handler_(std::move(handler)), keepBodies_(keepBodies) {
  fd_ = listenOnLoopback(port_);
  if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (std::thread& t : workers_) t.join();
  if (fd_ >= 0) close(fd_);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::serve() {
  // Finished connections are joined as new ones come, so that many short requests keep few
  // threads.
  std::vector<std::shared_ptr<std::atomic<bool>>> done;
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    for (size_t i = 0; i < workers_.size();) {
      if (*done[i]) {
        workers_[i].join();
        workers_.erase(workers_.begin() + long(i));
        done.erase(done.begin() + long(i));
      } else {
        ++i;
      }
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    done.push_back(finished);
    workers_.emplace_back([this, client, finished] {
      const std::string request = receiveFrom(client, true, keepBodies_);
      if (!request.empty()) sendAll(client, handler_(request));
      shutdown(client, SHUT_WR);
      receiveFrom(client, false);  // until the peer has read everything and closed
      close(client);
      *finished = true;
    });
  }
}

std::string httpResponse(int status, const std::string& reason, const std::string& body,
                         const std::string& extraHeaders, const std::string& contentType) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extraHeaders + "\r\n" + body;
}

std::string requestMethod(const std::string& request) {
  return request.substr(0, request.find(' '));
}

std::string requestTarget(const std::string& request) {
  const size_t start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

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

void Latch::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  released_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
}

void Latch::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  released_.notify_all();
}

}  // namespace lvx::testing
