"""Texts the module shows: class and property docstrings, the order in which
members are registered, and the generated signature lines."""

import re

import pytest

import tessary as ts
import tessary.client as tc
from member_order import ORDER
from signature_lines import AMONG, FIRST, OVERLOADS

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


@pytest.mark.parametrize("path, expected", ORDER.items(), ids=list(ORDER))
def test_classes_register_their_members_in_order(path, expected):
    listed = set(expected)
    assert [name for name in vars(_resolve(path)) if name in listed] == expected


def test_digital_annealer_4_url_text_names_one_endpoint():
    text = tc.FujitsuDA4SolverClient.url.__doc__
    assert text.startswith("The endpoint url for Fujitsu Digital Annealer V4.\n\n    * https://")
    assert text.endswith("/da\n\n:type: :obj:`str`\n")
    assert text.count("    * ") == 1


# Setters documented "-> str" give back the text they were given when called
# on their own; an assignment stores it as ever.
@pytest.mark.parametrize("make, name, text", [
    (tc.GurobiClient, "write_model", "model.lp"),
    (tc.GurobiClient, "write_solution", "solution.sol"),
    (tc.HitachiClient, "proxy", "http://127.0.0.1:3128"),
    (tc.HitachiClient, "write_request_data", "request.json"),
    (tc.HitachiClient, "write_response_data", "response.json"),
    (tc.NECClient, "token", "secret"),
    (tc.ToshibaClient, "solver", "autoising"),
    (tc.ToshibaClient, "proxy", "http://127.0.0.1:3128"),
    (tc.ToshibaSQBM2Client, "url", "https://127.0.0.1:8443/"),
    (tc.ToshibaSQBM2Client, "token", "secret"),
    (tc.ToshibaSQBM2Client, "proxy", "http://127.0.0.1:3128"),
    (tc.ToshibaSQBM2Client, "write_request_data", "request.json"),
    (tc.ToshibaSQBM2Client, "write_response_data", "response.json"),
])
def test_text_setters_give_back_their_text(make, name, text):
    client, other = make(), make()
    assert getattr(type(client), name).fset(client, text) == text
    setattr(other, name, text)
    assert getattr(client, name) == getattr(other, name) == text


# The optimiser's parameter getters are declared to give a generic object:
# None while unset, else the value in its own type.
@pytest.mark.parametrize("name, value, read", [
    ("time_limit", 5, 5.0),
    ("seed", 7, 7),
    ("prmfile", "tuned.prm", "tuned.prm"),
])
def test_optimiser_parameters_read_none_then_their_value(name, value, read):
    parameters = tc.GurobiClient().parameters
    assert getattr(parameters, name) is None
    setattr(parameters, name, value)
    assert getattr(parameters, name) == read and type(getattr(parameters, name)) is type(read)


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



# ---- the signature tables -----------------------------------------------------
#
# The signature lines of the module's classes and functions as documented
# (signature_lines.py), compared by their types: parameter names and defaults
# are the business of the behaviour tests.

def _split_parameters(text):
    """The parameters of a signature, split at the commas outside brackets
    and quoted defaults."""
    parts, depth, quote, start = [], 0, None, 0
    for i, c in enumerate(text):
        if quote:
            quote = None if c == quote else quote
        elif c in "'\"":
            quote = c
        elif c in "([<":
            depth += 1
        elif c in ")]>":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


def signature_types(line):
    """'2. name(self: A, x: B = 1) -> C' as '(A, B) -> C'."""
    line = re.sub(r"^\d+\. ", "", line)
    open_at = line.index("(")
    depth = 0
    for close_at in range(open_at, len(line)):
        depth += {"(": 1, "[": 1, ")": -1, "]": -1}.get(line[close_at], 0)
        if depth == 0:
            break
    types = []
    for parameter in _split_parameters(line[open_at + 1:close_at]):
        parameter = parameter.split(" = ")[0]
        types.append(parameter.split(": ", 1)[1] if ": " in parameter and not parameter.startswith("*") else parameter)
    return "(" + ", ".join(types) + ") -> " + line[close_at + len(") -> "):]


def _resolve(path):
    value = ts
    for name in path.split(".")[1:]:
        value = getattr(value, name)
    return value


def module_signatures(path):
    """The signature lines of a function or property accessor, by their
    types, in overload order: from its docstring or, where the generated
    signatures are switched off, from the binding layer's list of the
    accepted calls."""
    function = _resolve(path)
    name = "" if path.endswith((".fget", ".fset")) else path.rsplit(".", 1)[1]
    lines = [l for l in (function.__doc__ or "").splitlines()
             if re.match(r"^(\d+\. )?" + re.escape(name) + r"\(", l) and ") -> " in l]
    if lines:
        return [signature_types(l) for l in lines]
    owner = path.rsplit(".", 1)[0]
    with pytest.raises(TypeError) as error:
        if name == "__init__":
            cls = _resolve(owner)
            function(cls.__new__(cls), object(), object(), object(), object())
        else:
            function()
    signatures = []
    for line in str(error.value).splitlines():
        line = re.sub(r"^\s+(\d+\. )?", "", line)
        if name == "__init__" and line.startswith(owner + "("):
            # a constructor is listed as its class called with the arguments
            arguments = line[len(owner) + 1:-1]
            line = f"(self: {owner}" + (", " + arguments if arguments else "") + ") -> None"
        if line.startswith("(") and ") -> " in line:
            signatures.append(signature_types(line))
    return signatures


@pytest.mark.parametrize("member, expected", OVERLOADS.items(), ids=list(OVERLOADS))
def test_signature_lines_of_every_overload(member, expected):
    shown = module_signatures(member)
    assert len(shown) == len(expected), shown
    pinned = [(line, wanted) for line, wanted in zip(shown, expected) if wanted is not None]
    assert [line for line, _ in pinned] == [wanted for _, wanted in pinned]


@pytest.mark.parametrize("member, expected", FIRST.items(), ids=list(FIRST))
def test_signature_lines_of_the_first_overloads(member, expected):
    assert module_signatures(member)[:len(expected)] == expected


@pytest.mark.parametrize("member, expected", AMONG.items(), ids=list(AMONG))
def test_signature_lines_among_the_overloads_of_module_functions(member, expected):
    shown = module_signatures(member)
    assert [s for s in expected if s not in shown] == []


@pytest.mark.parametrize("line, types", [
    ("1. decode(self: tessary.BinaryPoly, list: List[int], default: int = 1) -> float",
     "(tessary.BinaryPoly, List[int], int) -> float"),
    ("(arg0: tessary.client.GurobiClient, arg1: str) -> str", "(tessary.client.GurobiClient, str) -> str"),
    ("less_equal(poly: tessary.BinaryPoly, le: float, label: str = '', "
     "method: tessary.InequalityFormulation = <InequalityFormulation.Default: 8>, ratio: float = 0.5)"
     " -> tessary.BinaryConstraint",
     "(tessary.BinaryPoly, float, str, tessary.InequalityFormulation, float) -> tessary.BinaryConstraint"),
    ("reshape(self: tessary.BinaryPolyArray, *args) -> tessary.BinaryPolyArray",
     "(tessary.BinaryPolyArray, *args) -> tessary.BinaryPolyArray"),
    ("to_Matrix(self: tessary.IsingPoly) -> Tuple[tessary.IsingMatrix, float]",
     "(tessary.IsingPoly) -> Tuple[tessary.IsingMatrix, float]"),
])
def test_signature_types_drop_names_and_defaults(line, types):
    assert signature_types(line) == types
