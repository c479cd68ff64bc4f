/*
 * Saves and loads projects on real files in temporary folders and checks the returned status, the
 * model and what is left on disk. A project file lists its blocks, and each block keeps its own
 * file below "Project files", so the tests look at both kinds and at their ".bak" and ".lock"
 * companions. Where a process must not lean on another's memory, or must die during its work, a
 * test forks a child and learns the outcome from an exit code, a pipe or a file. Inner scopes
 * destroy a project before its path is opened again.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "core/kvt_stream.h"
#include "core/property_tree.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/read_only_folder.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::KernelLog;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using MasterKernel::Block;
using MasterKernel::ControlPoint;
using MasterKernel::FileStatus;
using MasterKernel::KernelCallbacks;
using MasterKernel::Project;

std::string xmlText(const KVT::ptree& tree) {
  std::ostringstream out;
  KVT::writePropertyTreeXml(out, tree);
  return out.str();
}

// The project's tree and those of its loaded blocks, as their files would hold them.
std::string projectText(const Project& project) {
  KVT::ptree tree;
  // One context serves the project and then its blocks in list order, because the resulting texts
  // are compared character by character. An unloaded block adds no tree of its own and shows only
  // in what the project's tree says of it.
  KVT::WritingContext context;
  project.writeTree(tree.add_child("MasterProject", KVT::ptree()), context);
  for (const auto& block : project.blocks()) {
    if (block->isLoaded()) block->writeTree(tree.add_child("MasterBlock", KVT::ptree()), context);
  }
  return xmlText(tree);
}

// Runs the function in a child process and gives its exit code (-1 when it did not exit).
int runInChild(const std::function<int()>& function) {
  // The child gets a copy of the stdio buffers. Text still waiting in them could come out twice if
  // it were not flushed before the fork.
  std::fflush(nullptr);
  const pid_t pid = fork();
  // `_exit` ends the child without exit handlers or static destructors, so it does not return into
  // the test runner. Objects local to the function are still destroyed when it returns. Only the
  // low 8 bits reach the parent, so results must lie between 0 and 255.
  if (pid == 0) _exit(function());
  int status = 0;
  waitpid(pid, &status, 0);
  // Exit codes are not negative, so -1 cannot be mistaken for one; it stands for a child ended by
  // a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fileTypeOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  const auto info = KVT::readKVTInfo(file);
  return info && info->FileType ? *info->FileType : "";
}

void saveTree(const fs::path& path, const std::string& xml, bool enciphered) {
  std::istringstream in(xml);
  KVT::ptree tree;
  KVT::readPropertyTreeXml(in, tree);
  // ASSERT_TRUE needs a void function and leaves this helper only: the calling test runs on with
  // the failure recorded.
  ASSERT_TRUE(KVT::savePropertyTree(tree, path, enciphered));
}

// The parent keeps the text of the project it saved, the child loads the file and writes the text
// of what it got, and the two must be equal. Without the photo sets the test is skipped, not
// failed.
TEST(ProjectFile, TwoBlocksReopenInAnotherProcess) {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "photo sets absent";
  const fs::path photos = *datasets / "sceaux-castle" / "images";
  TempDir dir;
  const fs::path file = dir / "Castle" / "Castle.lvp";
  fs::create_directories(file.parent_path());
  std::string saved;
  {
    Project project;
    project.setFilePath(file);
    project.setDescription("Sceaux");
    const int32_t geographic = project.spatialReferenceSystems().findOrAdd("EPSG:4326", "WGS 84");
    const int32_t local = project.spatialReferenceSystems().findOrAdd("Local:1", "site");
    // The empty last name is passed over below, so the first block gets three photos and the
    // second two.
    const char* names[2][3] = {{"100_7100.JPG", "100_7101.JPG", "100_7102.JPG"},
                               {"100_7103.JPG", "100_7104.JPG", ""}};
    for (int b = 0; b < 2; ++b) {
      // A block made with an empty id is numbered by the project. The name set next does not touch
      // that id, which is why the file of "North" is looked for under Block_1 further down.
      Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
      block.setName(b == 0 ? "North" : "South");
      for (const char* name : names[b]) {
        if (*name) {
          ASSERT_TRUE(block.photogroups().addPhoto(photos / name)) << name;
        }
      }
      ControlPoint point;
      point.name = "P" + std::to_string(b);
      point.srsId = b == 0 ? geographic : local;
      point.position = b == 0 ? KVT::Vec3{2.2897, 48.7728, 85.5} : KVT::Vec3{10.25, -3.5, 2};
      // The measurement refers to a photo by its id, so the photos must have been added before the
      // control point is built.
      point.measurements = {{block.photogroups().list()[0]->photos()[0]->id, {100.5, 200.25}}};
      block.controlPoints().points = {point};
      block.addReconstruction(std::make_unique<MasterKernel::Reconstruction>(&block, ""))
          ->setDescription("tiles");
    }
    lvx::testing::Quiet quiet;
    // This save has both blocks loaded, so the second one's file is written before its photogroups
    // are cleared below.
    ASSERT_TRUE(project.save().ok());
    quiet.finish();
    EXPECT_NE(quiet.out.find("Writing project file: creating property tree..."), std::string::npos);
    EXPECT_NE(quiet.out.find("Writing project file: writing project file..."), std::string::npos);
    EXPECT_NE(quiet.out.find("Writing project file: writing other project files..."),
              std::string::npos);
    EXPECT_NE(quiet.out.find("Writing project file: project successfully written..."),
              std::string::npos);
    project.blocks()[1]->clearPhotogroups();  // the second block is left unloaded
    ASSERT_TRUE(project.save().ok());
    // Taken after the second save, the text holds the project's tree and the tree of the first
    // block only, which is also what the child will find loaded.
    saved = projectText(project);
  }

  EXPECT_EQ(fileTypeOf(file), "xml");
  KVT::ptree tree;
  ASSERT_TRUE(KVT::loadPropertyTree(tree, file, true));
  EXPECT_EQ(tree.get<std::string>("MasterProject.Version"), "1.2");
  const fs::path blockFile = dir / "Castle" / "Project files" / "Block_1" / "Block_1.bin";
  EXPECT_EQ(fileTypeOf(blockFile), "xml");
  ASSERT_TRUE(KVT::loadPropertyTree(tree, blockFile, true));
  EXPECT_EQ(tree.get<std::string>("MasterBlock.Version"), "1.2");

  const fs::path reopened = dir / "reopened.xml";
  // A failed gtest check in the child would be lost with its memory, so each outcome has its own
  // exit code: 2 for a missing profiling line, 3 for wrong blocks, and 10 plus the status for a
  // failed load. A load refused with status 5 would end as 15.
  const int code = runInChild([&] {
    Project project;
    lvx::testing::Quiet quiet;
    const FileStatus status = project.load(file);
    quiet.finish();
    if (!status.ok()) return 10 + status.code;
    if (quiet.out.find("Starting profiling for <Loading project file>") == std::string::npos)
      return 2;
    if (project.blocks().size() != 2 || project.blocks()[1]->isLoaded() ||
        project.blocks()[1]->photogroups().numPhotos() != 0)
      return 3;
    // The text is too large for an exit code and travels through a file in the parent's temporary
    // folder.
    writeFile(reopened, projectText(project));
    return 0;
  });
  // The child writes its text only on the way to code 0, so the code has to be checked before the
  // file is read.
  ASSERT_EQ(code, 0);
  EXPECT_EQ(readFile(reopened), saved);
}

// A child opens the project and keeps it open while the parent tries the same file. After the
// child is killed, the parent must be able to open it.
TEST(ProjectFile, LockedProjectsOpenOnceAndFreeWhenTheHolderDies) {
  TempDir dir;
  const fs::path file = dir / "P.lvp";
  {
    Project project;
    project.setFilePath(file);
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(project.save().ok());
  }
  // The pipe puts the two processes in order: the parent blocks in `read` until the child has
  // tried its load, so the second load cannot get in first.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t holder = fork();
  if (holder == 0) {
    Project project;
    lvx::testing::Quiet quiet;
    const bool opened = project.load(file).ok();
    const char answer = opened ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    // The project object stays alive while the child sleeps here, and the lock with it.
    pause();
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');

  lvx::testing::Quiet quiet;
  Project second;
  // A steady clock measures the wait, since a change of the system time would distort the
  // difference.
  const auto start = std::chrono::steady_clock::now();
  const FileStatus refused = second.load(file);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(refused.code, 5);
  EXPECT_EQ(refused.message, "Access denied. Project file already open.");
  // The bound lies 500 ms below the nominal 3 s to leave room for timing; there is no upper bound,
  // as a busy machine may take longer.
  EXPECT_GE(waited, std::chrono::milliseconds(2500)) << "it waits about 3 s";

  // SIGKILL cannot be caught, so no destructor runs in the holder and the lock has to be freed
  // without its help. Waiting for the child makes sure that it has ended before the third load
  // starts.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  Project third;
  EXPECT_TRUE(third.load(file).ok());
}

// A child opens the project, writes a new generation into its description and that of every
// block, and saves; the parent kills it at a random moment. Whatever moment it was, the project
// and every block keep a readable file holding the old or the new generation, and every ".bak"
// holds a generation no newer than its file, the one before it once the file is new.
TEST(ProjectFile, SavesKilledAtRandomMomentsLeaveReadableFiles) {
  TempDir dir;
  const fs::path file = dir / "P.lvp";
  {
    Project project;
    project.setFilePath(file);
    project.setDescription("0");
    for (int b = 0; b < 3; ++b) {
      Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
      block.setDescription("0");
      // The list gives one photo per entry, as the count in the damaged-block test below shows, so
      // each block file holds 300 photos.
      lvx::testing::addPhotogroup(block, 1, MasterKernel::ImageSize{400, 300}, 500.0,
                                  std::vector<int32_t>(300, 0));
    }
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(project.save().ok());
  }
  // Gives -1 for a file that cannot be loaded and -2 for one that loads but lacks the key. A
  // result of 0 or more therefore means a readable file with a generation in it.
  const auto generationOf = [](const fs::path& path, const std::string& key) {
    KVT::ptree tree;
    lvx::testing::Quiet quiet;
    if (!KVT::loadPropertyTree(tree, path, true)) return -1;
    return std::stoi(tree.get<std::string>(key, "-2"));
  };
  // The new generation is counted from the project's description alone, and each block takes that
  // same number whatever it held before. Exit code 1 means the load failed, 2 the save.
  const auto nextGeneration = [&] {
    Project project;
    lvx::testing::Quiet quiet;
    if (!project.load(file).ok()) return 1;
    const std::string next = std::to_string(std::stoi(project.description()) + 1);
    project.setDescription(next);
    for (const auto& block : project.blocks()) {
      block->setDescription(next);
      // The flag is set by hand so that the save takes the block as changed, whatever setting the
      // description does to it.
      block->setModified(true);
    }
    return project.save().ok() ? 0 : 2;
  };
  // An undisturbed run tells how long one takes here.
  const auto start = std::chrono::steady_clock::now();
  // This run also brings the files from generation 0 to 1, the value `held` starts with, and
  // leaves the backups that the checks expect even if the first killed run gets nowhere.
  ASSERT_EQ(runInChild(nextGeneration), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  // The fixed seed repeats the same delays for the same span, but the measured span and the
  // scheduling still vary where the kill lands. Delays run from 0 to the full span, so some runs
  // may be stopped before they begin and others may finish.
  std::mt19937 random(7);
  std::uniform_int_distribution<long> delay(0, span.count());
  const std::vector<fs::path> files = {file, dir / "Project files" / "Block_1" / "Block_1.bin",
                                       dir / "Project files" / "Block_2" / "Block_2.bin",
                                       dir / "Project files" / "Block_3" / "Block_3.bin"};
  const auto keyOf = [&](const fs::path& path) {
    return path == file ? "MasterProject.Description" : "MasterBlock.Description";
  };
  // The generation each file holds; a killed run may have renewed some files and not others.
  std::vector<int> held(files.size(), 1);
  int mixed = 0;  // runs that ended with some files renewed and others not
  for (int run = 0; run < 100; ++run) {
    // Index 0 is the project file, from which the child counts. If the project holds 5 and a block
    // was left at 4, the next run writes 6 into both, so that block goes from 4 to 6 and its
    // backup must then hold 4.
    const int next = held[0] + 1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    // The fork is written out here because runInChild waits for the child and does not give its
    // process id, which the kill needs.
    if (pid == 0) _exit(nextGeneration());
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    // The child may have finished already. Until it is waited for, its process id is not given to
    // another process, so the signal cannot hit a stranger.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit means the child finished before the signal. It must then have succeeded: a nonzero
    // code would show that an earlier killed run left something behind that stops a load or a
    // save.
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      const fs::path& path = files[i];
      const int current = generationOf(path, keyOf(path));
      ASSERT_TRUE(current == held[i] || current == next)
          << path << " run " << run << " holds " << current;
      const int backup = generationOf(path.string() + ".bak", keyOf(path));
      ASSERT_GE(backup, 0) << path << ".bak run " << run;
      // Only a change of number proves that the file was replaced. With the project at 4 and a
      // block already at 5, the next generation is 5 again, and the block reads 5 whether it was
      // rewritten or not; its backup may then be older or equal, so the looser check applies.
      if (current == next && current != held[i])
        EXPECT_EQ(backup, held[i]) << path << ".bak is the file as opened, run " << run;
      else
        EXPECT_LE(backup, held[i]) << path << ".bak, run " << run;
      held[i] = current;
    }
    // A run that finished must also have caught up the files that earlier runs had left behind.
    if (WIFEXITED(status)) {
      EXPECT_EQ(held, std::vector<int>(files.size(), next));
    }
    // The remainder is 0 when none or all four files hold the new generation, and 1 to 3 when only
    // some do, which adds one to the count. The number is printed and not checked, as it depends
    // on timing.
    mixed += std::count(held.begin(), held.end(), next) % static_cast<int>(files.size()) != 0;
  }
  std::cout << "runs that stopped between two files: " << mixed << std::endl;
}

TEST(ProjectFile, DamagedBlocksAreRecoveredOrLeftUnloaded) {
  TempDir dir;
  const fs::path file = dir / "P.lvp";
  {
    Project project;
    project.setFilePath(file);
    for (const char* name : {"Kept", "Lost"}) {
      Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
      block.setName(name);
      lvx::testing::addPhotogroup(block, 1, MasterKernel::ImageSize{400, 300}, 500.0, {1, 2});
    }
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(project.save().ok());
  }
  const fs::path folder = dir / "Project files";
  // The good file is copied before it is overwritten, so the first block has a backup to recover
  // from. `copy_file` without options throws if the target exists, so this also relies on the
  // first save leaving no backup.
  fs::copy_file(folder / "Block_1" / "Block_1.bin", folder / "Block_1" / "Block_1.bin.bak");
  writeFile(folder / "Block_1" / "Block_1.bin", "damaged");
  writeFile(folder / "Block_2" / "Block_2.bin", "damaged");
  // With the file and its backup both damaged, nothing is left from which the second block could
  // be read.
  writeFile(folder / "Block_2" / "Block_2.bin.bak", "damaged");

  Project project;
  KernelLog log;
  lvx::testing::Quiet quiet;
  // The load as a whole succeeds although a block is lost. The log tells the two cases apart, and
  // the lost block stays in the list, unloaded.
  ASSERT_TRUE(project.load(file).ok());
  EXPECT_TRUE(
      log.has(KernelCallbacks::kResult, "Warning: block 'Kept' was recovered from BAK file."));
  EXPECT_TRUE(log.has(KernelCallbacks::kResult, "Failed to load block 'Lost'."));
  EXPECT_TRUE(project.blocks()[0]->isLoaded());
  EXPECT_EQ(project.blocks()[0]->photogroups().numPhotos(), 2u);
  EXPECT_FALSE(project.blocks()[1]->isLoaded());
}

// The next number is the larger of the stored one and the largest id plus one. The tree below
// holds Block_2 and Block_7: a stored 3 gives way to 8, while a stored 9 stays.
TEST(ProjectFile, BlockNumbersFollowTheLargestId) {
  const struct {
    unsigned int stored;
    unsigned int expected;
  } cases[] = {{3, 8}, {9, 9}};
  for (const auto& c : cases) {
    KVT::ptree tree;
    std::istringstream in("<MasterProject><Version>1.2</Version><NextBlockId>" +
                          std::to_string(c.stored) +
                          "</NextBlockId><Block><Id>Block_2</Id><Name>a</Name></Block><Block>"
                          "<Id>Block_7</Id><Name>b</Name></Block></MasterProject>");
    KVT::readPropertyTreeXml(in, tree);
    Project project;
    // Reading from a tree in memory needs no file, so the numbering is tested apart from locks and
    // block files.
    ASSERT_TRUE(project.loadFromTree(tree).ok());
    EXPECT_EQ(project.nextBlockId(), c.expected) << c.stored;
    ASSERT_EQ(project.blocks().size(), 2u);
    EXPECT_EQ(project.blocks()[1]->name(), "b");
    EXPECT_FALSE(project.blocks()[1]->isLoaded()) << "Loaded missing: false";
  }
}

TEST(ProjectFile, BadFilesGiveTheirStatus) {
  TempDir dir;
  // A file that is not enciphered gives 3, an old version 6, and a wrong root or a value that does
  // not parse 4. Each tree has one fault only, so that the status can be traced to it.
  const struct {
    const char* name;
    const char* xml;
    bool enciphered;
    int code;
  } cases[] = {
      {"plain.LVP", "<MasterProject><Version>1.2</Version></MasterProject>", false, 3},
      {"old.lvp", "<MasterProject><Version>1.0</Version></MasterProject>", true, 6},
      {"root.lvp", "<Other><Version>1.2</Version></Other>", true, 4},
      {"number.lvp",
       "<MasterProject><Version>1.2</Version><NextBlockId>x7</NextBlockId>"
       "</MasterProject>",
       true, 4},
      {"flag.lvp",
       "<MasterProject><Version>1.2</Version><Block><Id>Block_1</Id><Loaded>maybe"
       "</Loaded></Block></MasterProject>",
       true, 4},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    saveTree(path, c.xml, c.enciphered);
    Project project;
    lvx::testing::Quiet quiet;
    EXPECT_EQ(project.load(path).code, c.code) << c.name;
    // The project is still alive at this point, so the failed load itself must have left no lock;
    // its destructor has not run yet.
    EXPECT_FALSE(fs::exists(path.string() + ".lock")) << c.name << ": no lock left behind";
  }
  Project project;
  lvx::testing::Quiet quiet;
  // A file that does not exist gives the same status as one that is not enciphered.
  EXPECT_EQ(project.load(dir / "absent.lvp").code, 3);
}

TEST(ProjectFile, BlockIdsThatNameNoFolderAreLeftOut) {
  TempDir dir;
  const fs::path file = dir / "P" / "P.lvp";
  fs::create_directories(dir / "P" / "Project files");
  fs::create_directories(dir / "x");
  writeFile(dir / "x" / "x.bin", "outside");
  saveTree(file,
           "<MasterProject><Version>1.2</Version><NextBlockId>2</NextBlockId>"
           "<Block><Id>../x</Id><Name>up</Name><Loaded>true</Loaded></Block>"
           "<Block><Id></Id><Name>empty</Name><Loaded>true</Loaded></Block>"
           "<Block><Id>a/b</Id><Name>deep</Name><Loaded>true</Loaded></Block>"
           "<Block><Id>Block_1</Id><Name>fine</Name><Loaded>false</Loaded></Block>"
           "</MasterProject>",
           true);
  Project project;
  KernelLog log;
  lvx::testing::Quiet quiet;
  // An unusable id costs only its own block: the load goes on, warns by block name and keeps the
  // one whose id is a plain folder name.
  ASSERT_TRUE(project.load(file).ok());
  ASSERT_EQ(project.blocks().size(), 1u);
  EXPECT_EQ(project.blocks()[0]->name(), "fine");
  for (const char* name : {"up", "empty", "deep"})
    EXPECT_TRUE(log.has(KernelCallbacks::kWarning, std::string("Block '") + name + "' is left out"))
        << name;
  // Saving comes after the checks of the list, to show that the blocks left out are not written
  // either.
  ASSERT_TRUE(project.save().ok());
  EXPECT_EQ(readFile(dir / "x" / "x.bin"), "outside");
  EXPECT_FALSE(fs::exists(dir / "P" / "a"));
}

// The opening reads the project file once: the tree its recognition read is taken while the file
// is as it was then; a file changed meanwhile is read again.
TEST(ProjectFile, TheOpeningTakesTheTreeItsRecognitionRead) {
  TempDir dir;
  lvx::testing::Quiet quiet;
  {
    Project written;
    written.setFilePath(dir / "P.lvp");
    written.setDescription("first");
    ASSERT_TRUE(written.save().ok());
  }
  const fs::path path = dir / "P.lvp";
  const MasterKernel::ProjectFileInfo info = Project::readProjectFile(path);
  ASSERT_EQ(info.format, 2);
  ASSERT_TRUE(info.tree);
  // Bytes of the same size and time that are no project: only a second read would see them.
  const std::string bytes = readFile(path);
  // The time is read before the file is overwritten, since writing changes it, and is put back
  // afterwards. Size and time then match what `info` was read from, and the load has to rely on
  // the tree in `info`.
  const auto time = fs::last_write_time(path);
  writeFile(path, std::string(bytes.size(), 'x'));
  fs::last_write_time(path, time);
  {
    Project opened;
    ASSERT_TRUE(opened.load(path, info).ok());
    EXPECT_EQ(opened.description(), "first");
  }
  // Changed since: the file as it is now.
  {
    Project rewritten;
    rewritten.setFilePath(path);
    // The description is longer than "first", so the change does not rest on the time stamp alone.
    // This save also replaces the unreadable bytes, which it can do because the project is not
    // loaded first.
    rewritten.setDescription("second, longer");
    ASSERT_TRUE(rewritten.save().ok());
  }
  Project opened;
  // The same `info` is passed again and still holds the old tree, so getting the new description
  // proves that the file was read anew.
  ASSERT_TRUE(opened.load(path, info).ok());
  EXPECT_EQ(opened.description(), "second, longer");
}

TEST(ProjectFile, FailedSavesGiveTheirStatus) {
  TempDir dir;
  lvx::testing::Quiet quiet;
  Project orphan;
  // Both "missing" and "P" are absent, so creating "P" alone fails with the system's message for a
  // missing parent.
  orphan.setFilePath(dir / "missing" / "P" / "P.lvp");  // one level only is created
  FileStatus status = orphan.save();
  EXPECT_EQ(status.code, 9);
  EXPECT_EQ(status.message, "Failed to create project directory \"" +
                                (dir / "missing" / "P").string() + "\": No such file or directory");

  Project blocked;
  blocked.setFilePath(dir / "P.lvp");
  // A folder takes the place of the project file. It is not empty, so it cannot simply be removed
  // to make room.
  fs::create_directories(dir / "P.lvp" / "inside");
  status = blocked.save();
  EXPECT_EQ(status.code, 10);
  EXPECT_EQ(status.message,
            "Failed to write project file \"" + (dir / "P.lvp").string() + "\": Is a directory");
  // A failed save must not leave the project believing that it has a file.
  EXPECT_FALSE(blocked.hasFile());
}

// A block whose folder cannot be written fails the save, named with the system's reason, and
// leaves the project's files as they were; once the folder can be written, the save succeeds.
TEST(ProjectFile, ABlockThatCannotBeWrittenFailsTheSaveAndChangesNoFile) {
  TempDir dir;
  lvx::testing::Quiet quiet;
  Project project;
  project.setFilePath(dir / "P.lvp");
  Block* first = project.addBlock(std::make_unique<Block>(&project, ""));
  Block* second = project.addBlock(std::make_unique<Block>(&project, ""));
  ASSERT_TRUE(project.save().ok());
  // The contents after a good save are the reference for the failed one.
  const std::string projectFile = readFile(project.filePath());
  const std::string blockFile = readFile(second->filePath());

  project.setDescription("changed");
  first->setName("renamed");
  second->setName("renamed too");
  // Both blocks are due to be written, but only the second one's folder is locked, so the failure
  // comes from a single block of the save.
  first->setModified(true);
  second->setModified(true);
  FileStatus status;
  {
    const lvx::testing::ReadOnlyFolder locked(second->directory());
    // Some processes, such as those run by root, are not bound by folder permissions; the save
    // would then succeed and the test would prove nothing.
    ASSERT_TRUE(locked.holds()) << "this process writes into read-only folders";
    status = project.save();
  }
  EXPECT_EQ(status.code, 10);
  const std::string expected =
      "Failed to write block file \"" + second->filePath().string() + "\": ";
  // Only the start is compared, because the system's wording follows it; the length check after it
  // makes sure that some wording is there.
  EXPECT_EQ(status.message.substr(0, expected.size()), expected) << status.message;
  EXPECT_GT(status.message.size(), expected.size()) << "the system's reason";
  EXPECT_EQ(readFile(project.filePath()), projectFile);
  EXPECT_EQ(readFile(second->filePath()), blockFile);
  // The block stays marked as modified, so the repeated save below still has it to write.
  EXPECT_TRUE(second->isModified());

  ASSERT_TRUE(project.save().ok());
  EXPECT_FALSE(second->isModified());
  EXPECT_NE(readFile(project.filePath()), projectFile);
}

}  // namespace
