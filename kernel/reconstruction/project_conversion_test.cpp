/*
 * Loads projects of two older layouts through Project::load and checks the converted project in
 * memory, the new files on disk and the old ones kept aside. An XML project file is reported as
 * format 1 and backed up under "v2"; a folder around a binary "project.bin" is format 0 and backed
 * up under "v1". Each of the two fixtures writes such a project into a temporary folder before a
 * test, and the tests then damage it, load it or add to it. Where a test opens the result again,
 * the first Project lives in an inner scope, so it is destroyed before the second one loads the
 * same file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/identity.h"
#include "core/kvt_stream.h"
#include "core/property_tree.h"
#include "data/calib.h"
#include "geodesy/ellipsoid.h"
#include "jobs/at_params.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/photo_testing.h"
#include "kernel/project/project.h"
#include "kernel/project/project_conversion.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/temp_dir.h"

using namespace lvx::jobs;

namespace {

namespace fs = std::filesystem;
using lvx::testing::KernelLog;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using MasterKernel::Block;
using MasterKernel::FileStatus;
using MasterKernel::KernelCallbacks;
using MasterKernel::Project;

// Writes the bytes, with the file's folders.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  lvx::testing::writeFile(path, bytes);
}

// Gives an empty string both when no container header can be read and when the header names no
// type, so a match with "xml" proves that the file is a container and that its type is set.
std::string fileTypeOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  const auto info = KVT::readKVTInfo(file);
  return info && info->FileType ? *info->FileType : "";
}

// Line ends are dropped and a last line counts with or without one, so the comparisons do not
// depend on a final newline. A file that cannot be opened gives no lines, which fails them.
std::vector<std::string> linesOf(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The expected script and readme texts hold paths with backslashes whatever the platform's
// separator is: "/tmp/Site" is looked for as "\tmp\Site".
std::string backslashed(const fs::path& path) {
  std::string text = path.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

// A version "1.1" block file: no version, the AT job under its old keys and the 35 mm focal
// length under its old name.
std::string oldBlockXml(const std::string& id, const std::string& name) {
  // The text depends on nothing but the id and the name, so a test can build it again and compare
  // it byte for byte with the backup. Photo 5, the focal length 28 and "job_2.xml" are the values
  // looked for after the conversion.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MasterBlock><Id>" + id + "</Id><Name>" +
         name +
         "</Name><Description>old</Description><BlockType>Aerial</BlockType>"
         "<CreatedDateTime>2012-03-04T05:06:07</CreatedDateTime>"
         "<LastModifiedDateTime>2012-03-04T05:06:07</LastModifiedDateTime>"
         "<Photogroups><Photogroup><Id>1</Id><Name>Camera</Name><Description/><Directory/>"
         "<ImageDimensions><Width>4000</Width><Height>3000</Height></ImageDimensions><Exif/>"
         "<Photo><Id>5</Id><ImageDimensions><Width>4000</Width><Height>3000</Height>"
         "</ImageDimensions><Exif><35mmEqFocalLength>28</35mmEqFocalLength></Exif>"
         "<Component>0</Component><ImagePath>/photos/a.jpg</ImagePath><MaskPath/></Photo>"
         "</Photogroup></Photogroups><ControlPoints/>"
         "<AT><PositioningMode>Arbitrary</PositioningMode><JobQueuePath>/q</JobQueuePath>"
         "<JobName>job_2.xml</JobName><JobStatus>Cancelled</JobStatus></AT>"
         "<PositioningLevel>Relative</PositioningLevel></MasterBlock>\n";
}

// Begin, steps and end of the model's progress reports while it lives.
class ProgressLog {
 public:
  // The lambdas capture nothing and find the log through the user pointer, which is set to this
  // object. The log must therefore stay alive and at the same address while a project loads.
  ProgressLog() {
    auto& callbacks = KernelCallbacks::instance();
    callbacks.progressBeginFunction = [](std::int32_t maximum, const char* title, void* user) {
      static_cast<ProgressLog*>(user)->events.push_back("begin " + std::to_string(maximum) + " " +
                                                        title);
    };
    callbacks.progressStepFunction = [](std::int32_t value, void* user) {
      static_cast<ProgressLog*>(user)->events.push_back("step " + std::to_string(value));
      return false;  // a cancel the conversion must not honour
    };
    callbacks.progressEndFunction = [](void* user) {
      static_cast<ProgressLog*>(user)->events.push_back("end");
    };
    callbacks.progressUser = this;
  }
  std::vector<std::string> events;
};

// A project "Site" of three blocks that differ in what the conversion can do with them: North is
// loaded, South is marked unloaded but has a good file, and Broken is marked loaded but its file
// is not XML.
class VersionOneOne : public ::testing::Test {
 protected:
  void SetUp() override {
    // The project file gives a block's id, name and loaded flag; the block itself lies in "Project
    // files/<id>/<id>.xml". The next block number, 4, has to survive the conversion and is checked
    // after the project is opened again.
    writeFile(file,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MasterProject><Version>1.1</Version>"
              "<Description>Old project</Description><NextBlockId>4</NextBlockId>"
              "<Block><Block><Id>Block_1</Id><Name>North</Name><Loaded>true</Loaded></Block>"
              "</Block><Block><Block><Id>Block_2</Id><Name>South</Name><Loaded>false</Loaded>"
              "</Block></Block><Block><Block><Id>Block_3</Id><Name>Broken</Name>"
              "<Loaded>true</Loaded></Block></Block><SpatialReferenceSystems/>"
              "<Options><JobQueuePath/></Options></MasterProject>\n");
    writeFile(dir / "Project files" / "Block_1" / "Block_1.xml", oldBlockXml("Block_1", "North"));
    writeFile(dir / "Project files" / "Block_2" / "Block_2.xml", oldBlockXml("Block_2", "South"));
    // One unreadable block must not fail the whole load: the status stays ok, the block stays in
    // the list unloaded, and a message names it.
    writeFile(dir / "Project files" / "Block_3" / "Block_3.xml", "not a block file");
  }

  // The members are initialised in this order and each path is built from the one before, so the
  // order of the declarations matters.
  TempDir temp;
  const fs::path dir = temp.path() / "Site";
  const fs::path file = dir / "Site.lvp";
};

TEST_F(VersionOneOne, OpensAsTheCurrentVersionWithTheOldFilesKept) {
  // Read before the load, because the conversion writes the new project file at the same path.
  const std::string oldBytes = readFile(file);
  const MasterKernel::ProjectFileInfo info = Project::readProjectFile(file);
  EXPECT_EQ(info.format, 1);
  EXPECT_EQ(info.version, "1.1");

  KernelLog log;
  ProgressLog progress;
  lvx::testing::Quiet quiet;
  {
    // This scope ends before the files are examined and before `reopened` loads the same path, so
    // the checks below see what is left once the first project is gone.
    Project project;
    const FileStatus status = project.load(file);
    ASSERT_TRUE(status.ok()) << status.code << " " << status.message;
    EXPECT_TRUE(project.hasFile());
    EXPECT_TRUE(project.isFileLocked());
    EXPECT_EQ(project.description(), "Old project");
    ASSERT_EQ(project.blocks().size(), 3u);
    const Block& north = *project.blocks()[0];
    EXPECT_TRUE(north.isLoaded());
    EXPECT_EQ(north.name(), "North");
    ASSERT_EQ(north.photogroups().numPhotos(), 1u);
    EXPECT_EQ(north.photogroups().findPhotoById(5)->exif.focalLength35mmEq, 28.0);
    ASSERT_TRUE(north.at());
    EXPECT_EQ(north.at()->jobFileName(), "job_2.xml");
    EXPECT_FALSE(project.blocks()[1]->isLoaded()) << "a block unloaded before stays unloaded";
    // The old flag said loaded, but the block's file could not be read, so the flag alone does not
    // decide the state.
    EXPECT_FALSE(project.blocks()[2]->isLoaded());
  }
  // The maximum is the number of blocks, 3, and the unloaded and the broken block count as steps
  // too. The step callback answered false each time, yet steps 2 and 3 and the end still came.
  EXPECT_EQ(progress.events, (std::vector<std::string>{"begin 3 Migrating project...", "step 1",
                                                       "step 2", "step 3", "end"}));
  EXPECT_TRUE(log.has(KernelCallbacks::kResult, "Failed to load block 'Broken'."));
  EXPECT_FALSE(log.has(KernelCallbacks::kResult, "Failed to load block 'North'."));
  // South ends unloaded like Broken, but because it was so before; that is no failure and must not
  // be reported as one.
  EXPECT_FALSE(log.has(KernelCallbacks::kResult, "Failed to load block 'South'."));

  // The old files, kept aside.
  EXPECT_EQ(readFile(dir / "v2" / "Site.lvp.bak"), oldBytes);
  for (const char* id : {"Block_1", "Block_2"}) {
    EXPECT_EQ(readFile(dir / "v2" / "Project files" / id / (std::string(id) + ".xml")),
              oldBlockXml(id, id == std::string("Block_1") ? "North" : "South"));
    // The XML file has to leave its old place as well as appear in the backup, so that the block's
    // folder does not hold two descriptions of the same block.
    EXPECT_FALSE(fs::exists(dir / "Project files" / id / (std::string(id) + ".xml")));
  }
  EXPECT_EQ(linesOf(dir / "v2" / "readme.txt"),
            (std::vector<std::string>{
                std::string("Right after migration, back converting to ") + KVT::productName() +
                    " v2 project is possible.",
                "Run \"restoreV2.bat\" to start the procedure.",
                "Warning: This procedure can only be applied right after migration in case of "
                "migration failure.",
                "Applying this procedure outside this context may cause unexpected behaviour."}));
  // The first copy puts the project file back and the second the block folders. The piped "f"
  // answers the question xcopy asks when it cannot tell whether a target is a file or a folder;
  // "/y" overwrites without asking and "/e" takes the subfolders, where the block files are.
  EXPECT_EQ(
      linesOf(dir / "v2" / "restoreV2.bat"),
      (std::vector<std::string>{
          "@echo Warning: you are going to cancel the project file migration to version 3.",
          "@echo This procedure can only be applied right after migration in case of migration "
          "failure.",
          "@echo Applying this procedure outside this context may cause unexpected behaviour.",
          "@echo.", "@pause",
          "@echo f | @xcopy \"" + backslashed(dir / "v2" / "Site.lvp.bak") + "\" \"" +
              backslashed(file) + "\" /y",
          "@xcopy \"" + backslashed(dir / "v2" / "Project files") + "\" \"" +
              backslashed(dir / "Project files") + "\" /y /e"}));

  // The new files: a container at the old path, blocks of the current version.
  EXPECT_EQ(fileTypeOf(file), "xml");
  EXPECT_EQ(Project::readProjectFile(file).version, "1.2");
  // South is in this loop although it is unloaded: its file is converted all the same. The focal
  // length is read under its new name, FocalLength35mmEq, so a block that was merely copied would
  // fail here.
  for (const char* id : {"Block_1", "Block_2"}) {
    KVT::ptree tree;
    ASSERT_TRUE(
        KVT::loadPropertyTree(tree, dir / "Project files" / id / (std::string(id) + ".bin"), true));
    EXPECT_EQ(tree.get<std::string>("MasterBlock.Version"), "1.2");
    EXPECT_EQ(tree.get<double>("MasterBlock.Photogroups.Photogroup.Photo.Exif.FocalLength35mmEq"),
              28.0);
  }
  // No new file is written for the block that could not be read, so nothing empty takes the place
  // of its content.
  EXPECT_FALSE(fs::exists(dir / "Project files" / "Block_3" / "Block_3.bin"));

  // It opens again as an ordinary project.
  Project reopened;
  ASSERT_TRUE(reopened.load(file).ok());
  ASSERT_EQ(reopened.blocks().size(), 3u);
  EXPECT_EQ(reopened.blocks()[1]->name(), "South");
  EXPECT_TRUE(reopened.blocks()[0]->isLoaded());
  EXPECT_EQ(reopened.nextBlockId(), 4u);
}

// A plain file named "v2" stands where the backup folder must be created. The load has to stop
// there, before the project file or a block file is changed, and report code 10.
TEST_F(VersionOneOne, ABackupThatCannotBeMadeLeavesTheOldFileUntouched) {
  const std::string oldBytes = readFile(file);
  writeFile(dir / "v2", "a file where the backup folder goes");
  lvx::testing::Quiet quiet;
  {
    Project project;
    const FileStatus status = project.load(file);
    EXPECT_EQ(status.code, 10);
    EXPECT_EQ(status.message, "Cannot create backup");
    EXPECT_FALSE(project.isFileLocked());
  }
  EXPECT_EQ(readFile(file), oldBytes);
  EXPECT_TRUE(fs::exists(dir / "Project files" / "Block_1" / "Block_1.xml"));
  // The lock file is named after the project file, here "Site.lvp.lock". A failed load must not
  // leave it behind.
  EXPECT_FALSE(fs::exists(file.string() + ".lock"));
}

// The format is found before the content is judged. Text that does not parse is not recognised as
// the old format and gives 3 for both format and code. XML that parses is format 1 and is refused
// by the load: code 4 without a project element, code 6 for version 1.0, the version that project
// folders are reported with.
TEST_F(VersionOneOne, UnreadableOrRefusedFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    int format;
    int code;
  };
  const Case cases[] = {
      {"not XML", "<MasterProject><Version>1.1", 3, 3},
      {"no project element", "<Other><Version>1.1</Version></Other>", 1, 4},
      {"version 1.0 in the tree", "<MasterProject><Version>1.0</Version></MasterProject>", 1, 6},
  };
  lvx::testing::Quiet quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the project file that the fixture wrote; the block files stay as they are.
    writeFile(file, c.bytes);
    EXPECT_EQ(Project::readProjectFile(file).format, c.format);
    Project project;
    EXPECT_EQ(project.load(file).code, c.code);
    EXPECT_EQ(readFile(file), c.bytes) << "the old file stays";
    // The refusal comes before the backup is made. The cases share one folder, so this also shows
    // that no case hands a backup on to the next.
    EXPECT_FALSE(fs::exists(dir / "v2"));
  }
}

// The restore script quotes its paths and nothing more: a path that the command interpreter
// would read otherwise gives no script, and the readme says why and how to go back by hand.
TEST(VersionOneOneRestoreScript, PathsThatCannotBeQuotedGiveNoScript) {
  lvx::testing::Quiet quiet;
  // Each character gets a folder of its own, such as "a%b", so a single one of them is shown to be
  // enough to withhold the script. The load still succeeds, as the script is an aid and not a part
  // of the conversion.
  for (const std::string character : {"\"", "%", "&", "|", "<", ">", "^"}) {
    SCOPED_TRACE(character);
    TempDir temp;
    const fs::path dir = temp.path() / ("a" + character + "b");
    const fs::path file = dir / "P.lvp";
    writeFile(file, "<MasterProject><Version>1.1</Version></MasterProject>");
    Project project;
    ASSERT_TRUE(project.load(file).ok());
    EXPECT_FALSE(fs::exists(dir / "v2" / "restoreV2.bat"));
    const std::vector<std::string> readme = linesOf(dir / "v2" / "readme.txt");
    // The ordinary readme has four lines; here two more follow, the reason at index 4 and the way
    // back by hand at index 5. The size is asserted first because both are then read by index.
    ASSERT_EQ(readme.size(), 6u);
    EXPECT_EQ(readme[4], "\"restoreV2.bat\" was not written: the path '" +
                             backslashed(dir / "v2" / "P.lvp.bak") +
                             "' holds one of the characters \" % & | < > ^, which a batch file "
                             "cannot quote safely.");
    EXPECT_NE(readme[5].find(backslashed(dir / "v2" / "P.lvp.bak")), std::string::npos);
    EXPECT_EQ(fileTypeOf(file), "xml");
  }
  // Blanks, parentheses and non-ASCII letters are quoted as they are.
  TempDir temp;
  const fs::path file = temp.path() / "Vieux projet (é)" / "P.lvp";
  writeFile(file, "<MasterProject><Version>1.1</Version></MasterProject>");
  Project project;
  ASSERT_TRUE(project.load(file).ok());
  EXPECT_TRUE(fs::exists(file.parent_path() / "v2" / "restoreV2.bat"));
}

// A version "1.0" project folder: "project.bin" with every camera, photo and pose, images, masks,
// and optionally a block folder "B" with its AT file, parameters, pyramids and a reconstruction,
// beside the old keypoint folder.
class VersionOneZero : public ::testing::Test {
 protected:
  // Takes degrees, as the tests write them, and converts them, since the ellipsoid expects
  // radians: 45 degrees become about 0.785. The height is in metres and passes unchanged.
  static KVT::Vec3 ecef(double latitudeDegrees, double longitudeDegrees, double height) {
    const double toRadians = 3.14159265358979323846 / 180;
    return KVT::Ellipsoid().geodeticToECEF(
        {latitudeDegrees * toRadians, longitudeDegrees * toRadians, height});
  }

  // Looking straight down at the point of that latitude and longitude.
  static KVT::Matrix_3 nadir(double latitudeDegrees, double longitudeDegrees) {
    const double toRadians = 3.14159265358979323846 / 180;
    const KVT::Matrix_3 enu =
        KVT::enuRotation(latitudeDegrees * toRadians, longitudeDegrees * toRadians);
    // The rows are the camera's axes: x to the east, y to the south (minus north), and the viewing
    // axis down (minus up). Two rows change sign, not one or three, so the determinant stays +1
    // and the matrix remains a rotation.
    return KVT::Matrix_3::fromRows(enu(0, 0), enu(0, 1), enu(0, 2), -enu(1, 0), -enu(1, 1),
                                   -enu(1, 2), -enu(2, 0), -enu(2, 1), -enu(2, 2));
  }

  static KVT::Camera camera(std::int32_t id, int width, int height, double focal) {
    KVT::Camera camera;
    camera.id = id;
    camera.width = width;
    camera.height = height;
    camera.focalLength = focal;
    camera.principalPoint = {width / 2.0, height / 2.0};
    // Two coefficients are set, with different values and signs, and the rest keep their defaults.
    // A coefficient carried to the wrong place would show in the comparison with {0.01, 0, 0, 0,
    // -0.002, false}.
    camera.distortion.K1 = 0.01;
    camera.distortion.P2 = -0.002;
    camera.directDistortion = false;
    return camera;
  }

  // The camera and the pose are given by id and nothing here checks that they exist. SetUp relies
  // on this for a photo without a pose (-1) and for one whose camera, 9, is not in the file.
  static KVT::Photo photo(std::int32_t id, std::int32_t camera, std::int32_t pose,
                          const std::string& image) {
    KVT::Photo photo;
    photo.id = id;
    photo.cameraId = camera;
    photo.poseId = pose;
    photo.imagePath = image;
    return photo;
  }

  // Writes the images, the masks and "project.bin". The test of the failures also calls it
  // directly after deleting the folder, so it must be able to build everything from nothing.
  void SetUp() override {
    lvx::testing::writeJpeg(folder / "images" / "a.jpg", 64, 48,
                            {{"Exif.Image.Make", "Maker"}, {"Exif.Image.Model", "Cam"}});
    lvx::testing::writeJpeg(folder / "images" / "b.jpg", 64, 48);
    lvx::testing::writeJpeg(folder / "masks" / "m.jpg", 64, 48);
    lvx::testing::writeJpeg(folder / "masks" / "small.jpg", 8, 8);

    // Relative image and mask paths: they belong to the data set's folder.
    KVT::Calib calib;
    calib.cameras.insert(camera(0, 64, 48, 50));
    calib.cameras.insert(camera(1, 32, 24, 20));
    // This mask is set on the camera, not on a photo. Photo 0 has no mask of its own and must
    // receive this one, with its relative path resolved against the project's folder.
    calib.cameras.begin()->maskPath = "masks/m.jpg";
    KVT::Pose posed;
    posed.id = 10;
    posed.transform.rotation = KVT::Matrix_3::identity();
    posed.transform.center = c0;
    calib.poses.insert(posed);
    KVT::Pose prior;  // no pose yet, only the prior one
    prior.id = 11;
    prior.initialTransform.rotation = KVT::Matrix_3::identity();
    prior.initialTransform.center = c1;
    calib.poses.insert(prior);
    calib.photos.insert(photo(0, 0, 10, "images/a.jpg"));
    calib.photos.insert(photo(1, 0, 11, "images/b.jpg"));
    // The mask is 8 by 8 for a photo of 64 by 48. Photo 1 must end with no mask at all, which
    // means that the camera's mask does not step in for the rejected one.
    calib.photos.begin()[1].maskPath = "masks/small.jpg";  // not the photo's size
    // Of the four photos, three are kept. This one stays, with a note that its metadata could not
    // be read, while the next one is dropped because there is no photogroup to put it in.
    calib.photos.insert(photo(2, 1, -1, "images/c.jpg"));  // no image file
    calib.photos.insert(photo(3, 9, 10, "images/d.jpg"));  // no such camera
    ASSERT_TRUE(calib.save(folder / "project.bin", KVT::Calib::kAllSections));
  }

  // Adds a block folder to what SetUp wrote. The block's AT holds photos 0 and 1 only, so photo 2
  // shows what happens to a photo of the project that the block's AT does not know.
  void writeBlock() {
    KVT::Calib at;
    // The focal length is 60 here and 50 for the same camera in "project.bin", so the converted
    // value tells which of the two files it was taken from.
    at.cameras.insert(camera(0, 64, 48, 60));
    for (const auto& [id, center] : {std::pair{10, c0}, std::pair{11, c1}}) {
      KVT::Pose pose;
      pose.id = id;
      pose.transform.rotation = nadir(48.77, 2.29);
      pose.transform.center = center;
      at.poses.insert(pose);
    }
    at.photos.insert(photo(0, 0, 10, (folder / "images" / "a.jpg").string()));
    at.photos.insert(photo(1, 0, 11, (folder / "images" / "b.jpg").string()));
    // The keypoint names are relative to the block's folder: from "B", "../keypoints_v1/a.key"
    // leads to the "keypoints_v1" folder beside it.
    at.photos.begin()[0].keypointsFileName = "../keypoints_v1/a.key";
    at.photos.begin()[1].keypointsFileName = "../keypoints_v1/b.key";
    at.photos.begin()[1].extraFactor = 0.5;
    KVT::CalibPoint point;
    point.name = "GCP 1";
    // Together with the tie point below, this gives the photos their depths. Photo 0 is at height
    // 120 right above both points, at heights 60 and 55, so they lie about 60 and 65 m in front of
    // it and its far depth must be positive.
    point.position = ecef(48.77, 2.29, 60);
    point.measures = {{-1, 0, 30, 20}, {-1, 1, 31, 21}};
    at.controlPoints.push_back(point);
    KVT::CalibPoint tie;
    tie.position = ecef(48.77, 2.29, 55);
    tie.measures = {{0, 0, 10, 10}, {0, 1, 12, 11}};
    at.tiePoints.push_back(tie);
    at.pairs.insert({0, 1});
    fs::create_directories(folder / "B");
    // This file is what makes "B" a block; folders without one are not taken for blocks.
    ASSERT_TRUE(at.save(folder / "B" / "AT.bin", KVT::Calib::kAllSections));
    writeFile(folder / "B" / "AT.cfg", "old parameters");
    for (const char* pyramid : {"a_nd", "_nd", "other"})
      writeFile(folder / "B" / "images" / pyramid / "level0.tif", "pixels");
    // "views.bin" marks "R" as a reconstruction. "S" lies beside it without that file, and the
    // converted block must list one reconstruction, not two.
    writeFile(folder / "B" / "R" / "views.bin", "views");
    writeFile(folder / "B" / "S" / "notes.txt", "no views file: no reconstruction");

    writeFile(folder / "keypoints_v1" / "a.key", "keypoints of a");
    writeFile(folder / "keypoints_v1" / "b.key", "keypoints of b");
    // The extraction parameters must follow the keypoints, since the cache key is made from the
    // image and the options: the value 3 set here comes back as "--num1 3" in the options that the
    // test uses to find the cached files.
    ExtractKeysParams params;
    params.setInt("num1", 3);
    ASSERT_TRUE(params.saveToFile(folder / "keypoints_v1" / "extractKeyPoints.cfg", true,
                                  "ExtractKeysParams", ""));
  }

  // Where the keypoint cache keeps the keypoints of an image extracted with these options.
  fs::path cachedKeypoints(const std::string& image, const std::string& options) const {
    // The first two characters of the key name a folder and the rest names the file, so a key
    // "abcdef" would give "ab/cdef.bin".
    const std::string key = KVT::cacheKeyOfFile(folder / "images" / image, options);
    return folder / "Project files" / "keypoints" / key.substr(0, 2) / (key.substr(2) + ".bin");
  }

  TempDir temp;
  const fs::path folder = temp.path() / "Castle";
  const KVT::Vec3 c0 = ecef(48.77, 2.29, 120);
  // About 11 m north, 7 m east and 1 m above c0, so the two photos have distinct centres and a
  // swapped pose would be noticed.
  const KVT::Vec3 c1 = ecef(48.7701, 2.2901, 121);
};

TEST_F(VersionOneZero, BlockFoldersBecomeBlocksOfTheConvertedProject) {
  writeBlock();
  const std::string oldBytes = readFile(folder / "project.bin");
  // The pre-existing cache file of b is the extraction's own: it stays.
  const std::string options = " --num1 3 --auto_TR";
  writeFile(cachedKeypoints("b.jpg", options), "already cached");
  // The old project may be named by its folder or by the file inside it; both must be recognised
  // alike.
  for (const fs::path& path : {folder, folder / "project.bin"}) {
    const MasterKernel::ProjectFileInfo info = Project::readProjectFile(path);
    EXPECT_EQ(info.format, 0);
    EXPECT_EQ(info.version, "1.0");
  }

  KernelLog log;
  lvx::testing::Quiet quiet;
  {
    Project project;
    const FileStatus status = project.load(folder);
    ASSERT_TRUE(status.ok()) << status.code << " " << status.message;
    EXPECT_TRUE(project.hasFile());
    EXPECT_TRUE(project.isFileLocked());
    EXPECT_EQ(project.name(), "Castle");
    EXPECT_EQ(project.filePath(), folder / "Castle.lvp");
    ASSERT_EQ(project.blocks().size(), 1u) << "v1 and Project files hold no AT file";
    const Block& block = *project.blocks()[0];
    EXPECT_EQ(block.id(), "B");
    EXPECT_EQ(block.name(), "B");
    EXPECT_EQ(project.nextBlockId(), 2u) << "the block drew a number before taking its name";
    EXPECT_EQ(block.blockType(), "Aerial");
    EXPECT_TRUE(block.isGeoreferenced());

    // Photogroups of the whole old project, with the block's AT result.
    ASSERT_EQ(block.photogroups().list().size(), 2u);
    EXPECT_EQ(block.photogroups().numPhotos(), 3u) << "a photo of no camera is left out";
    const MasterKernel::Photogroup& first = *block.photogroups().list()[0];
    // This is the block's AT value, not the 50 of "project.bin".
    EXPECT_EQ(first.focalLengthPixel, 60.0);
    EXPECT_EQ(first.exifSummary.make, "Maker");
    const MasterKernel::Photo& a = *block.photogroups().findPhotoById(0);
    EXPECT_EQ(a.imagePath, folder / "images" / "a.jpg");
    EXPECT_EQ(a.maskPath, folder / "masks" / "m.jpg");
    EXPECT_EQ(a.poseCenter, c0);
    // Photos with a pose in the block's AT are in component 1; photo 2, which is outside it, stays
    // at 0.
    EXPECT_EQ(a.component, 1);
    EXPECT_GT(a.depth.far, 0) << "depths computed from the tie and control points";
    EXPECT_TRUE(block.photogroups().findPhotoById(1)->maskPath.empty());
    const MasterKernel::Photo& c = *block.photogroups().findPhotoById(2);
    EXPECT_FALSE(c.poseCenter) << "a photo outside the block's AT keeps no pose";
    EXPECT_EQ(c.component, 0);
    ASSERT_EQ(block.controlPoints().points.size(), 1u);
    EXPECT_EQ(block.controlPoints().points[0].name, "GCP 1");
    ASSERT_EQ(block.reconstructions().size(), 1u);
    EXPECT_EQ(block.reconstructions()[0]->id(), "R");
    EXPECT_EQ(block.reconstructions()[0]->name(), "R");
  }
  // A missing image costs a note and not the photo, which is still among the three counted above.
  EXPECT_TRUE(log.has(KernelCallbacks::kNote, "Failed to access to image metadata: " +
                                                  (folder / "images" / "c.jpg").string()));

  // The old files, kept aside, and the note on going back.
  EXPECT_EQ(readFile(folder / "v1" / "project.bin"), oldBytes);
  EXPECT_FALSE(fs::exists(folder / "project.bin"));
  EXPECT_EQ(linesOf(folder / "v1" / "readme.txt"),
            (std::vector<std::string>{
                std::string("Right after migration, back converting to ") + KVT::productName() +
                    " v1 project is possible manually:",
                "1 - Delete 'Project files/keypoints' directory if any",
                "2 - Move any v1/* file or directory to the directory above itself (possibly "
                "overriding files)",
                "3 - Rename any images/XXXX.tif_pyramid directory to images/XXXX_nd"}));
  EXPECT_TRUE(fs::exists(folder / "v1" / "keypoints_v1" / "a.key"));
  EXPECT_FALSE(fs::exists(folder / "keypoints_v1"));

  // The block's folder in the current layout.
  const fs::path blockFolder = folder / "Project files" / "B";
  EXPECT_FALSE(fs::exists(folder / "B"));
  EXPECT_TRUE(fs::exists(blockFolder / "AT.bin"));
  EXPECT_EQ(fileTypeOf(blockFolder / "B.bin"), "xml");
  EXPECT_EQ(readFile(blockFolder / "v1" / "AT.cfg"), "old parameters");
  EXPECT_FALSE(fs::exists(blockFolder / "AT.cfg"));
  // "a_nd" becomes "a.tif_pyramid", keeps its level files and gains the "completed" marker. "_nd"
  // has no image name before the suffix and "other" has no suffix, so neither is taken for a
  // pyramid.
  EXPECT_TRUE(fs::exists(blockFolder / "images" / "a.tif_pyramid" / "completed"));
  EXPECT_TRUE(fs::exists(blockFolder / "images" / "a.tif_pyramid" / "level0.tif"));
  EXPECT_FALSE(fs::exists(blockFolder / "images" / "a_nd"));
  EXPECT_FALSE(fs::exists(blockFolder / "images" / "_nd" / "completed"));
  EXPECT_FALSE(fs::exists(blockFolder / "images" / "other" / "completed"));
  // The keypoints of a are now in the cache, while the old file is also still in
  // "v1/keypoints_v1", which going back by hand needs. An entry that was already in the cache wins
  // over the old keypoints.
  EXPECT_EQ(readFile(cachedKeypoints("a.jpg", options)), "keypoints of a");
  EXPECT_EQ(readFile(cachedKeypoints("b.jpg", options)), "already cached");

  // It opens again as an ordinary project.
  Project reopened;
  ASSERT_TRUE(reopened.load(folder / "Castle.lvp").ok());
  ASSERT_EQ(reopened.blocks().size(), 1u);
  EXPECT_EQ(reopened.blocks()[0]->photogroups().numPhotos(), 3u);
}

TEST_F(VersionOneZero, WithoutBlockFoldersOneBlockHoldsEveryPhoto) {
  // These three folders hold no AT file. They must be passed over, so the conversion falls back to
  // a single block made from "project.bin", with a numbered name and no block type.
  writeFile(folder / "v1" / "notes.txt", "not a block");
  writeFile(folder / "Project files" / "X" / "notes.txt", "not a block");
  writeFile(folder / "Other" / "notes.txt", "not a block");
  lvx::testing::Quiet quiet;
  Project project;
  ASSERT_TRUE(project.load(folder / "project.bin").ok());
  ASSERT_EQ(project.blocks().size(), 1u);
  const Block& block = *project.blocks()[0];
  EXPECT_EQ(block.name(), "Block_1");
  EXPECT_EQ(block.id(), "Block_1");
  EXPECT_TRUE(block.blockType().empty());
  EXPECT_EQ(block.photogroups().numPhotos(), 3u);
  // The pose, or else the prior one.
  const MasterKernel::Photo& a = *block.photogroups().findPhotoById(0);
  EXPECT_EQ(a.poseCenter, c0);
  const MasterKernel::Photo& b = *block.photogroups().findPhotoById(1);
  // Pose 11 has only its prior transform, so both the centre and the rotation come from there;
  // photo 2 refers to no pose and gets none.
  EXPECT_EQ(b.poseCenter, c1);
  EXPECT_EQ(b.poseRotation, KVT::Matrix_3::identity());
  EXPECT_FALSE(block.photogroups().findPhotoById(2)->poseCenter);
  const MasterKernel::Photogroup& second = *block.photogroups().list()[1];
  // The photogroup takes the camera's id, and the size and principal point follow that camera: 32
  // by 24 gives the centre (16, 12).
  EXPECT_EQ(second.id, 1);
  EXPECT_EQ(second.imageDimensions, (MasterKernel::ImageSize{32, 24}));
  EXPECT_EQ(second.principalPoint, (KVT::Vec2{16, 12}));
  EXPECT_EQ(second.distortion, (MasterKernel::PhotogroupDistortion{0.01, 0, 0, 0, -0.002, false}));
}

TEST_F(VersionOneZero, RecognisedOnlyAsAFolderOfAProjectFile) {
  lvx::testing::Quiet quiet;
  // A project file named after the folder, beside it, is the project: the folder is not one.
  writeFile(temp.path() / "Castle.lvp", "");
  // An empty "Castle.lvp" is enough: its presence beside the folder decides, not its content. It
  // is removed afterwards so that the later checks do not depend on it.
  EXPECT_EQ(Project::readProjectFile(folder).format, 3);
  EXPECT_EQ(Project().load(folder).code, 3);
  fs::remove(temp.path() / "Castle.lvp");
  // A folder named "project.bin" is no project.
  const fs::path other = temp.path() / "Other";
  // The name alone does not suffice: "project.bin" must be a file, whether the path given is its
  // parent or "project.bin" itself.
  fs::create_directories(other / "project.bin");
  EXPECT_EQ(Project::readProjectFile(other).format, 3);
  EXPECT_EQ(Project::readProjectFile(other / "project.bin").format, 3);
  EXPECT_TRUE(MasterKernel::findV1ProjectFile(temp.path() / "missing").empty());
  EXPECT_TRUE(fs::exists(folder / "project.bin")) << "nothing moved";
}

TEST_F(VersionOneZero, FailuresAreReportedAndKeepWhatIsNotMovedYet) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    FileStatus expected;
    // Tells how far the conversion got. The first two cases fail before anything is moved; in the
    // last, "project.bin" is already in the backup when the block's folder fails to move, so it is
    // gone from its old place.
    bool projectFileStays;
  };
  const Case cases[] = {
      {"truncated project.bin",
       [this] {
         const std::string bytes = readFile(folder / "project.bin");
         lvx::testing::writeFile(folder / "project.bin", bytes.substr(0, bytes.size() / 2));
       },
       {4, "Invalid project.bin file"},
       true},
      {"no backup folder",
       [this] { writeFile(folder / "v1", "a file where the folder goes"); },
       {10, "Cannot create backup"},
       true},
      {"a block folder that cannot be moved",
       [this] {
         writeBlock();
         // The block's folder is to be moved to "Project files/B"; a folder with a file in it
         // already stands there, so the move fails.
         writeFile(folder / "Project files" / "B" / "taken.txt", "in the way");
       },
       {10, "Failed to migrate block B"},
       false},
  };
  lvx::testing::Quiet quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the project is built anew before each damage. Otherwise the
    // "v1" file of the second case would also make the third one fail at the backup.
    fs::remove_all(folder);
    SetUp();
    c.damage();
    {
      Project project;
      const FileStatus status = project.load(folder);
      EXPECT_EQ(status.code, c.expected.code);
      EXPECT_EQ(status.message, c.expected.message);
    }
    EXPECT_EQ(fs::exists(folder / "project.bin"), c.projectFileStays);
    EXPECT_FALSE(fs::exists(folder / "Castle.lvp.lock"));
  }
  // Only the last case writes the block folder, and the loop ends with it, so this looks at what
  // that failure left behind.
  EXPECT_TRUE(fs::exists(folder / "B" / "AT.bin")) << "the block folder stays where it was";
}

// A project.bin of a real photo set: the photos' metadata comes from their EXIF tags.
TEST(VersionOneZeroPhotoSet, PhotosTakeTheirMetadataFromTheirImages) {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "photo sets absent";
  const fs::path images = *datasets / "sceaux-castle" / "images";
  TempDir temp;
  const fs::path folder = temp.path() / "Sceaux";
  fs::create_directories(folder);
  KVT::Calib calib;
  KVT::Camera camera;
  camera.id = 0;
  camera.width = 2832;
  camera.height = 2128;
  camera.focalLength = 2905.88;
  camera.principalPoint = {1416, 1064};
  calib.cameras.insert(camera);
  std::int32_t id = 0;
  // The bounds are inclusive: 7100 to 7110 gives eleven photos with ids 0 to 10.
  for (int number = 7100; number <= 7110; ++number, ++id) {
    KVT::Photo photo;
    photo.id = id;
    photo.cameraId = 0;
    // The path is absolute because the images stay in the photo set; a relative one would be
    // looked for in the project's folder.
    photo.imagePath = (images / ("100_" + std::to_string(number) + ".JPG")).string();
    calib.photos.insert(photo);
  }
  lvx::testing::Quiet quiet;
  ASSERT_TRUE(calib.save(folder / "project.bin", KVT::Calib::kAllSections));
  KernelLog log;
  Project project;
  ASSERT_TRUE(project.load(folder).ok());
  ASSERT_EQ(project.blocks().size(), 1u);
  const MasterKernel::Photogroups& photogroups = project.blocks()[0]->photogroups();
  ASSERT_EQ(photogroups.list().size(), 1u);
  EXPECT_EQ(photogroups.numPhotos(), 11u);
  const MasterKernel::Photogroup& photogroup = *photogroups.list()[0];
  EXPECT_EQ(photogroup.focalLengthPixel, 2905.88);
  EXPECT_TRUE(photogroup.exifSummary.make);
  EXPECT_TRUE(photogroup.exifSummary.model);
  // A missing focal length counts as 0, which is far outside the tolerance, so the check fails
  // without reading an empty optional.
  EXPECT_NEAR(photogroup.exifSummary.focalLength.value_or(0), 5.8, 0.05);
  for (const auto& photo : photogroup.photos()) EXPECT_TRUE(photo->exif.focalLength);
  // With the images present, no note may appear; a metadata failure would otherwise pass unseen,
  // since it does not fail the load.
  EXPECT_FALSE(log.has(KernelCallbacks::kNote, "Failed to access to image metadata"));
}

}  // namespace
