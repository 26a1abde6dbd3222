#pragma once
// Registration of the SBM client classes in `tessary.client`.

#include <string>

#include <pybind11/pybind11.h>

namespace libsorn::bind {

// Registers the client `name` and its parameter, statistics, result, timing
// and problem-data classes (`name` + "Parameters", "StatisticalInformation",
// "Result", "ResultTiming", "TspData", "QapData", "ShiftData").
void DeclareToshibaSbmClient(pybind11::module_& client, const std::string& name);

// Registers the SQBM+ client `name` and its parameter, result, timing,
// result-parameter and further-solution classes (`name` + "Parameters",
// "Result", "ResultTiming", "ResultParameters", "ResultOthersSolution").
void DeclareToshibaSqbm2Client(pybind11::module_& client, const std::string& name);

}  // namespace libsorn::bind
