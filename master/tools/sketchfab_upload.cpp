/*
 * Packs a model's files into a zip archive, posts it as one multipart form and turns the JSON
 * answer into a result. uploadModel drives the exchange: libcurl fills a ReplyBuffer through one
 * callback and reports progress through another that can cancel, and the finished body goes to
 * readUploadReply. A failed transfer carries libcurl's code and text, while an answer sets
 * success, error and modelId. The endpoint is process-wide state behind a mutex, copied once per
 * upload, so replacing it does not disturb an upload that already has its copy.
 */
#include "master/tools/sketchfab_upload.h"

#include <zip.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>
#include <utility>

#include "core/download.h"
#include "core/identity.h"
#include "jobs/kernel_callbacks.h"
#include "master/tools/sketchfab_upload_internal.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApiBase = "https://api.sketchfab.com";
constexpr const char* kHomePage = "https://sketchfab.com";
constexpr const char* kModelPages = "https://sketchfab.com/models/";
constexpr const char* kCommunityHost = "community.korvath.example";
constexpr const char* kUnknownError = "Unknown error";
// A server that accepts no connection, or stops reading, does not hold the program for ever; a
// slow line still gets through.
constexpr long kConnectTimeoutSeconds = 30;
// Together with the next limit: a transfer that stays below 1 byte per second for 120 seconds is
// ended. There is no limit on the total time.
constexpr long kLowSpeedBytesPerSecond = 1;
constexpr long kLowSpeedSeconds = 120;
// Deeper replies are not parsed: the JSON reader recurses once per level.
constexpr int kMaxReplyNesting = 64;

std::mutex& endpointMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out a reference to the shared value, so callers hold endpointMutex for as long as they use
// it.
UploadEndpoint& endpointStorage() {
  static UploadEndpoint endpoint{kApiBase, {}};
  return endpoint;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// "a1B2_c-3" passes; an id holding a slash, a dot or a space does not, nor does an empty one.
bool isPlainModelId(const std::string& id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-';
  });
}

// Whether brackets outside strings nest no deeper than the limit.
bool nestingWithin(const std::string& text, int limit) {
  // {"a":[1]} reaches depth 2. Kinds of bracket are not matched against each other; malformed text
  // is left for the JSON reader to reject.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string. A backslash at the very
      // end just ends the loop.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// One deleter for three libcurl types; the pointer type held by the unique_ptr picks the overload.
struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_mime* form) const { curl_mime_free(form); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Leaves success false and error empty: the failure is told by the code and message alone.
SketchfabUploadResult transferFailure(CURLcode code) {
  SketchfabUploadResult result;
  result.transferCode = code;
  result.transferMessage = curl_easy_strerror(code);
  return result;
}

// The parts of the form, in the order the service reads them.
CURLcode buildForm(curl_mime* form, const SketchfabUploadRequest& request) {
  curl_mimepart* file = curl_mime_addpart(form);
  if (!file) return CURLE_OUT_OF_MEMORY;
  // The file is read while sending; its part carries the archive's name.
  CURLcode code = curl_mime_name(file, "fileModel");
  if (code == CURLE_OK) code = curl_mime_filedata(file, request.archivePath.c_str());
  if (code == CURLE_OK) code = curl_mime_type(file, "application/octet-stream");
  // The archive's name alone: its folder would tell the service the user's name and home.
  const std::string fileName = request.archivePath.filename().string();
  // A password the user withdrew by unticking "private" is not sent.
  const std::string password = request.privateFlag == "1" ? request.password : std::string();
  // Pointers to locals are enough here, since curl_mime_data copies the text. With
  // CURL_ZERO_TERMINATED a value ends at its first null byte.
  const std::pair<const char*, const std::string*> texts[] = {
      {"fileNameModel", &fileName}, {"token", &request.token},
      {"title", &request.title},    {"description", &request.description},
      {"tags", &request.tags},      {"private", &request.privateFlag},
      {"password", &password}};
  for (const auto& [name, text] : texts) {
    // After the first failure the remaining rounds do nothing, so the code returned is that of the
    // step that failed.
    curl_mimepart* part = code == CURLE_OK ? curl_mime_addpart(form) : nullptr;
    if (code == CURLE_OK && !part) code = CURLE_OUT_OF_MEMORY;
    if (code == CURLE_OK) code = curl_mime_name(part, name);
    if (code == CURLE_OK) code = curl_mime_data(part, text->c_str(), CURL_ZERO_TERMINATED);
  }
  curl_mimepart* submit = code == CURLE_OK ? curl_mime_addpart(form) : nullptr;
  if (code == CURLE_OK && !submit) code = CURLE_OUT_OF_MEMORY;
  if (code == CURLE_OK) code = curl_mime_name(submit, "submit");
  if (code == CURLE_OK) code = curl_mime_data(submit, "send", CURL_ZERO_TERMINATED);
  return code;
}

}  // namespace

