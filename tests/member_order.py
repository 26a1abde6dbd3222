"""The order in which the module's classes register their members, as their
documentation gives it: for each class the names it binds itself, each at the
place of its first registration (later overloads of a name stay where the
name first went, and so do the class's __dict__ entries).

Only what the documentation orders is listed. The check compares the listed
names among the class's own __dict__ entries and passes over everything else:
the binding layer's own entries, __hash__ (which binding __eq__ clears) and
__init__, which the class holds from its creation on, so that its place says
nothing about when its overloads were bound."""

# ---- polynomials --------------------------------------------------------------

_ARITHMETIC = ["__eq__", "__ne__", "__add__", "__radd__", "__sub__", "__rsub__", "__pos__", "__neg__",
               "__mul__", "__rmul__", "__truediv__", "__floordiv__", "__pow__", "__iadd__", "__isub__",
               "__imul__", "__itruediv__", "__ifloordiv__", "__ipow__"]
_LOGICAL = ["__and__", "__rand__", "__or__", "__ror__", "__xor__", "__rxor__", "__iand__", "__ior__",
            "__ixor__", "__invert__"]
# to_Matrix comes from the matrix classes' registration, in its place between
# max_index and to_Ising all the same.
_QUERIES = ["change_variables", "count", "is_number", "is_linear", "is_quadratic", "degree", "constant",
            "max_index", "to_Matrix", "to_Ising", "to_Binary", "decode", "replace_all", "replace", "__repr__",
            "__str__", "__int__", "__index__", "__float__", "asdict"]


def _poly(logical):
    return ["symbol"] + _ARITHMETIC + (_LOGICAL if logical else []) + _QUERIES + ["__array_priority__"]


# ---- arrays and their views ---------------------------------------------------

_ARRAY_HEAD = ["data", "size", "itemsize", "ndim", "strides", "shape", "isview", "T", "transpose", "view",
               "copy", "diagonal", "fill", "flatten", "ravel", "roll", "reshape", "sum", "tolist", "numpy",
               "__len__", "__getitem__", "__setitem__", "__add__", "__radd__", "__iadd__", "__sub__",
               "__rsub__", "__isub__", "__mul__", "__rmul__", "__imul__", "__truediv__", "__itruediv__",
               "__floordiv__", "__ifloordiv__"]
_ARRAY_LOGICAL = ["__and__", "__rand__", "__iand__", "__or__", "__ror__", "__ior__", "__xor__", "__rxor__",
                  "__ixor__", "__invert__"]
_ARRAY_TAIL = ["__pow__", "__ipow__", "__eq__", "__ne__", "__pos__", "__neg__", "__index__", "__int__",
               "__float__", "__iter__", "__repr__", "__str__", "decode", "__array_priority__"]


def _array(logical):
    return _ARRAY_HEAD + (_ARRAY_LOGICAL if logical else []) + _ARRAY_TAIL


# ---- constraints ----------------------------------------------------------------

_CONSTRAINT = ["label", "penalty", "is_satisfied", "__add__", "__radd__", "__mul__", "__rmul__", "__truediv__",
               "__floordiv__", "__repr__", "__str__"]
_TERM_REF = ["label", "__imul__", "__itruediv__", "__ifloordiv__", "__getitem__", "__setitem__", "__repr__",
             "__str__"]
# `label` is bound between the term's own and its model sums.
_TERM = ["__add__", "label", "__radd__", "__mul__", "__rmul__", "__imul__", "__truediv__", "__itruediv__",
         "__floordiv__", "__ifloordiv__", "__getitem__", "__setitem__", "__repr__", "__str__"]
# The list protocol first, then the list's own arithmetic.
_TERMS = ["append", "clear", "extend", "insert", "pop", "__setitem__", "__getitem__", "__delitem__", "__iter__",
          "__bool__", "__len__", "__iadd__", "__add__", "__radd__", "__mul__", "__rmul__", "__imul__",
          "__truediv__", "__itruediv__", "__floordiv__", "__ifloordiv__", "__repr__", "__str__",
          "__array_priority__"]

