// One scene layer node of 100 000 triangles with a 2048 x 2048 texture: built, serialised and
// posted to a loopback stand-in store, with the time of each step and the peak memory; beside it
// nlohmann-json's dump of the same documents, libjpeg-turbo's file encoder on the same texture, and
// the rate of small documents posted one connection each. Prints each figure, its reference and
// the ratio with the goal.

#include <sys/resource.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/property_tree.h"
#include "core/system_memory.h"
#include "data/jpeg_file.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "importexport/i3s/geometry.h"
#include "importexport/i3s/post_documents.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"

using namespace lvx::i3s;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of a few runs of `work`.
template <typename Work>
double bestOf(int runs, Work work) {
  // Starts far above a realistic time, so the first run replaces it. Taking the minimum drops runs
  // that the scheduler or a cold cache slowed down; the result is not an average.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, seconds(start));
  }
  return best;
}

// User and system time of the whole process (client and stand-in store).
double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Processor time of the calling thread (the client).
double threadSeconds() {
  // This clock counts only the thread that reads it, so both readings of a difference have to come
  // from the same thread; work on other threads stays out.
  timespec time{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
  return time.tv_sec + time.tv_nsec * 1e-9;
}

double megabytes(std::uint64_t bytes) { return bytes / 1048576.0; }

std::uint64_t peakResident() { return KVT::processMemory().peakResident.value_or(0); }
std::uint64_t resident() { return KVT::processMemory().resident.value_or(0); }

// Starts a new peak (Linux: writing 5 to clear_refs resets the high-water mark).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A grid of 225 x 225 = 50 625 vertices, whose 224 x 224 cells could give 100 352 triangles; the
// mesh stops at 100 000. That is 50 000 cells: 223 full rows and 48 cells of the last one, so some
// vertices of the top row belong to no face.
KVT::Mesh nodeMesh() {
  KVT::Mesh mesh;
  const int n = 224, faces = 100000;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double x = 200.0 * i / n - 100.0, y = 200.0 * j / n - 100.0;
      mesh.positions.push_back({x, y, 5.0 * std::sin(x / 20.0) * std::cos(y / 30.0)});
      mesh.normals.push_back({0.0f, 0.0f, 1.0f});
      mesh.uvs.push_back({float(i) / n, float(j) / n});
    }
  // The size is tested before each cell adds two triangles; as 100 000 is even, the loop ends on
  // it exactly and the resize below changes nothing. With an odd count it would cut the surplus
  // triangle.
  for (uint32_t j = 0; j < uint32_t(n); ++j)
    for (uint32_t i = 0; i < uint32_t(n) && mesh.faces.size() < size_t(faces); ++i) {
      // A row holds n + 1 = 225 vertices, so cell i = 0, j = 1 has a = 225, b = 226, c = 450 and d
      // = 451. Both triangles run counter-clockwise seen from above, which agrees with the upward
      // normals.
      const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      mesh.faces.push_back({a, b, d});
      mesh.faces.push_back({a, d, c});
    }
  mesh.faces.resize(faces);
  // There is one UV per vertex, pushed in the same order, so the position indices serve as UV
  // indices too.
  mesh.faceUVs = mesh.faces;
  mesh.faceMaterials.assign(faces, 0);
  KVT::Mesh::Material material;
  material.texture.resize(2048, 2048);
  // Red and blue are smooth waves that stay within 28 to 228 and 38 to 218, so the casts to a byte
  // never wrap; the XOR pattern in green gives the encoder fine detail to work on.
  for (int y = 0; y < 2048; ++y)
    for (int x = 0; x < 2048; ++x)
      material.texture(x, y) = {static_cast<unsigned char>(128 + 100 * std::sin(x / 37.0)),
                                static_cast<unsigned char>((x ^ y) & 0xFF),
                                static_cast<unsigned char>(128 + 90 * std::cos((x + y) / 53.0))};
  material.textureWidth = material.textureHeight = 2048;
  mesh.materials.push_back(material);
  return mesh;
}

// Fills a new tree through the given write function, with a writing context of its own, so that
// the context carries nothing from one document to the next.
template <typename Record, typename Write>
boost::property_tree::ptree documentTree(const Record& record, Write write) {
  boost::property_tree::ptree document;
  KVT::WritingContext context;
  write(document, record, context);
  return document;
}

