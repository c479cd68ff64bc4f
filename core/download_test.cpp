#include "core/download.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/loopback_server.h"

namespace {

// Downloads here go to 127.0.0.1 only, never through a proxy of the environment.
const bool kNoEnvironmentProxy = [] {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(name);
  return true;
}();

using lvx::testing::httpResponse;
using lvx::testing::LoopbackServer;
using lvx::testing::requestTarget;

std::string response(int status, const std::string& reason, const std::string& body,
                     const std::string& extraHeaders = "") {
  return httpResponse(status, reason, body, extraHeaders);
}

std::string header(const std::string& request, const std::string& name) {
  return lvx::testing::requestHeader(request, name);
}

class DownloadTest : public testing::Test {
 protected:
  ~DownloadTest() override { stall_.open(); }

  std::string route(const std::string& request) {
    const std::string target = requestTarget(request);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      userAgents_.push_back(header(request, "User-Agent"));
      authorizations_.push_back(header(request, "Authorization"));
    }
    if (target == "/ok") return response(200, "OK", "hello body");
    if (target == "/redirect") return response(302, "Found", "", "Location: /ok\r\n");
    if (target == "/loop") return response(302, "Found", "", "Location: /loop\r\n");
    if (target == "/to-file")
      return response(302, "Found", "", "Location: file:///etc/hostname\r\n");
    if (target == "/busy") return response(503, "Service Unavailable", "busy");
    if (target == "/error") return response(500, "Internal Server Error", "");
    if (target == "/a%20b%2Bc/d?q=x+y") return response(200, "OK", "escaped");
    if (target == "/stall") {
      stall_.wait();
      return response(200, "OK", "late");
    }
    return response(404, "Not Found", "nothing here");
  }

  KVT::DownloadResult fetch(KVT::Downloader& downloader, const std::string& url,
                            std::string& body) {
    std::ostringstream sink;
    KVT::DownloadResult result = downloader.download(url, sink);
    body = sink.str();
    return result;
  }

  lvx::testing::Latch stall_;
  std::mutex mutex_;
  std::vector<std::string> userAgents_;
  std::vector<std::string> authorizations_;
  LoopbackServer server_{[this](const std::string& request) { return route(request); }};
};

TEST(DownloadResult, ClassesAndMessages) {
  struct Case {
    int curlCode, httpStatus, status;
    std::string message;
  };
  const Case cases[] = {
      {0, 200, 0, "No error"},
      {0, 302, 0, "No error"},
      {0, 0, 0, "No error"},
      {0, 404, 2, "Client error"},
      {0, 499, 2, "Client error"},
      {0, 500, 1, "Server error"},
      {0, 503, 1, "Server error"},
      {0, 600, 0, "No error"},
      {CURLE_COULDNT_CONNECT, 404, 3, curl_easy_strerror(CURLE_COULDNT_CONNECT)},
  };
  for (const Case& c : cases) {
    const KVT::DownloadResult result{c.curlCode, c.httpStatus, ""};
    EXPECT_EQ(result.status(), c.status) << c.curlCode << " " << c.httpStatus;
    EXPECT_EQ(result.message(), c.message);
    EXPECT_EQ(result.isSuccess(), c.status == 0);
  }
}

TEST(DownloadSettings, CredentialsTexts) {
  struct Case {
    std::string user, password, stored, proxyUser, proxyPassword;
  };
  const Case cases[] = {
      {"u", "p", "u:p", "u", "p"},
      {"u", "", "u", "u", ""},
      {"", "p", "", "", ""},
      {"u", "p:q", "u:p:q", "u", "p:q"},
      {"u:s@r", "p@ss", "u:s@r:p@ss", "u:s@r", "p@ss"},
  };
  for (const Case& c : cases) {
    KVT::DownloadSettings settings;
    settings.setProxyCredentials("old", "value");
    settings.setProxyCredentials(c.user, c.password);
    EXPECT_EQ(settings.proxyCredentials(), c.stored);
    EXPECT_EQ(settings.proxyUser(), c.proxyUser);
    EXPECT_EQ(settings.proxyPassword(), c.proxyPassword);
  }
}

