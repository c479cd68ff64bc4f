#include "importexport/i3s/store_client.h"

#include <curl/curl.h>

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "core/download.h"
#include "core/text.h"
#include "importexport/i3s/json_parser_write_fixed.h"

namespace lvx::i3s {

namespace {

constexpr size_t kMaxReplyBytes = size_t(1) << 20;

struct Reply {
  std::string text;
  bool tooLong = false;
};

// The write callback: keeps the reply, and ends the transfer when it grows beyond the limit.
size_t appendReplyText(char* data, size_t size, size_t count, void* userData) {
  Reply& reply = *static_cast<Reply*>(userData);
  const size_t bytes = size * count;
  if (bytes > kMaxReplyBytes - reply.text.size()) {
    reply.tooLong = true;
    return 0;
  }
  reply.text.append(data, bytes);
  return bytes;
}

struct Answer {
  CURLcode code = CURLE_FAILED_INIT;
  long status = 0;
  Reply reply;

  bool completed() const { return code == CURLE_OK; }
  bool succeeded() const { return completed() && status >= 200 && status <= 299; }
  // Worth another try: the store could not be reached or answered that it cannot serve now.
  bool passing() const {
    switch (code) {
      case CURLE_COULDNT_CONNECT:
      case CURLE_OPERATION_TIMEDOUT:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
        return true;
      case CURLE_OK:
        return status >= 500 && status <= 599;
      default:
        return false;
    }
  }
};

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

// The URL as it may be printed, or nothing after an "Error: " line when it is refused. The text
// of a URL that cannot be read is not printed: it may hold a password.
std::optional<std::string> checkedStoreUrl(const std::string& text) {
  UrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    std::cerr << "Error: Invalid document store URL: it must begin with http:// or https://"
              << std::endl;
    return std::nullopt;
  }
  const bool login = urlPart(url.get(), CURLUPART_USER) || urlPart(url.get(), CURLUPART_PASSWORD);
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  const std::string printable = urlPart(url.get(), CURLUPART_URL).value_or(std::string());
  const std::string scheme = KVT::asciiLowerCase(urlPart(url.get(), CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https") {
    std::cerr << "Error: Invalid document store URL " << printable
              << ": it must begin with http:// or https://" << std::endl;
    return std::nullopt;
  }
  if (login) {
    std::cerr << "Error: The document store URL " << printable
              << " holds a user name or password; give the login in the settings instead"
              << std::endl;
    return std::nullopt;
  }
  return printable;
}

// One request on a connection of its own.
Answer perform(const char* method, const std::string& url, const std::string* body,
               const StoreClientOptions& options) {
  KVT::initialiseCurl();
  Answer answer;
  CURL* handle = curl_easy_init();
  if (!handle) return answer;
  curl_slist* headers = nullptr;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytesPerSecond);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
  if (!options.login.user.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERNAME, options.login.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, options.login.password.c_str());
  }
  if (std::string(method) == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method);
  }
  if (body) {
    // An empty "pragma:" removes the Pragma header libcurl would add.
    headers = curl_slist_append(headers, "pragma:");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &appendReplyText);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.reply);
  answer.code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  return answer;
}

Answer performWithRetries(const char* method, const std::string& url, const std::string* body,
                          const StoreClientOptions& options) {
  std::chrono::milliseconds pause = options.firstRetryPause;
  for (int attempt = 1;; ++attempt) {
    Answer answer = perform(method, url, body, options);
    if (!answer.passing() || attempt >= options.attempts) return answer;
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

void printStoreMessage(const Answer& answer) {
  if (answer.reply.text.find("error") != std::string::npos)
    std::cerr << "DB msg=" << answer.reply.text << std::flush;
}

void reportFailure(const char* method, const std::string& printableUrl, const Answer& answer) {
  std::cerr << "Error: Document store request " << method << " " << printableUrl << " failed: ";
  if (answer.reply.tooLong)
    std::cerr << "the reply is longer than 1 MiB";
  else if (!answer.completed())
    std::cerr << curl_easy_strerror(answer.code);
  else
    std::cerr << "HTTP status " << answer.status;
  std::cerr << std::endl;
}

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

// The "_id" of a document whose text begins with that member.
std::optional<std::string> leadingDocumentId(const std::string& json) {
  size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < json.size() && isJsonBlank(json[i])) ++i;
  };
  const auto expect = [&](const std::string& text) {
    skipBlanks();
    if (json.compare(i, text.size(), text) != 0) return false;
    i += text.size();
    return true;
  };
  if (!expect("{") || !expect("\"_id\"") || !expect(":") || !expect("\"")) return std::nullopt;
  std::string id;
  while (i < json.size() && json[i] != '"') {
    char c = json[i++];
    if (c != '\\') {
      id += c;
      continue;
    }
    if (i >= json.size()) return std::nullopt;
    c = json[i++];
    switch (c) {
      case 'b':
        id += '\b';
        break;
      case 'f':
        id += '\f';
        break;
      case 'n':
        id += '\n';
        break;
      case 'r':
        id += '\r';
        break;
      case 't':
        id += '\t';
        break;
      case 'u': {
        if (i + 4 > json.size()) return std::nullopt;
        unsigned code = 0;
        for (int k = 0; k < 4; ++k) {
          const char h = json[i++];
          code <<= 4;
          if (h >= '0' && h <= '9')
            code |= unsigned(h - '0');
          else if (h >= 'a' && h <= 'f')
            code |= unsigned(h - 'a' + 10);
          else if (h >= 'A' && h <= 'F')
            code |= unsigned(h - 'A' + 10);
          else
            return std::nullopt;
        }
        appendUtf8(id, code);
        break;
      }
      default:
        id += c;  // '"', '\\', '/'
    }
  }
  if (i >= json.size() || id.empty()) return std::nullopt;
  return id;
}

