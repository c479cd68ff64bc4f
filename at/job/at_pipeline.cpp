/*
 * Takes a job definition to a saved aerotriangulation by running the stages in a fixed order on
 * one Calib held in memory. Each stage reads what the earlier ones left in that object, so the
 * order of the calls carries the data flow. The report is opened before the AT is loaded, takes
 * its "before" figures ahead of the first stage and its "after" figures once the result is saved.
 * A failure ends the run at once with a non-zero code, and the unwritten report is then discarded
 * by its destructor.
 */
#include "at/job/at_pipeline.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "at/base/calib_operations.h"
#include "at/base/georeferencing.h"
#include "at/job/at_job.h"
#include "at/job/at_report.h"
#include "at/job/automatic_vertical.h"
#include "core/application.h"
#include "core/child_process.h"
#include "core/digest.h"
#include "core/identity.h"
#include "core/path_utils.h"
#include "core/tool_launcher.h"
#include "data/object_handles.h"
#include "jobs/keypoint_key.h"

namespace KVT {

namespace {

using MasterKernel::EstimatedParameter;
using MasterKernel::EstimationPolicy;
using MasterKernel::PositioningMode;

bool isFinite(const Vec3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Whether every pose, camera and point of the AT holds finite numbers.
bool holdsOnlyFiniteValues(const Calib& at) {
  for (const Pose& pose : at.poses) {
    if (!isFinite(pose.transform.center)) return false;
    for (int i = 0; i < 9; ++i)
      if (!std::isfinite(pose.transform.rotation.data()[i])) return false;
  }
  for (const Camera& camera : at.cameras)
    if (!std::isfinite(camera.focalLength) || !std::isfinite(camera.principalPoint[0]) ||
        !std::isfinite(camera.principalPoint[1]))
      return false;
  // The loop goes over pointers to the two lists, so neither is copied.
  for (const auto* points : {&at.tiePoints, &at.controlPoints})
    for (const CalibPoint& point : *points)
      if (!isFinite(point.position)) return false;
  return true;
}

// Holds the state of one job; run() is meant to be called once, because the definition, the AT,
// the report and the control points set aside all carry over from step to step.
class Pipeline {
 public:
  Pipeline(EngineProcess& job, bool keepSnapshots) : job_(job), keepSnapshots_(keepSnapshots) {}

  int run(const ptree& definition);

 private:
  bool settingIs(EstimatedParameter p, EstimationPolicy policy) const {
    return def_.settings.policy(p).policy == policy;
  }
  // Tells the engine and gives the exit code, so a caller prints its own line first and then
  // returns fail().
  int fail() {
    job_.sendStageFailure();
    return 1;
  }
  bool nameKeypointFiles();
  // Runs one stage on the AT with its options, as a tool run for the log; 0 or the worker's exit
  // code after the failure is reported.
  template <class Stage>
  int runStage(ATTool tool, const typename Stage::Options& options);
  bool snapshot(const char* name);
  int terminate();

  // Held by reference: the engine process must outlive the pipeline.
  EngineProcess& job_;
  bool keepSnapshots_;
  ATJobDefinition def_;
  Calib at_;
  ATReport report_;
  // The input's control points while the stages run without them; empty in
  // AdjustmentFromControlPoints mode, where they stay in at_.
  std::vector<CalibPoint> setAside_;
};

int Pipeline::run(const ptree& definition) {
  if (!readATJobDefinition(definition, def_)) return 1;
  printATJobSummary(def_, std::cout);

  job_.setStageName("initialization");
  job_.sendProgress(0, "Initializing...");
  // Settings that cannot run together are refused before a folder is looked at or the report is
  // created.
  if (const auto refusal = policyRefusal(def_.settings)) {
    std::cerr << *refusal << std::endl;
    return fail();
  }
  std::error_code error;
  // The block id is checked before atFolder() is used, and the short circuit keeps that order.
  // With the error_code overload, a folder that cannot be examined counts as absent instead of
  // throwing.
  if (!isPlainPathComponent(def_.blockId) ||
      !std::filesystem::is_directory(def_.atFolder(), error)) {
    std::cerr << "Error: ";
    writeQuoted(std::cerr, def_.atFolder().string()) << " is not a valid directory" << std::endl;
    return fail();
  }
  if (!report_.open(def_.reportFile(), def_.positioningMode, def_.settings)) {
    std::cerr << "Error: cannot initialize report" << std::endl;
    return fail();
  }
  if (!at_.load(def_.inputAT(), Calib::kAllSections, true)) return fail();
  const bool computeTiePoints = settingIs(EstimatedParameter::TiePoints, EstimationPolicy::Compute);
  // Without tie points to start from, and with no stage allowed to compute them, the adjustment
  // would have nothing to work on.
  if (at_.tiePoints.empty() && !computeTiePoints) {
    std::cerr << "Error: In the absence of initial tie points, the tie points estimation policy "
                 "must be \"Compute\""
              << std::endl;
    return fail();
  }
  // Returns 1 directly, not through fail(), because nameKeypointFiles() has already sent its own
  // error to the engine.
  if (!nameKeypointFiles()) return 1;
  // Must come after the keypoint files are named and before the control points are set aside: the
  // report copies the AT here, and later reads both from that copy.
  report_.collectInitial(at_);
  // setAside_ is empty at this point, so the swap leaves the AT without control points and the
  // stages cannot use them. terminate() swaps them back.
  if (def_.positioningMode != PositioningMode::AdjustmentFromControlPoints)
    setAside_.swap(at_.controlPoints);
  if (!snapshot("AT1.bin")) return fail();

  if (computeTiePoints) {
    job_.setStageName("keypoint extraction");
    job_.sendProgress(5, "Extracting keypoints...");
    if (const int code = runStage<ExtractKeysStage>(ATTool::ExtractKeys, extractKeysOptions(def_)))
      return code;

    job_.setStageName("pair selection");
    job_.sendProgress(25, "Selecting pairs...");
    if (const int code =
            runStage<SelectCouplesStage>(ATTool::SelectCouples, selectCouplesOptions(def_)))
      return code;
    if (!snapshot("AT2.bin")) return fail();

    // One computed part of the pose is enough to need this stage. When rotations and centers both
    // come from the input it is skipped, and no "AT4.bin" is written.
    if (settingIs(EstimatedParameter::PhotoRotations, EstimationPolicy::Compute) ||
        settingIs(EstimatedParameter::PhotoCenters, EstimationPolicy::Compute)) {
      job_.setStageName("orientation initialization");
      job_.sendProgress(30, "Initializing orientation...");
      if (const int code = runStage<DurevEZStage>(ATTool::DurevEZ, durevEZOptions(def_)))
        return code;
      if (!snapshot("AT4.bin")) return fail();
    }

    job_.setStageName("tie point matching");
    job_.sendProgress(50, "Matching tie points...", at_.photos.size());
    if (const int code =
            runStage<MakeTiePointsStage>(ATTool::MakeTiePoints, makeTiePointsOptions(def_)))
      return code;
    if (!snapshot("AT5.bin")) return fail();
  }

  // Runs whether or not tie points were computed. No stage name is set here, so the engine still
  // has the previous one: "tie point matching", or "initialization" when the tie points came with
  // the input.
  if (const int code =
          runStage<ExtractBlocksStage>(ATTool::ExtractBlocks, extractBlocksOptions(def_)))
    return code;
  if (!snapshot("AT6.bin")) return fail();

  job_.setStageName("bundle adjustment");
  job_.sendProgress(75, "Performing bundle adjustment...", at_.photos.size());
  if (const int code = runStage<AdjustATStage>(ATTool::AdjustAT, adjustATOptions(def_)))
    return code;
  if (!snapshot("AT7.bin")) return fail();

  return terminate();
}

// Derives the keypoint file name of a photo from its image, its mask, the extraction options and
// the downsampling rate, and stores it in the photo for later use. Stops at the first image that
// gives no key.
bool Pipeline::nameKeypointFiles() {
  const std::string options = extractionOptions(def_);
  for (Photo& photo : at_.photos) {
    // A photo without a mask contributes an empty mask key, and no mask file is looked for.
    const std::string maskKey = at_.photoMaskPath(photo).empty()
                                    ? std::string()
                                    : cacheKeyOfFile(at_.maskFilePath(photo), "");
    const std::string keyText =
        lvx::jobs::keypointKeyExtra(options, maskKey, def_.photoDownsamplingRate);
    const std::filesystem::path image = at_.absoluteImagePath(photo);
    const std::string key = cacheKeyOfFile(image, keyText);
    if (key.size() < 2) {
      std::cerr << "Error: Failed to create hash for photo ";
      writeQuoted(std::cerr, image.string()) << std::endl;
      job_.sendError("Failed to read image file '" + image.string() + "'.");
      return false;
    }
    photo.keypointsFileName = (def_.keypointsFolder() / hashedSubPath(key, "bin")).string();
  }
  return true;
}

template <class Stage>
int Pipeline::runStage(ATTool tool, const typename Stage::Options& options) {
  // The arguments only tell the log what runs: the stage works on the AT itself.
  const std::vector<std::string> arguments = toolArguments(tool, def_, objectHandleText(&at_));
  // The lambda's result becomes the tool's exit code. When beginRun() returns true the stage
  // itself is not run, and the tool still counts as successful.
  const int code = job_.runTool(arguments, [&](int argc, char** argv) {
    if (beginRun(argc, argv)) return 0;
    return Stage::run(at_, options);
  });
  if (code == 0) return 0;
  std::cerr << "Error: Abnormal termination of " << toolName(tool) << exitCodeText(code)
            << std::endl;
  job_.sendStageFailure(toolFailureReason());
  // Must not be 0 here, since run() takes 0 as leave to start the next stage.
  return workerExitCode(code);
}

// Without keepSnapshots this succeeds and touches no file; with it, a failed save fails the job.
bool Pipeline::snapshot(const char* name) {
  return !keepSnapshots_ || at_.save(name, Calib::kAllSections);
}

int Pipeline::terminate() {
  job_.setStageName("termination");
  job_.sendProgress(95, "Terminating...", at_.photos.size());
  if (at_.photos.empty()) {
    job_.sendError("The aerotriangulation contains no photo.");
    return 1;
  }
  // The stages may have dropped photos while the control points were away, so measures on missing
  // photos go first. Only then can the points left with too few measures be recognised.
  if (def_.positioningMode != PositioningMode::AdjustmentFromControlPoints) {
    at_.controlPoints.swap(setAside_);
    at_.removeMeasuresOfMissingPhotos();
    at_.removeControlPointsWithFewMeasures(1);
  }
  clearPhotoDepthRanges(at_);
  at_.computePhotoDepthRanges(1.1, 0.01);

  // The starting level says whether the photo centers still follow the input. A registration found
  // below overrides it; for example, kept centers with no similarity from the photo positions end
  // as "Unchanged".
  const bool centersKept =
      settingIs(EstimatedParameter::PhotoCenters, EstimationPolicy::Keep) ||
      settingIs(EstimatedParameter::PhotoCenters, EstimationPolicy::AdjustWithinTolerance);
  std::string level = centersKept ? "Unchanged" : "Relative";
  std::optional<Similarity> similarity;
  switch (def_.positioningMode) {
    case PositioningMode::Arbitrary:
      break;
    case PositioningMode::AutomaticVertical:
      // Finding no vertical is not an error: the AT is saved in the frame it already has. The same
      // holds for the photo positions below.
      similarity = estimateAutomaticVertical(at_, false);
      if (similarity) level = "Relative";
      break;
    case PositioningMode::RigidRegistrationFromImagePositions:
      similarity = georeferenceFromGpsPositions(at_, true);
      if (similarity) level = "Absolute";
      break;
    case PositioningMode::RigidRegistrationFromControlPoints:
    case PositioningMode::AdjustmentFromControlPoints:
      similarity = georeferenceFromControlPoints(at_, true);
      // Here a missing registration does fail the job, unlike in the two modes above.
      if (!similarity) {
        std::cerr << "Error: The control points give no registration" << std::endl;
        return fail();
      }
      level = "Absolute";
      break;
  }
  if (similarity) applySimilarity(at_, *similarity);
  // Checked after the similarity, so that bad values coming from the stages or from the transform
  // both stop the job before "AT.bin" is written.
  if (!holdsOnlyFiniteValues(at_)) {
    std::cerr << "Error: The aerotriangulation holds values that are not numbers" << std::endl;
    return fail();
  }
  if (!at_.save(def_.finalAT(), Calib::kAllSections)) return fail();

  // The AT is saved: the report can no longer fail the job.
  try {
    // Collected from the georeferenced AT, because the registration errors compare its centers
    // with the given positions.
    report_.collect(at_);
    if (!report_.write()) std::cerr << "Warning: The AT report could not be written" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "Warning: The AT report could not be written: " << e.what() << std::endl;
  }
  // Sent last, when the AT is on disk and the report has been written or given up.
  job_.sendCompletion(at_.photos.size(), level);
  return 0;
}

}  // namespace

int runAT(EngineProcess& job, const ptree& definition, bool keepSnapshots) {
  Pipeline pipeline(job, keepSnapshots);
  return pipeline.run(definition);
}

}  // namespace KVT
