#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/job_feedback.h"

namespace KVT {

// A feedback message: the whole feedback tree in a binary archive of the serialization library,
// at most this many bytes.
constexpr std::size_t kMaxFeedbackMessageSize = 65535;
// Messages that may wait in one channel; a sender waits while that many are not yet taken.
constexpr int kFeedbackQueueCapacity = 100;
// How long a sender waits for room before the send counts as failed.
constexpr std::chrono::seconds kFeedbackSendTimeout{60};

// The message of a tree; empty after "Error: Failed to serialize message".
std::optional<std::string> encodeFeedback(const Feedback& tree);
// The tree of a message. Only a "Feedback" tree with a known status word that the feedback file
// can hold is accepted; anything else, a damaged message included, gives false after "Error:
// Failed to deserialize message" and no allocation beyond the message's size.
bool decodeFeedback(std::string_view message, Feedback& tree);

// The channel that carries a job's feedback from its worker to its engine, first in first out.
// The engine creates it under a new name and receives; the worker opens it by that name and
// sends. A packet socket bound by the receiver in a folder of the user's private temporary folder
// named after the channel: a sender or receiver killed at any moment leaves the other side able
// to go on, and the system hands over whole messages only. Not for several threads at once.
// Prints on the error stream.
class FeedbackQueue {
 public:
  FeedbackQueue() = default;
  ~FeedbackQueue();
  FeedbackQueue(const FeedbackQueue&) = delete;
  FeedbackQueue& operator=(const FeedbackQueue&) = delete;

  // Receiver: creates the channel. A name in use (or one that is not a plain name of letters,
  // digits, "-" and "_") is refused, never shared: the caller makes another name. False when the
  // record is already open.
  bool create(const std::string& name);
  // Takes the next waiting message without waiting. False when none waits (silently), when it
  // cannot be received ("Error: Failed to receive the message") or decoded (decodeFeedback's
  // line; the message is consumed all the same). The tree is replaced only by a good message.
  bool receive(Feedback& tree);
  // Readable (poll) while a message or a new sender waits; -1 when not open.
  int descriptor() const { return receiver_ >= 0 ? receiver_ : -1; }

  // Sender: opens the channel of that name; false after the system's reason when there is none.
  bool open(const std::string& name);
  // Sends one message (the priority is not used: messages arrive in the order sent). Waits while
  // kFeedbackQueueCapacity messages are not yet taken, up to the send time-out; a receiver that is
  // gone fails the send at once ("Error: Failed to send the message").
  bool send(const Feedback& tree, unsigned int priority = 0);
  void setSendTimeout(std::chrono::milliseconds timeout) { sendTimeout_ = timeout; }

  bool isOpen() const { return socket_ >= 0; }
  // Senders that have opened this receiver's channel and not closed it.
  std::size_t senderCount() const { return connections_.size(); }
  const std::string& name() const { return name_; }
  // Closes this end; the channel itself stays until remove().
  void close();
  // Removes the channel of that name; true when it is gone.
  static bool remove(const std::string& name);
  // The folder of the channel of that name (empty when the temporary folder cannot be had).
  static std::filesystem::path folder(const std::string& name);

 private:
  bool acceptSenders();

  int socket_ = -1;                 // the sender's connection, or the receiver's listening socket
  int receiver_ = -1;               // receiver: one descriptor to wait on for all its sockets
  std::vector<int> connections_;    // receiver: its senders, oldest first
  std::unique_ptr<char[]> buffer_;  // receiver: the message being read
  std::string name_;
  bool sender_ = false;
  int unacknowledged_ = 0;  // sender: messages not yet taken by the receiver
  std::chrono::milliseconds sendTimeout_ = kFeedbackSendTimeout;
};

}  // namespace KVT