TEST(DownloadSettings, EscapedUrls) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b+c\\d", "a%20b%2Bc/d"},
      {"http://h/a b?q=x y+z", "http://h/a%20b?q=x+y%2Bz"},
      {"http://h/Tile_+000\\x.kvt", "http://h/Tile_%2B000/x.kvt"},
      {"http://h/plain?k=v&w=%41", "http://h/plain?k=v&w=%41"},
      {"", ""},
  };
  for (const auto& [url, escaped] : cases) EXPECT_EQ(KVT::escapeUrl(url), escaped);
}

TEST_F(DownloadTest, ResultsOfBothDownloaders) {
  struct Case {
    std::string url;
    int curlCode, httpStatus, status;
    std::string body;
  };
  const int refusedPort = lvx::testing::refusedLoopbackPort();
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusedPort) + "/ok";
  const Case cases[] = {
      {server_.url("/ok"), CURLE_OK, 200, 0, "hello body"},
      {server_.url("/redirect"), CURLE_OK, 200, 0, "hello body"},
      {server_.url("/missing"), CURLE_OK, 404, 2, "nothing here"},
      {server_.url("/busy"), CURLE_OK, 503, 1, "busy"},
      {server_.url("/error"), CURLE_OK, 500, 1, ""},
      {server_.url("/a b+c\\d?q=x y"), CURLE_OK, 200, 0, "escaped"},
      // Redirects end, and never leave http and https.
      {server_.url("/loop"), CURLE_TOO_MANY_REDIRECTS, 302, 3, ""},
      {server_.url("/to-file"), CURLE_UNSUPPORTED_PROTOCOL, 302, 3, ""},
      {refused, CURLE_COULDNT_CONNECT, 0, 3, ""},
  };
  for (bool serial : {true, false}) {
    std::unique_ptr<KVT::Downloader> downloader =
        KVT::globalDownloadSettings().createDownloader(serial, false, true);
    downloader->setTimeouts(5, 10);
    for (const Case& c : cases) {
      SCOPED_TRACE((serial ? "serial " : "parallel ") + c.url);
      std::string body;
      const KVT::DownloadResult result = fetch(*downloader, c.url, body);
      EXPECT_EQ(result.curlCode, c.curlCode) << result.message();
      EXPECT_EQ(result.httpStatus, c.httpStatus);
      EXPECT_EQ(result.status(), c.status);
      EXPECT_EQ(body, c.body);
      if (c.status == 3) {
        EXPECT_EQ(result.message(), curl_easy_strerror(CURLcode(c.curlCode)));
      }
      if (c.body == "hello body") {
        EXPECT_EQ(result.contentType, "text/plain");
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_FALSE(userAgents_.empty());
  for (const std::string& agent : userAgents_) EXPECT_EQ(agent, "libcurl-agent/1.0");
}

TEST_F(DownloadTest, CopiedSettingsApplyAndLaterChangesDoNotReach) {
  KVT::DownloadSettings settings;
  settings.setTimeouts(5, 1);
  settings.setCredentials("reader", "secret");
  settings.setProxy("http://proxy.invalid:1");
  settings.setProxyCredentials("pu", "pp");
  std::unique_ptr<KVT::Downloader> copied = settings.createDownloader(false, true, false);
  std::unique_ptr<KVT::Downloader> empty = settings.createDownloader(true, false, false);
  EXPECT_EQ(copied->proxy(), "http://proxy.invalid:1");
  EXPECT_EQ(copied->proxyCredentials(), "pu:pp");
  EXPECT_EQ(empty->proxy(), "");
  EXPECT_EQ(empty->proxyCredentials(), "");

  // Without the unreachable proxy the copied credentials and transfer time-out reach the server.
  copied->setProxy("");
  settings.setCredentials("changed", "later");
  std::string body;
  EXPECT_TRUE(fetch(*copied, server_.url("/ok"), body).isSuccess());
  const KVT::DownloadResult late = fetch(*copied, server_.url("/stall"), body);
  EXPECT_EQ(late.curlCode, CURLE_OPERATION_TIMEDOUT);
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_FALSE(authorizations_.empty());
  EXPECT_EQ(authorizations_.front(), "Basic cmVhZGVyOnNlY3JldA==");  // reader:secret
}

TEST_F(DownloadTest, ASinkThatCannotTakeTheBodyFailsTheDownload) {
  for (bool serial : {true, false}) {
    std::unique_ptr<KVT::Downloader> downloader =
        KVT::globalDownloadSettings().createDownloader(serial, false, false);
    downloader->setTimeouts(5, 10);
    std::ostringstream sink;
    sink.setstate(std::ios::badbit);
    const KVT::DownloadResult result = downloader->download(server_.url("/ok"), sink);
    EXPECT_EQ(result.curlCode, CURLE_WRITE_ERROR) << (serial ? "serial" : "parallel");
    EXPECT_FALSE(result.isSuccess());
  }
}

TEST_F(DownloadTest, ParallelDownloaderServesSeveralThreads) {
  std::unique_ptr<KVT::Downloader> downloader =
      KVT::globalDownloadSettings().createDownloader(false, true, true);
  downloader->setTimeouts(5, 10);
  std::vector<std::thread> threads;
  std::atomic<int> successes{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        std::ostringstream sink;
        if (downloader->download(server_.url("/ok"), sink).isSuccess() &&
            sink.str() == "hello body")
          ++successes;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(successes, 20);
}

TEST_F(DownloadTest, ProxyAnswersAreNotHidden) {
  // Forwards requests for this test's server only, and records what it was asked.
  std::mutex proxyMutex;
  std::vector<std::string> proxied;
  LoopbackServer proxy([&](const std::string& request) {
    {
      std::lock_guard<std::mutex> lock(proxyMutex);
      proxied.push_back(request);
    }
    const std::string origin = "http://127.0.0.1:" + std::to_string(server_.port());
    const std::string target = requestTarget(request);
    if (target.rfind(origin, 0) != 0) return response(403, "Forbidden", "");
    std::string forwarded = request;
    forwarded.replace(forwarded.find(target), origin.size(), "");
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(server_.port()));
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      lvx::testing::sendAll(fd, forwarded);
      answer = lvx::testing::receiveFrom(fd, false);
    }
    close(fd);
    return answer.empty() ? response(502, "Bad Gateway", "") : answer;
  });

  for (bool serial : {true, false}) {
    KVT::DownloadSettings settings;
    settings.setTimeouts(5, 10);
    settings.setProxy(proxy.url(""));
    // A password with ":" and "@" and a non-ASCII letter arrives whole.
    settings.setProxyCredentials("ops", "p:ss@w\u00f6rd");
    std::unique_ptr<KVT::Downloader> downloader = settings.createDownloader(serial, true, true);
    std::string body;
    const KVT::DownloadResult missing = fetch(*downloader, server_.url("/missing"), body);
    EXPECT_EQ(missing.curlCode, CURLE_OK);
    EXPECT_EQ(missing.httpStatus, 404);
    EXPECT_FALSE(missing.isSuccess());
    EXPECT_EQ(missing.message(), "Client error");
    const KVT::DownloadResult ok = fetch(*downloader, server_.url("/ok"), body);
    EXPECT_TRUE(ok.isSuccess());
    EXPECT_EQ(ok.httpStatus, 200);
    EXPECT_EQ(body, "hello body");
    // A tunnel the proxy refuses: the status is the proxy's answer.
    const std::string secure = "https://127.0.0.1:" + std::to_string(server_.port()) + "/ok";
    const KVT::DownloadResult refused = fetch(*downloader, secure, body);
    EXPECT_NE(refused.curlCode, CURLE_OK);
    EXPECT_EQ(refused.httpStatus, 403);
    EXPECT_EQ(refused.status(), 3);
  }
  std::lock_guard<std::mutex> lock(proxyMutex);
  ASSERT_EQ(proxied.size(), 6u);
  EXPECT_EQ(proxied[2].rfind("CONNECT 127.0.0.1:", 0), 0u) << proxied[2];
  EXPECT_EQ(requestTarget(proxied[0]), server_.url("/missing"));
  EXPECT_EQ(header(proxied[0], "Proxy-Authorization"), "Basic b3BzOnA6c3NAd8O2cmQ=");
}

}  // namespace
