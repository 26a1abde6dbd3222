#pragma once
// The client of the Gurobi Optimizer, a C library found and opened at run
// time (gurobi_library.hpp).
//
// A solve builds a fresh binary model in the process's one environment, with
// the client's parameters applied, on the caller's thread; the optimisation
// runs on a Polling worker that owns its own handle of the model, and an
// interrupt asks the library to stop (GRBterminate), waits a bounded time for
// the worker and then leaves it to end on its own. Binary problems may carry
// constraint terms, which become constraints of the model; Ising problems
// are solved as binary ones under s = 2q - 1 and their values returned as
// spins. Tuning runs the library's parameter tuning on the same model and
// writes the best parameter set as a ".prm" file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "client/input_forms.hpp"
#include "client/gurobi/gurobi_api.hpp"
#include "client/gurobi/gurobi_library.hpp"
#include "client/utility/setting_text.hpp"
#include "core/constraint.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"
#include "core/quadratic_model.hpp"

namespace libsorn::client {

class GurobiClient;

template <>
struct Timing<GurobiClient> : TimingBase<Timing<GurobiClient>> {
  double runtime = 0.0;  // seconds, as the library reports it
  double Milliseconds() const { return runtime * 1000.0; }
};

template <>
struct ClientResult<GurobiClient> : ClientResultBase<GurobiClient> {
  struct Status {
    bool optimal = false;     // code 2
    bool time_limit = false;  // code 9
    std::int32_t value = 0;   // the library's "Status"
    std::string status_code;  // its name, "UNKNOWN" outside the known codes
  };
  Status status;
};

// The name of a library status code ("OPTIMAL" for 2), "UNKNOWN" for a code
// without a name.
const char* GurobiStatusName(int code);

// Frees a model; a failing GRBfreemodel is reported through output_warning.
struct ModelDeleter {
  void operator()(gurobi::GRBmodel* model) const noexcept;
};

using GurobiModel = std::shared_ptr<gurobi::GRBmodel>;

// A model as built, with the number of binary variables it was given: its
// solutions are read as that many values, whatever the library reports.
struct BuiltModel {
  GurobiModel model;
  std::size_t num_variables = 0;
};

// The path's extension for the file settings: the last component's, with one
// compression suffix (".zip", ".gz", ".bz2", ".7z") looked through
// ("model.mps.gz" gives ".mps"); "" when there is none.
std::string EffectiveExtension(const std::string& path);

// The seed passed for a `seed` setting: unchanged from 0 to 2000000000,
// otherwise a fresh random value in that range.
std::int32_t EffectiveSeed(std::int32_t seed);

class GurobiClient : public IClient<GurobiClient> {
 public:
  using Result = ClientResult<GurobiClient>;
  static constexpr std::int64_t kNumBits = 2147483647;

  // Settings applied to every model; unset ones leave the library's default.
  class Parameters {
   public:
    const std::optional<double>& time_limit() const { return time_limit_; }
    const std::optional<double>& tune_time_limit() const { return tune_time_limit_; }
    const std::optional<std::string>& prmfile() const { return prmfile_; }
    const std::optional<std::int32_t>& threads() const { return threads_; }
    const std::optional<double>& node_file_start() const { return node_file_start_; }
    const std::optional<std::string>& node_file_dir() const { return node_file_dir_; }
    const std::optional<std::string>& logfile() const { return logfile_; }
    const std::optional<std::int32_t>& mip_focus() const { return mip_focus_; }
    const std::optional<double>& heuristics() const { return heuristics_; }
    const std::optional<std::int32_t>& seed() const { return seed_; }
    const std::optional<std::string>& tune_file() const { return tune_file_; }

    // Each raises std::invalid_argument, storing nothing, for a value it
    // refuses; a path setting first for a path that holds a NUL
    // (CheckedPathText: "<name> must not contain NUL").
    void set_time_limit(double seconds);       // >= 0
    void set_tune_time_limit(double seconds);  // >= 0
    void set_prmfile(const std::string& path);  // extension ".prm"
    void set_threads(std::int32_t value);       // >= 0
    void set_node_file_start(double gigabytes);  // >= 0
    void set_node_file_dir(const std::string& path) {
      node_file_dir_ = CheckedPathText(path, "node_file_dir");
    }
    void set_logfile(const std::string& path) { logfile_ = CheckedPathText(path, "logfile"); }
    void set_mip_focus(std::int32_t value);  // 0 to 3
    void set_heuristics(double value);       // 0 to 1
    void set_seed(std::int32_t value) { seed_ = value; }
    void set_tune_file(const std::string& path);  // extension ".prm"

   private:
    std::optional<double> time_limit_;
    std::optional<double> tune_time_limit_;
    std::optional<std::string> prmfile_;
    std::optional<std::int32_t> threads_;
    std::optional<double> node_file_start_;
    std::optional<std::string> node_file_dir_;
    std::optional<std::string> logfile_;
    std::optional<std::int32_t> mip_focus_;
    std::optional<double> heuristics_;
    std::optional<std::int32_t> seed_;
    std::optional<std::string> tune_file_;
  };

  GurobiClient() = default;

  // The library file to load: one value for the whole process, read when the
  // environment is first made.
  std::string gurobi_path() const { return gurobi::GurobiLibraryPath(); }
  void set_gurobi_path(const std::string& path) { gurobi::SetGurobiLibraryPath(path); }
  // Files written around a solve; an empty path is stored and writes nothing.
  // The paths of the client, too, are refused first when they hold a NUL.
  const std::optional<std::string>& write_model() const { return write_model_; }
  const std::optional<std::string>& write_solution() const { return write_solution_; }
  void set_write_model(const std::string& path);
  void set_write_solution(const std::string& path);

  Parameters parameters;

  // The library's version text; loads it first.
  std::string GetVersion() const { return gurobi::GurobiVersion(); }

  // ---- solve entry points -----------------------------------------------------
  LIBSORN_CLIENT_INPUT_FORMS(Result, SolveImpl)

  // ---- tuning -----------------------------------------------------------------
  // The path of the parameter file written, or nothing when the tuning found
  // no parameter set. The model carries the constant, as in a solve.
  LIBSORN_CLIENT_INPUT_FORMS(std::optional<std::string>, Tune)
  // Binary models keep their constraints as rows; Ising models are tuned
  // with the penalties in the objective.
  std::optional<std::string> Tune(BinaryQuadraticModel& model) const;
  std::optional<std::string> Tune(BinaryIntQuadraticModel& model) const;
  std::optional<std::string> Tune(IsingQuadraticModel& model) const;
  std::optional<std::string> Tune(IsingIntQuadraticModel& model) const;

  // Sets "LogToConsole" 0, reads `prmfile`, then sets every parameter that
  // holds a value, on the model's environment.
  void ApplyParameters(gurobi::GRBmodel* model) const;

 private:
  // The run on a worker, the files, the reading.
  Result Run(const BuiltModel& built, bool spins) const;
  std::optional<std::string> RunTuning(const BuiltModel& built) const;

  std::optional<std::string> write_model_;
  std::optional<std::string> write_solution_;
};

}  // namespace libsorn::client
