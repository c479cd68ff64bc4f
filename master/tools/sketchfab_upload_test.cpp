#include "master/tools/sketchfab_upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/connection_settings.h"
#include "core/download.h"
#include "jobs/kernel_callbacks.h"
#include "master/tools/sketchfab_testing.h"
#include "master/tools/sketchfab_upload_internal.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::formParts;
using lvx::testing::httpResponse;
using lvx::testing::readFile;
using lvx::testing::requestHeader;
using lvx::testing::SketchfabStandIn;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

TEST(ListModelFiles, ListsTheObjItsLibraryAndItsOwnJpegTextures) {
  TempDir dir;
  for (const char* name :
       {"S.obj", "S_0.jpg", "S_extra.jpg", "S.jpg", "S_0.JPG", "other_0.jpg", "S_1.jpeg", "T.obj"})
    writeFile(dir / name, "x");
  // The name fits the texture pattern, so only a look at the entry's type can keep this folder
  // out.
  fs::create_directory(dir / "S_folder.jpg");
  const std::vector<fs::path> files = listModelFiles(dir / "S.obj");
  // Ends the test when fewer than two paths came back, because begin() + 2 below would then pass
  // the end.
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files[0], dir / "S.obj");
  EXPECT_EQ(files[1], dir / "S.mtl");  // listed though it does not exist
  // Compared as a set, since a folder's entries come in no fixed order.
  EXPECT_EQ(std::set<fs::path>(files.begin() + 2, files.end()),
            (std::set<fs::path>{dir / "S_0.jpg", dir / "S_extra.jpg"}));
}

// The texture search must take a missing folder as an empty one instead of throwing, so the caller
// still gets both fixed paths.
TEST(ListModelFiles, AMissingFolderGivesTheTwoNamedFiles) {
  TempDir dir;
  EXPECT_EQ(listModelFiles(dir / "none" / "S.obj"),
            (std::vector<fs::path>{dir / "none" / "S.obj", dir / "none" / "S.mtl"}));
}

TEST(CreateZipArchive, HoldsEachFileUnderItsNameAndRefusesWhatItCannotDo) {
  TempDir dir;
  fs::create_directory(dir / "a");
  const std::string texture(300000, '\x7f');
  // Entries are named without their folders, so two of these three inputs collide on S.obj. The
  // archive ends with two entries, and the replacement keeps the first one's place, ahead of
  // S_0.jpg.
  const std::vector<fs::path> files{writeFile(dir / "a" / "S.obj", "v 1 2 3\n"),
                                    writeFile(dir / "a" / "S_0.jpg", texture),
                                    writeFile(dir / "S.obj", "v 4 5 6\n")};
  ASSERT_TRUE(createZipArchive(files, dir / "S.zip"));
  // The later file of a name replaces the earlier one.
  EXPECT_EQ(lvx::testing::zipEntries(readFile(dir / "S.zip")),
            (std::vector<std::pair<std::string, std::string>>{{"S.obj", "v 4 5 6\n"},
                                                              {"S_0.jpg", texture}}));
  // An existing archive is left as it is.
  const std::string before = readFile(dir / "S.zip");
  EXPECT_FALSE(createZipArchive({files[0]}, dir / "S.zip"));
  EXPECT_EQ(readFile(dir / "S.zip"), before);
  // A file that cannot be added leaves no archive.
  EXPECT_FALSE(createZipArchive({files[0], dir / "a" / "S.mtl"}, dir / "T.zip"));
  // The first file could be read, so the failure comes at the second one; even then no half-made
  // T.zip may remain.
  EXPECT_FALSE(fs::exists(dir / "T.zip"));
}

// The tag is added only when the given text does not contain it in any letter case. The match is
// on a substring, not on a whole word, which is why "lumivoxel" is sent unchanged.
TEST(RequestValues, AddTheCreditLineAndTheProductTag) {
  const std::string credit = "Model created with Lumivox. community.korvath.example";
  EXPECT_EQ(sketchfabDescription(""), credit);
  // The user's text comes first and a newline parts it from the credit line; an empty text gives
  // no leading newline.
  EXPECT_EQ(sketchfabDescription("Façade"), "Façade\n" + credit);
  const std::pair<const char*, const char*> tags[] = {{"", "lumivox"},
                                                      {"city", "city lumivox"},
                                                      {"Lumivox", "Lumivox"},
                                                      {"lumivoxel", "lumivoxel"},
                                                      {"a LUMIVOX b", "a LUMIVOX b"},
                                                      {"église", "église lumivox"}};
  for (const auto& [given, sent] : tags) EXPECT_EQ(sketchfabTags(given), sent) << given;
}

