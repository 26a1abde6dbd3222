#pragma once
// HDF5 problem files built in memory (the core driver without a backing
// store) and handed out as the bytes of the file image: no file is ever
// written, so none can be left behind.
//
// Each file has a name of its own that no path on disk can have, so that
// solves on several threads never meet and no file of the caller's is
// opened. With an HDF5 library built without thread safety an image holds
// one process-wide lock from its creation until it is finished (or
// destroyed); build it completely and finish it before any request.
//
// Values are stored as float32; a value that is NaN, infinite or outside the
// float32 range raises std::invalid_argument naming it. Every "/data"
// dataset carries the scalar UTF-8 string attribute "format" ("dense" or
// "csr").

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace libsorn::client::toshiba {

// A compressed-row matrix: `indptr` has one entry per row plus one.
struct CsrMatrix {
  std::vector<float> data;
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
};

// The value as float32; `what` names it in the error.
float ToFloat32(double value, const char* what);

class Hdf5Image {
 public:
  // `expected_bytes`: about the size of the values to be written, so that the
  // image is allocated once instead of growing step by step.
  explicit Hdf5Image(std::size_t expected_bytes = 0);
  ~Hdf5Image();
  Hdf5Image(const Hdf5Image&) = delete;
  Hdf5Image& operator=(const Hdf5Image&) = delete;

  // `group` + "/data": rows x columns (columns 0: a vector of `rows`).
  void WriteDense(const std::string& group, const std::vector<float>& values, std::uint64_t rows,
                  std::uint64_t columns);
  // `group` + "/data", "/indptr", "/indices".
  void WriteCsr(const std::string& group, const CsrMatrix& matrix);
  // The bytes of the whole file. The file is closed (and the lock let go of):
  // nothing more can be written.
  std::string Finish();

 private:
  std::int64_t File() const;

  std::unique_lock<std::mutex> lock_;  // only when the library needs one
  std::int64_t file_ = -1;
};

}  // namespace libsorn::client::toshiba
