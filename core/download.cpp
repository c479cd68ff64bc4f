#include "core/download.h"

namespace KVT {
namespace {

constexpr const char* kUserAgent = "libcurl-agent/1.0";
constexpr long kMaxRedirects = 10;
constexpr const char* kAllowedProtocols = "http,https";

// libcurl's options for a user name and a password taken apart: nothing without a user.
void setCredentialOptions(CURL* handle, CURLoption userOption, CURLoption passwordOption,
                          const std::string& user, const std::string& password) {
  if (user.empty()) return;
  curl_easy_setopt(handle, userOption, user.c_str());
  curl_easy_setopt(handle, passwordOption, password.c_str());
}

// The DNS cache's lock, whatever data and access libcurl names.
void curlShareLock(CURL*, curl_lock_data, curl_lock_access, void* mutex) {
  static_cast<std::mutex*>(mutex)->lock();
}
void curlShareUnlock(CURL*, curl_lock_data, void* mutex) {
  static_cast<std::mutex*>(mutex)->unlock();
}

// libcurl's global state and the shared DNS cache, made before the first handle rather than with
// the settings, so that a program that never downloads never loads the library. Never destroyed:
// handles held by static objects may be cleaned up after any static would be.
struct CurlGlobal {
  CurlGlobal() {
    curl_global_init(CURL_GLOBAL_ALL);
    share = curl_share_init();
    if (share) {
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &curlShareLock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &curlShareUnlock);
      curl_share_setopt(share, CURLSHOPT_USERDATA, &shareLock);
    }
  }
  std::mutex shareLock;
  CURLSH* share = nullptr;
};

CurlGlobal& curlGlobal() {
  static CurlGlobal* global = new CurlGlobal;
  return *global;
}

// Everything received goes to the sink; a sink that cannot take it fails the
// transfer.
size_t writeToSink(char* data, size_t size, size_t count, void* sink) {
  auto* stream = static_cast<std::ostream*>(sink);
  const size_t bytes = size * count;
  stream->write(data, std::streamsize(bytes));
  return stream->good() ? bytes : 0;
}

}  // namespace

int DownloadResult::status() const {
  if (curlCode != 0) return 3;
  if (httpStatus >= 500 && httpStatus <= 599) return 1;
  if (httpStatus >= 400 && httpStatus <= 499) return 2;
  return 0;
}

std::string DownloadResult::message() const {
  switch (status()) {
    case 3:
      return curl_easy_strerror(CURLcode(curlCode));
    case 1:
      return "Server error";
    case 2:
      return "Client error";
    default:
      return "No error";
  }
}

DownloadSettings& globalDownloadSettings() {
  static DownloadSettings settings;
  return settings;
}

void initialiseCurl() { curlGlobal(); }

void DownloadSettings::setTimeouts(int connectSeconds, int transferSeconds) {
  std::lock_guard<std::mutex> guard(lock_);
  connectTimeout_ = connectSeconds;
  timeout_ = transferSeconds;
}

void DownloadSettings::setProxy(const std::string& address) {
  std::lock_guard<std::mutex> guard(lock_);
  proxy_ = address;
}

void DownloadSettings::setProxyCredentials(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> guard(lock_);
  proxyUser_ = user;
  proxyPassword_ = user.empty() ? std::string() : password;
}

void DownloadSettings::setCredentials(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> guard(lock_);
  user_ = user;
  password_ = user.empty() ? std::string() : password;
}

std::string DownloadSettings::proxy() const {
  std::lock_guard<std::mutex> guard(lock_);
  return proxy_;
}

std::string DownloadSettings::proxyCredentials() const {
  std::lock_guard<std::mutex> guard(lock_);
  return proxyPassword_.empty() ? proxyUser_ : proxyUser_ + ":" + proxyPassword_;
}

std::string DownloadSettings::proxyUser() const {
  std::lock_guard<std::mutex> guard(lock_);
  return proxyUser_;
}

