#include "client/gurobi/gurobi_library.hpp"

#include <dlfcn.h>
#include <glob.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "client/utility/setting_text.hpp"

namespace libsorn::client::gurobi {

namespace {

// Newest first; the library's file carries the first two characters.
constexpr std::string_view kKnownVersions[] = {"951", "950", "912", "911", "910",
                                               "903", "902", "811", "801", "752"};

constexpr const char* kNotLoadedMessage = "Gurobi not correctly loaded";

std::optional<std::string> GurobiHome() {
  const char* home = std::getenv("GUROBI_HOME");
  if (home == nullptr) return std::nullopt;
  return std::string(home);
}

// The version number in a file name "libgurobi<digits>....so" (110 for
// 11.0, 95 for 9.5: newer versions have larger numbers).
long FileVersion(const std::string& path) {
  const std::string_view stem = "libgurobi";
  const auto name_at = path.rfind('/');
  std::string_view name(path);
  if (name_at != std::string::npos) name.remove_prefix(name_at + 1);
  if (name.substr(0, stem.size()) != stem) return -1;
  name.remove_prefix(stem.size());
  long value = 0;
  std::size_t digits = 0;
  while (digits < name.size() && digits < 9 && std::isdigit(static_cast<unsigned char>(name[digits]))) {
    value = value * 10 + (name[digits] - '0');
    ++digits;
  }
  return digits == 0 ? -1 : value;
}

std::vector<std::string> Glob(const std::vector<std::string>& patterns) {
  std::vector<std::string> found;
  for (const std::string& pattern : patterns) {
    glob_t matches{};
    if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
      for (std::size_t i = 0; i < matches.gl_pathc; ++i) found.emplace_back(matches.gl_pathv[i]);
    }
    ::globfree(&matches);
  }
  std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    const long va = FileVersion(a), vb = FileVersion(b);
    return va != vb ? va > vb : a > b;
  });
  return found;
}

// The fixed names of the known versions.
std::vector<std::string> FixedLibraryPaths() {
  std::vector<std::string> paths;
  if (const auto home = GurobiHome()) {
    for (const std::string_view version : kKnownVersions) {
      const std::string suffix(version.substr(0, 2));
      paths.push_back(*home + "/lib/libgurobi" + suffix + ".so");
      paths.push_back(*home + "/lib64/libgurobi" + suffix + ".so");
    }
  }
  for (const std::string_view version : kKnownVersions) {
    const std::string suffix(version.substr(0, 2));
    const std::string dir = "/opt/gurobi" + std::string(version) + "/linux64/";
    paths.push_back(dir + "lib/libgurobi" + suffix + ".so");
    paths.push_back(dir + "lib64/libgurobi" + suffix + ".so");
    paths.push_back("/opt/gurobi/linux64/lib/libgurobi" + suffix + ".so");
    paths.push_back("/opt/gurobi/linux64/lib64/libgurobi" + suffix + ".so");
  }
  return paths;
}

std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) text += ", ";
    text += items[i];
  }
  return text;
}

struct Loader {
  std::mutex mutex;
  // The open library. It is never closed: a run left behind by an
  // interrupt may still be executing its code when the process ends.
  void* handle = nullptr;
  LoadStatus status;
};

Loader& TheLoader() {
  static Loader* loader = new Loader;  // outlives every thread, never destroyed
  return *loader;
}

void BindGurobiFunctions(void* handle) {
  auto& slots = EntryPointAddresses();
  for (std::size_t i = 0; i < kNumEntryPoints; ++i) {
    const std::string name(kEntryPointNames[i]);
    slots[i] = ::dlsym(handle, name.c_str());
  }
}

struct LibraryPathState {
  std::mutex mutex;
  std::string path;
};

LibraryPathState& PathState() {
  static LibraryPathState* state = new LibraryPathState;
  return *state;
}

struct EnvState {
  std::mutex mutex;
  GRBenv* env = nullptr;  // kept for the life of the process
};

EnvState& TheEnv() {
  static EnvState* state = new EnvState;
  return *state;
}

// An environment handed back by a failed creation, freed on every way out.
struct EnvHolder {
  GRBenv* env = nullptr;
  ~EnvHolder() {
    if (env == nullptr) return;
    try {
      Call(GRBfreeenv, env);
    } catch (...) {
    }
  }
  GRBenv* release() { return std::exchange(env, nullptr); }
};