std::string sketchfabHomePage() { return kHomePage; }

std::string sketchfabModelPage(const std::string& modelId) {
  return isPlainModelId(modelId) ? kModelPages + modelId : std::string();
}

std::vector<fs::path> listModelFiles(const fs::path& objPath) {
  // For "out/Ship.obj" this finds "out/Ship_0.jpg" but neither "out/Ship.jpg" nor
  // "out/Shipyard_0.jpg", because the prefix includes the underscore.
  std::vector<fs::path> files{objPath, fs::path(objPath).replace_extension(".mtl")};
  const std::string prefix = objPath.stem().string() + "_";
  std::error_code error;
  // A bare file name has an empty parent path, which cannot be listed, so "." stands in. The
  // results are still built from the parent path as given, without a leading "./".
  fs::directory_iterator entry(objPath.parent_path().empty() ? "." : objPath.parent_path(), error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const fs::path& path = entry->path();
    std::error_code typeError;
    // The type check has an error code of its own: an entry that cannot be examined is left out
    // without ending the loop, which stops on the other one.
    if (path.extension() == ".jpg" && path.stem().string().rfind(prefix, 0) == 0 &&
        entry->is_regular_file(typeError))
      files.push_back(objPath.parent_path() / path.filename());
  }
  return files;
}

bool createZipArchive(const std::vector<fs::path>& files, const fs::path& archivePath) {
  int openError = 0;
  // ZIP_EXCL makes the open fail when the path exists, so an older archive is not altered.
  zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_EXCL, &openError);
  if (!archive) return false;
  bool added = true;
  for (const fs::path& file : files) {
    // Start 0 and length -1 mean the whole file. libzip reads the content in zip_close, so the
    // files must stay in place until then.
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    if (!source) {
      added = false;
      continue;
    }
    if (zip_file_add(archive, file.filename().c_str(), source,
                     ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      // The archive owns the source only once zip_file_add succeeds; after a failure it is still
      // ours to free.
      zip_source_free(source);
      added = false;
    }
  }
  // A successful zip_close frees the archive. A failed one leaves it open, so that case needs
  // zip_discard as much as a failed add does.
  if (added && zip_close(archive) == 0) return true;
  // Nothing is written: libzip builds the archive under another name and moves it at the end.
  zip_discard(archive);
  return false;
}

std::string sketchfabDescription(const std::string& description) {
  const std::string credit =
      std::string("Model created with ") + KVT::productName() + ". " + kCommunityHost;
  return description.empty() ? credit : description + "\n" + credit;
}

std::string sketchfabTags(const std::string& tags) {
  const std::string productTag = lowerCase(KVT::productName());
  // Both sides are lowered for the search only, and the user's own spelling is returned. A tag
  // that merely contains the product's name counts as holding it.
  if (lowerCase(tags).find(productTag) != std::string::npos) return tags;
  return tags.empty() ? productTag : tags + " " + productTag;
}

std::size_t writeReplyCallback(char* data, std::size_t size, std::size_t count, void* buffer) {
  auto& reply = *static_cast<ReplyBuffer*>(buffer);
  const std::size_t bytes = size * count;
  // A body of exactly kMaxReplyBytes still fits. Returning 0 for a non-empty block makes libcurl
  // stop with CURLE_WRITE_ERROR, and cutOff tells this case from a lack of memory.
  if (reply.bytes.size() + bytes > kMaxReplyBytes) {
    reply.cutOff = true;
    return 0;
  }
  // An exception must not pass through libcurl's C code, so it ends here.
  try {
    reply.bytes.append(data, bytes);
  } catch (const std::bad_alloc&) {
    std::cout << "not enough memory (realloc returned NULL)" << std::endl;
    return 0;
  }
  return bytes;
}

int uploadProgressCallback(void*, curl_off_t, curl_off_t, curl_off_t uploadTotal,
                           curl_off_t uploadNow) {
  // The total is 0 until libcurl knows the size, which would otherwise be a division by zero.
  // Later, 50 of 200 bytes give 25 percent.
  if (uploadTotal <= 0) return 0;
  const auto percent = static_cast<std::int32_t>(uploadNow * 100 / uploadTotal);
  // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, code 42.
  return MasterKernel::KernelCallbacks::stepProgress(percent) ? 0 : 1;
}

