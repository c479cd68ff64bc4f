/*
 * Opens version "1.1" projects through Project::load and checks what the conversion leaves in
 * memory, on disk, in the log and in the progress reports. Most tests share a fixture that writes
 * a small old project into a temporary folder, and helpers read the results back as bytes, lines
 * or trees. The failure tests check that a refused conversion leaves the old file as it was. The
 * last test varies the folder's name to see when the restore script is written.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/identity.h"
#include "core/kvt_stream.h"
#include "core/property_tree.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "kernel/project/project_conversion.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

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

std::string fileTypeOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  const auto info = KVT::readKVTInfo(file);
  // A file that is no container, or one without a file type, gives an empty string, so a
  // comparison with "xml" fails and nothing is dereferenced.
  return info && info->FileType ? *info->FileType : "";
}

// A missing file gives an empty list, and the line break at the end of a file adds no empty line.
std::vector<std::string> linesOf(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Done apart from batchPath, so that a mistake there cannot slip into the expected texts as well.
std::string backslashed(const fs::path& path) {
  std::string text = path.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

// A version "1.1" block file: no version, the AT job under its old keys and the 35 mm focal
// length under its old name.
std::string oldBlockXml(const std::string& id, const std::string& name) {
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
  // The callbacks capture nothing and reach this object through the user pointer they are given.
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

// An old project with one block for each path through the conversion: "North" is loaded, "South"
// is listed as unloaded, and "Broken" is to be loaded but its file cannot be read.
class VersionOneOne : public ::testing::Test {
 protected:
  void SetUp() override {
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
    writeFile(dir / "Project files" / "Block_3" / "Block_3.xml", "not a block file");
  }

  // The order of these members matters: dir is made from temp and file from dir, and members are
  // initialised in the order they are declared.
  TempDir temp;
  const fs::path dir = temp.path() / "Site";
  const fs::path file = dir / "Site.lvp";
};

// Follows one conversion from end to end: the project in memory, the reports, the backup folder,
// the new files, and a second opening.
TEST_F(VersionOneOne, OpensAsTheCurrentVersionWithTheOldFilesKept) {
  // Taken before loading, because the conversion puts a new file at the same path.
  const std::string oldBytes = readFile(file);
  const MasterKernel::ProjectFileInfo info = Project::readProjectFile(file);
  EXPECT_EQ(info.format, 1);
  EXPECT_EQ(info.version, "1.1");

  KernelLog log;
  ProgressLog progress;
  lvx::testing::Quiet quiet;
  {
    // The inner scope destroys the project, and its lock with it, before the same file is opened
    // again below.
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
    // Asserted, not just expected, because the next line dereferences the photo it finds.
    ASSERT_EQ(north.photogroups().numPhotos(), 1u);
    // The block file gives 28 under the old name "35mmEqFocalLength", so this value shows that the
    // old name was understood.
    EXPECT_EQ(north.photogroups().findPhotoById(5)->exif.focalLength35mmEq, 28.0);
    ASSERT_TRUE(north.at());
    EXPECT_EQ(north.at()->jobFileName(), "job_2.xml");
    EXPECT_FALSE(project.blocks()[1]->isLoaded()) << "a block unloaded before stays unloaded";
    // "Broken" was marked as loaded, yet it ends unloaded because its file could not be read; the
    // project itself still opens.
    EXPECT_FALSE(project.blocks()[2]->isLoaded());
  }
  // The maximum is the number of blocks, with the unloaded and the broken one included. Steps 2
  // and 3 arrive although the step callback returned false at step 1.
  EXPECT_EQ(progress.events, (std::vector<std::string>{"begin 3 Migrating project...", "step 1",
                                                       "step 2", "step 3", "end"}));
  // "South" must not be logged either: an unloaded block is read during the conversion like the
  // others.
  EXPECT_TRUE(log.has(KernelCallbacks::kResult, "Failed to load block 'Broken'."));
  EXPECT_FALSE(log.has(KernelCallbacks::kResult, "Failed to load block 'North'."));
  EXPECT_FALSE(log.has(KernelCallbacks::kResult, "Failed to load block 'South'."));

  // The old files, kept aside.
  EXPECT_EQ(readFile(dir / "v2" / "Site.lvp.bak"), oldBytes);
  // The old block files are moved, not copied: each is found unchanged under "v2" and is gone from
  // its first place.
  for (const char* id : {"Block_1", "Block_2"}) {
    EXPECT_EQ(readFile(dir / "v2" / "Project files" / id / (std::string(id) + ".xml")),
              oldBlockXml(id, id == std::string("Block_1") ? "North" : "South"));
    EXPECT_FALSE(fs::exists(dir / "Project files" / id / (std::string(id) + ".xml")));
  }
  // Exactly the four fixed lines, as none of the paths here holds a character that would prevent
  // the script.
  EXPECT_EQ(linesOf(dir / "v2" / "readme.txt"),
            (std::vector<std::string>{
                std::string("Right after migration, back converting to ") + KVT::productName() +
                    " v2 project is possible.",
                "Run \"restoreV2.bat\" to start the procedure.",
                "Warning: This procedure can only be applied right after migration in case of "
                "migration failure.",
                "Applying this procedure outside this context may cause unexpected behaviour."}));
  // The first xcopy brings "Site.lvp.bak" back under the name "Site.lvp", the second lays the old
  // block files over the project's folder.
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
  // "South" is checked as well: were unloaded blocks skipped, its file would stay in the old
  // version, with no ".bin" file to load later.
  for (const char* id : {"Block_1", "Block_2"}) {
    KVT::ptree tree;
    ASSERT_TRUE(
        KVT::loadPropertyTree(tree, dir / "Project files" / id / (std::string(id) + ".bin"), true));
    EXPECT_EQ(tree.get<std::string>("MasterBlock.Version"), "1.2");
    // The same 28 as in the old file, now under the current name.
    EXPECT_EQ(tree.get<double>("MasterBlock.Photogroups.Photogroup.Photo.Exif.FocalLength35mmEq"),
              28.0);
  }
  // A block that could not be read gets no new file, so no empty block takes the place of its
  // data.
  EXPECT_FALSE(fs::exists(dir / "Project files" / "Block_3" / "Block_3.bin"));

  // It opens again as an ordinary project.
  Project reopened;
  // The file now claims version "1.2" and loads without a conversion. "Broken" is still listed,
  // which makes three blocks, and its failure to load does not fail the project.
  ASSERT_TRUE(reopened.load(file).ok());
  ASSERT_EQ(reopened.blocks().size(), 3u);
  EXPECT_EQ(reopened.blocks()[1]->name(), "South");
  EXPECT_TRUE(reopened.blocks()[0]->isLoaded());
  EXPECT_EQ(reopened.nextBlockId(), 4u);
}

TEST_F(VersionOneOne, ABackupThatCannotBeMadeLeavesTheOldFileUntouched) {
  const std::string oldBytes = readFile(file);
  // A plain file named "v2" makes it impossible to create the backup folder, so the conversion
  // ends before the project file is moved.
  writeFile(dir / "v2", "a file where the backup folder goes");
  lvx::testing::Quiet quiet;
  {
    Project project;
    const FileStatus status = project.load(file);
    EXPECT_EQ(status.code, 10);
    EXPECT_EQ(status.message, "Cannot create backup");
    // A failed opening gives up the lock that was taken for the conversion, and the check further
    // down finds no ".lock" file left.
    EXPECT_FALSE(project.isFileLocked());
  }
  EXPECT_EQ(readFile(file), oldBytes);
  // The blocks are converted after the backup, so their old files have not been touched either.
  EXPECT_TRUE(fs::exists(dir / "Project files" / "Block_1" / "Block_1.xml"));
  EXPECT_FALSE(fs::exists(file.string() + ".lock"));
}

TEST_F(VersionOneOne, UnreadableOrRefusedFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    int format;
    int code;
  };
  // The three cases stop at different points: text that is not well-formed is not recognised as a
  // project file (format 3), good XML without the project element is recognised but cannot be read
  // (code 4), and version "1.0" inside an XML file is refused (code 6), since that version is a
  // folder.
  const Case cases[] = {
      {"not XML", "<MasterProject><Version>1.1", 3, 3},
      {"no project element", "<Other><Version>1.1</Version></Other>", 1, 4},
      {"version 1.0 in the tree", "<MasterProject><Version>1.0</Version></MasterProject>", 1, 6},
  };
  lvx::testing::Quiet quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file, c.bytes);
    EXPECT_EQ(Project::readProjectFile(file).format, c.format);
    // A new project for each case, because load expects one that has not been used yet.
    Project project;
    EXPECT_EQ(project.load(file).code, c.code);
    EXPECT_EQ(readFile(file), c.bytes) << "the old file stays";
    // No "v2" folder means that the refusal came before the backup step.
    EXPECT_FALSE(fs::exists(dir / "v2"));
  }
}

// The restore script quotes its paths and nothing more: a path that the command interpreter
// would read otherwise gives no script, and the readme says why and how to go back by hand.
TEST(VersionOneOneRestoreScript, PathsThatCannotBeQuotedGiveNoScript) {
  lvx::testing::Quiet quiet;
  for (const std::string character : {"\"", "%", "&", "|", "<", ">", "^"}) {
    SCOPED_TRACE(character);
    TempDir temp;
    // The character stands in the project's folder, for example "a%b", so all the paths of the
    // script hold it.
    const fs::path dir = temp.path() / ("a" + character + "b");
    const fs::path file = dir / "P.lvp";
    // A project without blocks is enough, as the script and the readme are written before the
    // blocks are converted.
    writeFile(file, "<MasterProject><Version>1.1</Version></MasterProject>");
    Project project;
    ASSERT_TRUE(project.load(file).ok());
    EXPECT_FALSE(fs::exists(dir / "v2" / "restoreV2.bat"));
    const std::vector<std::string> readme = linesOf(dir / "v2" / "readme.txt");
    ASSERT_EQ(readme.size(), 6u);
    // The backup is the first path tested, so it is the one that the message names.
    EXPECT_EQ(readme[4], "\"restoreV2.bat\" was not written: the path '" +
                             backslashed(dir / "v2" / "P.lvp.bak") +
                             "' holds one of the characters \" % & | < > ^, which a batch file "
                             "cannot quote safely.");
    EXPECT_NE(readme[5].find(backslashed(dir / "v2" / "P.lvp.bak")), std::string::npos);
    // The conversion goes through without the script: the new container is in place.
    EXPECT_EQ(fileTypeOf(file), "xml");
  }
  // Blanks, parentheses and non-ASCII letters are quoted as they are.
  TempDir temp;
  // The opposite case: these characters keep their plain meaning between double quotes, so the
  // script must be there.
  const fs::path file = temp.path() / "Vieux projet (é)" / "P.lvp";
  writeFile(file, "<MasterProject><Version>1.1</Version></MasterProject>");
  Project project;
  ASSERT_TRUE(project.load(file).ok());
  EXPECT_TRUE(fs::exists(file.parent_path() / "v2" / "restoreV2.bat"));
}

}  // namespace