std::string ErrorText(GRBenv* env, int code) {
  const char* message = env == nullptr ? nullptr : Call(GRBgeterrormsg, env);
  return std::to_string(code) + ": " + (message ? message : "");
}

GRBenv* CreateGurobiEnv() {
  std::vector<std::string> paths;
  if (std::string path = GurobiLibraryPath(); !path.empty()) paths.push_back(std::move(path));
  const LoadStatus status = LoadGurobiDynamicLibrary(std::move(paths));
  if (!status.found) throw GurobiLoadError(status.message);

  const bool installed = IsGurobiInstalled();
  EnvHolder holder;
  const int code = Call(GRBloadenv, &holder.env, nullptr);
  if (installed) {
    if (code != 0) throw GurobiError(ErrorText(holder.env, code), code);
    return holder.release();
  }
  if (code != 0 && holder.env != nullptr) throw GurobiLoadError(ErrorText(holder.env, code));
  throw GurobiLoadError(kNotLoadedMessage);
}

}  // namespace

std::array<void*, kNumEntryPoints>& EntryPointAddresses() {
  static std::array<void*, kNumEntryPoints> slots{};
  return slots;
}

std::vector<std::string> DefaultGurobiLibraryPatterns() {
  std::vector<std::string> patterns;
  if (const auto home = GurobiHome()) {
    patterns.push_back(*home + "/lib/libgurobi[0-9]*.so");
    patterns.push_back(*home + "/lib64/libgurobi[0-9]*.so");
  }
  patterns.push_back("/opt/gurobi*/linux64/lib/libgurobi[0-9]*.so");
  patterns.push_back("/opt/gurobi*/linux64/lib64/libgurobi[0-9]*.so");
  return patterns;
}

std::vector<std::string> DefaultGurobiLibraryPaths() {
  std::vector<std::string> paths = Glob(DefaultGurobiLibraryPatterns());
  std::vector<std::string> fixed = FixedLibraryPaths();
  paths.insert(paths.end(), fixed.begin(), fixed.end());
  return paths;
}

LoadStatus LoadGurobiDynamicLibrary(std::vector<std::string> paths) {
  Loader& loader = TheLoader();
  std::lock_guard lock(loader.mutex);
  if (loader.status.found) return loader.status;

  // The caller's names come first, in their own order.
  const std::vector<std::string> builtin = DefaultGurobiLibraryPaths();
  paths.insert(paths.end(), builtin.begin(), builtin.end());

  for (const std::string& path : paths) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) continue;
    loader.handle = handle;
    BindGurobiFunctions(handle);
    loader.status = {true, "Found the Gurobi library in '" + path + "'."};
    return loader.status;
  }
  loader.status = {false, "Could not find the Gurobi shared library. Looked in: [" + Join(paths) +
                              "], and for the files matching [" +
                              Join(DefaultGurobiLibraryPatterns()) +
                              "]. Set 'gurobi_path' to the full path of the library."};
  return loader.status;
}

std::string GurobiLibraryPath() {
  LibraryPathState& state = PathState();
  std::lock_guard lock(state.mutex);
  return state.path;
}

void SetGurobiLibraryPath(const std::string& path) {
  if (CheckedPathText(path, "gurobi_path").empty()) {
    throw std::invalid_argument("gurobi_path is empty");
  }
  LibraryPathState& state = PathState();
  std::lock_guard lock(state.mutex);
  state.path = path;
}

bool IsGurobiInstalled() {
  if (!LoadGurobiDynamicLibrary({}).found) return false;
  EnvHolder holder;
  const int code = Call(GRBloadenv, &holder.env, nullptr);
  return code == 0 && holder.env != nullptr;
}

GRBenv* GetGurobiEnv() {
  EnvState& state = TheEnv();
  std::lock_guard lock(state.mutex);
  if (state.env == nullptr) state.env = CreateGurobiEnv();
  return state.env;
}

void CheckGurobiError(GRBenv* env, int code) {
  if (code != 0) throw GurobiError(ErrorText(env, code), code);
}

std::string GurobiVersion() {
  GetGurobiEnv();
  int major = 0, minor = 0, technical = 0;
  Call(GRBversion, &major, &minor, &technical);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(technical);
}

}  // namespace libsorn::client::gurobi
