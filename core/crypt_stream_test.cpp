/*
 * Checks the enciphered streams against files built by hand from header, IV and a payload
 * enciphered in one go. writeContainer() and readContainer() move the payload in chosen piece
 * sizes, and expectedFile() rebuilds the whole file from the IV that the writer drew, as that is
 * random from version 2 on. Damaged headers are written out byte by byte with int32Bytes(). Two
 * small stream buffers stand in for the underlying stream: one that runs full and one that records
 * the reads made from it.
 */
#include "core/crypt_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <sstream>

#include "core/cipher_settings.h"
#include "testing/capture.h"

namespace {

using lvx::testing::capture;

// The same seed gives the same text. The cast keeps the low 8 bits, so any byte value can occur,
// including 0 and 0xFF.
std::string randomText(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Lowest byte first: 16 gives 10 00 00 00 in hexadecimal. The shift works on the unsigned value,
// so -1 gives four FF bytes.
std::string int32Bytes(std::int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

// Writes the payload in pieces of the given sizes (cycled), flushing after every `flushEvery`th.
std::string writeContainer(int version, const std::string& payload,
                           const std::vector<std::size_t>& pieces, int flushEvery = 0) {
  std::ostringstream file;
  {
    // The inner block destroys the stream before the bytes are taken, which writes its last
    // pending block.
    KVT::CryptedOstream out(file, version);
    std::size_t at = 0;
    for (std::size_t i = 0; at < payload.size(); ++i) {
      // The last piece is cut to what is left of the payload.
      const std::size_t n = std::min(pieces[i % pieces.size()], payload.size() - at);
      out.write(payload.data() + at, std::streamsize(n));
      at += n;
      if (flushEvery > 0 && i % flushEvery == 0) out.flush();
    }
    EXPECT_TRUE(out.good());
  }
  return file.str();
}

std::string readContainer(const std::string& file, std::size_t piece) {
  std::istringstream in(file);
  KVT::CryptedIstream crypted(in);
  EXPECT_TRUE(crypted.good());
  std::string result;
  std::vector<char> buffer(piece);
  // The last read is usually short and sets failbit, yet its bytes count. With 5000 bytes in
  // pieces of 4096, the second read fails but delivers 904.
  while (crypted.read(buffer.data(), std::streamsize(piece)) || crypted.gcount() > 0)
    result.append(buffer.data(), std::size_t(crypted.gcount()));
  return result;
}

// What the file must hold: header, IV, then the payload enciphered in one go with that IV.
std::string expectedFile(int version, const std::string& payload, const KVT::ByteVector& iv) {
  // Version 1 matches neither condition below, so its body stays clear.
  std::string file = "KVTF" + int32Bytes(version) + int32Bytes(std::int32_t(iv.size()));
  file.append(iv.begin(), iv.end());
  std::string body = payload;
  auto* bytes = reinterpret_cast<std::uint8_t*>(body.data());
  if (version >= 2 && version <= 7)
    KVT::CryptoPPCrypterV1(KVT::cipherKeyMaterial(version), iv).encrypt(bytes, bytes, body.size());
  if (version >= 8)
    KVT::CryptoPPCrypterV2(KVT::cipherKeyMaterial(version), iv).encrypt(bytes, bytes, body.size());
  return file + body;
}

KVT::ByteVector ivOf(const std::string& file) {
  std::int32_t n;
  // The IV length follows the magic and the version at offset 8, and the IV itself starts at
  // offset 12.
  std::memcpy(&n, file.data() + 8, 4);
  return KVT::ByteVector(file.begin() + 12, file.begin() + 12 + n);
}

TEST(CryptStream, EveryVersionRoundTripsWhateverTheChunking) {
  const std::string payload = randomText(5000, 3);
  // In one go, byte by byte, and in a mix whose pieces end before, on and after the bounds of the
  // 1024 byte blocks.
  const std::vector<std::vector<std::size_t>> writePieces = {{5000}, {1}, {7, 1024, 1023, 3}};
  for (int version = 1; version <= 9; ++version) {
    for (std::size_t w = 0; w < writePieces.size(); ++w) {
      SCOPED_TRACE(testing::Message() << "version " << version << " pieces " << w);
      // The index also sets the flushing: 0 for none, 1 after each piece, 2 after every second
      // one. A flush in mid-block must not change the bytes of the file.
      const std::string file = writeContainer(version, payload, writePieces[w], int(w));
      const std::size_t ivLength = version == 1 ? 0 : 16;
      // For version 8 this is 12 + 16 + 5000 = 5028: the cipher adds no padding.
      ASSERT_EQ(file.size(), 12 + ivLength + payload.size());
      EXPECT_EQ(file, expectedFile(version, payload, ivOf(file)));
      // Smaller and larger than the filter's block, so that reads end inside a block and also span
      // several.
      for (std::size_t readPiece : {1, 100, 4096})
        EXPECT_EQ(readContainer(file, readPiece), payload);
    }
  }
}

TEST(CryptStream, EmptyVersion8IsTheHeaderAloneAndVersion1IsClear) {
  const std::string empty = writeContainer(8, "", {1});
  // 12 bytes of magic, version and IV length, then the 16 byte IV.
  ASSERT_EQ(empty.size(), 28u);
  EXPECT_EQ(empty.substr(0, 12), "KVTF" + int32Bytes(8) + int32Bytes(16));

  const std::string plain = writeContainer(1, "hello <world>", {4});
  EXPECT_EQ(plain, "KVTF" + int32Bytes(1) + int32Bytes(0) + "hello <world>");
}

TEST(CryptStream, ByteFFAtARefillIsDeliveredAs255) {
  std::string payload(2100, 'a');
  // These are the first bytes of the three blocks that version 8 reads, the ones underflow()
  // returns itself. Taken as a signed char, 0xFF would look like eof there.
  payload[0] = payload[1024] = payload[2048] = '\xFF';
  // Version 8 refills every 1024 bytes, version 9 for each byte.
  for (int version : {8, 9}) {
    std::istringstream in(writeContainer(version, payload, {2100}));
    KVT::CryptedIstream crypted(in);
    EXPECT_EQ(crypted.peek(), 255);
    EXPECT_EQ(crypted.get(), 255);
    // One byte is consumed already, so this moves on to offset 1024. The second skip goes from
    // 1025 to 2048 in the same way.
    KVT::skipBytes(crypted, 1023);
    EXPECT_EQ(crypted.peek(), 255);
    char c = 0;
    crypted.read(&c, 1);
    EXPECT_EQ(static_cast<unsigned char>(c), 255);
    KVT::skipBytes(crypted, 1023);
    EXPECT_EQ(crypted.get(), 255);
    EXPECT_EQ(crypted.get(), 'a');
  }
}

TEST(CryptStream, OneByteVersionsHandEachByteOnAtOnce) {
  for (int version : {5, 7, 9, 8}) {
    std::ostringstream file;
    KVT::CryptedOstream out(file, version);
    out << "abc";
    // Measured while `out` is still open: 28 + 3 = 31 for the versions that pass on single bytes,
    // and the bare header for version 8, which still holds "abc" in its block.
    const std::size_t expected = 28 + ((version == 8) ? 0 : 3);
    EXPECT_EQ(file.str().size(), expected) << version;
  }
}

TEST(CryptStream, DestructorWritesThePendingBytes) {
  std::ostringstream file;
  {
    KVT::CryptedOstream out(file, 8);
    out << "pending";
    // Nothing but the header has been written yet. The 7 bytes of "pending" arrive with the
    // destructor, which makes 35.
    EXPECT_EQ(file.str().size(), 28u);
  }
  EXPECT_EQ(file.str().size(), 35u);
}

TEST(CryptStream, CannotSeek) {
  std::ostringstream file;
  KVT::CryptedOstream out(file, 8);
  out << "x";
  EXPECT_EQ(out.tellp(), std::streampos(-1));

  std::istringstream in(writeContainer(8, "payload", {7}));
  KVT::CryptedIstream crypted(in);
  EXPECT_EQ(crypted.tellg(), std::streampos(-1));
  // The failed seek sets failbit, although tellg() before it only returned -1.
  crypted.seekg(0);
  EXPECT_TRUE(crypted.fail());
}

TEST(CryptStream, UnknownVersionOnWritingLeavesEightBytesAndFails) {
  for (int version : {0, 10, -1}) {
    std::ostringstream file;
    const auto printed = capture([&] {
      KVT::CryptedOstream out(file, version);
      EXPECT_TRUE(out.fail());
      // Adds nothing to the file: the comparison below allows only the magic and the version.
      out << "refused";
    });
    EXPECT_EQ(printed.err, "UEM error\n");
    EXPECT_EQ(file.str(), "KVTF" + int32Bytes(version));
  }
}

TEST(CryptStream, DamagedHeadersFailWithTheirMessageAndDeliverNothing) {
  const std::string iv(16, '\x11');
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  // The cases follow the order in which the header is checked: a wrong magic has its own message,
  // and whatever fails after it gives "UEM error". The truncated IV passes the length check with
  // 16 and fails because only 5 bytes follow.
  const Case cases[] = {
      {"empty", "", "Not an KVT file\n"},
      {"short", "KV", "Not an KVT file\n"},
      {"wrong magic", "KVTX" + int32Bytes(8) + int32Bytes(16) + iv + "data", "Not an KVT file\n"},
      {"no version", "KVTF", "UEM error\n"},
      {"version 0", "KVTF" + int32Bytes(0) + int32Bytes(16) + iv + "data", "UEM error\n"},
      {"version 10", "KVTF" + int32Bytes(10) + int32Bytes(16) + iv + "data", "UEM error\n"},
      {"no IV length", "KVTF" + int32Bytes(8), "UEM error\n"},
      {"IV length -1", "KVTF" + int32Bytes(8) + int32Bytes(-1) + iv + "data", "UEM error\n"},
      {"IV length 2^31-1", "KVTF" + int32Bytes(8) + int32Bytes(0x7FFFFFFF) + iv, "UEM error\n"},
      {"IV length -2^31", "KVTF" + int32Bytes(8) + int32Bytes(INT32_MIN) + iv, "UEM error\n"},
      {"IV length 15", "KVTF" + int32Bytes(8) + int32Bytes(15) + iv + "data", "UEM error\n"},
      {"IV length 0 for version 8", "KVTF" + int32Bytes(8) + int32Bytes(0) + "data", "UEM error\n"},
      {"truncated IV", "KVTF" + int32Bytes(3) + int32Bytes(16) + "12345", "UEM error\n"},
      {"version 1 with IV length 5", "KVTF" + int32Bytes(1) + int32Bytes(5) + "12345data",
       "UEM error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.file);
    // The optional lets the stream be built in place inside the capture and still be used after
    // it, since streams cannot be copied.
    std::optional<KVT::CryptedIstream> opened;
    EXPECT_EQ(capture([&] { opened.emplace(in); }).err, c.message);
    KVT::CryptedIstream& crypted = *opened;
    EXPECT_TRUE(crypted.fail());
    EXPECT_EQ(crypted.context().crypter, nullptr);
    // With the state cleared, a read reaches the filter, which must refuse by itself because its
    // context is marked failed.
    crypted.clear();
    char buffer[8];
    crypted.read(buffer, sizeof buffer);
    EXPECT_EQ(crypted.gcount(), 0);
  }
}

TEST(CryptStream, AVersion1HeaderWithAnIVIsStillReadable) {
  // The 16 letters "i" are the IV and must not turn up in front of the payload.
  std::istringstream in("KVTF" + int32Bytes(1) + int32Bytes(16) + std::string(16, 'i') + "data");
  KVT::CryptedIstream crypted(in);
  std::string text;
  crypted >> text;
  EXPECT_EQ(text, "data");
}

// Takes at most `capacity` bytes, like a full disk.
class FullBuffer : public std::streambuf {
 public:
  explicit FullBuffer(std::size_t capacity) : capacity_(capacity) {}
  std::string taken;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // Takes what still fits and reports the smaller count, as a short write does. Once full, it
    // takes 0.
    const auto k = std::min<std::streamsize>(n, std::streamsize(capacity_ - taken.size()));
    taken.append(s, std::size_t(k));
    return k;
  }
  int_type overflow(int_type c) override {
    // A call with eof brings no character, so it succeeds without taking anything.
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::size_t capacity_;
};

TEST(CryptStream, AShortWriteUnderneathMakesTheStreamBad) {
  // Room for the 28 byte header and 100 bytes of payload: the header succeeds, and the first block
  // of 1024 is cut short.
  FullBuffer full(28 + 100);
  std::ostream file(&full);
  KVT::CryptedOstream out(file, 8);
  ASSERT_TRUE(out.good());
  out << std::string(3000, 'z') << std::flush;
  EXPECT_TRUE(out.bad());
}

TEST(CryptStream, AHeaderTheUnderlyingStreamRefusesFailsTheStream) {
  // Magic and version take 8 bytes, so the header breaks off inside the IV length.
  FullBuffer full(10);
  std::ostream file(&full);
  KVT::CryptedOstream out(file, 8);
  EXPECT_TRUE(out.fail());
}

// Records the size of every read taken from it.
class CountingBuffer : public std::streambuf {
 public:
  std::vector<std::streamsize> reads;

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    // istream::read asks the buffer once for the full amount, so each entry is the size of one
    // read made by skipBytes().
    reads.push_back(n);
    std::memset(s, 0, std::size_t(n));
    return n;
  }
  int_type underflow() override { return traits_type::to_int_type('\0'); }
};

TEST(CryptStream, SkipBytesReadsInBlocksOf1024) {
  struct Case {
    std::int64_t n;
    std::vector<std::streamsize> reads;
  };
  // 2500 is split into 1024 + 1024 + 452, an exact block gives no empty read after it, and 0 or a
  // negative count reads nothing.
  const Case cases[] = {{2500, {1024, 1024, 452}}, {1024, {1024}}, {0, {}}, {-5, {}}};
  for (const Case& c : cases) {
    CountingBuffer counting;
    std::istream in(&counting);
    KVT::skipBytes(in, c.n);
    EXPECT_EQ(counting.reads, c.reads) << c.n;
  }
}

}  // namespace