// A full record, with the links made from decimal digits: id 14 gets parent 14 / 10 = 1 and
// children 141 to 144. The sphere's centre shifts a little with the id, so the documents of a
// batch differ.
I3SNodeIndexRecord nodeIndex(std::int64_t id) {
  I3SNodeIndexRecord node;
  node.id = id;
  node.level = 6;
  node.mbs = {8.4 + id * 1e-6, 49.0 - id * 1e-6, 120.25, 35.5};
  node.precision = 0.0123;
  node.created = "2026-12-17T10:00:00";
  node.expires = "2027-12-18T10:00:00";
  node.sharedResource = I3SResourceReference("./shared", "");
  node.featureData.emplace_back("./features/0", "LVXModel");
  node.geometryData.emplace_back("./geometries/0", "");
  node.textureData.emplace_back("./textures/0_0", "");
  I3SNodeReference parent;
  parent.id = id / 10;
  parent.href = "../" + std::to_string(parent.id);
  node.parentNode = parent;
  for (int k = 1; k <= 4; ++k) {
    I3SNodeReference child;
    child.id = id * 10 + k;
    child.href = "../" + std::to_string(child.id);
    child.mbs = {8.4, 49.0, 120.0 + k, 17.75};
    node.children.push_back(child);
  }
  node.neighbors = node.children;
  I3SFeatureReference feature;
  feature.id = id;
  feature.mbs = node.mbs;
  feature.rootFeature = 0;
  node.features.push_back(feature);
  return node;
}

// The ratio is ours / reference: a good one is small for times and memory, large for rates, as the
// goal text says. The goal is only printed, never compared, so a missed one does not change the
// exit code.
void report(const std::string& what, double ours, double reference, const std::string& unit,
            const std::string& goal) {
  std::cout << std::left << std::setw(44) << what << std::right << std::fixed
            << std::setprecision(4) << std::setw(12) << ours << std::setw(12) << reference << " "
            << std::setw(4) << unit << "  ratio " << std::setprecision(2) << ours / reference
            << "  (goal " << goal << ")" << std::endl;
}

}  // namespace

