"""Instances whose __init__ never ran: made with ``Cls.__new__(Cls)``, or an
instance of a Python subclass made the same way. Every use that reaches the
module (a method, a property, an operator on either side, a special method,
being an argument or an item of one) raises TypeError; what Python answers
alone (``__class__``, identity comparison, ``object``'s own methods) still
works. Each such use used to end the process or hang it, so the uses run in
child processes: this file is also the child's script.
"""

import copy
import inspect
import json
import operator
import pickle
import subprocess
import sys
import types

import pytest

import tessary as ts

# ---- what the module has ------------------------------------------------------------


def module_classes():
    """Every bound class of the module and its submodules, by dotted path."""
    found, seen = {}, set()

    def walk(module):
        seen.add(module)
        for name, value in vars(module).items():
            if isinstance(value, type) and type(value).__name__ == "pybind11_type":
                found.setdefault(value, f"{module.__name__}.{name}")
            elif isinstance(value, types.ModuleType) and value.__name__.startswith("tessary.") and value not in seen:
                walk(value)

    walk(ts)
    return sorted(found.values())


def module_functions():
    found, seen = [], set()

    def walk(module):
        seen.add(module)
        for value in vars(module).values():
            if is_module_function(value) and value not in found:
                found.append(value)
            elif isinstance(value, types.ModuleType) and value.__name__.startswith("tessary.") and value not in seen:
                walk(value)

    walk(ts)
    return found


def resolve(path):
    parts = path.split(".")
    value = sys.modules[parts[0]]
    for part in parts[1:]:
        value = getattr(value, part)
    return value


def is_module_function(value):
    """Whether `value` (as found in a class or module dict) runs the module's code."""
    value = getattr(value, "__func__", value)  # instance and static methods
    owner = getattr(value, "__self__", None)
    return isinstance(value, types.BuiltinFunctionType) and type(owner).__name__.startswith(
        "pybind11_detail_function_record")


def implements(cls, *names):
    """Whether the module implements one of the special methods `names` for cls."""
    for name in names:
        for klass in cls.__mro__:
            if name in vars(klass):
                if is_module_function(vars(klass)[name]):
                    return True
                break
    return False


def is_static_property(value):
    return type(value).__name__ == "pybind11_static_property"


def plain_members(cls):
    """Names defined by the classes of cls's MRO (not by `object` or pybind11's base)."""
    names = {}
    for klass in cls.__mro__:
        if klass is object or klass.__name__ == "pybind11_object":
            continue
        for name in vars(klass):
            names.setdefault(name, inspect.getattr_static(cls, name))
    return names


# ---- the sweep (runs in the child) ------------------------------------------------


