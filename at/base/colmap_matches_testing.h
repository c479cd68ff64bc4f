#pragma once

// The reference of the orientation benchmarks run on given keypoints and matches instead of
// photos: its database written here (SQLite, the layout its "database_creator" makes), the
// matches verified by it, then its mappers. Nothing of the reference is linked.

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "at/base/colmap_reference_testing.h"
#include "at/base/keypoint_match.h"

namespace lvx::testing {

// The AT code this helper drives.
using namespace ::KVT;

// A block given to the reference as keypoints and matches instead of photos: photo k is named
// names[k] and its keypoints are pixel positions; `matches` lists (photo k, photo l, k < l) with
// the pairs of keypoint indices.
struct ColmapMatchesInput {
  ColmapCamera camera;
  int width = 0, height = 0;
  std::vector<std::string> names;
  std::vector<std::vector<KVT::Vec2>> keypoints;
  std::vector<std::tuple<int, int, std::vector<KeypointMatch>>> matches;
};

// What one mapper of the reference made of a database: its time, peak memory and poses (by
// photo name), from the largest model it wrote.
struct ColmapMapping {
  std::string mapper;
  MeasuredRun run;
  std::map<std::string, ColmapPose> poses;
};

struct ColmapMatchesResult {
  std::string failure;  // the step that failed, empty when every step ran
  MeasuredRun verification;
  std::vector<ColmapMapping> mappings;
};

namespace colmap_detail {

inline bool execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Binds the values (integers, texts and blobs, in order) to a prepared statement and steps it.
struct Insert {
  sqlite3_stmt* statement = nullptr;
  Insert(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement, nullptr); }
  ~Insert() { sqlite3_finalize(statement); }
  bool run(const std::function<void(sqlite3_stmt*)>& bind) {
    if (!statement) return false;
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    bind(statement);
    return sqlite3_step(statement) == SQLITE_DONE;
  }
};

// Cameras, images and keypoints into a database that "database_creator" made.
inline bool fillDatabase(const std::filesystem::path& path, const ColmapMatchesInput& input) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  bool ok = execute(db, "BEGIN");
  {
    // SIMPLE_RADIAL (model 2): focal, cx, cy, k.
    const double params[4] = {input.camera.focal, input.camera.cx, input.camera.cy, 0.0};
    Insert camera(db,
                  "INSERT INTO cameras (camera_id, model, width, height, params, "
                  "prior_focal_length) VALUES (1, 2, ?, ?, ?, 1)");
    ok = ok && camera.run([&](sqlite3_stmt* s) {
      sqlite3_bind_int(s, 1, input.width);
      sqlite3_bind_int(s, 2, input.height);
      sqlite3_bind_blob(s, 3, params, sizeof params, SQLITE_TRANSIENT);
    });
    Insert image(db, "INSERT INTO images (image_id, name, camera_id) VALUES (?, ?, 1)");
    Insert keypoints(db, "INSERT INTO keypoints (image_id, rows, cols, data) VALUES (?, ?, 2, ?)");
    for (std::size_t k = 0; k < input.names.size() && ok; ++k) {
      const std::string& name = input.names[k];
      std::vector<float> data;
      for (const KVT::Vec2& p : input.keypoints[k]) {
        data.push_back(static_cast<float>(p[0]));
        data.push_back(static_cast<float>(p[1]));
      }
      const int id = static_cast<int>(k) + 1;
      ok = image.run([&](sqlite3_stmt* s) {
        sqlite3_bind_int(s, 1, id);
        sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      }) && keypoints.run([&](sqlite3_stmt* s) {
        sqlite3_bind_int(s, 1, id);
        sqlite3_bind_int(s, 2, static_cast<int>(input.keypoints[k].size()));
        sqlite3_bind_blob(s, 3, data.data(), static_cast<int>(data.size() * sizeof(float)),
                          SQLITE_TRANSIENT);
      });
    }
  }
  ok = ok && execute(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// The largest model of an output folder of a mapper, as text, read into `poses`.
inline void readLargestModel(const std::filesystem::path& colmap,
                             const std::filesystem::path& output,
                             std::map<std::string, ColmapPose>& poses) {
  namespace fs = std::filesystem;
  std::vector<fs::path> models;
  for (const auto& entry : fs::recursive_directory_iterator(output)) {
    if (entry.path().filename() == "images.bin") models.push_back(entry.path().parent_path());
  }
  for (const fs::path& model : models) {
    const fs::path text = model / "text";
    fs::create_directories(text);
    const MeasuredRun converted =
        runMeasured({colmap.string(), "model_converter", "--input_path", model.string(),
                     "--output_path", text.string(), "--output_type", "TXT"},
                    output, output / "model_converter.log");
    ColmapResult read;
    if (converted.exitCode == 0 && readModel(text, read) && read.poses.size() > poses.size()) {
      poses = read.poses;
    }
  }
}

}  // namespace colmap_detail

// Runs the reference in `work` (created) on given keypoints and matches: the matches are
// imported raw, so that the reference verifies them itself, then its incremental "mapper" and
// its "hierarchical_mapper" each orient the block, with `threads` threads. Each command's output
// goes to "<work>/<command>.log".
inline ColmapMatchesResult runColmapOnMatches(const std::filesystem::path& colmap,
                                              const ColmapMatchesInput& input,
                                              const std::filesystem::path& work, int threads) {
  namespace fs = std::filesystem;
  ColmapMatchesResult result;
  fs::remove_all(work);
  fs::create_directories(work / "images");
  const fs::path db = work / "database.db";
  const std::string n = std::to_string(threads);
  if (runMeasured({colmap.string(), "database_creator", "--database_path", db.string()}, work,
                  work / "database_creator.log")
              .exitCode != 0 ||
      !colmap_detail::fillDatabase(db, input)) {
    result.failure = "database";
    return result;
  }
  {
    std::ofstream list(work / "matches.txt");
    for (const auto& [k, l, matches] : input.matches) {
      list << input.names[static_cast<std::size_t>(k)] << " "
           << input.names[static_cast<std::size_t>(l)] << "\n";
      for (const KeypointMatch& m : matches) list << m.first << " " << m.second << "\n";
      list << "\n";
    }
  }
  result.verification =
      runMeasured({colmap.string(), "matches_importer", "--database_path", db.string(),
                   "--match_list_path", (work / "matches.txt").string(), "--match_type", "raw",
                   "--SiftMatching.use_gpu", "0", "--SiftMatching.num_threads", n},
                  work, work / "matches_importer.log");
  if (result.verification.exitCode != 0) {
    result.failure = "matches_importer";
    return result;
  }
  for (const std::string mapper : {"mapper", "hierarchical_mapper"}) {
    const fs::path output = work / (mapper + "_model");
    fs::create_directories(output);
    const std::vector<std::string> arguments = {colmap.string(),        mapper,
                                                "--database_path",      db.string(),
                                                "--image_path",         (work / "images").string(),
                                                "--output_path",        output.string(),
                                                "--Mapper.num_threads", n};
    ColmapMapping mapping{mapper, runMeasured(arguments, work, work / (mapper + ".log")), {}};
    if (mapping.run.exitCode == 0) colmap_detail::readLargestModel(colmap, output, mapping.poses);
    result.mappings.push_back(std::move(mapping));
  }
  return result;
}

}  // namespace lvx::testing
