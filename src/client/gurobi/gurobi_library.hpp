#pragma once
// Finding and opening the optimiser's shared library, the one environment of
// the process, and the errors every library call can end in.

#include <string>
#include <vector>

#include "client/client.hpp"
#include "client/gurobi/gurobi_api.hpp"

namespace libsorn::client {

// The library was not found, or no environment could be made in it.
class GurobiLoadError : public ClientError {
 public:
  using ClientError::ClientError;
};

// A library call returned a non-zero code.
class GurobiError : public ClientError {
 public:
  GurobiError(const std::string& message, int code) : ClientError(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

namespace gurobi {

// What a loading call reports: found (with "Found the Gurobi library in
// '<path>'.") or not (with the failure text).
struct LoadStatus {
  bool found = false;
  std::string message;
};

// The built-in file names, in search order: those found on disk by the
// patterns of DefaultGurobiLibraryPatterns (highest version first), then the
// fixed names of the known versions under $GUROBI_HOME and /opt.
std::vector<std::string> DefaultGurobiLibraryPaths();
// The glob patterns searched before the fixed names.
std::vector<std::string> DefaultGurobiLibraryPatterns();

// Opens the first of `paths`, then of the built-in names, that loads, and
// binds every entry point by name. Once a library is open every later call
// returns the same status at once; after a failure the next call searches
// again. Serialised by one process-wide lock.
LoadStatus LoadGurobiDynamicLibrary(std::vector<std::string> paths);

// The library file set through `gurobi_path` ("" for none): one value for
// the whole process.
std::string GurobiLibraryPath();
void SetGurobiLibraryPath(const std::string& path);  // not empty

// The environment of the process, made on first use (loading the library
// first); a creation that failed is tried again by the next call.
GRBenv* GetGurobiEnv();

// Whether the library can be found without a caller path and makes an
// environment.
bool IsGurobiInstalled();

// Raises GurobiError "<code>: <the library's message for env>" unless code
// is 0.
void CheckGurobiError(GRBenv* env, int code);

// "<major>.<minor>.<technical>" of the loaded library (loads it first).
std::string GurobiVersion();

}  // namespace gurobi
}  // namespace libsorn::client