class Sweep:
    """Uses of one uninitialised instance; the failures are collected as text."""

    def __init__(self, cls, obj):
        self.cls, self.obj, self.failures = cls, obj, []
        self.whole = self.initialised(cls)
        self.values = [0, 1, 2.5, -1, "x", None, [0, 1], (0, 1), {0: 1}, ts.BinaryPoly(1)]
        self.partners = [1, 2.5, ts.BinaryPoly(1), ts.BinaryIntPoly(2), ts.IsingPoly(1), ts.IsingIntPoly(-1),
                         ts.BinaryPolyArray([1, 2]), ts.IsingIntPolyArray([1]), ts.BinaryMatrix(2)]
        if self.whole is not None:
            self.values.append(self.whole)
            self.partners.append(self.whole)

    @staticmethod
    def initialised(cls):
        try:
            return cls()
        except Exception:
            return None

    @staticmethod
    def fresh(partner):
        """A copy of partner, for an in-place operator (the partner itself where it has none)."""
        try:
            return type(partner)(partner)
        except Exception:
            return partner

    def refused(self, what, use):
        """The use must raise TypeError."""
        try:
            use()
        except TypeError:
            pass
        except BaseException as e:  # noqa: B036 - anything else is the fault
            self.failures.append(f"{what}: {type(e).__name__}: {e}")
        else:
            self.failures.append(f"{what}: no error")

    def works(self, what, check):
        try:
            if not check():
                self.failures.append(f"{what}: not as expected")
        except BaseException as e:  # noqa: B036
            self.failures.append(f"{what}: {type(e).__name__}: {e}")

    def harmless(self, what, use):
        """A use the module does not implement: Python's own answer, a result or an error."""
        try:
            use()
        except Exception:
            pass

    def use(self, what, use, *special):
        (self.refused if implements(type(self.obj), *special) else self.harmless)(what, use)

    def members(self):
        obj = self.obj
        for name, raw in plain_members(self.cls).items():
            if name in ("__init__", "__setstate__", "__new__"):
                continue  # they make the instance
            if isinstance(raw, property):
                if is_static_property(raw):
                    continue  # a class attribute: the instance is not read
                self.refused(f".{name}", lambda: getattr(obj, name))
                if raw.fset is not None:
                    for v in self.values:
                        self.refused(f".{name} = {v!r}", lambda: setattr(obj, name, v))
                if raw.fdel is not None:
                    self.refused(f"del .{name}", lambda: delattr(obj, name))
            elif isinstance(raw, staticmethod) and is_module_function(raw):
                function = getattr(self.cls, name)
                self.refused(f"{name}(obj)", lambda: function(obj))
                for v in self.values:
                    self.refused(f"{name}({v!r}, obj)", lambda: function(v, obj))
            elif is_module_function(raw):
                method = getattr(obj, name)
                self.refused(f".{name}()", method)
                for v in self.values:
                    self.refused(f".{name}({v!r})", lambda: method(v))
                    self.refused(f".{name}({v!r}, {v!r})", lambda: method(v, v))

    def specials(self):
        obj = self.obj
        use = self.use
        use("repr", lambda: repr(obj), "__repr__")
        use("str", lambda: str(obj), "__str__", "__repr__")
        use("format", lambda: format(obj, ""), "__format__", "__str__", "__repr__")
        use("len", lambda: len(obj), "__len__")
        use("list", lambda: list(obj), "__iter__", "__getitem__", "__len__")
        use("next", lambda: next(obj), "__next__")
        use("bool", lambda: bool(obj), "__bool__", "__len__")
        use("hash", lambda: hash(obj), "__hash__")
        use("in", lambda: 0 in obj, "__contains__", "__iter__", "__getitem__")
        for name, f in [("abs", abs), ("neg", operator.neg), ("pos", operator.pos), ("invert", operator.invert),
                        ("int", int), ("float", float), ("complex", complex), ("index", operator.index),
                        ("round", round)]:
            use(name, lambda: f(obj), f"__{name}__")
        for key in (0, -1, slice(0, 1), (0, 0), "x"):
            use(f"[{key!r}]", lambda: obj[key], "__getitem__")
            use(f"[{key!r}] = 1", lambda: operator.setitem(obj, key, 1), "__setitem__")
            use(f"del [{key!r}]", lambda: operator.delitem(obj, key), "__delitem__")
        use("copy", lambda: copy.copy(obj), "__copy__", "__reduce__", "__reduce_ex__", "__getstate__")
        use("deepcopy", lambda: copy.deepcopy(obj), "__deepcopy__", "__reduce__", "__reduce_ex__",
            "__getstate__")
        use("pickle", lambda: pickle.dumps(obj), "__reduce__", "__reduce_ex__", "__getstate__")
        # What does not read the instance works.
        self.works("__class__", lambda: obj.__class__ is self.cls)
        self.works("__doc__", lambda: obj.__doc__ == self.cls.__doc__)
        self.works("dir", lambda: "__class__" in dir(obj))
        if not implements(self.cls, "__eq__"):
            self.works("identity", lambda: obj == obj and obj != self.whole)

    BINARY = [("add", "radd"), ("sub", "rsub"), ("mul", "rmul"), ("truediv", "rtruediv"),
              ("floordiv", "rfloordiv"), ("mod", "rmod"), ("pow", "rpow"), ("and", "rand"), ("or", "ror"),
              ("xor", "rxor"), ("lshift", "rlshift"), ("rshift", "rrshift"), ("matmul", "rmatmul"),
              ("eq", "eq"), ("ne", "ne"), ("lt", "gt"), ("le", "ge"), ("gt", "lt"), ("ge", "le")]

    def operators(self):
        obj = self.obj
        for name, reflected in self.BINARY:
            f = getattr(operator, name if name not in ("and", "or") else name + "_")
            inplace = getattr(operator, f"i{name}", None)
            for p in self.partners:
                special = (f"__{name}__", f"__{reflected}__")
                refused = implements(type(obj), *special) or implements(type(p), *special)
                check = self.refused if refused else self.harmless
                check(f"obj {name} {p!r}", lambda: f(obj, p))
                check(f"{p!r} {name} obj", lambda: f(p, obj))
                if inplace is not None:
                    into = self.fresh(p)
                    special_in = (f"__i{name}__",) + special
                    check_in = self.refused if refused or implements(type(obj), *special_in) or implements(
                        type(p), *special_in) else self.harmless
                    check_in(f"{p!r} i{name} obj", lambda: inplace(into, obj))
                    check_in(f"obj i{name} {p!r}", lambda: inplace(obj, p))

    def as_argument(self, classes, functions):
        """Given to every constructor and function of the module: refused."""
        obj = self.obj
        for other in classes:
            self.refused(f"{other.__name__}(obj)", lambda: other(obj))
            self.refused(f"{other.__name__}(obj, 1)", lambda: other(obj, 1))
        for f in functions:
            self.refused(f"{f.__name__}(obj)", lambda: f(obj))
            self.refused(f"{f.__name__}(obj, 1)", lambda: f(obj, 1))
            self.refused(f"{f.__name__}(1, obj)", lambda: f(1, obj))

    def inside(self, classes, functions):
        """Inside a list or dict given to every constructor and function: never the end of the process."""
        obj = self.obj
        for f in [*classes, *functions]:
            for arg in ([obj], [[obj]], [1, obj], {0: obj}, (obj,)):
                try:
                    f(arg)
                except Exception:
                    pass


