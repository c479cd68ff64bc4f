#include "jobs/feedback_queue.h"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/property_tree/ptree_serialization.hpp>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "core/environment.h"
#include "core/path_utils.h"

namespace KVT {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Stream buffers straight over the message text: no stream objects and no copies, which
// otherwise cost as much as the archive itself on small trees.
class AppendBuffer : public std::streambuf {
 public:
  explicit AppendBuffer(std::string& text) : text_(text) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    text_.append(data, static_cast<std::size_t>(size));
    return size;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      text_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

 private:
  std::string& text_;
};

class ReadBuffer : public std::streambuf {
 public:
  ReadBuffer(const char* data, std::size_t size) {
    char* begin = const_cast<char*>(data);  // never written through
    setg(begin, begin, begin + size);
  }
};

std::string encode(const Feedback& tree) {
  std::string text;
  AppendBuffer buffer(text);
  {
    boost::archive::binary_oarchive archive(buffer);
    archive << tree;
  }
  return text;
}

// The bytes this build writes before a tree's content: the archive header and the tree's class
// information.
const std::string& archivePrefix() {
  static const std::string prefix = [] {
    const std::string empty = encode(Feedback());
    // An empty tree is its prefix, a child count (8 bytes), an item version (4) and an empty data
    // text (8).
    return empty.substr(0, empty.size() - 20);
  }();
  return prefix;
}

// The class information of a tree's child (tracking, version) as this build writes it before the
// first child. Its words steer the reader: a child marked as tracked makes the reader take an
// object number before each child, so that it reads its lengths where the check does not.
const std::string& childClassInfo() {
  static const std::string info = [] {
    Feedback one;
    one.push_back({"a", Feedback()});
    // A one-child tree: the prefix, a child count (8 bytes), an item version (4), the class
    // information, then the child.
    return encode(one).substr(archivePrefix().size() + 8 + 4, 1 + 4);
  }();
  return info;
}

// Walks a message the way the archive reader will, refusing every length that reaches past its
// end, class information this build never writes and trees nested deeper than feedback ever is,
// before the reader allocates anything.
class ArchiveCheck {
 public:
  explicit ArchiveCheck(std::string_view bytes) : bytes_(bytes) {}

  bool check() {
    const std::string& prefix = archivePrefix();
    if (bytes_.substr(0, prefix.size()) != prefix) return false;
    at_ = prefix.size();
    return tree(0) && at_ == bytes_.size();
  }

 private:
  static constexpr int kMaxDepth = 16;
  // Smallest encoded child: key length, child count, item version, data length.
  static constexpr std::size_t kSmallestChild = 8 + 8 + 4 + 8;

  std::size_t left() const { return bytes_.size() - at_; }

  bool number(std::uint64_t& value, std::size_t size) {
    if (left() < size) return false;
    value = 0;
    std::memcpy(&value, bytes_.data() + at_, size);  // little-endian, as written here
    at_ += size;
    return true;
  }

  bool skip(std::size_t size) {
    if (left() < size) return false;
    at_ += size;
    return true;
  }

  bool expect(std::string_view bytes) {
    if (bytes_.substr(at_, bytes.size()) != bytes) return false;
    at_ += bytes.size();
    return true;
  }

  bool text() {
    std::uint64_t size;
    return number(size, 8) && size <= left() && skip(static_cast<std::size_t>(size));
  }