// The id comes from a server's reply and ends up in a link, so a quote, slash, space or a length
// of 65 gives an empty string, as an empty id does.
TEST(ModelPage, OnlyPlainIdsMakeALink) {
  EXPECT_EQ(sketchfabModelPage("a1B2_c-3"), "https://sketchfab.com/models/a1B2_c-3");
  for (const std::string& id : {std::string(), std::string("a\"b"), std::string("a/../b"),
                                std::string("a b"), std::string(65, 'a')})
    EXPECT_EQ(sketchfabModelPage(id), "") << id;
}

// Success may be a boolean or a number, and a reply without it counts as failed. A failure without
// a readable error text becomes "Unknown error", also for empty, truncated, HTML or very deeply
// nested bodies; the last must not exhaust the stack.
TEST(UploadReply, ReadsSuccessIdAndError) {
  struct Case {
    std::string body;
    bool success;
    std::string error, id;
  };
  const Case cases[] = {
      {R"({"success": true, "result": {"id": "abc"}})", true, "", "abc"},
      {R"({"success": 1, "result": {"id": "abc"}})", true, "", "abc"},
      {R"({"success": true})", true, "", ""},
      {R"({"success": false, "error": "Invalid token"})", false, "Invalid token", ""},
      {R"({"success": 0, "error": "Quota"})", false, "Quota", ""},
      {R"({"success": false})", false, "Unknown error", ""},
      {R"({"error": "x"})", false, "x", ""},
      {"", false, "Unknown error", ""},
      {"{\"success\": tru", false, "Unknown error", ""},
      {"<html><body>Internal Server Error</body></html>", false, "Unknown error", ""},
      {std::string(100000, '[') + std::string(100000, ']'), false, "Unknown error", ""},
  };
  // Each case starts from a new result, so no value of an earlier reply can satisfy a check. The
  // failure message shows 60 bytes, as one body is 200000 long.
  for (const Case& c : cases) {
    SketchfabUploadResult result;
    readUploadReply(c.body, result);
    EXPECT_EQ(result.success, c.success) << c.body.substr(0, 60);
    EXPECT_EQ(result.error, c.error) << c.body.substr(0, 60);
    EXPECT_EQ(result.modelId, c.id) << c.body.substr(0, 60);
  }
}

TEST(ReplyBuffer, StopsTakingBytesAtItsBound) {
  ReplyBuffer reply;
  std::string chunk(300000, 'a');
  size_t taken = 0;
  for (int i = 0; i < 10; ++i) {
    // Called as libcurl does, with size 1 and the byte count third. Three chunks make 900000
    // bytes; a fourth would make 1200000, over the bound of 1048576, so it is refused whole and
    // none of it is kept.
    const size_t n = writeReplyCallback(chunk.data(), 1, chunk.size(), &reply);
    if (n == 0) break;
    taken += n;
  }
  EXPECT_EQ(taken, 900000u);  // the fourth chunk would pass 1 MiB
  EXPECT_TRUE(reply.cutOff);
  EXPECT_EQ(reply.bytes.size(), 900000u);
}

// Holds the temporary folder and builds a complete request; each test changes only the fields it
// is about.
class Upload : public ::testing::Test {
 protected:
  // Writes S.zip anew at each call. The password is filled in although the flag is "0", so that a
  // test can see it being withheld, and the texts go beyond ASCII to show that their bytes arrive
  // unchanged.
  SketchfabUploadRequest request(const std::string& archive) {
    SketchfabUploadRequest r;
    r.archivePath = writeFile(dir_ / "S.zip", archive);
    r.title = "Ἀθῆναι façade";
    r.description = sketchfabDescription("Herz-Jesu, 北京");
    r.tags = sketchfabTags("église кирпич");
    r.token = "t0k3n";
    r.privateFlag = "0";
    r.password = "withdrawn";
    return r;
  }

  TempDir dir_;
};

