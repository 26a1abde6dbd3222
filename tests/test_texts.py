"""Texts the module shows: class and property docstrings, the order in which
members are registered, and the generated signature lines."""

import pytest

import tessary as ts
import tessary.client as tc

SOLVER_CLASS_TEXT = (
    "A class that provides an interface for solving input and logical models with a specified client.\n"
    "The ``solver`` class abstracts the hardware specifications of the Ising machines and provides an "
    "interface that integrates the differences among various Ising machine clients.\n\nNote:\n"
    "    Acceptable clients are described in the :ref:`references<client-top>`\n"
)


def test_solver_class_text():
    assert ts.Solver.__doc__ == SOLVER_CLASS_TEXT


DA4 = "tessary.client.FujitsuDA4SolverClientResultTiming"


@pytest.mark.parametrize("member, da4_text, da3_difference", [
    (tc.FujitsuDA4SolverClient.set_penalty_binary_polynomial,
     "When set to :obj:`True`, ``PenaltyBinaryPolynomial`` is used to handle constraints.\n"
     "If set to :obj:`False`, constraint terms are converted to penalty functions and added to the input "
     "polynomial model.\n\n:type: :obj:`bool`\n",
     "is used to handle a problem with constraints."),
    (tc.FujitsuDA4SolverClient.set_inequalities,
     "When set to :obj:`True`, ``Inequalities`` is used to handle linear inequality constraints.\n"
     "If set to :obj:`False`, constraint terms are converted to penalty functions and added to the input "
     "polynomial model or the ``PenaltyBinaryPolynomial``.\n\n:type: :obj:`bool`\n",
     "is used to handle a problem with linear inequality constraints."),
    (tc.FujitsuDA4SolverClientResult.timing,
     "Timing-related information about FujitsuDA4Solver client.\n"
     f":obj:`~{DA4}.solve_time` and :obj:`~{DA4}.total_elapsed_time` are included.\n\n"
     f":type: :obj:`~{DA4}`\n",
     "total_elapsed_time` can be selected."),
])
def test_digital_annealer_4_texts_are_its_own(member, da4_text, da3_difference):
    assert member.__doc__ == da4_text
    name = next(n for cls in (tc.FujitsuDA4SolverClient, tc.FujitsuDA4SolverClientResult)
                for n, v in vars(cls).items() if v is member)
    twin = (tc.FujitsuDA3SolverClientResult if name == "timing" else tc.FujitsuDA3SolverClient)
    assert da3_difference in getattr(twin, name).__doc__


ARRAY_CLASSES = [getattr(ts, f"{variant}PolyArray{level}")
                 for variant in ("Binary", "BinaryInt", "Ising", "IsingInt")
                 for level in ("", "View1", "View2", "View3")]


@pytest.mark.parametrize("cls", ARRAY_CLASSES, ids=lambda c: c.__name__)
def test_array_classes_register_transposition_then_view_then_copy(cls):
    names = list(vars(cls))
    start = names.index("T")
    assert names[start:start + 4] == ["T", "transpose", "view", "copy"]
    assert names[start - 1] == "isview"


P = "tessary.client.FujitsuDAPTSolverClientParameters"
P2 = "tessary.client.FujitsuDA2PTSolverClientParameters"


def doc_lines(function):
    return function.__doc__.splitlines()


