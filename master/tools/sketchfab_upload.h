#pragma once

// Publishing a model on Sketchfab: the files of an OBJ model, their zip archive, and the one
// multipart POST over HTTPS that uploads the archive with the model's properties. Texts are UTF-8.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lvx::master {

// The service's home page and the page of a published model; empty when the id is not a plain
// model id (letters, digits, "_" and "-", at most 64), so that a reply never shapes a link.
std::string sketchfabHomePage();
std::string sketchfabModelPage(const std::string& modelId);

// The OBJ file, its ".mtl" file (listed whether or not it exists), then the regular files of the
// OBJ's folder named "<stem>_<anything>.jpg" (case-sensitive), in the folder listing's order. A
// folder that cannot be read ends the listing with the files found so far.
std::vector<std::filesystem::path> listModelFiles(const std::filesystem::path& objPath);

// A new zip archive (it must not exist yet) holding each file under its own name, deflated; a
// later file of the same name replaces an earlier one. False, and no archive, when the archive
// cannot be made or a file cannot be added.
bool createZipArchive(const std::vector<std::filesystem::path>& files,
                      const std::filesystem::path& archivePath);

// The values sent for the user's description and tags: the description followed by the credit
// line; the tags followed by the product's tag unless they hold it already (in any case).
std::string sketchfabDescription(const std::string& description);
std::string sketchfabTags(const std::string& tags);

struct SketchfabUploadRequest {
  std::filesystem::path archivePath;
  std::string title;
  std::string description;  // with the credit line
  std::string tags;         // with the product's tag
  std::string token;
  std::string privateFlag;  // "1" for a private model, "0" otherwise
  std::string password;     // sent only with a private model
};

struct SketchfabUploadResult {
  std::int32_t transferCode = 0;  // libcurl's code; 0 when a reply came
  std::string transferMessage;    // libcurl's text for a non-zero code
  bool success = false;           // the reply's "success"
  std::string error;              // the reply's "error", or "Unknown error"; only on failure
  std::string modelId;            // the reply's "result.id"; only on success, may be empty
};

// Posts the archive and the properties to the model upload endpoint through the proxy of the
// process's download settings, the server's certificate verified, and reads the JSON reply. The
// progress goes to the kernel callbacks, whose cancel stops the transfer with code 42. Blocks
// until the exchange ends; prints nothing, and never the token.
SketchfabUploadResult uploadModel(SketchfabUploadRequest request);

}  // namespace lvx::master