# ---- models, matrices, solver -----------------------------------------------------

_MODEL = ["input_poly", "input_matrix", "input_constraints", "logical_poly", "logical_matrix",
          "logical_model_poly", "logical_model_matrix", "num_input_vars", "num_logical_vars", "logical_mapping",
          "check_constraints", "__iadd__", "__add__", "__radd__", "substituion_multiplier"]
_MATRIX = ["__eq__", "__ne__", "__add__", "__sub__", "__mul__", "__rmul__", "__truediv__", "__floordiv__",
           "__iadd__", "__isub__", "__imul__", "__itruediv__", "__ifloordiv__", "__setitem__", "__getitem__",
           "size", "resize", "to_Poly", "to_IsingMatrix", "to_BinaryMatrix", "to_numpy", "__repr__", "__str__",
           "evaluate"]
_SEQUENCE = ["solutions", "__getitem__", "__len__", "__iter__"]
_SOLUTION = ["values", "energy", "frequency"]

# ---- clients ----------------------------------------------------------------------

# What every client result binds first; the result's own members follow.
_RESULT = ["timing", "solutions", "annealing_time_ms", "__getitem__", "__len__", "__iter__"]
_SOLVE = ["version", "num_bits", "solve"]

_DA = ["DAPTSolver", "DA2PTSolver", "DASolverExpert", "DA2SolverExpert", "DAMixedModeSolver",
       "DA2MixedModeSolver", "DASolver", "DA2Solver"]
_DA_PARAMETERS = {
    "DAPTSolver": ["solution_mode", "number_iterations", "guidance_config", "number_replicas",
                   "offset_increase_rate"],
    "DA2PTSolver": ["solution_mode", "number_iterations", "guidance_config", "number_replicas",
                    "offset_increase_rate", "maximum_replica_temperature"],
    "DASolverExpert": ["solution_mode", "number_iterations", "guidance_config", "expert_mode", "noise_model",
                       "number_runs", "offset_increase_rate", "temperature_decay", "temperature_interval",
                       "temperature_start", "temperature_mode"],
    "DA2SolverExpert": ["solution_mode", "number_iterations", "guidance_config", "expert_mode", "number_runs",
                        "offset_increase_rate", "temperature_decay", "temperature_interval",
                        "temperature_start", "temperature_mode"],
    "DAMixedModeSolver": ["solution_mode", "number_iterations", "guidance_config", "noise_model", "number_runs",
                          "offset_increase_rate", "temperature_decay", "temperature_interval",
                          "temperature_start", "temperature_mode"],
    "DA2MixedModeSolver": ["solution_mode", "number_iterations", "guidance_config", "number_runs",
                           "offset_increase_rate", "temperature_decay", "temperature_interval",
                           "temperature_start", "temperature_mode"],
    "DASolver": ["solution_mode", "number_iterations", "guidance_config", "number_runs"],
    "DA2Solver": ["solution_mode", "number_iterations", "guidance_config", "number_runs"],
}

_DA3_PARAMETERS = ["time_limit_sec", "target_energy", "num_run", "num_group", "num_output_solution", "gs_level",
                   "gs_cutoff", "penalty_auto_mode", "penalty_coef", "penalty_inc_rate", "max_penalty_coef",
                   "guidance_config", "fixed_config"]
# The one-hot settings stand beside the global-search ones, although the
# request writes them after max_penalty_coef.
_DA4_PARAMETERS = (_DA3_PARAMETERS[:7] + ["one_hot_level", "one_hot_cutoff", "internal_penalty"]
                   + _DA3_PARAMETERS[7:])
_DA34_CLIENT = _SOLVE + ["url", "write_request_data", "write_response_data", "token", "proxy",
                         "set_penalty_binary_polynomial", "set_one_way_one_hot_groups",
                         "set_two_way_one_hot_groups", "set_inequalities", "parameters"]