# Generated signature lines as the module shows them: optional results as
# Optional[...], number parameters as int and float, containers as List,
# Dict and Tuple, NumPy arrays with their element type, iterators as Iterator.
@pytest.mark.parametrize("function, line", [
    (tc.FujitsuDAPTSolverClientParameters.number_iterations.fget, f"(arg0: {P}) -> Optional[int]"),
    (tc.FujitsuDAPTSolverClientParameters.number_iterations.fset, f"(arg0: {P}, arg1: int) -> None"),
    (tc.FujitsuDA2PTSolverClientParameters.offset_increase_rate.fget, f"(arg0: {P2}) -> Optional[float]"),
    (tc.FujitsuDA2PTSolverClientParameters.offset_increase_rate.fset, f"(arg0: {P2}, arg1: float) -> None"),
    (tc.FujitsuDAPTSolverClientParameters.guidance_config.fget, f"(arg0: {P}) -> Optional[Dict[str, bool]]"),
    (tc.FujitsuDAPTSolverClientParameters.guidance_config.fset,
     f"(arg0: {P}, arg1: Dict[str, bool]) -> None"),
    (tc.FujitsuDAPTSolverClientParameters.solution_mode.fget, f"(arg0: {P}) -> object"),
    (tc.FujitsuDAPTSolverClientParameters.solution_mode.fset, f"(arg0: {P}, arg1: str) -> None"),
    (ts.sum_poly, "1. sum_poly(stop: int, func: function) -> object"),
    (ts.sum_poly, "3. sum_poly(start: int, stop: int, step: int, func: function) -> object"),
    (ts.sum_poly, "4. sum_poly(iterable: Iterable, func: function) -> object"),
    (ts.BinaryMatrix.resize, "resize(self: tessary.BinaryMatrix, size: int) -> None"),
    (ts.BinaryMatrix.to_IsingMatrix,
     "to_IsingMatrix(self: tessary.BinaryMatrix, ascending: bool = True) -> Tuple[tessary.IsingMatrix, float]"),
    (ts.IsingMatrix.to_numpy, "to_numpy(self: tessary.IsingMatrix) -> numpy.ndarray[numpy.float64]"),
    (ts.BinaryPolyArray.__iter__, "__iter__(self: tessary.BinaryPolyArray) -> Iterator"),
    (ts.IsingIntPolyArrayView2.__iter__, "__iter__(self: tessary.IsingIntPolyArrayView2) -> Iterator"),
    (ts.BinaryIntPolyArray.numpy, "numpy(self: tessary.BinaryIntPolyArray) -> numpy.ndarray[numpy.int32]"),
    (ts.IsingPolyArray.__eq__,
     "1. __eq__(self: tessary.IsingPolyArray, arg0: tessary.IsingPoly) -> numpy.ndarray[bool]"),
    (ts.BinaryIntPolyArrayView3.decode,
     "1. decode(self: tessary.BinaryIntPolyArrayView3, solution: Dict[int, int], default: int = 1)"
     " -> numpy.ndarray[numpy.int32]"),
    (ts.BinaryPolyArray.decode,
     "3. decode(self: tessary.BinaryPolyArray, solution: List[int], default: int = 1)"
     " -> numpy.ndarray[numpy.float64]"),
    (ts.BinaryPoly.change_variables,
     "1. change_variables(self: tessary.BinaryPoly, arg0: Dict[int, int]) -> tessary.BinaryPoly"),
    (ts.BinaryPoly.change_variables,
     "2. change_variables(self: tessary.BinaryPoly, arg0: List[int]) -> tessary.BinaryPoly"),
    (tc.ToshibaSQBM2ClientResult.parameters.fget,
     "(self: tessary.client.ToshibaSQBM2ClientResult) -> tessary.client.ToshibaSQBM2ClientResultParameters"),
    (tc.GurobiClientResult.timing.fget,
     "(arg0: tessary.client.GurobiClientResult) -> tessary.client.GurobiClientResultTiming"),
    (tc.VantrellClientResult.solutions.fget,
     "(arg0: tessary.client.VantrellClientResult) -> List[tessary.client.ClientSolution]"),
    (tc.NECClientResult.__getitem__,
     "2. __getitem__(self: tessary.client.NECClientResult, arg0: slice)"
     " -> List[tessary.client.ClientSolution]"),
])
def test_signature_lines(function, line):
    assert line in doc_lines(function)


def test_no_signature_shows_the_modern_typing_spelling():
    modern = ("typing.", "collections.abc.", " | ", "list[", "dict[", "tuple[", "NDArray", "libsorn::",
              "pybind11_builtins")
    seen, found = set(), []
    stack = [ts]
    while stack:
        namespace = stack.pop()
        if id(namespace) in seen:
            continue
        seen.add(id(namespace))
        for name, value in vars(namespace).items():
            if type(value).__name__ == "module" and value.__name__.startswith("tessary"):
                stack.append(value)
            elif isinstance(value, type) and value.__module__.startswith("tessary"):
                stack.append(value)
            else:
                functions = [getattr(value, a, None) for a in ("fget", "fset")] if isinstance(value, property) \
                    else [value]
                for f in functions:
                    doc = getattr(f, "__doc__", None) if callable(f) else None
                    lines = [l for l in (doc or "").splitlines() if ") -> " in l]
                    found += [f"{namespace.__name__}.{name}: {l}" for l in lines if any(m in l for m in modern)]
    assert not found, found[:5]


def test_calls_that_match_no_overload_list_the_same_signatures():
    with pytest.raises(TypeError) as error:
        ts.BinaryMatrix(2).resize("x")
    assert "(self: tessary.BinaryMatrix, size: int) -> None" in str(error.value)

