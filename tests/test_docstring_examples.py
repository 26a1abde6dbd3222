"""Every example in the module's docstrings runs as a user pastes it.

The examples are found by walking the module: ``tessary``, its submodules,
and every class, function, method and property in them. An example is one
section of a docstring (".. admonition:: Example", "Note:", ...) with its
code: the lines of a ``.. code-block:: python`` and the statements of the
``>>>`` lines after it, run in that order in one fresh namespace. What the
``>>>`` lines show is not compared: an example fails here when it raises.
"""

import ast
import re
import textwrap
import types

import pytest

import tessary
import tessary.client
import tessary.client.ocean
import tessary.constraint


def documented_objects():
    """(qualified name, docstring) of every module, class, function, method and
    property of the module that has a docstring, each object once."""
    seen, found = set(), []

    def visit(obj, name):
        if id(obj) in seen:
            return
        seen.add(id(obj))
        if isinstance(obj.__doc__, str):
            found.append((name, obj.__doc__))
        if not isinstance(obj, (types.ModuleType, type)):
            return
        for key, value in vars(obj).items():
            if key == "__doc__":
                continue
            if isinstance(value, types.ModuleType):
                if value.__name__.startswith("tessary"):
                    visit(value, f"{name}.{key}")
            elif isinstance(value, type):
                if (value.__module__ or "").startswith("tessary"):
                    visit(value, f"{name}.{key}")
            elif (callable(value) or isinstance(value, property)
                  or type(value).__name__ == "pybind11_static_property"):
                # Plain values (an int class attribute, say) carry their
                # type's docstring, not one of the module's.
                visit(value, f"{name}.{key}")

    visit(tessary, "tessary")
    return found


CODE_BLOCK = re.compile(r"^(\s*)\.\. code-block:: python\s*$")


def examples(doc):
    """The code of each example of a docstring, in order."""
    lines = doc.splitlines()
    sections, current, i = [], [], 0
    while i < len(lines):
        line = lines[i]
        if line and not line[0].isspace():  # an unindented line opens a new section
            sections.append(current)
            current = []
        block = CODE_BLOCK.match(line)
        if block:
            indent, body = len(block.group(1)), []
            i += 1
            while i < len(lines) and (not lines[i].strip()
                                      or len(lines[i]) - len(lines[i].lstrip()) > indent):
                body.append(lines[i])
                i += 1
            current.append(textwrap.dedent("\n".join(body)).strip("\n"))
            continue
        if line.strip().startswith(">>>"):
            statement = [line.strip()[4:]]
            i += 1
            while i < len(lines) and lines[i].strip().startswith("..."):
                statement.append(lines[i].strip()[4:])
                i += 1
            current.append("\n".join(statement))
            continue
        i += 1
    sections.append(current)
    return ["\n".join(code) for code in sections if code]


# The QAOA clients simulate locally; every other client solves on its
# machine's service, which needs the user's url, token or licence.
LOCAL_CLIENTS = {"QiskitClient", "QulacsClient"}
SERVICE = {"GurobiClient": "solving needs an installed, licensed Gurobi Optimizer"}


def needed_service(code):
    """Why the example cannot run here, when it solves (or tunes) through a
    client of a remote machine; None otherwise."""
    solves, clients = False, set()
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.Call):
            if isinstance(node.func, ast.Attribute) and node.func.attr in ("solve", "tune"):
                solves = True
            if isinstance(node.func, ast.Name) and node.func.id.endswith("Client"):
                clients.add(node.func.id)
    remote = sorted(clients - LOCAL_CLIENTS)
    if not solves or not remote:
        return None
    return SERVICE.get(remote[0], f"{remote[0]} solves on its machine's service, which needs "
                                  "the user's url or token")


# Examples that are not whole on their own, with the reason.
CONTINUATIONS = {
    "tessary.client.ocean.DWaveSamplerClient.solve#1":
        "goes on from the example above it (its client and q), which solves on the D-Wave "
        "service",
}

def collected():
    cases = []
    for name, doc in documented_objects():
        for k, code in enumerate(examples(doc)):
            ident = f"{name}#{k}"
            reason = CONTINUATIONS.get(ident) or needed_service(code)
            marks = [pytest.mark.skip(reason=reason)] if reason else []
            cases.append(pytest.param(code, id=ident, marks=marks))
    return cases


CASES = collected()


@pytest.mark.parametrize("code", CASES)
def test_docstring_example_runs(code, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # an example may name files to write
    exec(compile(code, "<docstring example>", "exec"), {})


def test_both_example_forms_are_collected():
    # A walk or a reading that found nothing would let every example pass.
    by_id = {case.id: case for case in CASES}
    qiskit = by_id["tessary.client.QiskitClient.solve#0"]
    assert not qiskit.marks
    assert 'client.backend = "automatic"' in qiskit.values[0]
    assert qiskit.values[0].endswith("for s in result][0]")  # the >>> line after the block
    model = by_id["tessary.BinaryQuadraticModel.__init__#1"]
    assert model.values[0].startswith("from tessary import BinaryQuadraticModel, BinaryMatrix")
    assert by_id["tessary.client.VantrellClient.solve#0"].marks
    # The notes of the D-Wave list parameters and of the Fujitsu clients'
    # dictionaries import their client: they run with nothing in scope.
    for ident in ("tessary.client.ocean.DWaveSamplerClientQuantumSolverParametersOcean.chains#0",
                  "tessary.client.FujitsuDA2SolverClientParameters.guidance_config#1",
                  "tessary.client.FujitsuDA3SolverClientParameters.guidance_config#1",
                  "tessary.client.FujitsuDA4SolverClientParameters.fixed_config#0"):
        assert not by_id[ident].marks, ident
        assert by_id[ident].values[0].startswith("from tessary.client"), ident