_TOSHIBA_MACHINE = ["steps", "loops", "timeout", "maxwait", "target"]

_QAOA_PARAMETERS = ["shots", "reps", "n_hot_encoding", "optimizer"]

ORDER = {
    **{f"tessary.{name}Poly": _poly(name.startswith("Binary"))
       for name in ("Binary", "BinaryInt", "Ising", "IsingInt")},
    **{f"tessary.{name}SymbolGenerator": ["array", "scalar"]
       for name in ("Binary", "BinaryInt", "Ising", "IsingInt")},
    **{f"tessary.{name}PolyArray{level}": _array(name.startswith("Binary"))
       for name in ("Binary", "BinaryInt", "Ising", "IsingInt") for level in ("", "View1", "View2", "View3")},

    **{f"tessary.{name}Constraint": _CONSTRAINT for name in ("Binary", "BinaryInt", "Ising", "IsingInt")},
    **{f"tessary.{name}ConstraintTermRef": _TERM_REF for name in ("Binary", "BinaryInt", "Ising", "IsingInt")},
    **{f"tessary.{name}ConstraintTerm": _TERM for name in ("Binary", "BinaryInt", "Ising", "IsingInt")},
    **{f"tessary.{name}Constraints": _TERMS for name in ("Binary", "BinaryInt", "Ising", "IsingInt")},
    "tessary.InequalityFormulation": ["Unary", "Binary", "InverseBinary", "Linear", "InverseLinear",
                                      "Relaxation", "RelaxationLinear", "RelaxationQuadra", "Default"],

    **{f"tessary.{name}QuadraticModel": _MODEL for name in ("Binary", "BinaryInt", "Ising", "IsingInt")},
    "tessary.QuadratizationMethod": ["ISHIKAWA", "ISHIKAWA_KZFD", "SUBSTITUTION", "SUBSTITUTION_KZFD",
                                     "DEFAULT"],
    **{f"tessary.{name}Matrix": _MATRIX for name in ("Binary", "BinaryInt", "Ising", "IsingInt")},

    "tessary.Solver": ["solve", "client_result", "logical_result", "client", "embedding_time_limit",
                       "chain_strength", "filter_solution", "sort_solution", "deduplicate", "execution_time"],
    **{f"tessary.{kind}Result{suffix}": _SEQUENCE for kind in ("Logical", "Solver") for suffix in ("", "Int")},
    **{f"tessary.LogicalSolution{suffix}": _SOLUTION for suffix in ("", "Int")},
    **{f"tessary.SolverSolution{suffix}": _SOLUTION + ["is_feasible"] for suffix in ("", "Int")},

    "tessary.client.ClientSolution": _SOLUTION,

    "tessary.client.VantrellClientParametersOutputs": ["spins", "energies", "sort", "duplicate", "feasibilities",
                                                       "num_outputs"],
    "tessary.client.VantrellClientParameters": ["num_unit_steps", "num_gpus", "timeout", "penalty_calibration",
                                                "outputs"],
    "tessary.client.VantrellClient": _SOLVE + ["url", "token", "proxy", "compression", "write_request_data",
                                               "write_response_data", "parameters"],
    "tessary.client.VantrellClientResult": _RESULT + ["execution_parameters", "feasibilities"],
    "tessary.client.VantrellClientResultTiming": ["__call__", "annealing_time", "queue_time", "cpu_time",
                                                  "time_stamps"],
    "tessary.client.VantrellClientResultExecutionParameters": ["num_gpus", "timeout", "num_iterations",
                                                               "penalty_calibration", "penalty_multipliers",
                                                               "version"],

    **{f"tessary.client.Fujitsu{kind}ClientParameters": _DA_PARAMETERS[kind] for kind in _DA},
    **{f"tessary.client.Fujitsu{kind}Client": _SOLVE + ["url", "token", "write_request_data",
                                                       "write_response_data", "proxy", "parameters"]
       for kind in _DA},
    **{f"tessary.client.Fujitsu{kind}ClientResult": _RESULT + ["solver_input_parameters", "status"]
       for kind in _DA},
    **{f"tessary.client.Fujitsu{kind}ClientResultTimingDetailed": ["anneal_time"] for kind in _DA},
    **{f"tessary.client.Fujitsu{kind}ClientResultTiming": ["__call__", "cpu_time", "queue_time", "solve_time",
                                                          "total_elapsed_time", "detailed"] for kind in _DA},

    "tessary.client.FujitsuDA3SolverClientParameters": _DA3_PARAMETERS,
    "tessary.client.FujitsuDA4SolverClientParameters": _DA4_PARAMETERS,
    **{f"tessary.client.FujitsuDA{n}SolverClient": _DA34_CLIENT for n in (3, 4)},
    **{f"tessary.client.FujitsuDA{n}SolverClientResultProgress": ["energy", "penalty_energy", "time"]
       for n in (3, 4)},
    **{f"tessary.client.FujitsuDA{n}SolverClientResult": _RESULT + ["progress", "penalty_energy", "status"]
       for n in (3, 4)},
    **{f"tessary.client.FujitsuDA{n}SolverClientResultTiming": ["__call__", "solve_time", "total_elapsed_time"]
       for n in (3, 4)},

    "tessary.client.ToshibaClientParameters": _TOSHIBA_MACHINE + ["prefer", "stats", "C", "dt", "maxout", "algo",
                                                                  "deeper"],
    # The problem-text forms of solve come last but join the name's first place.
    "tessary.client.ToshibaClient": _SOLVE + ["solver", "url", "token", "proxy", "write_request_data",
                                              "write_response_data", "parameters"],
    "tessary.client.ToshibaClientStatisticalInformation": ["avg", "stddev", "histogram_width", "histogram"],
    "tessary.client.ToshibaClientResult": _RESULT + ["id", "runs", "NAME", "others", "message", "value", "dt",
                                                     "deeper", "algo", "steps", "C", "stats"],
    "tessary.client.ToshibaClientResultTiming": ["__call__", "wait", "time"],

    "tessary.client.ToshibaSQBM2ClientParameters": _TOSHIBA_MACHINE + ["C", "dt", "maxout", "algo", "algos",
                                                                       "blocks"],
    "tessary.client.ToshibaSQBM2Client": _SOLVE + ["url", "token", "proxy", "write_request_data",
                                                   "write_response_data", "request_data_type", "parameters"],
    "tessary.client.ToshibaSQBM2ClientResult": _RESULT + ["id", "runs", "others", "message", "value",
                                                          "parameters"],
    "tessary.client.ToshibaSQBM2ClientResultTiming": ["__call__", "wait", "time"],
    "tessary.client.ToshibaSQBM2ClientResultParameters": ["algo", "C", "dt", "steps"],
    "tessary.client.ToshibaSQBM2ClientResultOthersSolution": ["parameters"] + _SOLUTION,

    "tessary.client.ocean.DWaveSamplerClientQuantumSolverParametersOcean": [
        "annealing_time", "answer_mode", "auto_scale", "beta", "chains", "max_answers", "num_reads",
        "num_spin_reversal_transforms", "postprocess", "programming_thermalization", "readout_thermalization",
        "anneal_offsets", "anneal_schedule", "initial_state", "reinitialize_state", "flux_biases",
        "flux_drift_compensation", "reduce_intersample_correlation", "h_gain_schedule"],
    "tessary.client.ocean.LeapHybridSamplerClientLeapHybridSolverParameters": ["time_limit"],
    **{f"tessary.client.ocean.{name}": _SOLVE + ["url", "token", "proxy", "solver", "solver_names", "parameters"]
       for name in ("DWaveSamplerClient", "LeapHybridSamplerClient")},
    **{f"tessary.client.ocean.{name}Result": _RESULT
       for name in ("DWaveSamplerClient", "LeapHybridSamplerClient")},
    "tessary.client.ocean.DWaveSamplerClientResultTiming": [
        "__call__", "qpu_access_time", "qpu_programming_time", "qpu_sampling_time", "qpu_anneal_time_per_sample",
        "qpu_readout_time_per_sample", "qpu_delay_time_per_sample", "total_post_processing_time",
        "post_processing_overhead_time", "qpu_access_overhead_time"],
    "tessary.client.ocean.LeapHybridSamplerClientResultTiming": ["__call__", "qpu_access_time", "run_time",
                                                                 "charge_time"],

    "tessary.client.GurobiClientParameters": ["time_limit", "tune_time_limit", "prmfile", "threads",
                                              "node_file_start", "node_file_dir", "logfile", "mip_focus",
                                              "heuristics", "seed", "tune_file"],
    "tessary.client.GurobiClient": _SOLVE + ["parameters", "gurobi_path", "write_model", "write_solution", "tune"],
    "tessary.client.GurobiClientResult": _RESULT + ["status"],
    "tessary.client.GurobiClientResultTiming": ["__call__", "runtime"],
    "tessary.client.GurobiClientResultStatus": ["optimal", "time_limit", "value", "status_code"],

    "tessary.client.HitachiClientParametersOutputs": ["spins", "energies", "execution_time", "num_outputs"],
    "tessary.client.HitachiClientParameters": ["num_executions", "temperature_num_steps",
                                               "temperature_step_length", "temperature_initial",
                                               "temperature_target", "outputs"],
    "tessary.client.HitachiClient": _SOLVE + ["url", "token", "proxy", "write_request_data",
                                              "write_response_data", "parameters"],
    "tessary.client.HitachiClientResult": _RESULT + ["job_id", "status"],
    "tessary.client.HitachiClientResultTiming": ["__call__", "execution_time"],

    "tessary.client.NECClientParameters": ["num_reads", "num_results", "num_sweeps", "beta_range", "beta_list",
                                           "dense", "vector_mode", "timeout", "ve_num"],
    "tessary.client.NECClient": _SOLVE + ["token", "url", "proxy", "write_request_data", "write_response_data",
                                          "set_onehot", "set_andzero", "set_orone", "set_maxone", "set_minmaxone",
                                          "parameters"],
    "tessary.client.NECClientSolutionInfo": ["constraint", "energy", "memory_usage", "spin", "time"],
    "tessary.client.NECClientResult": _RESULT + ["solution_info"],
    "tessary.client.NECClientResultTiming": ["__call__", "time", "execution_time", "total_time"],

    "tessary.client.ABSClientParameters": ["timeout", "target_energy", "word_size", "arithmetic_precision",
                                           "scale"],
    "tessary.client.ABSClient": _SOLVE + ["url", "write_request_data", "write_response_data", "user_name",
                                          "password", "proxy", "parameters"],
    "tessary.client.ABSClientResult": _RESULT + ["one_hot_row", "one_hot_column"],
    "tessary.client.ABSClientResultTiming": ["__call__", "actual_time", "specified_time", "time_to_solution"],

    "tessary.client.QiskitClientParameters": _QAOA_PARAMETERS,
    "tessary.client.QulacsClientParameters": _QAOA_PARAMETERS,
    "tessary.client.QiskitClient": _SOLVE + ["backend", "token", "device", "parameters"],
    "tessary.client.QulacsClient": _SOLVE + ["parameters"],
    "tessary.client.QiskitClientResult": _RESULT,
    "tessary.client.QulacsClientResult": _RESULT,
    "tessary.client.QiskitClientResultTiming": ["__call__", "total_time", "machine_running_time",
                                                "classical_optimization_time", "execution_time"],
    "tessary.client.QulacsClientResultTiming": ["__call__", "total_time", "qulacs_running_time",
                                                "classical_optimization_time", "execution_time"],
}
