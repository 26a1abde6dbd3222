#include "client/toshiba/hdf5_image.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include <hdf5.h>
#include <unistd.h>

#include "core/blocking.hpp"

namespace libsorn::client::toshiba {

namespace {

// The library's own error printing is switched off; its failures become
// exceptions naming the step.
hid_t Check(hid_t id, const char* step) {
  if (id < 0) throw std::runtime_error(std::string("HDF5: unable to ") + step);
  return id;
}

// Closes an HDF5 object on every way out.
struct Handle {
  hid_t id;
  herr_t (*close)(hid_t);
  Handle(hid_t i, herr_t (*c)(hid_t), const char* step) : id(Check(i, step)), close(c) {}
  ~Handle() { close(id); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

void SilenceErrors() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

// A library built without thread safety must never be entered by two threads
// at once: every image then holds this lock while it lives. Waiting for it
// lets the interpreter's other threads run (the holder never needs them).
std::unique_lock<std::mutex> LockIfNeeded() {
  static const bool needed = [] {
    hbool_t safe = 0;
    return H5is_library_threadsafe(&safe) < 0 || !safe;
  }();
  if (!needed) return {};
  static std::mutex mutex;
  std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
  if (lock.owns_lock()) return lock;
  return utility::RunBlocking([] { return std::unique_lock<std::mutex>(mutex); });
}

// Before it creates a file, even an in-memory one, HDF5 opens and reads any
// file of that name, and it tells open in-memory files apart by their names
// alone. /dev/null is no folder, so no path below it exists; the process id
// and a counter keep the names of the process's files apart.
std::string UniqueName() {
  static std::atomic<unsigned long long> counter{0};
  return "/dev/null/tessary-" + std::to_string(getpid()) + "-" +
         std::to_string(counter.fetch_add(1) + 1) + ".h5";
}

void WriteFormat(hid_t dataset, const char* format) {
  Handle type(H5Tcopy(H5T_C_S1), H5Tclose, "copy a string type");
  Check(H5Tset_size(type.id, H5T_VARIABLE), "size a string type");
  Check(H5Tset_cset(type.id, H5T_CSET_UTF8), "set a character set");
  Handle space(H5Screate(H5S_SCALAR), H5Sclose, "create a scalar space");
  Handle attribute(H5Acreate2(dataset, "format", type.id, space.id, H5P_DEFAULT, H5P_DEFAULT),
                   H5Aclose, "create the attribute format");
  const char* text = format;
  Check(H5Awrite(attribute.id, type.id, &text), "write the attribute format");
}

template <class T>
void WriteVector(hid_t file, const std::string& path, hid_t type, const T* values,
                 std::uint64_t rows, std::uint64_t columns, const char* format) {
  const hsize_t dims[2] = {rows, columns};
  Handle space(H5Screate_simple(columns == 0 ? 1 : 2, dims, nullptr), H5Sclose,
               "create a data space");
  Handle lcpl(H5Pcreate(H5P_LINK_CREATE), H5Pclose, "create link properties");
  Check(H5Pset_create_intermediate_group(lcpl.id, 1), "set intermediate groups");
  Handle dataset(H5Dcreate2(file, path.c_str(), type, space.id, lcpl.id, H5P_DEFAULT, H5P_DEFAULT),
                 H5Dclose, ("create " + path).c_str());
  if (rows != 0) {
    Check(H5Dwrite(dataset.id, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values),
          ("write " + path).c_str());
  }
  if (format != nullptr) WriteFormat(dataset.id, format);
}

}  // namespace

float ToFloat32(double value, const char* what) {
  if (!(std::fabs(value) <= std::numeric_limits<float>::max())) {
    char number[32];
    std::snprintf(number, sizeof number, "%g", value);
    throw std::invalid_argument(std::string(what) + " " + number +
                                " is outside the float32 range");
  }
  return static_cast<float>(value);
}

Hdf5Image::Hdf5Image(std::size_t expected_bytes) : lock_(LockIfNeeded()) {
  SilenceErrors();
  Handle fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, "create file access properties");
  // Room for the values and the file's own structures in one allocation.
  const std::size_t increment = std::max<std::size_t>(expected_bytes + (64 << 10), 1 << 20);
  Check(H5Pset_fapl_core(fapl.id, increment, 0), "select the in-memory driver");
  file_ = Check(H5Fcreate(UniqueName().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.id),
                "create a file");
}

Hdf5Image::~Hdf5Image() {
  if (file_ >= 0) H5Fclose(file_);  // before the lock is let go of
}

std::int64_t Hdf5Image::File() const {
  if (file_ < 0) throw std::logic_error("HDF5: the file is already finished");
  return file_;
}

void Hdf5Image::WriteDense(const std::string& group, const std::vector<float>& values,
                           std::uint64_t rows, std::uint64_t columns) {
  WriteVector(File(), group + "/data", H5T_NATIVE_FLOAT, values.data(), rows, columns, "dense");
}

void Hdf5Image::WriteCsr(const std::string& group, const CsrMatrix& matrix) {
  const hid_t file = File();
  WriteVector(file, group + "/data", H5T_NATIVE_FLOAT, matrix.data.data(), matrix.data.size(), 0,
              nullptr);
  WriteVector(file, group + "/indptr", H5T_NATIVE_UINT32, matrix.indptr.data(),
              matrix.indptr.size(), 0, nullptr);
  WriteVector(file, group + "/indices", H5T_NATIVE_UINT32, matrix.indices.data(),
              matrix.indices.size(), 0, nullptr);
  Handle data(H5Dopen2(file, (group + "/data").c_str(), H5P_DEFAULT), H5Dclose,
              "open the data");
  WriteFormat(data.id, "csr");
}

std::string Hdf5Image::Finish() {
  const hid_t file = File();
  Check(H5Fflush(file, H5F_SCOPE_GLOBAL), "flush the file");
  const ssize_t size = H5Fget_file_image(file, nullptr, 0);
  Check(size, "size the file image");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  Check(H5Fget_file_image(file, bytes.data(), bytes.size()), "copy the file image");
  file_ = -1;
  Check(H5Fclose(file), "close the file");
  if (lock_.owns_lock()) lock_.unlock();
  return bytes;
}

}  // namespace libsorn::client::toshiba
