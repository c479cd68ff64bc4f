#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace KVT {

// The outcome of one download: libcurl's result code, the HTTP status and the content type.
struct DownloadResult {
  int curlCode = 0;
  int httpStatus = 0;
  std::string contentType;

  // 3: libcurl failed; 1: server error (5xx); 2: client error (4xx); 0: anything else.
  int status() const;
  bool isSuccess() const { return status() == 0; }
  std::string message() const;
};

class Downloader;

// Time-outs, server credentials and proxy applied to downloads. Every access takes the object's
// lock. Credentials are never printed.
class DownloadSettings {
 public:
  DownloadSettings() = default;
  DownloadSettings(const DownloadSettings&) = delete;
  DownloadSettings& operator=(const DownloadSettings&) = delete;

  // Seconds; 0 or less leaves libcurl's default (connection) or no limit (whole transfer).
  void setTimeouts(int connectSeconds, int transferSeconds);
  void setProxy(const std::string& address);
  // User and password are kept apart and handed to libcurl apart, so that a ":" or "@" in either
  // arrives whole; without a user neither is kept.
  void setProxyCredentials(const std::string& user, const std::string& password);
  void setCredentials(const std::string& user, const std::string& password);

  std::string proxy() const;
  // "user:password", or the user alone when the password is empty.
  std::string proxyCredentials() const;
  std::string proxyUser() const;
  std::string proxyPassword() const;

  // A serial or parallel downloader with empty settings, or a copy of these ones; it uses the
  // process-wide DNS cache when asked.
  std::unique_ptr<Downloader> createDownloader(bool serial, bool copySettings, bool useShare) const;
  // Sets the positive time-outs and the non-empty texts on the handle; clears nothing.
  void applyTo(CURL* handle) const;

  // Reads the proxy settings of the user's connection settings file; false when it is missing
  // or unreadable, and then nothing changes.
  bool loadConnectionSettings();
  // Writes the proxy address and credentials to that file (core/connection_settings.h).
  bool saveConnectionSettings() const;

 private:
  mutable std::mutex lock_;
  int connectTimeout_ = 0;
  int timeout_ = 0;
  std::string user_;
  std::string password_;
  std::string proxy_;
  std::string proxyUser_;
  std::string proxyPassword_;
};

// The process's settings, which the downloaders it creates copy.
DownloadSettings& globalDownloadSettings();

// libcurl's global state, with the DNS cache shared by the downloaders that ask for it: made at
// the first call, which comes before any handle of the process.
void initialiseCurl();

// The URL as sent: blanks become "%20" before the query and "+" in it, "+" becomes "%2B" and a
// backslash "/"; nothing else is encoded.
std::string escapeUrl(const std::string& url);

class Downloader : public DownloadSettings {
 public:
  virtual ~Downloader() = default;
  virtual DownloadResult download(const std::string& url, std::ostream& sink) = 0;

 protected:
  explicit Downloader(CURLSH* share) : share_(share) {}
  // Runs one request on the handle, writing the body into the sink.
  DownloadResult perform(CURL* handle, const std::string& url, std::ostream& sink) const;

 private:
  CURLSH* share_;
};

// One reused handle: one download at a time, and options once set stay in force.
class SerialDownloader : public Downloader {
 public:
  explicit SerialDownloader(CURLSH* share);
  ~SerialDownloader() override;
  DownloadResult download(const std::string& url, std::ostream& sink) override;

 private:
  CURL* handle_;
};

// A handle per download: several threads may download through one object at once.
class ParallelDownloader : public Downloader {
 public:
  explicit ParallelDownloader(CURLSH* share) : Downloader(share) {}
  DownloadResult download(const std::string& url, std::ostream& sink) override;
};

}  // namespace KVT