def sweep(path, subclass):
    cls = resolve(path)
    if subclass:
        try:
            cls = type(f"Sub{cls.__name__}", (cls,), {})
        except TypeError:
            return []  # a final class
    try:
        obj = cls.__new__(cls)
    except TypeError:
        return []  # refused at once
    s = Sweep(cls, obj)
    classes = [resolve(p) for p in module_classes()]
    functions = module_functions()
    s.members()
    s.specials()
    s.operators()
    s.as_argument(classes, functions)
    s.inside(classes, functions)
    del obj, s.obj
    return s.failures


def child_main(jobs):
    for job in jobs:
        print("BEGIN", json.dumps(job), flush=True)
        kind, _, arg = job.partition(":")
        if kind == "case":
            failures = run_case(arg)
        else:
            failures = sweep(arg, kind == "subclass")
        print("DONE", json.dumps([job, failures]), flush=True)


# ---- uses named in the issue, in a child too ----------------------------------------

def _poly_sub_new():
    class Sub(ts.BinaryPolyArray):
        pass

    return Sub.__new__(Sub)


def _solver_result_iterator():
    from tessary.client import QulacsClient
    x = ts.gen_symbols(ts.BinaryPoly, 2)
    client = QulacsClient()
    client.parameters.shots, client.parameters.reps = 10, 1
    return [type(iter(ts.Solver(client).solve(x[0] * x[1] - x[0]))),
            type(iter(client.solve(x[0] * x[1] - x[0])))]


def _u(cls):
    return cls.__new__(cls)


# Each must raise TypeError; the message, where given, exactly.
CASES = {
    "Solver property": (lambda: _u(ts.Solver).client,
                        "Solver object is not initialised: Solver.__init__() was not called"),
    "model property": (lambda: _u(ts.BinaryQuadraticModel).input_poly, None),
    "result property": (lambda: _u(ts.client.NECClientResult).solutions, None),
    "uninitialised right operand": (lambda: ts.BinaryPoly() + _u(ts.BinaryPoly),
                                    "BinaryPoly object is not initialised: BinaryPoly.__init__() was not called"),
    "reflected operator": (lambda: 1 + _u(ts.BinaryPoly), None),
    "array element from array": (lambda: ts.BinaryPolyArray([1, 2]) * _u(ts.BinaryPolyArray), None),
    "client to Solver": (lambda: ts.Solver(_u(ts.client.QulacsClient)), None),
    "client to Solver by keyword": (lambda: ts.Solver(client=_u(ts.client.QulacsClient)), None),
    "client assigned to Solver": (lambda: setattr(ts.Solver(), "client", _u(ts.client.QulacsClient)), None),
    "poly to model": (lambda: ts.BinaryQuadraticModel(_u(ts.BinaryPoly)), None),
    "poly in a list to an array": (lambda: ts.BinaryPolyArray([1, _u(ts.BinaryPoly)]),
                                   "an object given is not initialised: its __init__() was not called"),
    "poly in a nested list": (lambda: ts.BinaryPolyArray([[_u(ts.BinaryPoly)]]), None),
    "poly in a list to sum_poly": (lambda: ts.sum_poly([ts.BinaryPoly(1), _u(ts.BinaryPoly)]), None),
    "poly in a list to product": (lambda: ts.product([_u(ts.BinaryPoly)]), None),
    "polys assigned to a slice": (lambda: ts.BinaryPolyArray([1, 2]).__setitem__(slice(None), [_u(ts.BinaryPoly)] * 2),
                                  None),
    "array subclass method": (lambda: _poly_sub_new().sum(),
                              "Sub object is not initialised: BinaryPolyArray.__init__() was not "
                              "called"),
    "array subclass as operand": (lambda: ts.BinaryPoly(1) * _poly_sub_new(), None),
    "Solver result iterator": (lambda: next(_u(_solver_result_iterator()[0])),
                               "iterator object is not initialised: iterator.__init__() was not called"),
    "client result iterator": (lambda: iter(_u(_solver_result_iterator()[1])), None),
}


