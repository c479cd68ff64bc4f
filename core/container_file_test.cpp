/*
 * Checks the two writers and DataFileReader by their results, by the files left behind and by the
 * messages printed. A `Form` pairs one writer with the matching way to read its file back, and the
 * writer tests loop over `kForms`, so plain files and containers meet the same expectations. Such
 * a test usually puts old content at the target, runs a write that succeeds, fails, throws or is
 * refused, and then looks at the target and at the ".part" path beside it. File size limits are
 * set in a forked child, so that they do not hold for the rest of the test run. The DataFileReader
 * tests need no files on disk: they read bytes built in memory.
 */
#include "core/container_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "testing/capture.h"
#include "testing/container.h"
#include "testing/full_disk.h"
#include "testing/locale.h"
#include "testing/temp_dir.h"

namespace {

using KVT::FileWrite;
using lvx::testing::readContainer;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

namespace fs = std::filesystem;

// One of the two writers, so that each case runs for plain files and containers alike.
struct Form {
  const char* name;
  // Selects both the writer and the reader, so write() and read() of one Form always agree on the
  // format.
  bool container;

  // The payload type is fixed to "txt", the same type that read() asks for.
  FileWrite write(const fs::path& path, const KVT::ContentWriter& content,
                  const std::function<bool()>& beforeReplace = {}) const {
    return container ? KVT::writeContainerFile(path, "txt", content, beforeReplace)
                     : KVT::writePlainFile(path, content, beforeReplace);
  }
  // What the file at `path` holds, deciphered for a container.
  std::string read(const fs::path& path) const {
    return container ? readContainer(path, "txt") : readFile(path);
  }
};

// The order matters: the errno test takes the container form as kForms[1].
const Form kForms[] = {{"plain", false}, {"container", true}};

// Appends to the whole file name instead of replacing the extension: "target.dat" becomes
// "target.dat.part".
fs::path partOf(const fs::path& path) { return path.string() + ".part"; }

// Runs `write` in a child process whose files may not grow beyond `limit` bytes, as on a full
// disk, and gives back its result.
FileWrite writeWithFullDisk(rlim_t limit, const std::function<FileWrite()>& write) {
  // The limit cannot be raised again by an unprivileged process once the hard limit is lowered, so
  // it is set in a child that ends right after the write.
  const pid_t pid = fork();
  if (pid == 0) {
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
    // error that the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{limit, limit};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    // _exit skips the exit handlers and the stdio buffers inherited from the test process. The
    // result travels as the exit status, which keeps 8 bits, enough for the five values of
    // FileWrite.
    _exit(static_cast<int>(write()));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status to convert, so that case fails the test here.
  EXPECT_TRUE(WIFEXITED(status));
  return static_cast<FileWrite>(WEXITSTATUS(status));
}

TEST(ContainerFile, WritesTheContentInTheCLocaleAndLeavesNoPart) {
  TempDir dir;
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const fs::path path = dir / (std::string(form.name) + ".out");
    writeFile(path, "old content");
    // Declared outside the block so that the locale is restored before the file is read back and
    // compared.
    FileWrite result;
    {
      const lvx::testing::CommaDecimalLocale commas;
      result = form.write(path, [](std::ostream& out) {
        // Both numbers depend on the locale: 1234.5 on its decimal sign, 1000000 on its digit
        // grouping.
        out << "value " << 1234.5 << ' ' << 1000000 << '\n';
        return true;
      });
    }
    EXPECT_EQ(result, FileWrite::Done);
    EXPECT_EQ(form.read(path), "value 1234.5 1000000\n");
    EXPECT_FALSE(fs::exists(partOf(path)));
  }

  // The container is of the given type and of the cipher version every writer uses.
  const fs::path path = dir / "typed.kvt";
  // An assertion, because the checks below need the file.
  ASSERT_EQ(
      KVT::writeContainerFile(path, "ply", [](std::ostream& out) { return bool(out << "ply\n"); }),
      FileWrite::Done);
  std::ifstream file(path, std::ios::binary);
  std::int32_t version = 0;
  const auto info = KVT::readKVTInfo(file, &version);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->FileType, "ply");
  EXPECT_EQ(info->LVXVersion, "3.1.1.3788");
  EXPECT_EQ(version, KVT::kContainerCipherVersion);
}