  bool tree(int depth) {
    if (depth > kMaxDepth) return false;
    std::uint64_t count, itemVersion;
    if (!number(count, 8) || !number(itemVersion, 4)) return false;
    if (count > left() / kSmallestChild) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      // The class information of a child comes once, before the first.
      if (!pairInfoSeen_ && !expect(childClassInfo())) return false;
      pairInfoSeen_ = true;
      if (!text() || !tree(depth + 1)) return false;
    }
    return text();
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  bool pairInfoSeen_ = false;
};

bool isChannelName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

fs::path channelsRoot() {
  const fs::path temp = suiteTempDirectory();
  if (temp.empty()) return {};
  return temp / "Channels";
}

bool socketAddress(const fs::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return true;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::optional<std::string> encodeFeedback(const Feedback& tree) {
  try {
    return encode(tree);
  } catch (const std::exception&) {
    std::cerr << "Error: Failed to serialize message" << std::endl;
    return std::nullopt;
  }
}

bool decodeFeedback(std::string_view message, Feedback& tree) {
  Feedback decoded;
  bool ok = message.size() <= kMaxFeedbackMessageSize && ArchiveCheck(message).check();
  if (ok) {
    try {
      ReadBuffer buffer(message.data(), message.size());
      boost::archive::binary_iarchive archive(buffer);
      archive >> decoded;
    } catch (const std::exception&) {
      ok = false;
    }
  }
  ok = ok && decoded.data().empty() && decoded.size() == 1 && decoded.front().first == "Feedback" &&
       feedbackStatus(decoded.get("Feedback.Status", "")).has_value() &&
       feedbackFileCanHold(decoded);
  if (!ok) {
    std::cerr << "Error: Failed to deserialize message" << std::endl;
    return false;
  }
  tree.swap(decoded);
  return true;
}

FeedbackQueue::~FeedbackQueue() { close(); }

fs::path FeedbackQueue::folder(const std::string& name) {
  const fs::path root = channelsRoot();
  if (root.empty()) return {};
  return root / name;
}

bool FeedbackQueue::create(const std::string& name) {
  if (isOpen()) return false;
  if (!isChannelName(name)) {
    std::cerr << "Error: " << quoted(name) << " is not a valid feedback queue name" << std::endl;
    return false;
  }
  const fs::path root = channelsRoot();
  if (root.empty() || !makeDirectories(root)) return false;
  const fs::path directory = root / name;
  // Made here and now, or refused: a name in use is never shared.
  if (::mkdir(directory.c_str(), 0700) != 0) {
    std::cerr << "Error: Failed to create feedback queue " << quoted(name) << ": "
              << std::strerror(errno) << std::endl;
    return false;
  }
  struct stat st;
  if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    std::cerr << "Error: Failed to create feedback queue " << quoted(name) << std::endl;
    return false;
  }
  sockaddr_un address;
  const fs::path path = directory / "socket";
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int events = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event listening{};
  listening.events = EPOLLIN;
  listening.data.fd = fd;
  if (fd < 0 || events < 0 || !socketAddress(path, address) ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 || ::epoll_ctl(events, EPOLL_CTL_ADD, fd, &listening) != 0) {
    std::cerr << "Error: Failed to create feedback queue " << quoted(name) << ": "
              << std::strerror(errno) << std::endl;
    if (fd >= 0) ::close(fd);
    if (events >= 0) ::close(events);
    ::unlink(path.c_str());
    ::rmdir(directory.c_str());
    return false;
  }
  socket_ = fd;
  receiver_ = events;
  name_ = name;
  sender_ = false;
  return true;
}

bool FeedbackQueue::acceptSenders() {
  for (;;) {
    const int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // Only this user's programs may report (the folder already keeps others out).
    ucred peer{};
    socklen_t size = sizeof peer;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = connection;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::geteuid() || ::epoll_ctl(receiver_, EPOLL_CTL_ADD, connection, &event) != 0) {
      ::close(connection);
      continue;
    }
    connections_.push_back(connection);
  }
}

