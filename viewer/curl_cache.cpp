/*
 * Keeps downloaded data as one file per hashed key and records size and last use of the items in
 * an SQLite index. Reads go straight to the files on the caller's thread; stores, date updates and
 * removals are queued and carried out by one worker thread. The queue, its byte count and the
 * worker's flags share `queueLock_`, which the worker releases while it runs an operation. Each
 * store first trims the oldest items when the recorded usage is over the limit. Without an index
 * the cache still serves reads but takes no new data.
 */
#include "viewer/curl_cache.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <osg/Notify>

#include <array>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/digest.h"
#include "core/environment.h"
#include "core/part_file.h"
#include "core/path_utils.h"

namespace lvx::viewer {
namespace fs = std::filesystem;
namespace {

// Whole seconds since the epoch, the same scale as the `st_mtime` that `scanFolder` writes into
// the same date column, so both kinds of date sort together.
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// SQLite calls this with 0, 1, 2 and so on while another connection holds the database. Each round
// sleeps 10 ms, so a limit of 50 would allow five sleeps (attempts 0 to 4); returning 0 then makes
// the statement fail as busy.
int busyWait(void*, int attempts) {
  if (attempts * 10 >= kCacheBusyWaitMs) return 0;
  OSG_NOTICE << "cache db is busy, waiting..." << std::endl;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 1;
}

// An item's inter-process write lock. The lock file stays: deleting it would let a second process
// lock a new file of the same name while the first still holds the old one.
class ItemLock {
 public:
  explicit ItemLock(const fs::path& itemFile) {
    // `O_CLOEXEC` keeps a started program from inheriting the descriptor and with it the lock.
    // `O_NOFOLLOW` makes the open fail when the lock's name is a symbolic link.
    fd_ = ::open((itemFile.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                 0600);
    if (fd_ < 0) return;
    // The wait is bounded to about 100 ms because `store` opens its transaction under this lock
    // while `removeItems` takes the lock inside a transaction. Two processes doing these at once
    // can't hold each other up for long. The caller has to ask `held` afterwards.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~ItemLock() {
    // Closing the only descriptor of the open file also releases its `flock`.
    if (fd_ >= 0) ::close(fd_);
  }
  ItemLock(const ItemLock&) = delete;
  ItemLock& operator=(const ItemLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A statement with its bound values, finalized on leaving.
class Statement {
 public:
  // A text that can't be prepared leaves a null statement. Binding to it then has no effect and
  // `step` returns `SQLITE_ERROR`, so callers can chain the calls and check just the last result.
  Statement(sqlite3* db, const std::string& text) {
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
      statement_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool prepared() const { return statement_ != nullptr; }
  Statement& bind(int index, const std::string& text) {
    // `SQLITE_TRANSIENT` makes SQLite copy the text at once, so the string may be gone by the time
    // of `step`.
    sqlite3_bind_text(statement_, index, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  int step() { return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR; }
  std::string text(int column) const {
    const auto* value = sqlite3_column_text(statement_, column);
    // SQLite returns a null pointer for a NULL column, which can't be made into a string; it
    // becomes an empty one here. Columns may be read only after `step` has returned `SQLITE_ROW`.
    return value ? reinterpret_cast<const char*>(value) : "";
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// What the cache names its items by: the 64 hexadecimal digits of a SHA-256. Anything else in a
// row of the index (which other processes write too) could name a path beside the cache folder.
bool isItemKey(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Whether the item's folder is a folder of the cache itself, not a link to one elsewhere.
bool inOwnFolder(const fs::path& itemFile) {
  std::error_code error;
  // `symlink_status` describes the link itself, where `status` would follow it to its target. A
  // missing folder gives false too.
  return fs::symlink_status(itemFile.parent_path(), error).type() == fs::file_type::directory;
}

// A folder this user alone owns and may write; another's folder could be filled with anything.
bool isPrivateFolder(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

CURLCache::CURLCache(const CURLCacheOptions& options) : options_(options) {
  const fs::path base = options.baseFolder.empty() ? KVT::appCacheDirectory() : options.baseFolder;
  if (base.empty()) return;
  directory_ = base / "cache";
  std::error_code error;
  // `create_directories` returns false for a folder that already exists, hence the second
  // question.
  const bool made = fs::create_directories(directory_, error) || fs::is_directory(directory_);
  if (!made) {
    OSG_NOTICE << "failed to access to cache directory '" << directory_.string()
               << "'. Cache is disabled." << std::endl;
    return;
  }
  // Takes away the rights of group and others first. A failure is not looked at here, because the
  // test below judges the folder by its resulting owner and mode.
  fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::replace, error);
  if (!isPrivateFolder(directory_)) {
    OSG_NOTICE << "cache directory '" << directory_.string()
               << "' belongs to another user or others may write it. Cache is disabled."
               << std::endl;
    return;
  }
  enabled_ = true;
  openDatabase(options.readOnlyDatabase);
  running_ = true;
  held_ = options.holdWorker;
  // Started last, as the worker reads the flags and the database handle set above. On the early
  // returns there is no thread and `enabled_` stays false, which makes the public operations do
  // nothing.
  worker_ = std::thread([this] { work(); });
}

CURLCache::~CURLCache() {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    // Changed under the lock so that the worker can't miss it between testing the flag and
    // starting to wait. Operations still in the queue are dropped; the one being run is finished
    // before the join returns.
    running_ = false;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  // Closed only after the join, since the worker uses the connection until it ends. A null handle
  // is a no-op for SQLite.
  sqlite3_close(database_);
}

fs::path CURLCache::itemPath(const std::string& itemKey) const {
  // An exception that leaves the worker thread would end the process, so keys read from the index
  // have to pass `isItemKey` before they come here.
  if (!isItemKey(itemKey)) throw std::invalid_argument("not a cache item key: " + itemKey);
  return directory_ / KVT::hashedSubPath(itemKey, "tmp");
}

bool CURLCache::get(const std::string& key, std::ostream& out) {
  if (!enabled_) return false;
  const std::string itemKey = KVT::sha256Hex(key);
  std::ifstream file(itemPath(itemKey), std::ios::binary);
  if (!file) return false;
  std::array<char, 8192> block;
  // The last block is usually shorter: `read` then fails but `gcount` still tells how many bytes
  // came. With 10000 bytes the loop writes 8192 and then 1808.
  while (file.read(block.data(), block.size()) || file.gcount() > 0)
    out.write(block.data(), file.gcount());
  // The loop also ends on a read error. The result is then false although `out` may already hold a
  // part of the data, so a caller must not use what was written after a false.
  if (!file.eof()) return false;
  // The new date is what makes `trim` take the least recently used items first. It is queued so
  // that a read doesn't wait for the database.
  if (database_) enqueue({itemKey, 0, now(), {}, Operation::TOUCH, {}});
  return true;
}

void CURLCache::remove(const std::string& key) {
  if (enabled_ && database_) enqueue({KVT::sha256Hex(key), 0, 0, {}, Operation::REMOVE, {}});
}

void CURLCache::clear(std::function<void(double)> progress) {
  if (enabled_ && database_) enqueue({{}, 0, 0, {}, Operation::CLEAR, std::move(progress)});
}

void CURLCache::enqueue(Operation operation) {
  std::lock_guard<std::mutex> guard(queueLock_);
  queue_.push_back(std::move(operation));
  wake_.notify_one();
}

// Reads the whole stream into memory and hashes the key before taking the lock. The check of
// `pendingBytes_` and the push need one unbroken lock, and `enqueue` would lock the same
// non-recursive mutex again, so the push is done here. True means accepted or dropped for a full
// queue; false means that the cache can't store at all.
bool CURLCache::put(const std::string& key, std::istream& data) {
  if (!enabled_ || !database_) return false;
  Operation operation{
      KVT::sha256Hex(key), 0, now(), std::string(std::istreambuf_iterator<char>(data), {}),
      Operation::STORE,    {}};
  operation.size = std::int64_t(operation.data.size());
  std::lock_guard<std::mutex> guard(queueLock_);
  // Compared before the new size is added, so the last accepted item may take the sum over the
  // limit. With a limit of 100 and 90 pending, an item of 50 still enters (140) and the next one
  // is dropped.
  if (pendingBytes_ > options_.maxPendingBytes) {
    OSG_NOTICE << "cache operation ignored because of queue buffer overflow" << std::endl;
    return true;
  }
  pendingBytes_ += operation.size;
  queue_.push_back(std::move(operation));
  wake_.notify_one();
  return true;
}

void CURLCache::release() {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    held_ = false;
  }
  wake_.notify_all();
}

void CURLCache::waitUntilIdle() {
  std::unique_lock<std::mutex> guard(queueLock_);
  // The queue is already empty while the last operation still runs, so `busy_` has to be tested
  // too. While the worker is held with operations queued, this waits until `release` lets them
  // run.
  idle_.wait(guard, [this] { return !running_ || (queue_.empty() && !busy_); });
}

void CURLCache::work() {
  // Idle priority: the cache must never slow down drawing or reading tiles.
  sched_param idle{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
  std::unique_lock<std::mutex> guard(queueLock_);
  while (running_) {
    if (queue_.empty() || held_) {
      idle_.notify_all();
      // The wait has no condition of its own: after any wake-up the loop tests `running_`, the
      // queue and `held_` again, so a spurious one does no harm.
      wake_.wait(guard);
      continue;
    }
    Operation operation = std::move(queue_.front());
    queue_.pop_front();
    // The byte count covers only what is still queued; the data of the running operation no longer
    // counts against the limit.
    if (operation.kind == Operation::STORE) pendingBytes_ -= operation.size;
    busy_ = true;
    // Disk and database work runs without the lock, so callers can go on queueing meanwhile.
    guard.unlock();
    if (operation.kind == Operation::STORE)
      store(operation);
    else if (operation.kind == Operation::TOUCH)
      touch(operation);
    else if (operation.kind == Operation::TRIM)
      trim();
    else if (operation.kind == Operation::CLEAR)
      clearItems(operation.progress);
    else if (operation.kind == Operation::REMOVE)
      removeItems({{operation.itemKey, sizeOf(operation.itemKey)}});
    guard.lock();
    busy_ = false;
  }
  idle_.notify_all();
}

bool CURLCache::execute(const std::string& statement) {
  return sqlite3_exec(database_, statement.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

void CURLCache::applyConnectionSettings() {
  // Speed is bought with durability here: a power failure can damage the index. That is acceptable
  // because `openDatabase` detects a damaged index and rebuilds it from the item files.
  execute("PRAGMA synchronous=OFF");
  execute("PRAGMA journal_mode=MEMORY");
  execute("PRAGMA temp_store=MEMORY");
  sqlite3_busy_handler(database_, &busyWait, nullptr);
}

void CURLCache::openDatabase(bool readOnly) {
  const std::string path = (directory_ / "cache.db").string();
  // Opened without the create flag, so a missing file fails here and goes on to `createDatabase`,
  // which also fills the new index from the folder.
  if (sqlite3_open_v2(path.c_str(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) == SQLITE_OK) {
    // SQLite may open a write-protected file read-only even when asked for both, so the actual
    // mode has to be queried.
    if (readOnly || sqlite3_db_readonly(database_, "main") == 1) {
      sqlite3_close(database_);
      database_ = nullptr;
      OSG_NOTICE << "failed to init cache db. Cache is working in readonly mode." << std::endl;
      return;
    }
    applyConnectionSettings();
    // A damaged file or another kind of file is rebuilt from the items on disk.
    Statement check(database_, "SELECT usage FROM 'infos' LIMIT 1");
    Statement items(database_, "SELECT hash, size, date FROM 'items' LIMIT 1");
    const int checked = check.step();
    // Preparing already fails when a table or column is missing or the file is no database.
    // Stepping also reads a row; an empty `infos` gives `SQLITE_DONE` and passes.
    if (check.prepared() && items.prepared() && (checked == SQLITE_ROW || checked == SQLITE_DONE)) {
      OSG_NOTICE << "cache db successfully opened" << std::endl;
      return;
    }
    OSG_NOTICE << "cache db is damaged, rebuilding it" << std::endl;
  }
  // The two probe statements are finalized by now, at the end of the block above; `sqlite3_close`
  // refuses a connection that still has statements. A failed open can leave a handle as well, so
  // it is closed on that path too.
  sqlite3_close(database_);
  database_ = nullptr;
  std::error_code error;
  fs::remove(path, error);
  if (readOnly || !createDatabase(path)) {
    if (database_ == nullptr)
      OSG_NOTICE << "failed to init cache db. Cache is working in readonly mode." << std::endl;
  }
}

bool CURLCache::createDatabase(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &database_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    OSG_NOTICE << "failed to create cache db" << std::endl;
    sqlite3_close(database_);
    database_ = nullptr;
    return false;
  }
  applyConnectionSettings();
  OSG_NOTICE << "cache db successfully created" << std::endl;
  const auto giveUp = [this](const char* notice) {
    OSG_NOTICE << notice << std::endl;
    sqlite3_close(database_);
    database_ = nullptr;
    return false;
  };
  if (!execute("CREATE TABLE infos (usage INTEGER)"))
    return giveUp("unable to create 'infos' table in cache db");
  if (!execute("INSERT INTO 'infos' VALUES(0)"))
    OSG_NOTICE << "Failed to create infos field in cache db" << std::endl;
  if (!execute("CREATE TABLE items (hash TEXT PRIMARY KEY, size INTEGER, date INTEGER)"))
    return giveUp("unable to create 'items' table in cache db");
  const auto start = std::chrono::steady_clock::now();
  // One transaction for all inserts of the scan; otherwise each insert would be a transaction of
  // its own, which is far slower in a large folder.
  execute("BEGIN");
  if (!execute("CREATE INDEX date_idx ON 'items'(date)"))
    OSG_NOTICE << "failed to create date index in cache db" << std::endl;
  const std::int64_t total = scanFolder();
  if (!execute("UPDATE 'infos' SET usage=" + std::to_string(total)))
    OSG_NOTICE << "failed to update usage in cache db" << std::endl;
  execute("COMMIT");
  OSG_NOTICE << "cache db populated in "
             << std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count()
             << "ms" << std::endl;
  return true;
}

std::int64_t CURLCache::scanFolder() {
  std::int64_t total = 0;
  std::error_code error;
  std::vector<fs::path> leftovers;
  for (fs::recursive_directory_iterator it(directory_, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const fs::path& file = it->path();
    if (file.extension() == ".part") {
      // Only noted here and deleted after the walk, so the folder doesn't change under the
      // iterator.
      leftovers.push_back(file);
      continue;
    }
    if (file.extension() != ".tmp") continue;
    const fs::path relative = file.lexically_relative(directory_);
    // An item lies exactly one folder deep. The folder's name and the file's stem together give
    // the key: `ab` and a stem of 62 digits make 64. Comparing with `itemPath` then drops a file
    // that merely looks like an item but isn't where the cache would look for it.
    if (std::distance(relative.begin(), relative.end()) != 2) continue;
    const std::string itemKey = relative.begin()->string() + relative.filename().stem().string();
    if (!isItemKey(itemKey) || itemPath(itemKey) != file) continue;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) continue;
    const std::int64_t size = info.st_size;
    const std::int64_t date = info.st_mtime;
    Statement insert(database_, "INSERT INTO 'items' VALUES(?, ?, ?)");
    if (insert.bind(1, itemKey).bind(2, size).bind(3, date).step() != SQLITE_DONE)
      OSG_NOTICE << "Failed to insert cache item in cache db" << std::endl;
    total += size;
  }
  for (const fs::path& leftover : leftovers) fs::remove(leftover, error);
  return total;
}

void CURLCache::store(const Operation& operation) {
  // Trimming comes before the write, so the usage can exceed the limit by the item stored here
  // until the next store.
  trim();
  const fs::path file = itemPath(operation.itemKey);
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (!inOwnFolder(file)) return;
  ItemLock lock(file);
  if (!lock.held()) return;
  // The data goes to a temporary file that takes the item's name only on commit, so a reader in
  // `get` doesn't meet a half-written item.
  KVT::PartFile part(file);
  {
    std::ofstream out(part.temporaryPath(), std::ios::binary | std::ios::trunc);
    out.write(operation.data.data(), std::streamsize(operation.data.size()));
    out.close();
    if (!part.commit(bool(out), std::chrono::milliseconds(100))) return;
  }
  // `IMMEDIATE` takes the write lock at the start, so no other process can change the row between
  // reading its old size and updating the usage.
  if (!execute("BEGIN IMMEDIATE")) return;
  // A key stored again replaces its size and date, and the usage follows.
  std::int64_t previous = 0;
  {
    Statement old(database_, "SELECT size FROM 'items' WHERE hash=?");
    if (old.bind(1, operation.itemKey).step() == SQLITE_ROW) previous = old.integer(0);
  }
  Statement insert(database_,
                   "INSERT INTO 'items' VALUES(?, ?, ?) ON CONFLICT(hash) DO UPDATE SET "
                   "size=excluded.size, date=excluded.date");
  if (insert.bind(1, operation.itemKey).bind(2, operation.size).bind(3, operation.date).step() !=
      SQLITE_DONE) {
    OSG_NOTICE << "failed to insert new cache item in cache db: " << sqlite3_errmsg(database_)
               << std::endl;
    execute("ROLLBACK");
    return;
  }
  // Only the difference counts: 150 bytes over an old 100 add 50, while a new key has `previous` =
  // 0 and adds all 150. On failure the row is rolled back with it, so the sum and the rows stay in
  // step.
  if (!changeUsage(operation.size - previous)) {
    execute("ROLLBACK");
    return;
  }
  execute("COMMIT");
}

void CURLCache::touch(const Operation& operation) {
  if (!execute("BEGIN IMMEDIATE")) return;
  Statement update(database_, "UPDATE 'items' SET date=? WHERE hash=?");
  // A key without a row changes nothing and still ends with `SQLITE_DONE`.
  if (update.bind(1, operation.date).bind(2, operation.itemKey).step() != SQLITE_DONE) {
    OSG_NOTICE << "failed to update cache item in cache db" << std::endl;
    execute("ROLLBACK");
    return;
  }
  execute("COMMIT");
}

bool CURLCache::changeUsage(std::int64_t bytes) {
  // The parentheses keep a negative amount readable as SQL, as in `usage+(-50)`.
  if (execute("UPDATE 'infos' set usage=usage+(" + std::to_string(bytes) + ")")) return true;
  OSG_NOTICE << "failed to update usage in cache db" << std::endl;
  return false;
}

std::int64_t CURLCache::usage() {
  if (!database_) return 0;
  Statement read(database_, "SELECT * FROM 'infos' LIMIT 1");
  if (!read.prepared()) {
    OSG_NOTICE << "failed to prepare cache infos" << std::endl;
    return 0;
  }
  if (read.step() != SQLITE_ROW) {
    OSG_NOTICE << "failed to get cache infos" << std::endl;
    return 0;
  }
  return read.integer(0);
}

void CURLCache::trim() {
  if (!database_) return;
  const std::int64_t total = usage();
  if (total <= options_.sizeLimit) return;
  const std::int64_t excess = total - options_.sizeLimit;
  // With a limit of 100 and a usage of 130 the excess is 30. Items of 20, 5 and 20, oldest first,
  // add up to 20, 25 and 45, so all three go. The inner block finalizes the query before
  // `removeItems` begins its write transaction.
  std::vector<Item> oldest;
  {
    Statement find(database_, "SELECT hash, size FROM 'items' ORDER BY date");
    if (!find.prepared()) {
      OSG_NOTICE << "failed to execute find request in cache db" << std::endl;
      return;
    }
    std::int64_t collected = 0;
    while (collected < excess && find.step() == SQLITE_ROW) {
      oldest.push_back({find.text(0), find.integer(1)});
      // A row that names no item of the cache frees nothing on the disk.
      if (isItemKey(oldest.back().itemKey)) collected += oldest.back().size;
    }
  }
  removeItems(oldest);
}

void CURLCache::clearItems(const std::function<void(double)>& progress) {
  if (!database_) return;
  if (progress) progress(0.0);
  // The list is complete before the first deletion, so the query never walks a table that is being
  // changed.
  std::vector<Item> all;
  {
    Statement find(database_, "SELECT hash, size FROM 'items'");
    while (find.step() == SQLITE_ROW) all.push_back({find.text(0), find.integer(1)});
  }
  removeItems(all, progress);
}

std::int64_t CURLCache::sizeOf(const std::string& itemKey) {
  Statement find(database_, "SELECT size FROM 'items' WHERE hash=?");
  // A key without a row counts as 0, so removing it leaves the usage unchanged.
  return find.bind(1, itemKey).step() == SQLITE_ROW ? find.integer(0) : 0;
}

void CURLCache::removeItems(const std::vector<Item>& items,
                            const std::function<void(double)>& progress) {
  if (!database_ || !execute("BEGIN IMMEDIATE")) return;
  std::int64_t removed = 0;
  // A `continue` in this loop leaves the item's row and its share of the usage in place, so an
  // item that is busy or can't be deleted stays accounted for and may be tried again later.
  for (std::size_t index = 0; index < items.size(); ++index) {
    const Item& item = items[index];
    // Held until the row has gone too, as a store holds it until its row is in.
    std::optional<ItemLock> lock;
    if (!isItemKey(item.itemKey)) {
      // Its row goes, its size with it; no file is locked or removed for it.
      OSG_NOTICE << "cache db row of hash '" << item.itemKey << "' is no cache item: dropped"
                 << std::endl;
    } else {
      const fs::path file = itemPath(item.itemKey);
      if (!inOwnFolder(file)) continue;
      lock.emplace(file);
      if (!lock->held()) continue;
      // Called on the worker thread with the share of items already passed: four items report 0,
      // 0.25, 0.5 and 0.75.
      if (progress) progress(double(index) / double(items.size()));
      std::error_code error;
      // A file that is already gone is no failure; its row is still deleted below.
      if (fs::exists(file, error) && !fs::remove(file, error)) continue;
    }
    Statement remove(database_, "DELETE FROM 'items' WHERE hash=?");
    if (remove.bind(1, item.itemKey).step() != SQLITE_DONE) {
      OSG_NOTICE << "failed to remove cache item in cache db" << std::endl;
      continue;
    }
    removed += item.size;
  }
  // The sum of the deleted rows is subtracted once, inside the same transaction as the deletions,
  // so other connections see both changes together.
  if (removed != 0) changeUsage(-removed);
  execute("COMMIT");
}

}  // namespace lvx::viewer