def run_case(name):
    use, message = CASES[name]
    try:
        use()
    except TypeError as e:
        if message is not None and str(e) != message:
            return [f"message {str(e)!r}"]
        return []
    except BaseException as e:  # noqa: B036
        return [f"{type(e).__name__}: {e}"]
    return ["no error"]


# ---- the parent -------------------------------------------------------------------


def run_jobs(jobs, batches=4, timeout=120):
    """Runs jobs in child processes, `batches` at a time; a job that ends or
    hangs its process is reported as such, and the jobs after it run in a new
    child."""
    results = {}
    pending = [jobs[k::batches] for k in range(batches)]
    while any(pending):
        children = [(batch, subprocess.Popen([sys.executable, __file__, *batch], stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE, text=True)) for batch in pending if batch]
        pending = []
        for batch, child in children:
            try:
                out, err = child.communicate(timeout=timeout)
                ending = f"process ended with code {child.returncode}: {err[-2000:]}"
            except subprocess.TimeoutExpired:
                child.kill()
                out, err = child.communicate()
                ending = f"no answer in {timeout} s"
            begun = None
            for line in out.splitlines():
                word, _, rest = line.partition(" ")
                if word == "BEGIN":
                    begun = json.loads(rest)
                elif word == "DONE":
                    job, failures = json.loads(rest)
                    results[job] = failures
                    begun = None
            if begun is not None:
                results[begun] = [ending]
                pending.append(batch[batch.index(begun) + 1:])
            elif child.returncode != 0:
                raise AssertionError(ending)
    return results


@pytest.fixture(scope="module")
def case_results():
    return run_jobs([f"case:{name}" for name in CASES], batches=1)


@pytest.mark.parametrize("name", list(CASES))
def test_uninitialised_instance_refused(case_results, name):
    assert case_results[f"case:{name}"] == []


def test_every_class_and_subclass_refuses_uninitialised_instances():
    classes = module_classes()
    # The sweep reaches the classes of every part of the module.
    assert {"tessary.Solver", "tessary.BinaryPolyArrayView3", "tessary.client.NECClientResult",
            "tessary.client.ocean.DWaveSamplerClient", "tessary.QuadratizationMethod"} <= set(classes)
    jobs = [f"{kind}:{path}" for path in classes for kind in ("class", "subclass")]
    results = run_jobs(jobs)
    failures = {job: found for job, found in results.items() if found}
    assert set(results) == set(jobs)
    assert failures == {}


# ---- what stays as it was ---------------------------------------------------------


def test_late_init_makes_the_instance_usable():
    p = ts.BinaryPoly.__new__(ts.BinaryPoly)
    p.__init__(3)
    assert p.degree() == 0 and p + 1 == ts.BinaryPoly(4)


@pytest.mark.parametrize("cls", [ts.BinaryPolyArray, ts.BinaryIntPolyArray, ts.IsingPolyArray, ts.IsingIntPolyArray])
def test_array_subclass(cls):
    class Whole(cls):
        def __init__(self, *args):
            super().__init__(*args)

    class Skipping(cls):
        def __init__(self, *args):
            pass

    a = Whole([1, 2])
    assert a.shape == (2,) and list(a * 2) == [2, 4] and list(ts.BinaryPoly(1) + a) == [2, 3]
    assert cls(a).shape == (2,) and list(a[:1]) == [1]
    with pytest.raises(TypeError, match=r"__init__\(\) must be called when overriding __init__"):
        Skipping([1, 2])


if __name__ == "__main__":
    child_main(sys.argv[1:])