std::string DownloadSettings::proxyPassword() const {
  std::lock_guard<std::mutex> guard(lock_);
  return proxyPassword_;
}

std::unique_ptr<Downloader> DownloadSettings::createDownloader(bool serial, bool copySettings,
                                                               bool useShare) const {
  CURLSH* share = useShare ? curlGlobal().share : nullptr;
  std::unique_ptr<Downloader> downloader;
  if (serial)
    downloader = std::make_unique<SerialDownloader>(share);
  else
    downloader = std::make_unique<ParallelDownloader>(share);
  if (copySettings) {
    std::lock_guard<std::mutex> guard(lock_);
    DownloadSettings& target = *downloader;
    std::lock_guard<std::mutex> targetGuard(target.lock_);
    target.connectTimeout_ = connectTimeout_;
    target.timeout_ = timeout_;
    target.user_ = user_;
    target.password_ = password_;
    target.proxy_ = proxy_;
    target.proxyUser_ = proxyUser_;
    target.proxyPassword_ = proxyPassword_;
  }
  return downloader;
}

void DownloadSettings::applyTo(CURL* handle) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (connectTimeout_ > 0) curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, long(connectTimeout_));
  if (timeout_ > 0) curl_easy_setopt(handle, CURLOPT_TIMEOUT, long(timeout_));
  setCredentialOptions(handle, CURLOPT_USERNAME, CURLOPT_PASSWORD, user_, password_);
  if (!proxy_.empty()) curl_easy_setopt(handle, CURLOPT_PROXY, proxy_.c_str());
  setCredentialOptions(handle, CURLOPT_PROXYUSERNAME, CURLOPT_PROXYPASSWORD, proxyUser_,
                       proxyPassword_);
}

std::string escapeUrl(const std::string& url) {
  std::string escaped;
  escaped.reserve(url.size());
  bool inQuery = false;
  for (char c : url) {
    if (c == '?') inQuery = true;
    if (c == ' ')
      escaped += inQuery ? "+" : "%20";
    else if (c == '+')
      escaped += "%2B";
    else if (c == '\\')
      escaped += '/';
    else
      escaped += c;
  }
  return escaped;
}

DownloadResult Downloader::perform(CURL* handle, const std::string& url, std::ostream& sink) const {
  if (share_) curl_easy_setopt(handle, CURLOPT_SHARE, share_);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  // Redirects stay on the web and end, and lead to "https" only from an "https" address, so that
  // a plain address never reaches what its caller would not have asked for; certificates are
  // always checked.
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                   url.rfind("https://", 0) == 0 ? kAllowedProtocols : "http");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Time-outs without signals, so that several threads may download.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  const std::string escaped = escapeUrl(url);
  curl_easy_setopt(handle, CURLOPT_URL, escaped.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeToSink);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);

  DownloadResult result;
  result.curlCode = curl_easy_perform(handle);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);

  const char* contentType = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
    result.contentType = contentType;
  // The final response's status; through a proxy whose tunnel failed, the
  // proxy's answer.
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0 && !proxy().empty())
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &status);
  result.httpStatus = int(status);

  if (share_) curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
  return result;
}

SerialDownloader::SerialDownloader(CURLSH* share) : Downloader(share) {
  initialiseCurl();
  handle_ = curl_easy_init();
}

SerialDownloader::~SerialDownloader() {
  if (handle_) curl_easy_cleanup(handle_);
}

DownloadResult SerialDownloader::download(const std::string& url, std::ostream& sink) {
  if (!handle_) return {CURLE_FAILED_INIT, 0, {}};
  applyTo(handle_);
  return perform(handle_, url, sink);
}

DownloadResult ParallelDownloader::download(const std::string& url, std::ostream& sink) {
  initialiseCurl();
  CURL* handle = curl_easy_init();
  if (!handle) return {CURLE_FAILED_INIT, 0, {}};
  applyTo(handle);
  DownloadResult result = perform(handle, url, sink);
  curl_easy_cleanup(handle);
  return result;
}

}  // namespace KVT