TEST_F(Upload, PostsTheFormInOrderAndReadsTheReply) {
  SketchfabStandIn service(dir_.path());
  const std::string archive(200000, 'z');
  SketchfabUploadRequest sent = request(archive);
  const SketchfabUploadResult result = uploadModel(sent);
  // The transfer's outcome and the service's answer are separate: code 0 says only that the
  // exchange took place, success that the reply accepted the model.
  EXPECT_EQ(result.transferCode, 0) << result.transferMessage;
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.modelId, "a1B2_c-3");

  const std::vector<std::string> requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& r = requests[0];
  EXPECT_EQ(lvx::testing::requestMethod(r), "POST");
  EXPECT_EQ(lvx::testing::requestTarget(r), "/v1/models");
  EXPECT_EQ(requestHeader(r, "User-Agent"), "Lumivox");
  // libcurl may add "Expect: 100-continue" to a large post and wait for the server's go-ahead, so
  // its absence is checked.
  EXPECT_FALSE(lvx::testing::hasRequestHeader(r, "Expect"));
  const std::vector<lvx::testing::FormPart> parts = formParts(r);
  std::vector<std::string> names;
  for (const auto& part : parts) names.push_back(part.name);
  // An ASSERT, because the lines below index the parts and count on exactly these nine in this
  // order.
  ASSERT_EQ(names,
            (std::vector<std::string>{"fileModel", "fileNameModel", "token", "title", "description",
                                      "tags", "private", "password", "submit"}));
  EXPECT_EQ(parts[0].fileName, "S.zip");
  EXPECT_EQ(parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(parts[0].content, archive);
  const std::vector<std::string> texts{"S.zip",   "t0k3n", sent.title, sent.description,
                                       sent.tags, "0",     "",         "send"};
  // texts leaves out the file part, so part i is compared with texts[i - 1]: part 1,
  // fileNameModel, with "S.zip". The password is expected empty because the flag is "0".
  for (size_t i = 1; i < parts.size(); ++i) EXPECT_EQ(parts[i].content, texts[i - 1]) << names[i];
  // Nothing of the local folders or of the user reaches the service.
  EXPECT_EQ(r.find(dir_.path().string()), std::string::npos);
  // HOME may be unset, and find() must not be given a null pointer.
  if (const char* home = std::getenv("HOME")) {
    EXPECT_EQ(r.find(home), std::string::npos);
  }
}

// The counterpart of the form test: with the flag "1" the same password is sent, in part 7, right
// after the flag in part 6.
TEST_F(Upload, APrivateModelTakesItsPassword) {
  SketchfabStandIn service(dir_.path());
  SketchfabUploadRequest sent = request("zip");
  sent.privateFlag = "1";
  EXPECT_TRUE(uploadModel(sent).success);
  const auto parts = formParts(service.requests().at(0));
  ASSERT_EQ(parts.size(), 9u);
  EXPECT_EQ(parts[6].content, "1");
  EXPECT_EQ(parts[7].content, "withdrawn");
}

// The reply's error text is handed on exactly as sent, markup included; showing it is left to the
// caller.
TEST_F(Upload, ServerRepliesOtherThanSuccess) {
  SketchfabStandIn service(dir_.path());
  const std::pair<std::string, std::string> replies[] = {
      {httpResponse(500, "Internal Server Error", "<html><b>oops</b></html>", "", "text/html"),
       "Unknown error"},
      {httpResponse(401, "Unauthorized", R"({"success": false, "error": "<b>Bad token</b>"})"),
       "<b>Bad token</b>"},
      {httpResponse(200, "OK", ""), "Unknown error"},
      // Cut off at the bound, however long the server goes on.
      {httpResponse(200, "OK",
                    R"({"success": true, "result": {"id": ")" + std::string(3 << 20, 'a') + "\"}}"),
       "Unknown error"},
  };
  for (const auto& [reply, error] : replies) {
    service.setReply(reply);
    const SketchfabUploadResult result = uploadModel(request("zip"));
    // Neither an HTTP error status nor a cut-off reply is a transfer failure. The last body has
    // over 3145728 bytes, so writeReplyCallback ends the transfer at 1048576, yet the code is
    // still 0 and the reply counts as unreadable.
    EXPECT_EQ(result.transferCode, 0) << result.transferMessage;
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, error);
  }
}

