// The document store's answers: the input, cut at each NUL byte, gives the answers to the requests
// of creating a database and storing a document in turn (the last one again for any further
// request), so that an answer of 409 leads to the revision's GET and a second POST. A piece whose
// first byte is below 7 is a well-formed answer of the status that byte picks with the rest as
// its body; any other piece is sent as it is.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "importexport/i3s/store_client.h"
#include "testing/loopback_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::pair<int, const char*> statuses[] = {
      {200, "OK"},          {201, "Created"},
      {409, "Conflict"},    {412, "Precondition Failed"},
      {404, "Not Found"},   {500, "Internal Server Error"},
      {401, "Unauthorized"}};
  const auto answerOf = [](const std::string& piece) {
    const auto pick = piece.empty() ? 255u : static_cast<unsigned char>(piece[0]);
    if (pick >= std::size(statuses)) return piece;
    return lvx::testing::httpResponse(statuses[pick].first, statuses[pick].second, piece.substr(1),
                                      "", "application/json");
  };
  std::vector<std::string> answers;
  std::string answer;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      answers.push_back(answerOf(answer));
      answer.clear();
    } else {
      answer.push_back(static_cast<char>(data[i]));
    }
  }
  answers.push_back(answerOf(answer));
  std::mutex mutex;
  std::size_t next = 0;
  lvx::testing::LoopbackServer server([&](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    return answers[std::min(next++, answers.size() - 1)];
  });
  lvx::i3s::StoreClientOptions options;
  options.attempts = 2;
  options.firstRetryPause = std::chrono::milliseconds(0);
  options.connectTimeoutSeconds = 2;
  options.lowSpeedSeconds = 2;
  lvx::i3s::createStoreDatabase(server.url("/layer"), options);
  lvx::i3s::postStoreDocument(server.url("/layer"), R"({"_id":"nodes/1","level":1})", options);
  return 0;
}