int main() {
  // Done before the first request: an HTTP client that honours these variables could send the
  // loopback posts through a proxy.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  lvx::testing::LoopbackServer store(
      [](const std::string&) {
        return lvx::testing::httpResponse(201, "Created", "{\"ok\":true}\n", "",
                                          "application/json");
      },
      false);
  const std::string url = store.url("/lvx_output");
  KVT::SRSTransformation toLayer;
  if (!toLayer.set(KVT::SRS("ENU:49.0,8.4"), KVT::SRS("EPSG:32632"))) return 1;

  const KVT::Mesh mesh = nodeMesh();
  std::cout << "node: " << mesh.faces.size() << " triangles, " << mesh.positions.size()
            << " vertices, one 2048 x 2048 texture\n";

  // The node, step by step, with the peak memory above what the input already holds.
  resetPeak();
  const std::uint64_t before = resident();
  I3SFeatureDataRecord features;
  features.nodeId = 14;
  I3SFeature feature;
  feature.id = 14;
  feature.layer = i3sLayerName();
  I3SSharedResourceRecord shared;
  shared.nodeId = 14;
  I3SAttachmentRegistry registry;
  registry.nodeId = 14;
  auto start = Clock::now();
  // Output to a stream in a failed state is dropped, which keeps the builder's messages out of the
  // figures. The state has to be cleared before the next report, or that would vanish too.
  std::cout.setstate(std::ios::failbit);  // the texture line
  const bool built = buildI3SGeometry(mesh, toLayer, toLayer.transformOrKeep({0, 0, 0}), feature,
                                      shared, registry);
  std::cout.clear();
  if (!built) return 1;
  // push_back copies, so the feature goes in only after the builder has filled it.
  features.features.push_back(feature);
  const double buildTime = seconds(start);
  std::uint64_t rawBytes = 0;
  for (const auto& entry : registry.attachments) rawBytes += entry.second.size();

  start = Clock::now();
  // Each tree is a temporary that dies at the end of its statement, so the four never add up in
  // the measured peak.
  std::string resourcesText = i3sDocumentText(documentTree(registry, writeI3SResources));
  const std::string featuresText = i3sDocumentText(documentTree(features, writeI3SFeatureData));
  const std::string sharedText = i3sDocumentText(documentTree(shared, writeI3SSharedResources));
  const std::string nodeText = i3sDocumentText(documentTree(nodeIndex(14), writeI3SNodeIndex));
  const double serialiseTime = seconds(start);

  start = Clock::now();
  bool posted = true;
  // The list holds pointers because copies of the texts would raise the peak. The post stands left
  // of &&, so a failure does not keep the later documents from being sent.
  for (const std::string* text : std::initializer_list<const std::string*>{
           &nodeText, &sharedText, &resourcesText, &featuresText})
    posted = postStoreDocument(url, *text) && posted;
  const double postTime = seconds(start);
  // Read before the comparisons below, whose extra trees and JSON values would raise the
  // high-water mark.
  const std::uint64_t peak = peakResident() - before;
  if (!posted) return 1;
  std::cout << std::fixed << std::setprecision(3) << "build " << buildTime << " s, serialise "
            << serialiseTime << " s, post " << postTime << " s (" << megabytes(resourcesText.size())
            << " MB resources document)\n";
  report("peak memory / raw geometry and JPEG bytes (MB)", megabytes(peak), megabytes(rawBytes),
         "MB", "< 5");

  // The writer beside nlohmann's dump of the same resources document.
  const boost::property_tree::ptree resourcesTree = documentTree(registry, writeI3SResources);
  const nlohmann::json resourcesJson = nlohmann::json::parse(resourcesText);
  resourcesText.clear();
  resourcesText.shrink_to_fit();
  // Both sides start from a finished tree, so the times cover the making of text and nothing else.
  const double ourResources = bestOf(5, [&] { i3sDocumentText(resourcesTree); });
  const double theirResources = bestOf(5, [&] { (void)resourcesJson.dump(); });
  report("resources document: writer / nlohmann dump", ourResources, theirResources, "s", "<= 1.5");

  // A batch of 10 000 node index documents.
  std::vector<boost::property_tree::ptree> trees;
  std::vector<nlohmann::json> jsons;
  for (int i = 0; i < 10000; ++i) {
    trees.push_back(documentTree(nodeIndex(1000 + i), writeI3SNodeIndex));
    jsons.push_back(nlohmann::json::parse(i3sDocumentText(trees.back())));
  }
  const double ourBatch = bestOf(3, [&] {
    for (const auto& tree : trees) i3sDocumentText(tree);
  });
  const double theirBatch = bestOf(3, [&] {
    for (const auto& json : jsons) (void)json.dump();
  });
  report("10 000 node index documents: writer / dump", ourBatch, theirBatch, "s", "<= 3");

  // The memory encoder beside the file encoder on the same texture.
  const KVT::Mesh::Material& material = mesh.materials[0];
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(material.texture.data());
  std::vector<std::uint8_t> jpeg;
  const double ourJpeg =
      bestOf(3, [&] { KVT::encodeRgbJpeg(pixels, 2048, 2048, 2048 * 3, 75, jpeg); });
  lvx::testing::TempDir folder;
  const double theirJpeg =
      bestOf(3, [&] { KVT::writeJpeg(folder / "texture.jpg", pixels, 2048, 2048, 75); });
  report("encodeRgbJpeg / file encoder", ourJpeg, theirJpeg, "s", "<= 1.1");

  // Small documents, one connection each.
  const int count = 2000;
  // The texts are made before the clocks start, so the rates cover posting alone.
  std::vector<std::string> small;
  for (int i = 0; i < count; ++i) {
    I3SNodeIndexRecord node;
    node.id = i;
    small.push_back(i3sDocumentText(documentTree(node, writeI3SNodeIndex)));
  }
  start = Clock::now();
  const double cpuBefore = processorSeconds();
  const double clientBefore = threadSeconds();
  for (const std::string& text : small)
    if (!postStoreDocument(url, text)) return 1;
  const double rate = count / seconds(start);
  const double clientRate = count / (threadSeconds() - clientBefore);
  const double cpuRate = count / (processorSeconds() - cpuBefore);
  report("small documents posted per second", rate, 2000.0, "/s", ">= 1");
  // On a loaded machine the hand-offs between client and stand-in wait for a processor: the rate
  // that the processor time of both (this process) allows shows the client's own cost.
  report("  ... per second of processor time", cpuRate, 2000.0, "/s", ">= 1");
  report("  ... per second of the client's time", clientRate, 2000.0, "/s", ">= 1");
  return 0;
}