void readUploadReply(const std::string& body, SketchfabUploadResult& result) {
  namespace pt = boost::property_tree;
  // Cleared first, so a reused result keeps nothing of an earlier reply; the transfer fields are
  // left alone.
  result.success = false;
  result.error.clear();
  result.modelId.clear();
  pt::ptree tree;
  try {
    // Thrown as a ptree_error to share the handler with the JSON reader's own errors, which derive
    // from it.
    if (!nestingWithin(body, kMaxReplyNesting)) throw pt::ptree_error("nested too deeply");
    std::istringstream in(body);
    pt::read_json(in, tree);
  } catch (const pt::ptree_error&) {
    result.error = kUnknownError;
    return;
  }
  // JSON's true and false, or 1 and 0.
  const std::string success = tree.get("success", "");
  // The property tree keeps scalars as text, so true arrives as "true" and 1 as "1". A missing
  // field gives an empty text and counts as failure.
  result.success = success == "true" || success == "1";
  if (result.success) {
    result.modelId = tree.get("result.id", "");
  } else {
    result.error = tree.get("error", "");
    if (result.error.empty()) result.error = kUnknownError;
  }
}

UploadEndpoint uploadEndpoint() {
  std::lock_guard<std::mutex> lock(endpointMutex());
  return endpointStorage();
}

// Objects of this class must end in the reverse order of their making, as each puts back the value
// it found.
ScopedUploadEndpoint::ScopedUploadEndpoint(UploadEndpoint endpoint) {
  std::lock_guard<std::mutex> lock(endpointMutex());
  previous_ = std::exchange(endpointStorage(), std::move(endpoint));
}

ScopedUploadEndpoint::~ScopedUploadEndpoint() {
  std::lock_guard<std::mutex> lock(endpointMutex());
  endpointStorage() = std::move(previous_);
}

SketchfabUploadResult uploadModel(SketchfabUploadRequest request) {
  // The proxy is copied out of the process's settings once per upload.
  const KVT::DownloadSettings& settings = KVT::globalDownloadSettings();
  const std::string proxy = settings.proxy();
  const std::string proxyUser = settings.proxyUser();
  const std::string proxyPassword = settings.proxyPassword();
  const UploadEndpoint endpoint = uploadEndpoint();

  KVT::initialiseCurl();
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) return transferFailure(CURLE_FAILED_INIT);
  // The form, and the header list below, must outlive curl_easy_perform, since libcurl keeps only
  // pointers to them.
  std::unique_ptr<curl_mime, CurlFree> form(curl_mime_init(handle.get()));
  if (!form) return transferFailure(CURLE_OUT_OF_MEMORY);
  if (const CURLcode code = buildForm(form.get(), request); code != CURLE_OK)
    return transferFailure(code);
  // No "Expect: 100-continue": the body follows the headers at once.
  std::unique_ptr<curl_slist, CurlFree> headers(curl_slist_append(nullptr, "Expect:"));
  if (!headers) return transferFailure(CURLE_OUT_OF_MEMORY);

  ReplyBuffer reply;
  const std::string url = endpoint.apiBase + "/v1/models";
  CURL* h = handle.get();
  CURLcode code = CURLE_OK;
  // The first failing option sticks and later calls are skipped, so one check after the last
  // option is enough. curl_easy_setopt is variadic: numeric options need a real long, hence 0L and
  // the long constants.
  const auto set = [&code, h](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_MIMEPOST, form.get());
  set(CURLOPT_USERAGENT, KVT::productName());
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_WRITEFUNCTION, &writeReplyCallback);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&reply));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &uploadProgressCallback);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  set(CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  // Certificate and host name checks stay libcurl's defaults (on).
  if (!endpoint.authorities.empty()) set(CURLOPT_CAINFO, endpoint.authorities.c_str());
  // With no proxy set here, libcurl still consults environment variables such as https_proxy.
  if (!proxy.empty()) set(CURLOPT_PROXY, proxy.c_str());
  // Apart, so that a colon in the user name cannot move the password's start.
  if (!proxyUser.empty()) {
    set(CURLOPT_PROXYUSERNAME, proxyUser.c_str());
    set(CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
  }
  if (code != CURLE_OK) return transferFailure(code);

  // Both callbacks run on this thread, inside this call.
  code = curl_easy_perform(h);
  SketchfabUploadResult result;
  // transferCode stays 0 here, so an overlong answer is reported as a refusal by the server and
  // not as a transfer failure.
  if (code == CURLE_WRITE_ERROR && reply.cutOff) {
    // A reply came, too long to be one of the service's.
    result.error = kUnknownError;
  } else if (code != CURLE_OK) {
    result = transferFailure(code);
  } else {
    // The HTTP status is not examined: an error status with a body also lands here, and the JSON
    // decides.
    readUploadReply(reply.bytes, result);
  }
  return result;
}

}  // namespace lvx::master
