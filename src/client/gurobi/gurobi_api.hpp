#pragma once
// The optimiser's C functions as this client calls them, reached only through
// the process-wide entry-point table that the loader fills by name.
//
// The prototypes are written from what the client passes and relies on; the
// library is never linked. Every one of the 172 names has a slot; the slots
// of the functions the client calls are typed below, the others only keep the
// address found for them.

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

namespace libsorn::client::gurobi {

// Opaque handles of the library.
struct GRBenv;
struct GRBmodel;

inline constexpr std::size_t kNumEntryPoints = 172;

// Binding order of the slots.
inline constexpr std::array<std::string_view, kNumEntryPoints> kEntryPointNames = {
    "GRBisqp", "GRBgetattrinfo", "GRBisattravailable", "GRBgetintattr", "GRBsetintattr",
    "GRBgetintattrelement", "GRBsetintattrelement", "GRBgetintattrarray", "GRBsetintattrarray",
    "GRBgetintattrlist", "GRBsetintattrlist", "GRBgetcharattrelement", "GRBsetcharattrelement",
    "GRBgetcharattrarray", "GRBsetcharattrarray", "GRBgetcharattrlist", "GRBsetcharattrlist",
    "GRBgetdblattr", "GRBsetdblattr", "GRBgetdblattrelement", "GRBsetdblattrelement",
    "GRBgetdblattrarray", "GRBsetdblattrarray", "GRBgetdblattrlist", "GRBsetdblattrlist",
    "GRBgetstrattr", "GRBsetstrattr", "GRBgetstrattrelement", "GRBsetstrattrelement",
    "GRBgetstrattrarray", "GRBsetstrattrarray", "GRBgetstrattrlist", "GRBsetstrattrlist",
    "GRBsetcallbackfunc", "GRBgetcallbackfunc", "GRBsetlogcallbackfunc",
    "GRBsetlogcallbackfuncenv", "GRBcbget", "GRBcbsetparam", "GRBcbsolution", "GRBcbcut",
    "GRBcblazy", "GRBgetcoeff", "GRBgetconstrs", "GRBXgetconstrs", "GRBgetvars", "GRBXgetvars",
    "GRBgetsos", "GRBgetgenconstrMax", "GRBgetgenconstrMin", "GRBgetgenconstrAbs",
    "GRBgetgenconstrAnd", "GRBgetgenconstrOr", "GRBgetgenconstrIndicator", "GRBgetq",
    "GRBgetqconstr", "GRBgetvarbyname", "GRBgetconstrbyname", "GRBgetpwlobj", "GRBoptimize",
    "GRBoptimizeasync", "GRBcopymodel", "GRBfixedmodel", "GRBfeasrelax", "GRBgetcbwhatinfo",
    "GRBrelaxmodel", "GRBconverttofixed", "GRBpresolvemodel", "GRBiismodel", "GRBfeasibility",
    "GRBlinearizemodel", "GRBloadenvsyscb", "GRBreadmodel", "GRBread", "GRBwrite",
    "GRBismodelfile", "GRBfiletype", "GRBisrecordfile", "GRBnewmodel", "GRBloadmodel",
    "GRBXloadmodel", "GRBaddvar", "GRBaddvars", "GRBXaddvars", "GRBaddconstr", "GRBaddconstrs",
    "GRBXaddconstrs", "GRBaddrangeconstr", "GRBaddrangeconstrs", "GRBXaddrangeconstrs",
    "GRBaddsos", "GRBaddgenconstrMax", "GRBaddgenconstrMin", "GRBaddgenconstrAbs",
    "GRBaddgenconstrAnd", "GRBaddgenconstrOr", "GRBaddgenconstrIndicator", "GRBaddqconstr",
    "GRBaddcone", "GRBaddqpterms", "GRBdelvars", "GRBdelconstrs", "GRBdelsos",
    "GRBdelgenconstrs", "GRBdelqconstrs", "GRBdelq", "GRBchgcoeffs", "GRBXchgcoeffs",
    "GRBsetpwlobj", "GRBupdatemodel", "GRBresetmodel", "GRBfreemodel", "GRBcomputeIIS",
    "GRBFSolve", "GRBBinvColj", "GRBBinvj", "GRBBSolve", "GRBBinvi", "GRBBinvRowi",
    "GRBgetBasisHead", "GRBstrongbranch", "GRBcheckmodel", "GRBsetsignal", "GRBterminate",
    "GRBreplay", "GRBsetobjective", "GRBsetobjectiven", "GRBmsg", "GRBgetlogfile",
    "GRBsetlogfile", "GRBgetintparam", "GRBgetdblparam", "GRBgetstrparam", "GRBgetintparaminfo",
    "GRBgetdblparaminfo", "GRBgetstrparaminfo", "GRBsetparam", "GRBsetintparam",
    "GRBsetdblparam", "GRBsetstrparam", "GRBgetparamtype", "GRBresetparams", "GRBcopyparams",
    "GRBwriteparams", "GRBreadparams", "GRBgetnumparams", "GRBgetparamname",
    "GRBgetnumattributes", "GRBgetattrname", "GRBloadenv", "GRBloadenvadv", "GRBloadclientenv",
    "GRBloadclientenvadv", "GRBloadcloudenv", "GRBloadcloudenvadv", "GRBgetenv",
    "GRBgetconcurrentenv", "GRBdiscardconcurrentenvs", "GRBgetmultiobjenv",
    "GRBdiscardmultiobjenvs", "GRBreleaselicense", "GRBfreeenv", "GRBgeterrormsg",
    "GRBgetmerrormsg", "GRBversion", "GRBplatform", "GRBtunemodel", "GRBtunemodels",
    "GRBgettuneresult", "GRBgettunelog", "GRBtunemodeladv", "GRBsync"};

// The slot of a name; a name outside the list does not compile where it is
// used as a constant.
consteval std::size_t SlotOf(std::string_view name) {
  for (std::size_t i = 0; i < kNumEntryPoints; ++i) {
    if (kEntryPointNames[i] == name) return i;
  }
  throw "not an entry point of the library";
}

// The address bound to each slot; null while unbound or missing from the
// library. Written only by the loader, under its lock, before it reports
// success; every caller passes through the loader first.
std::array<void*, kNumEntryPoints>& EntryPointAddresses();

// A typed slot.
template <class Signature>
struct EntryPoint {
  std::size_t slot;
};

// Calls the function bound to `entry`; an empty slot raises
// std::bad_function_call.
template <class R, class... P, class... A>
R Call(EntryPoint<R(P...)> entry, A&&... args) {
  void* address = EntryPointAddresses()[entry.slot];
  if (address == nullptr) throw std::bad_function_call();
  return reinterpret_cast<R (*)(P...)>(address)(std::forward<A>(args)...);
}

#define LIBSORN_GRB_ENTRY(name, signature) \
  inline constexpr EntryPoint<signature> name{SlotOf(#name)};

// Environment.
LIBSORN_GRB_ENTRY(GRBloadenv, int(GRBenv** env, const char* logfile))
LIBSORN_GRB_ENTRY(GRBfreeenv, void(GRBenv* env))
LIBSORN_GRB_ENTRY(GRBgeterrormsg, const char*(GRBenv* env))
LIBSORN_GRB_ENTRY(GRBversion, void(int* major, int* minor, int* technical))
LIBSORN_GRB_ENTRY(GRBgetenv, GRBenv*(GRBmodel* model))
// Model building.
LIBSORN_GRB_ENTRY(GRBnewmodel, int(GRBenv* env, GRBmodel** model, const char* name,
                                   int numvars, double* obj, double* lb, double* ub,
                                   char* vtype, char** varnames))
LIBSORN_GRB_ENTRY(GRBaddvars, int(GRBmodel* model, int numvars, int numnz, int* vbeg,
                                  int* vind, double* vval, double* obj, double* lb, double* ub,
                                  char* vtype, char** varnames))
LIBSORN_GRB_ENTRY(GRBaddqpterms, int(GRBmodel* model, int numqnz, int* qrow, int* qcol,
                                     double* qval))
LIBSORN_GRB_ENTRY(GRBaddconstrs, int(GRBmodel* model, int numconstrs, int numnz, int* cbeg,
                                     int* cind, double* cval, char* sense, double* rhs,
                                     char** constrnames))
LIBSORN_GRB_ENTRY(GRBaddqconstr, int(GRBmodel* model, int numlnz, int* lind, double* lval,
                                     int numqnz, int* qrow, int* qcol, double* qval, char sense,
                                     double rhs, const char* name))
LIBSORN_GRB_ENTRY(GRBsetdblattr, int(GRBmodel* model, const char* name, double value))
LIBSORN_GRB_ENTRY(GRBsetdblattrelement, int(GRBmodel* model, const char* name, int element,
                                            double value))
// Parameters (on a model's environment) and files.
LIBSORN_GRB_ENTRY(GRBsetintparam, int(GRBenv* env, const char* name, int value))
LIBSORN_GRB_ENTRY(GRBsetdblparam, int(GRBenv* env, const char* name, double value))
LIBSORN_GRB_ENTRY(GRBsetstrparam, int(GRBenv* env, const char* name, const char* value))
LIBSORN_GRB_ENTRY(GRBread, int(GRBmodel* model, const char* filename))
LIBSORN_GRB_ENTRY(GRBwrite, int(GRBmodel* model, const char* filename))
// Runs and results.
LIBSORN_GRB_ENTRY(GRBoptimize, int(GRBmodel* model))
LIBSORN_GRB_ENTRY(GRBtunemodel, int(GRBmodel* model))
LIBSORN_GRB_ENTRY(GRBterminate, void(GRBmodel* model))
LIBSORN_GRB_ENTRY(GRBgettuneresult, int(GRBmodel* model, int index))
LIBSORN_GRB_ENTRY(GRBgetintattr, int(GRBmodel* model, const char* name, int* value))
LIBSORN_GRB_ENTRY(GRBgetdblattr, int(GRBmodel* model, const char* name, double* value))
LIBSORN_GRB_ENTRY(GRBgetdblattrarray, int(GRBmodel* model, const char* name, int start,
                                          int length, double* values))
LIBSORN_GRB_ENTRY(GRBfreemodel, int(GRBmodel* model))

#undef LIBSORN_GRB_ENTRY

}  // namespace libsorn::client::gurobi