TEST(ContainerFile, FailedWritesKeepTheOldFileWholeAndLeaveNoPart) {
  // Longer than the 4000 byte limit below, so the write must fail before the whole body is on
  // disk.
  const std::string body(20000, 'x');
  const KVT::ContentWriter writeBody = [&body](std::ostream& out) {
    out << body;
    return bool(out);
  };
  struct Case {
    const char* name;
    rlim_t fileSizeLimit;  // 0: no limit
    KVT::ContentWriter content;
    // The forms have separate results because the same limit can stop them at different stages.
    FileWrite plainResult;
    FileWrite containerResult;
  };
  // The first writer puts out "half" without trouble and still returns false, so its answer alone
  // must fail the write. With a limit of 10 bytes the plain file fails on its body, but the
  // container fails earlier: magic, version and IV length already take 12 bytes and are flushed at
  // once, hence BadHeader.
  const Case cases[] = {
      {"content refused", 0, [](std::ostream& out) { return !(out << "half"); },
       FileWrite::NotWritten, FileWrite::NotWritten},
      {"disk full in the body", 4000, writeBody, FileWrite::NotWritten, FileWrite::NotWritten},
      // The body is small enough to stay in the stream buffers until the file is closed.
      {"disk full at close", 10,
       [](std::ostream& out) { return bool(out << "a short body that fits no disk"); },
       FileWrite::NotWritten, FileWrite::BadHeader},
  };
  TempDir dir;
  for (const Form& form : kForms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << form.name << ": " << c.name);
      const fs::path path = dir / "target.dat";
      // Written by the test process itself, before any limit applies, and anew for each case.
      writeFile(path, "old content");
      const auto write = [&] { return form.write(path, c.content); };
      const FileWrite result =
          c.fileSizeLimit ? writeWithFullDisk(c.fileSizeLimit, write) : write();
      EXPECT_EQ(result, form.container ? c.containerResult : c.plainResult);
      // Read as a plain file for both forms, since the old content was never a container.
      EXPECT_EQ(readFile(path), "old content");
      EXPECT_FALSE(fs::exists(partOf(path)));
    }
  }
}

TEST(ContainerFile, AFailedWriteLeavesTheSystemsReasonInErrno) {
  TempDir dir;
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  const std::string body(20000, 'x');
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    // In the child: 1 the write succeeded, 2 another reason, 3 the old file changed, 4 a part.
    const auto outcome = lvx::testing::runOnFullDisk(disk, [&] {
      const fs::path path = disk / "target.dat";
      // Three bytes that must fit on the small disk, so that only the new body runs out of space.
      writeFile(path, "old");
      const FileWrite result =
          form.write(path, [&](std::ostream& out) { return bool(out << body); });
      // Saved at once, because the file checks below may change errno.
      const int error = errno;
      if (result == FileWrite::Done) return 1;
      if (error != ENOSPC) return 2;
      if (readFile(path) != "old") return 3;
      return fs::exists(partOf(path)) ? 4 : 0;
    });
    // No outcome means that the disk could not be set up, which says nothing about the writers.
    if (!outcome) GTEST_SKIP() << "no file system can be mounted here";
    EXPECT_EQ(*outcome, 0);
  }
  // A writer that refuses its content is no failure of the system.
  errno = EIO;
  EXPECT_EQ(kForms[1].write(dir / "refused.dat", [](std::ostream&) { return false; }),
            FileWrite::NotWritten);
  EXPECT_EQ(errno, 0);
}

TEST(ContainerFile, AThrowingWriterLeavesNoPartAndTheExceptionGoesOn) {
  TempDir dir;
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const fs::path path = writeFile(dir / "target.dat", "old content");
    // The return type is spelled out because a lambda that only throws would return void, which
    // does not convert to a ContentWriter.
    const auto throwing = [](std::ostream& out) -> bool {
      out << "partial";
      throw std::runtime_error("writer failed");
    };
    EXPECT_THROW(form.write(path, throwing), std::runtime_error);
    EXPECT_FALSE(fs::exists(partOf(path)));
    // This exception comes at a later stage than the first one, when the content is written and
    // the file closed.
    const auto throwingCheck = []() -> bool { throw std::runtime_error("check failed"); };
    EXPECT_THROW(form.write(
                     path, [](std::ostream& out) { return bool(out << "new"); }, throwingCheck),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(partOf(path)));
    EXPECT_EQ(readFile(path), "old content");
  }
}