bool FeedbackQueue::receive(Feedback& tree) {
  if (!isOpen() || sender_) return false;
  // New senders are looked for only when the known ones have nothing, which is the usual case
  // of a job's single worker while it reports.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && !acceptSenders()) {
      std::cerr << "Error: Failed to receive the message" << std::endl;
      return false;
    }
    if (!buffer_) buffer_ = std::make_unique<char[]>(kMaxFeedbackMessageSize + 1);
    for (auto it = connections_.begin(); it != connections_.end();) {
      const ssize_t size =
          ::recv(*it, buffer_.get(), kMaxFeedbackMessageSize + 1, MSG_DONTWAIT | MSG_TRUNC);
      if (size > 0) {
        // The message is taken: tell its sender, which counts what waits.
        ::send(*it, "", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        const auto length = static_cast<std::size_t>(size);
        return decodeFeedback(
            std::string_view(buffer_.get(), length <= kMaxFeedbackMessageSize ? length : 0), tree);
      }
      if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        ++it;
        continue;
      }
      // A sender that ended before reading every answer resets the connection; the error is
      // reported once and the messages it sent can still be read.
      if (size < 0 && errno == ECONNRESET) continue;
      // The sender has gone (0) or its connection broke: nothing more comes from it.
      const bool broken = size < 0;
      ::epoll_ctl(receiver_, EPOLL_CTL_DEL, *it, nullptr);
      ::close(*it);
      it = connections_.erase(it);
      if (broken) {
        std::cerr << "Error: Failed to receive the message" << std::endl;
        return false;
      }
    }
  }
  return false;
}

bool FeedbackQueue::open(const std::string& name) {
  if (isOpen()) return false;
  const fs::path directory = isChannelName(name) ? folder(name) : fs::path();
  sockaddr_un address;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  errno = 0;
  const bool ok = fd >= 0 && !directory.empty() && socketAddress(directory / "socket", address) &&
                  ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!ok) {
    std::cerr << "Error: Failed to open feedback queue " << quoted(name) << ": "
              << std::strerror(errno ? errno : ENOENT) << std::endl;
    if (fd >= 0) ::close(fd);
    return false;
  }
  // Room for the waiting messages, as far as the system allows.
  const int size = kFeedbackQueueCapacity * static_cast<int>(kMaxFeedbackMessageSize);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  socket_ = fd;
  name_ = name;
  sender_ = true;
  unacknowledged_ = 0;
  return true;
}

bool FeedbackQueue::send(const Feedback& tree, unsigned int /*priority*/) {
  if (!isOpen() || !sender_) {
    std::cerr << "Error: Failed to send the message" << std::endl;
    return false;
  }
  const auto body = encodeFeedback(tree);
  if (!body) return false;
  if (body->size() > kMaxFeedbackMessageSize) {
    std::cerr << "Error: This message exceeds the maximum allowed size" << std::endl;
    return false;
  }
  const auto deadline = Clock::now() + sendTimeout_;
  // Waits for the socket until the time is up; a receiver that has gone wakes it at once.
  const auto waitFor = [&](short events) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{socket_, events, 0};
    const int ready =
        ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    return ready > 0 && !(entry.revents & (POLLHUP | POLLERR)) ? true : ready < 0 && errno == EINTR;
  };
  const auto takeAnswers = [&] {
    char answer;
    ssize_t n;
    while ((n = ::recv(socket_, &answer, 1, MSG_DONTWAIT)) > 0)
      if (unacknowledged_ > 0) --unacknowledged_;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  };
  // The answers are counted only when they matter: when the channel may be full.
  bool ok = unacknowledged_ < kFeedbackQueueCapacity || takeAnswers();
  while (ok && unacknowledged_ >= kFeedbackQueueCapacity) ok = waitFor(POLLIN) && takeAnswers();
  while (ok) {
    if (::send(socket_, body->data(), body->size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
      ++unacknowledged_;
      return true;
    }
    ok = (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && waitFor(POLLOUT);
  }
  std::cerr << "Error: Failed to send the message" << std::endl;
  return false;
}

void FeedbackQueue::close() {
  for (int connection : connections_) ::close(connection);
  connections_.clear();
  if (receiver_ >= 0) ::close(receiver_);
  receiver_ = -1;
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  name_.clear();
  sender_ = false;
  unacknowledged_ = 0;
}

bool FeedbackQueue::remove(const std::string& name) {
  if (!isChannelName(name)) return false;
  const fs::path directory = folder(name);
  if (directory.empty()) return false;
  ::unlink((directory / "socket").c_str());
  return ::rmdir(directory.c_str()) == 0 || errno == ENOENT;
}

}  // namespace KVT
