#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "loader/file_access.hpp"
#include "loader/tests/test_files.hpp"

namespace libsorn::loader {
namespace {

using testing::ReadFile;
using testing::TempPath;

// Bytes in pieces from one byte to several times what the sink holds, in a
// random order: small ones that fill it, large ones that pass it by while it
// holds bytes, and every mix of the two.
std::string WritePieces(FileSink& sink, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> small(1, 200);
  std::uniform_int_distribution<std::size_t> large(10'000, 100'000);
  std::string written;
  for (int k = 0; k < 300; ++k) {
    const std::size_t n = k % 7 == 3 ? large(rng) : small(rng);
    std::string piece(n, '\0');
    for (char& c : piece) c = static_cast<char>('a' + rng() % 26);
    if (n == 1) {
      sink.Put(piece[0]);
    } else {
      sink.Write(piece);
    }
    written += piece;
  }
  return written;
}

TEST(FileSinkTest, WritesEveryByteInOrder) {
  const std::string path = TempPath("sink.txt");
  FileSink sink(path);
  ASSERT_TRUE(sink.opened());
  const std::string written = WritePieces(sink, 1);
  ASSERT_TRUE(sink.Finish());
  EXPECT_EQ(ReadFile(path), written);
}

TEST(FileSinkTest, WritesAFifoAsItsReaderReads) {
  // The reader opens the FIFO after the sink has begun to wait for one, and
  // reads in small pieces: the sink's writes find the pipe full.
  const std::string path = TempPath("sink.fifo");
  std::remove(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string read;
  std::thread reader([&] {
    ::usleep(100'000);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    char piece[512];
    for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, f)) > 0;) {
      read.append(piece, got);
    }
    std::fclose(f);
  });
  FileSink sink(path);
  ASSERT_TRUE(sink.opened());
  const std::string written = WritePieces(sink, 2);
  EXPECT_TRUE(sink.Finish());
  reader.join();
  EXPECT_EQ(read, written);
}

TEST(FileSinkTest, ReportsWhatFails) {
  EXPECT_FALSE(FileSink(TempPath("no/such/dir.txt")).opened());
  FileSink full("/dev/full");
  ASSERT_TRUE(full.opened());
  full.Write("text");
  EXPECT_FALSE(full.Finish());
}

TEST(FileSinkTest, WritesWhatItHoldsWhenTheWriterEndsEarly) {
  const std::string path = TempPath("early.txt");
  {
    FileSink sink(path);
    sink.Write("complete line\n");
  }
  EXPECT_EQ(ReadFile(path), "complete line\n");
}

}  // namespace
}  // namespace libsorn::loader