std::string percentEncoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

// The address of the document of that id in the database of the URL.
std::string documentUrl(std::string databaseUrl, const std::string& id) {
  while (!databaseUrl.empty() && databaseUrl.back() == '/') databaseUrl.pop_back();
  return databaseUrl + "/" + percentEncoded(id);
}

std::optional<std::string> revisionOf(const std::string& reply) {
  try {
    std::istringstream in(reply);
    boost::property_tree::ptree document;
    boost::property_tree::read_json(in, document);
    if (const auto revision = document.get_optional<std::string>("_rev"))
      if (!revision->empty()) return *revision;
  } catch (const boost::property_tree::ptree_error&) {
  }
  return std::nullopt;
}

// The document with "_rev" as its first member.
std::string withRevision(const std::string& json, const std::string& revision) {
  const size_t brace = json.find('{');
  std::string member = "\"_rev\":\"";
  appendJsonEscaped(member, revision);
  member += "\",";
  std::string text;
  text.reserve(json.size() + member.size());
  text.append(json, 0, brace + 1);
  text += member;
  text.append(json, brace + 1, std::string::npos);
  return text;
}

bool replaceStoredDocument(const std::string& databaseUrl, const std::string& printableUrl,
                           const std::string& json, const StoreClientOptions& options) {
  const std::optional<std::string> id = leadingDocumentId(json);
  if (!id) {
    std::cerr << "Error: Cannot replace a document stored at " << printableUrl
              << ": the new text does not begin with its \"_id\"" << std::endl;
    return false;
  }
  const std::string address = documentUrl(databaseUrl, *id);
  for (int round = 1;; ++round) {
    const Answer stored = performWithRetries("GET", address, nullptr, options);
    if (!stored.succeeded()) {
      printStoreMessage(stored);
      reportFailure("GET", address, stored);
      return false;
    }
    const std::optional<std::string> revision = revisionOf(stored.reply.text);
    if (!revision) {
      std::cerr << "Error: The document store gave no revision of " << address << std::endl;
      return false;
    }
    const std::string text = withRevision(json, *revision);
    const Answer posted = performWithRetries("POST", databaseUrl, &text, options);
    // Another writer may have changed the document in between: read its new revision.
    if (posted.completed() && posted.status == 409 && round < options.attempts) continue;
    printStoreMessage(posted);
    if (posted.succeeded()) return true;
    reportFailure("POST", printableUrl, posted);
    return false;
  }
}

}  // namespace

bool createStoreDatabase(const std::string& databaseUrl, const StoreClientOptions& options) {
  const std::optional<std::string> printable = checkedStoreUrl(databaseUrl);
  if (!printable) return false;
  const Answer answer = performWithRetries("PUT", databaseUrl, nullptr, options);
  printStoreMessage(answer);
  if (answer.succeeded() || (answer.completed() && answer.status == 412 &&
                             answer.reply.text.find("file_exists") != std::string::npos))
    return true;
  reportFailure("PUT", *printable, answer);
  return false;
}

bool postStoreDocument(const std::string& databaseUrl, const std::string& json,
                       const StoreClientOptions& options) {
  const std::optional<std::string> printable = checkedStoreUrl(databaseUrl);
  if (!printable) return false;
  const Answer answer = performWithRetries("POST", databaseUrl, &json, options);
  if (answer.completed() && answer.status == 409)
    return replaceStoredDocument(databaseUrl, *printable, json, options);
  printStoreMessage(answer);
  if (answer.succeeded()) return true;
  reportFailure("POST", *printable, answer);
  return false;
}

}  // namespace lvx::i3s
