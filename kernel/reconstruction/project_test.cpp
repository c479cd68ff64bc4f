/*
 * Tests the project as a model: its paths and names, its lock, the job queue it is bound to, the
 * ids and removal of its blocks, and its place in the item tree. A project finds its file, folders
 * and queue through paths, so most tests set a path first and then compare both the answers and
 * the folders on disk. Save requests and log lines go through the process-wide KernelCallbacks,
 * and queues through a shared manager, so helpers scoped to a test replace callbacks and
 * environment variables and put them back at its end.
 */
#include "kernel/project/project.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using MasterKernel::Block;
using MasterKernel::ItemKind;
using MasterKernel::MasterItem;
using MasterKernel::Project;
using MasterKernel::Reconstruction;
using namespace std::chrono_literals;

// Counts the model's requests to save the project while it lives; every request succeeds.
class SaveRequests {
 public:
  // The whole callbacks object is copied before two of its members are replaced, so the others
  // keep working. The destructor writes the copy back, which also undoes changes made by others in
  // the meantime; nested users must therefore end in reverse order.
  SaveRequests() : saved_(MasterKernel::KernelCallbacks::instance()) {
    auto& callbacks = MasterKernel::KernelCallbacks::instance();
    // The lambda captures nothing, so it reaches the counter through the user pointer. The count
    // is raised before it is compared, so the first request gives 1 > 0 and is reported as
    // successful.
    callbacks.saveRequestFunction = [](void* user) { return ++*static_cast<int*>(user) > 0; };
    // The callbacks keep the address of this member, so the object must stay where it is while it
    // is installed.
    callbacks.saveRequestUser = &count;
  }
  ~SaveRequests() { MasterKernel::KernelCallbacks::instance() = saved_; }
  int count = 0;

 private:
  MasterKernel::KernelCallbacks saved_;
};

// Polls `condition` until it holds or a generous bound has passed.
template <typename Condition>
bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  // The condition is tested before the clock, so one that already holds returns without any sleep.
  // One that never holds costs about 30 s and gives false.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(Project, SetFilePathGivesNameDirectoryAndProxy) {
  Project project;
  project.setFilePath("/data/Survey/Survey.lvp");
  EXPECT_EQ(project.name(), "Survey");
  EXPECT_EQ(project.directory(), "/data/Survey");
  EXPECT_EQ(project.filePath(), "/data/Survey/Survey.lvp");
  EXPECT_EQ(project.projectFilesDirectory(), "/data/Survey/Project files");
  EXPECT_EQ(project.productionsDirectory(), "/data/Survey/Productions");
  EXPECT_EQ(project.retouchesDirectory(), "/data/Survey/Retouches");
  // A local path has no administrative-share form here: the proxy stays unset.
  EXPECT_TRUE(project.projectFileProxyUNCPath().empty());
  EXPECT_FALSE(project.projectFileProxyUNCPathEnabled);

  Project shared;
  shared.setFilePath("//server/jobs/P/P.lvp");
  // A path that starts with two slashes already names a share, so it serves as its own proxy and
  // the proxy is enabled.
  EXPECT_EQ(shared.projectFileProxyUNCPath(), "//server/jobs/P/P.lvp");
  EXPECT_TRUE(shared.projectFileProxyUNCPathEnabled);

  Project fresh;
  EXPECT_TRUE(fresh.projectFilesDirectory().empty());
  // Name and directory are both empty here, which leaves only the extension.
  EXPECT_EQ(fresh.filePath(), ".lvp");
}

TEST(Project, AProxyPathNamingTheFileMovesTheDirectory) {
  TempDir dir;
  fs::create_directories(dir / "real");
  writeFile(dir / "real" / "P.lvp", "x");
  // The link makes the same file reachable by a second path, so the proxy below names the
  // project's own file by another route.
  fs::create_directory_symlink(dir / "real", dir / "alias");
  Project project;
  project.setFilePath(dir / "real" / "P.lvp");
  project.setProjectFileProxyUNCPath(dir / "alias" / "P.lvp");
  EXPECT_EQ(project.directory(), dir / "alias");
  // No file exists at this path, so it cannot be the project's own: the proxy is stored as given,
  // but the directory stays where the last matching proxy put it.
  project.setProjectFileProxyUNCPath(dir / "elsewhere" / "P.lvp");
  EXPECT_EQ(project.projectFileProxyUNCPath(), dir / "elsewhere" / "P.lvp");
  EXPECT_EQ(project.directory(), dir / "alias");
}

