// In-memory HDF5 images built side by side, on one thread and on several.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/toshiba/hdf5_image.hpp"

namespace libsorn::client::toshiba {
namespace {

// Checks that images under construction keep their state apart, first with two open at once on one
// thread, then with eight threads building forty files each. Finished bytes are judged by the HDF5
// signature they start with and, in the threaded test, also by their length.
const std::string kSignature = "\x89HDF\r\n\x1a\n";

// The value changes cell contents but no shape, so files built from different values can be
// compared by size.
std::string SmallFile(float value) {
  Hdf5Image image;
  image.WriteDense("/qubo", {value, 1, 0, value}, 2, 2);
  image.WriteCsr("/constraints/coeff", CsrMatrix{{1, 1}, {0, 2}, {0, 1}});
  return image.Finish();
}

TEST(Hdf5Image, ImagesOpenAtOnceDoNotMeet) {
  Hdf5Image first, second;
  first.WriteDense("/qubo", {1}, 1, 1);
  second.WriteDense("/qubo", {2, 3}, 2, 0);
  const std::string a = first.Finish(), b = second.Finish();
  EXPECT_EQ(a.compare(0, kSignature.size(), kSignature), 0);
  EXPECT_EQ(b.compare(0, kSignature.size(), kSignature), 0);
  // Finish ends the writing: a later dataset is refused with std::logic_error.
  EXPECT_THROW(first.WriteDense("/more", {1}, 1, 0), std::logic_error);
}

TEST(Hdf5Image, ThreadsBuildImagesAtTheSameTime) {
  const std::size_t size = SmallFile(0).size();
  constexpr int kThreads = 8, kFiles = 40;
  std::vector<std::vector<std::string>> built(kThreads);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; each thread fills only its own slots, so
    // no lock is needed.
    threads.emplace_back([&, t] {
      try {
        for (int k = 0; k < kFiles; ++k) built[t].push_back(SmallFile(static_cast<float>(t + k)));
      } catch (const std::exception& e) {
        // An exception leaving a thread would end the whole test program.
        failures[t] = e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "");
    ASSERT_EQ(built[t].size(), static_cast<std::size_t>(kFiles));
    for (const std::string& bytes : built[t]) {
      EXPECT_EQ(bytes.size(), size);
      EXPECT_EQ(bytes.compare(0, kSignature.size(), kSignature), 0);
    }
  }
}

}  // namespace
}  // namespace libsorn::client::toshiba