TEST_F(Upload, TransferFailuresGiveLibcurlsCodeAndText) {
  {
    SketchfabStandIn untrusted(dir_.path(), true);
    const SketchfabUploadResult result = uploadModel(request("zip"));
    EXPECT_EQ(result.transferCode, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_FALSE(result.transferMessage.empty());
    EXPECT_TRUE(untrusted.requests().empty());
  }
  // Nothing listens on this port, so the connection itself fails, before any certificate matters.
  ScopedUploadEndpoint refused(
      {"https://127.0.0.1:" + std::to_string(lvx::testing::refusedLoopbackPort()), {}});
  const SketchfabUploadResult result = uploadModel(request("zip"));
  EXPECT_EQ(result.transferCode, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(result.transferMessage, curl_easy_strerror(CURLE_COULDNT_CONNECT));
  // Plain HTTP is refused before anything is sent.
  ScopedUploadEndpoint plain({"http://127.0.0.1:1", {}});
  // The scheme is refused first: had a connection been tried, the code would have been
  // CURLE_COULDNT_CONNECT, as above.
  EXPECT_EQ(uploadModel(request("zip")).transferCode, CURLE_UNSUPPORTED_PROTOCOL);
}

TEST_F(Upload, ACancelledProgressStopsTheTransfer) {
  SketchfabStandIn service(dir_.path());
  lvx::testing::Latch latch;
  // With the reply held back, the transfer cannot finish by itself after the last byte is sent, so
  // only the cancellation can end it.
  service.holdReplies(&latch);
  MasterKernel::KernelCallbacks& callbacks = MasterKernel::KernelCallbacks::instance();
  // Static, so that the lambda below can use it without a capture; it is cleared because it
  // outlives a single run of the test.
  static std::vector<int> steps;
  steps.clear();
  callbacks.progressStepFunction = [](std::int32_t value, void*) {
    steps.push_back(value);
    return value < 100;  // cancelled once everything is sent, while the server is silent
  };
  const SketchfabUploadResult result = uploadModel(request(std::string(100000, 'z')));
  // The callbacks object is shared by the whole process, so the function is removed before a later
  // upload could call it.
  callbacks.progressStepFunction = nullptr;
  latch.open();
  // 42 is libcurl's CURLE_ABORTED_BY_CALLBACK, the result of a progress callback that returns
  // non-zero.
  EXPECT_EQ(result.transferCode, 42);
  ASSERT_FALSE(steps.empty());
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
  EXPECT_EQ(steps.back(), 100);
}

TEST_F(Upload, GoesThroughTheConfiguredProxy) {
  SketchfabStandIn service(dir_.path());
  // Points the settings' folder into the temporary one, so that saving the proxy does not touch
  // the user's own settings.
  const lvx::testing::ScopedVariable appData("APPDATA", (dir_ / "appdata").c_str());
  KVT::DownloadSettings& settings = KVT::globalDownloadSettings();
  for (const bool withCredentials : {true, false}) {
    lvx::testing::LoopbackTunnelProxy proxy;
    // As the settings tool stores it and every program reads it at start.
    ASSERT_TRUE(
        KVT::saveConnectionSettings(proxy.address(), withCredentials ? "alice" : "", "s3cret"));
    ASSERT_TRUE(settings.loadConnectionSettings());
    const SketchfabUploadResult result = uploadModel(request("zip"));
    // Cleared before the checks, because a failing ASSERT leaves the test at once and would keep
    // the proxy set for the tests after it.
    settings.setProxy("");
    settings.setProxyCredentials("", "");
    EXPECT_TRUE(result.success) << result.transferMessage;
    const std::vector<std::string> tunnels = proxy.requests();
    ASSERT_EQ(tunnels.size(), 1u);
    // An HTTPS upload asks the proxy for a tunnel, so the proxy sees one CONNECT and not the POST.
    EXPECT_EQ(lvx::testing::requestMethod(tunnels[0]), "CONNECT");
    // Without a user name no header is sent, even though a password was stored.
    EXPECT_EQ(requestHeader(tunnels[0], "Proxy-Authorization"),
              withCredentials ? "Basic YWxpY2U6czNjcmV0" : "");  // alice:s3cret
  }
}

}  // namespace
}  // namespace lvx::master