TEST(Project, RenamingWithoutAFileChangesOnlyTheName) {
  TempDir dir;
  Project project;
  project.setFilePath(dir / "A.lvp");
  project.setName("B");
  EXPECT_EQ(project.filePath(), dir / "B.lvp");
  // The project was never marked as having a file, so the rename has nothing to move and must not
  // create a file or a lock.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Project, RenamingAnOpenProjectMovesFileAndLock) {
  TempDir dir;
  Project project;
  project.setFilePath(dir / "A.lvp");
  writeFile(dir / "A.lvp", "project");
  writeFile(dir / "A.lvp.bak", "backup");
  // The file was written by hand and not by a save, so the project has to be told that it exists;
  // otherwise the rename would change the name only.
  project.setHasFile(true);
  ASSERT_TRUE(project.lockFile());
  EXPECT_TRUE(fs::exists(dir / "A.lvp.lock"));

  // The requests are counted and answered without a real save, so B.lvp still holds the plain text
  // written above, which proves that the file was moved and not written anew.
  SaveRequests requests;
  project.setName("B");
  EXPECT_EQ(project.name(), "B");
  EXPECT_EQ(requests.count, 1) << "the renamed project asks to be saved";
  EXPECT_EQ(readFile(dir / "B.lvp"), "project");
  EXPECT_TRUE(fs::exists(dir / "B.lvp.lock"));
  EXPECT_FALSE(fs::exists(dir / "A.lvp"));
  EXPECT_FALSE(fs::exists(dir / "A.lvp.lock"));
  EXPECT_FALSE(fs::exists(dir / "A.lvp.bak"));
  EXPECT_TRUE(project.isFileLocked());

  // A name whose file exists is refused; the old name, file and lock stay.
  writeFile(dir / "C.lvp", "other");
  project.setName("C");
  // The target is checked before anything is moved: the foreign file keeps its contents, gets no
  // lock, and the project stays complete under its old name.
  EXPECT_EQ(project.name(), "B");
  EXPECT_EQ(readFile(dir / "C.lvp"), "other");
  EXPECT_EQ(readFile(dir / "B.lvp"), "project");
  EXPECT_FALSE(fs::exists(dir / "C.lvp.lock"));
  EXPECT_TRUE(fs::exists(dir / "B.lvp.lock"));
  EXPECT_EQ(requests.count, 1) << "a refused rename asks for nothing";
}

TEST(Project, ItsJobQueueAndTheirWatchers) {
  using MasterKernel::FileTime;
  using MasterKernel::JobQueue;
  using MasterKernel::JobQueueManager;
  TempDir dir;
  // The local queue's folder follows TEMP, so the variable is set before the manager is first
  // asked for that queue.
  lvx::testing::ScopedVariable temp("TEMP", (dir / "temp").c_str());
  JobQueue* local = JobQueueManager::instance().localJobQueue();
  ASSERT_NE(local, nullptr);
  const fs::path other = dir / "queue";
  JobQueue& queue = JobQueueManager::instance().jobQueue(other);
  // An hour between scans, on a clock the test moves: a watcher that starts again scans at once.
  auto now = std::make_shared<std::atomic<FileTime>>(MasterKernel::currentFileTime());
  // Interval and clock are set before the project starts this queue's watcher, so its first scan
  // already uses them.
  queue.d().setScanInterval(1h);
  // The clock is held by shared pointer because the queue belongs to the manager and may outlive
  // this test's local variables.
  queue.d().setClock([now] { return now->load(); });
  const auto lastScan = [&queue] {
    FileTime time = 0;
    queue.d().cachedJobStatus("", &time);
    return time;
  };
  lvx::testing::KernelLog log;
  auto project = std::make_unique<Project>();
  EXPECT_EQ(project->jobQueuePath(), local->directory()) << "made with the local queue";
  // The project refers to the manager's own queue object, not to one of its own for the same path.
  EXPECT_EQ(&project->jobQueue(), local);
  EXPECT_TRUE(local->d().isWatching());

  // Changing the path stops the watcher of the old queue and starts that of the new one.
  project->setJobQueuePath(other);
  EXPECT_EQ(project->jobQueuePath(), other);
  EXPECT_FALSE(local->d().isWatching());
  EXPECT_TRUE(queue.d().isWatching());
  // The watcher scans on its own thread, so the result is polled for. The test's clock stands
  // still, so the time of the scan can be compared exactly.
  ASSERT_TRUE(eventually([&] { return lastScan() == now->load(); }));
  const FileTime first = lastScan();

  *now += 2 * 3600 * 10'000'000LL;
  project->setJobQueuePath(other);
  // That nothing happens cannot be polled for, so a fixed time is given. The clock has moved on by
  // 2 * 3600 * 10,000,000 ticks, so any scan in this time would record a value other than `first`.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lastScan(), first) << "the same path restarts nothing";
  EXPECT_TRUE(queue.d().isWatching());
  // What a restart would have done: scan at once.
  queue.d().stopWatcher();
  queue.d().startWatcher();
  // This is the counterpart of the check above: a real restart does show in the scan time, so its
  // absence there means something.
  EXPECT_TRUE(eventually([&] { return lastScan() == now->load(); }));

  project->addBlock(std::make_unique<Block>(project.get(), ""));
  // Clearing the log makes sure that the last line comes from closing the project and not from an
  // earlier step.
  log.lines.clear();
  project.reset();
  // Calling `back` on an empty list is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(),
            std::make_pair(MasterKernel::KernelCallbacks::kNote, std::string("Project closed")));
  EXPECT_FALSE(queue.d().isWatching()) << "a closed project stops its queue's watcher";
  EXPECT_FALSE(local->d().isWatching());

  // Without a temporary folder there is no local queue: the path stays empty.
  fs::remove_all(dir / "temp");
  // A plain file now stands where the folder was, so the folder cannot be created again.
  lvx::testing::writeFile(dir / "temp", "a file");
  const auto made = lvx::testing::capture([] { return Project().jobQueuePath().empty(); });
  EXPECT_TRUE(made.ok);
}