TEST(ContainerFile, BeforeReplaceSeesTheWholeFileAndMayRefuseIt) {
  TempDir dir;
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const fs::path path = writeFile(dir / "target.dat", "old content");
    const std::string body(5000, 'b');
    const auto writeBody = [&body](std::ostream& out) { return bool(out << body); };
    int calls = 0;
    std::string seen;
    const auto refuse = [&] {
      ++calls;
      // Reading through the form deciphers a container, so `seen` equals the body only if the last
      // pending bytes have reached the ".part" file by now.
      seen = form.read(partOf(path));
      return false;
    };
    EXPECT_EQ(form.write(path, writeBody, refuse), FileWrite::NotReplaced);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, body);
    EXPECT_EQ(readFile(path), "old content");
    EXPECT_FALSE(fs::exists(partOf(path)));

    // Not asked at all when the content already failed.
    EXPECT_EQ(form.write(
                  path, [](std::ostream&) { return false; }, refuse),
              FileWrite::NotWritten);
    // Still 1 from the first write: the failed content did not lead to another call.
    EXPECT_EQ(calls, 1);

    EXPECT_EQ(form.write(path, writeBody, [] { return true; }), FileWrite::Done);
    EXPECT_EQ(form.read(path), body);
  }
}

TEST(ContainerFile, UnwritablePlacesAreReported) {
  TempDir dir;
  const auto writeSome = [](std::ostream& out) { return bool(out << "data"); };
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    EXPECT_EQ(form.write(dir / "missing" / "f.dat", writeSome), FileWrite::CannotOpen);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // A folder in the way of the target: written whole, but it cannot be moved there.
    const fs::path blocked = dir / "blocked";
    // The inner folder makes `blocked` non-empty, so its loss would show. On the second round the
    // folders exist already, which create_directories accepts.
    fs::create_directories(blocked / "inside");
    EXPECT_EQ(form.write(blocked, writeSome), FileWrite::NotReplaced);
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_FALSE(fs::exists(partOf(blocked)));
  }
}

std::string containerBytes(const std::string& type, const std::string& payload) {
  std::ostringstream file;
  KVT::KVTInfo info;
  info.setFileType(type);
  {
    // The inner block destroys the container before the bytes are taken, so that what it still
    // buffers is in `file`.
    KVT::KVTOstream container(file, info);
    container << payload;
  }
  return file.str();
}

TEST(DataFileReader, PicksContainerOrPlainContentByExtension) {
  const std::string container = containerBytes("txt", "from the container\n");
  const std::string plain = "plain text\n";
  struct Case {
    const char* path;
    const std::string* bytes;
    bool plainReadable;
    const char* content;  // null: refused
    const char* message;
  };
  // Only the last extension of the file name counts, in either letter case: "dir.txt/VIEWS.BIN" is
  // a container, while "views.bin.txt.part" is refused. The container extension is never read as
  // plain text, even when `plainReadable` is true.
  const Case cases[] = {
      {"views.bin", &container, false, "from the container\n", ""},
      {"dir.txt/VIEWS.BIN", &container, false, "from the container\n", ""},
      {"views.txt", &plain, true, "plain text\n", ""},
      {"VIEWS.TXT", &plain, true, "plain text\n", ""},
      {"views.txt", &plain, false, nullptr, "Bad file extension\n"},
      {"views.txt", &container, false, nullptr, "Bad file extension\n"},
      {"views.bin", &plain, true, nullptr, "Not an KVT file\n"},
      {"views.ply", &plain, true, nullptr, "Bad file extension\n"},
      {"views", &plain, true, nullptr, "Bad file extension\n"},
      {"views.bin.txt.part", &container, true, nullptr, "Bad file extension\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " plain readable " << c.plainReadable);
    std::istringstream file(*c.bytes);
    std::string content;
    bool refused = false;
    const auto printed = lvx::testing::capture([&] {
      KVT::DataFileReader reader(file, c.path, "bin", "txt", c.plainReadable);
      refused = reader.stream() == nullptr;
      // Read while the reader is alive, since it owns the container stream, and inside the
      // capture, so that messages printed during reading are compared too.
      if (!refused) content.assign(std::istreambuf_iterator<char>(*reader.stream()), {});
    });
    EXPECT_EQ(printed.err, c.message);
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(refused, c.content == nullptr);
    if (c.content) {
      EXPECT_EQ(content, c.content);
    }
  }
}

TEST(DataFileReader, RefusesAContainerOfAnotherType) {
  // The path has the right extension, so the refusal can come only from the type stored inside the
  // container.
  std::istringstream file(containerBytes("ply", "ply\n"));
  const auto printed = lvx::testing::capture([&] {
    KVT::DataFileReader reader(file, "tracks.kvt", "kvt", "txt", true);
    EXPECT_EQ(reader.stream(), nullptr);
  });
  EXPECT_EQ(printed.err, "Bad internal file type\n");
}

}  // namespace
