#include "importexport/i3s/store_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "testing/capture.h"
#include "testing/loopback_server.h"

using namespace lvx::i3s;

namespace {

using lvx::testing::httpResponse;

// Requests go to 127.0.0.1 only, never through a proxy of the environment.
const bool kNoEnvironmentProxy = [] {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(name);
  return true;
}();

const std::string kExists =
    "{\"error\":\"file_exists\",\"reason\":\"The database could not be created, the file already "
    "exists.\"}\n";

std::string json(int status, const std::string& reason, const std::string& body) {
  return httpResponse(status, reason, body, "", "application/json");
}

// A stand-in store that answers from a script, one answer per request (the last one again when
// the script runs out), and records the requests.
class StoreClientTest : public testing::Test {
 protected:
  ~StoreClientTest() override { stall_.open(); }

  void script(std::deque<std::string> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_ = std::move(answers);
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::string url() const { return server_.url("/lvx_output"); }

  // Quick retries, so that the tests of failures stay short.
  StoreClientOptions options() const {
    StoreClientOptions o;
    o.connectTimeoutSeconds = 5;
    o.lowSpeedSeconds = 10;
    o.attempts = 3;
    o.firstRetryPause = std::chrono::milliseconds(10);
    return o;
  }

  std::string answer(const std::string& request) {
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      if (answers_.empty()) return json(500, "Internal Server Error", "{}");
      reply = answers_.front();
      if (answers_.size() > 1) answers_.pop_front();
    }
    if (reply == "stall") {
      stall_.wait();
      return json(201, "Created", "{\"ok\":true}\n");
    }
    return reply;
  }

  std::mutex mutex_;
  std::deque<std::string> answers_;
  std::vector<std::string> requests_;
  lvx::testing::Latch stall_;
  lvx::testing::LoopbackServer server_{[this](const std::string& r) { return answer(r); }};
};

TEST_F(StoreClientTest, RequestsAsSent) {
  script({json(201, "Created", "{\"ok\":true}\n")});
  const std::string document = "{\"_id\":\"nodes_0\",\"href\":\"..\\/0\"}\n";
  lvx::testing::Printed put =
      lvx::testing::capture([&] { return createStoreDatabase(url(), options()); });
  lvx::testing::Printed post =
      lvx::testing::capture([&] { return postStoreDocument(url(), document, options()); });
  EXPECT_TRUE(put.ok);
  EXPECT_TRUE(post.ok);
  EXPECT_EQ(put.err + post.err, "");
  const std::vector<std::string> sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  using namespace lvx::testing;
  EXPECT_EQ(requestMethod(sent[0]), "PUT");
  EXPECT_EQ(requestTarget(sent[0]), "/lvx_output");
  EXPECT_EQ(requestBody(sent[0]), "");
  EXPECT_FALSE(hasRequestHeader(sent[0], "Content-Type"));
  EXPECT_FALSE(hasRequestHeader(sent[0], "Content-Length") &&
               requestHeader(sent[0], "Content-Length") != "0");
  EXPECT_EQ(requestMethod(sent[1]), "POST");
  EXPECT_EQ(requestTarget(sent[1]), "/lvx_output");
  EXPECT_EQ(requestHeader(sent[1], "Content-Type"), "application/json");
  EXPECT_FALSE(hasRequestHeader(sent[1], "Pragma"));
  EXPECT_EQ(requestBody(sent[1]), document);
}

TEST_F(StoreClientTest, ExistingDatabaseIsReportedAndAccepted) {
  script({json(412, "Precondition Failed", kExists)});
  const lvx::testing::Printed put =
      lvx::testing::capture([&] { return createStoreDatabase(url(), options()); });
  EXPECT_TRUE(put.ok);
  EXPECT_EQ(put.err, "DB msg=" + kExists);
}

TEST_F(StoreClientTest, PassingFailuresAreTriedAgain) {
  const std::string busy = json(503, "Service Unavailable", "{\"error\":\"busy\"}\n");
  script({busy, busy, json(201, "Created", "{\"ok\":true}\n")});
  const lvx::testing::Printed post =
      lvx::testing::capture([&] { return postStoreDocument(url(), "{}", options()); });
  EXPECT_TRUE(post.ok);
  EXPECT_EQ(post.err, "");
  EXPECT_EQ(requests().size(), 3u);
}

TEST_F(StoreClientTest, RefusalsFailWithTheirLine) {
  struct Case {
    std::string answer;
    size_t requests;
    std::string line;
  };
  const std::string request = "Error: Document store request POST " + url() + " failed: ";
  const Case cases[] = {
      {json(500, "Internal Server Error", "{}"), 3, request + "HTTP status 500\n"},
      {json(400, "Bad Request", "{}"), 1, request + "HTTP status 400\n"},
      {json(401, "Unauthorized", "{}"), 1, request + "HTTP status 401\n"},
      {json(403, "Forbidden", "{}"), 1, request + "HTTP status 403\n"},
      // redirects are not followed
      {httpResponse(307, "Temporary Redirect", "", "Location: /elsewhere\r\n"), 1,
       request + "HTTP status 307\n"},
      {json(201, "Created", std::string((1 << 20) + 1, 'x')), 1,
       request + "the reply is longer than 1 MiB\n"},
  };
  for (const Case& c : cases) {
    script({c.answer});
    const size_t before = requests().size();
    const lvx::testing::Printed post =
        lvx::testing::capture([&] { return postStoreDocument(url(), "{}", options()); });
    EXPECT_FALSE(post.ok) << c.line;
    EXPECT_EQ(post.err, c.line);
    EXPECT_EQ(requests().size() - before, c.requests) << c.line;
  }
}

TEST_F(StoreClientTest, ErrorInsideAValueIsReportedAsTheStoreSaidIt) {
  const std::string reply = "{\"ok\":true,\"id\":\"nodes_error_1\",\"rev\":\"1-a\"}\n";
  script({json(201, "Created", reply)});
  const lvx::testing::Printed post =
      lvx::testing::capture([&] { return postStoreDocument(url(), "{}", options()); });
  EXPECT_TRUE(post.ok);
  EXPECT_EQ(post.err, "DB msg=" + reply);
}

TEST_F(StoreClientTest, StoredDocumentIsReplacedWithItsRevision) {
  script(
      {json(409, "Conflict", "{\"error\":\"conflict\",\"reason\":\"Document update conflict.\"}"),
       json(200, "OK", "{\"_id\":\"nodes 1/2\",\"_rev\":\"3-abc\",\"id\":1}"),
       json(201, "Created", "{\"ok\":true,\"id\":\"nodes 1/2\",\"rev\":\"4-def\"}")});
  const std::string document = "{\"_id\":\"nodes 1\\/2\",\"id\":1}\n";
  const lvx::testing::Printed post =
      lvx::testing::capture([&] { return postStoreDocument(url(), document, options()); });
  EXPECT_TRUE(post.ok);
  EXPECT_EQ(post.err, "");
  const std::vector<std::string> sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  using namespace lvx::testing;
  EXPECT_EQ(requestMethod(sent[1]), "GET");
  EXPECT_EQ(requestTarget(sent[1]), "/lvx_output/nodes%201%2F2");
  EXPECT_EQ(requestMethod(sent[2]), "POST");
  EXPECT_EQ(requestTarget(sent[2]), "/lvx_output");
  EXPECT_EQ(requestBody(sent[2]), "{\"_rev\":\"3-abc\",\"_id\":\"nodes 1\\/2\",\"id\":1}\n");
}

TEST_F(StoreClientTest, ConflictWithoutAReadableDocumentFails) {
  script({json(409, "Conflict", "{\"error\":\"conflict\"}"), json(404, "Not Found", "{}")});
  const lvx::testing::Printed noId =
      lvx::testing::capture([&] { return postStoreDocument(url(), "{\"id\":1}", options()); });
  EXPECT_FALSE(noId.ok);
  EXPECT_EQ(noId.err, "Error: Cannot replace a document stored at " + url() +
                          ": the new text does not begin with its \"_id\"\n");
  script({json(409, "Conflict", "{\"error\":\"conflict\"}"), json(404, "Not Found", "{}")});
  const lvx::testing::Printed gone =
      lvx::testing::capture([&] { return postStoreDocument(url(), "{\"_id\":\"a\"}", options()); });
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.err,
            "Error: Document store request GET " + url() + "/a failed: HTTP status 404\n");
}