// A project on the local queue stores no path: opened by another user, on another machine or
// with another TEMP, its jobs go to that user's local queue. Older files that hold the path of a
// local queue open the same way; a shared queue's path is kept.
TEST(Project, TheLocalQueueIsStoredAsTheDefault) {
  TempDir dir;
  fs::path written;
  {
    // This setting ends with the scope, before TEMP is set again, so the two do not overlap and
    // each restores what it found.
    lvx::testing::ScopedVariable temp("TEMP", (dir / "first").c_str());
    Project project;
    project.setFilePath(dir / "p" / "P.lvp");
    ASSERT_TRUE(project.save().ok());
    written = project.jobQueuePath();
  }
  lvx::testing::ScopedVariable temp("TEMP", (dir / "second").c_str());
  const fs::path local = *KVT::localJobQueueDirectory({});
  // If both settings led to the same folder, the test could not tell a stored path from the
  // default.
  ASSERT_NE(written, local);
  Project opened;
  ASSERT_TRUE(opened.load(dir / "p" / "P.lvp").ok());
  EXPECT_EQ(opened.jobQueuePath(), local);
  KVT::ptree saved;
  KVT::WritingContext writing;
  opened.writeTree(saved, writing);
  EXPECT_EQ(saved.get<std::string>("Options.JobQueuePath"), "");

  // A stored path counts as a local queue when its last folders have the fixed names and the first
  // of them ends in a number, whatever stands before them, even a drive letter. The last two rows
  // each miss one part, the final folder name or the number, and are kept as they are.
  const struct {
    std::string stored;
    fs::path opened;
  } cases[] = {
      {written.string(), local},
      {"/tmp/Korvath-1017/Lumivox/LocalJobQueue", local},
      {"C:/Users/Ann/AppData/Local/Temp/Korvath-0/Lumivox/LocalJobQueue", local},
      {"", local},
      {"/srv/queue", "/srv/queue"},
      {"/srv/Korvath-1017/Lumivox/Jobs", "/srv/Korvath-1017/Lumivox/Jobs"},
      {"/srv/Korvath-x/Lumivox/LocalJobQueue", "/srv/Korvath-x/Lumivox/LocalJobQueue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    KVT::ptree tree;
    opened.writeTree(tree, writing);
    // The tree is written by a real project and only the queue path is replaced, so reading it
    // depends on nothing else that might be absent.
    tree.put("Options.JobQueuePath", c.stored);
    Project project;
    KVT::ReadingContext reading;
    ASSERT_TRUE(project.readTree(tree, reading));
    EXPECT_EQ(project.jobQueuePath(), c.opened);
    KVT::ptree again;
    project.writeTree(again, writing);
    // Writing it again must turn a local queue into the empty default, even if the file that was
    // read still held a path.
    EXPECT_EQ(again.get<std::string>("Options.JobQueuePath"),
              c.opened == local ? "" : c.opened.string());
  }
}

TEST(Project, NamesThatAreNotOneFileNameAreRefused) {
  TempDir dir;
  Project project;
  // One of the names below holds a null character. It is built with an explicit length of 3, since
  // a plain literal would end at the null and give "a", which is a valid name.
  project.setFilePath(dir / "A.lvp");
  for (const std::string& name :
       std::vector<std::string>{"..", "a/b", "", std::string("a\0b", 3), "../../etc/x"}) {
    const auto printed = lvx::testing::capture([&] { project.setName(name); });
    EXPECT_EQ(project.name(), "A");
    EXPECT_NE(printed.err.find("Error: The project cannot be named"), std::string::npos);
  }
}

TEST(Project, BlockIdsAndRemoval) {
  TempDir dir;
  Project project;
  project.setFilePath(dir / "P.lvp");
  project.setNextBlockId(3);
  // An empty id takes the next number and raises it, while a given id leaves it alone: from 3, two
  // numbered blocks lead to 5 and "Mine" changes nothing.
  Block* b3 = project.addBlock(std::make_unique<Block>(&project, ""));
  Block* b4 = project.addBlock(std::make_unique<Block>(&project, ""));
  Block* named = project.addBlock(std::make_unique<Block>(&project, "Mine"));
  EXPECT_EQ(b3->id(), "Block_3");
  EXPECT_EQ(b3->name(), "Block_3");
  EXPECT_EQ(b4->id(), "Block_4");
  EXPECT_EQ(named->id(), "Mine");
  EXPECT_EQ(project.nextBlockId(), 5u);
  EXPECT_EQ(project.findBlockById("Block_4"), b4);
  EXPECT_EQ(project.findBlockById("block_4"), nullptr);

  // Flag 16 gives back the number of the block created last only.
  EXPECT_TRUE(project.removeBlock(b3, 16));
  EXPECT_EQ(project.nextBlockId(), 5u);
  EXPECT_TRUE(project.removeBlock(b4, 16));
  EXPECT_EQ(project.nextBlockId(), 4u);

  // Flags 4 + 8: the folder goes through its trash name and is removed.
  fs::create_directories(dir / "Project files" / "Mine" / "Reconstruction_1");
  writeFile(dir / "Project files" / "Mine" / "Mine.bin", "block");
  named->addReconstruction(std::make_unique<Reconstruction>(named, ""));
  EXPECT_TRUE(project.removeBlock(named, 4 + 8));
  EXPECT_FALSE(fs::exists(dir / "Project files" / "Mine"));
  // Checking the parent folder as well shows that nothing stays behind under the trash name
  // either.
  EXPECT_TRUE(fs::is_empty(dir / "Project files"));
  EXPECT_EQ(project.childCount(), 0);

  // This block names the project as its parent but was never added to it, so the removal must be
  // refused.
  Block outsider(&project, "Block_9");
  EXPECT_FALSE(project.removeBlock(&outsider, 8));
}

TEST(Project, ABlockWhoseIdIsNoFolderNameTouchesNoFolder) {
  TempDir dir;
  fs::create_directories(dir / "P" / "Project files");
  writeFile(dir / "P" / "keep.txt", "k");
  Project project;
  project.setFilePath(dir / "P" / "P.lvp");
  // Taken from "Project files", the first id would lead to P itself, where keep.txt lies. The
  // directory is therefore empty for such ids.
  for (const char* id : {"..", "../P", "a/b"}) {
    Block* block = project.addBlock(std::make_unique<Block>(&project, id));
    EXPECT_TRUE(block->directory().empty());
    // Flag 8 asks for the folder to be deleted as well. The block still leaves the project and the
    // call succeeds, but the folder part ends in a message.
    const auto printed = lvx::testing::capture([&] { return project.removeBlock(block, 8); });
    EXPECT_TRUE(printed.ok);
    EXPECT_NE(printed.err.find("cannot be removed"), std::string::npos) << id;
  }
  EXPECT_EQ(readFile(dir / "P" / "keep.txt"), "k");
  EXPECT_TRUE(fs::is_directory(dir / "P" / "Project files"));
}

TEST(Project, TreeItemsAnswerTheirKind) {
  Project project;
  Block* block = project.addBlock(std::make_unique<Block>(&project, "B"));
  Reconstruction* recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  struct Case {
    MasterItem* item;
    ItemKind kind;
    MasterItem* parent;
    int children;
    Project* project;
    Block* block;
    Reconstruction* reconstruction;
  };
  // Each item answers for itself and for those above it, and gives null for what lies below: a
  // reconstruction knows its block and project, while the project has no block.
  const Case cases[] = {
      {&project, ItemKind::Project, nullptr, 1, &project, nullptr, nullptr},
      {block, ItemKind::Block, &project, 1, &project, block, nullptr},
      {recons, ItemKind::Reconstruction, block, 0, &project, block, recons},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.item->kind(), c.kind);
    EXPECT_EQ(c.item->parent(), c.parent);
    EXPECT_EQ(c.item->childCount(), c.children);
    EXPECT_EQ(c.item->project(), c.project);
    EXPECT_EQ(c.item->block(), c.block);
    EXPECT_EQ(c.item->reconstruction(), c.reconstruction);
    EXPECT_EQ(c.item->production(), nullptr);
    // With valid indices from 0 to the count less one, the count itself and -1 are the nearest
    // values outside on either side; both must give null.
    EXPECT_EQ(c.item->child(c.children), nullptr);
    EXPECT_EQ(c.item->child(-1), nullptr);
  }
  EXPECT_EQ(project.child(0), block);
  EXPECT_EQ(block->child(0), recons);
  EXPECT_EQ(recons->id(), "Reconstruction_1");
}

}  // namespace