TEST_F(StoreClientTest, UnreachableAndStalledStoresFail) {
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(lvx::testing::refusedLoopbackPort()) + "/db";
  const lvx::testing::Printed put =
      lvx::testing::capture([&] { return createStoreDatabase(refused, options()); });
  EXPECT_FALSE(put.ok);
  EXPECT_EQ(put.err, "Error: Document store request PUT " + refused +
                         " failed: Couldn't connect to server\n");

  // The stalled answer would come after the server's own bound; the client gives up first.
  script({"stall"});
  StoreClientOptions quick = options();
  quick.lowSpeedSeconds = 1;
  quick.attempts = 2;
  const lvx::testing::Printed post =
      lvx::testing::capture([&] { return postStoreDocument(url(), "{}", quick); });
  EXPECT_FALSE(post.ok);
  EXPECT_EQ(post.err,
            "Error: Document store request POST " + url() + " failed: Timeout was reached\n");
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(StoreClientTest, UrlsAreCheckedBeforeAnythingIsSent) {
  const std::string invalid =
      "Error: Invalid document store URL: it must begin with http:// or https://\n";
  struct Case {
    std::string url, line;
  };
  const Case cases[] = {
      {"http://reader:secret@127.0.0.1:1/db",
       "Error: The document store URL http://127.0.0.1:1/db holds a user name or password; give "
       "the login in the settings instead\n"},
      {"ftp://127.0.0.1/db",
       "Error: Invalid document store URL ftp://127.0.0.1/db: it must begin with http:// or "
       "https://\n"},
      {"127.0.0.1:5984/db", invalid},
      {"", invalid},
  };
  for (const Case& c : cases) {
    const lvx::testing::Printed put =
        lvx::testing::capture([&] { return createStoreDatabase(c.url, options()); });
    EXPECT_FALSE(put.ok) << c.url;
    EXPECT_EQ(put.err, c.line);
    const lvx::testing::Printed post =
        lvx::testing::capture([&] { return postStoreDocument(c.url, "{}", options()); });
    EXPECT_FALSE(post.ok);
    EXPECT_EQ(post.err, c.line);
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(StoreClientTest, LoginGoesToTheStoreAndIsNeverPrinted) {
  script({json(401, "Unauthorized", "{\"error\":\"unauthorized\"}\n")});
  StoreClientOptions withLogin = options();
  withLogin.login = {"reader", "secret"};
  const lvx::testing::Printed put =
      lvx::testing::capture([&] { return createStoreDatabase(url(), withLogin); });
  EXPECT_FALSE(put.ok);
  EXPECT_EQ(put.err.find("secret"), std::string::npos) << put.err;
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(lvx::testing::requestHeader(requests()[0], "Authorization"),
            "Basic cmVhZGVyOnNlY3JldA==");  // reader:secret
}

}  // namespace
