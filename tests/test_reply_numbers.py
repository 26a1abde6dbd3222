"""Numbers in replies that the readers cannot take, against the stand-in: an
ABS result page whose energy or times run to hundreds or thousands of digits
(beyond a double), Digital Annealer configuration keys beyond 64 bits and
time texts beyond 32 bits. Each is refused as an impossible reply naming the
text, not with a conversion's bare error; long numbers that are still
representable (leading zeros, a value too small to tell from zero, many
decimals) read as their short forms do."""

import pytest

import tessary as ts
from standin import Reply

import test_abs as abs_
import test_fujitsu as fujitsu
import test_fujitsu_da34 as da34

BIG = "9" * 400  # beyond the range of a double and of every integer type
HUGE = "1" * 5000
SOLUTION = "0" * 32  # ABS uploads 32 variables at least


def abs_page(**fields):
    return abs_.page(fields.pop("energy", "-30"), SOLUTION, **fields)


def solve_abs(server, **fields):
    abs_.serve(server, abs_page(**fields))
    return abs_.client_for(server).solve(ts.BinaryPoly({(0,): 1.0}))


def da_configuration(key):
    return fujitsu.answer(solutions=[fujitsu.solution({key: True})])


def da_time(text):
    document = fujitsu.answer()
    document["qubo_solution"]["timing"]["solve_time"] = text
    return document


def solve_da(server, generation, document):
    fujitsu.serve(server, generation, document if generation == 0 else None,
                  results=[dict(document, status="Deleted")] if generation else None)
    name = fujitsu.DA if generation == 0 else fujitsu.DA2
    return fujitsu.make(name, server).solve(ts.BinaryPoly({(0, 2): 1.0}))


def solve_da3(server, version, document):
    kind = dict(da34.GENERATIONS)[version]
    da34.service_for(server, dict(document, status="Deleted"), version=version)
    return da34.client_for(server, kind).solve(ts.BinaryPoly({(0, 2): 1.0}))


def excerpt(text):
    return text[:24] + f"...({len(text)} bytes)"


# (a solve against the stand-in, exception, message after "Invalid response: ")
REFUSED = [
    pytest.param(lambda s: solve_abs(s, energy=BIG), RuntimeError,
                 f"the page's Energy {excerpt(BIG)} is beyond the range of a double", id="abs-energy"),
    pytest.param(lambda s: solve_abs(s, energy="-" + HUGE), RuntimeError,
                 f"the page's Energy {excerpt('-' + HUGE)} is beyond the range of a double",
                 id="abs-energy-negative"),
    pytest.param(lambda s: solve_abs(s, actual=BIG + ".5"), RuntimeError,
                 f"the page's Actual {excerpt(BIG + '.5')} is beyond the range of a double",
                 id="abs-actual"),
    pytest.param(lambda s: solve_abs(s, specified=BIG), RuntimeError,
                 f"the page's Specified {excerpt(BIG)} is beyond the range of a double",
                 id="abs-specified"),
    pytest.param(lambda s: solve_abs(s, time=HUGE), RuntimeError,
                 f"the page's TimeToSolution {excerpt(HUGE)} is beyond the range of a double",
                 id="abs-time-to-solution"),
    pytest.param(lambda s: solve_abs(s, energy="-"), ValueError,
                 "the page's Energy \"-\" is not a number", id="abs-energy-sign-only"),
    pytest.param(lambda s: solve_abs(s, actual="..."), ValueError,
                 "the page's Actual \"...\" is not a number", id="abs-actual-points-only"),
    pytest.param(lambda s: solve_da(s, 0, da_configuration(str(2**64))), RuntimeError,
                 'QuboResponse["configuration"] names the variable 18446744073709551616 of a problem '
                 "of 3 variables.", id="da-key-2**64"),
    pytest.param(lambda s: solve_da(s, 1, da_configuration(HUGE)), RuntimeError,
                 f'QuboResponse["configuration"] names the variable {excerpt(HUGE)} of a problem '
                 "of 3 variables.", id="da2-key-5000-digits"),
    pytest.param(lambda s: solve_da3(s, "v3", da34.final(fujitsu.solution({str(2**64): True}))),
                 RuntimeError, 'QuboResponse["configuration"] names the variable 18446744073709551616 '
                 "of a problem of 3 variables.",
                 id="da3-key-2**64"),
    pytest.param(lambda s: solve_da3(s, "v4", da34.final(fujitsu.solution({"-" + BIG: False}))),
                 RuntimeError, f'QuboResponse["configuration"] names the variable {excerpt("-" + BIG)} '
                 "of a problem of 3 variables.",
                 id="da4-key-negative"),
    pytest.param(lambda s: solve_da(s, 0, da_time(BIG)), RuntimeError,
                 f'the time "solve_time" "{excerpt(BIG)}" is beyond the 32-bit range of milliseconds',
                 id="da-time"),
    pytest.param(lambda s: solve_da(s, 1, da_time("-2147483649")), RuntimeError,
                 'the time "solve_time" "-2147483649" is beyond the 32-bit range of milliseconds',
                 id="da2-time-below-32-bits"),
    pytest.param(lambda s: solve_da3(s, "v4", da_time(str(2**64))), RuntimeError,
                 f'the time "solve_time" "{2**64}" is beyond the 32-bit range of milliseconds',
                 id="da4-time"),
    pytest.param(lambda s: solve_da3(s, "v3", da_time("ms")), ValueError,
                 'the time "solve_time" "ms" is not a number', id="da3-time-text"),
]


@pytest.mark.parametrize("solve, exception, message", REFUSED)
def test_numbers_beyond_the_reader_are_refused(standin, solve, exception, message):
    with pytest.raises(exception) as caught:
        solve(standin)
    assert str(caught.value) == "Invalid response: " + message


def test_a_long_key_is_named_without_splitting_a_character(standin):
    key = "x" * 23 + "é" * 10
    with pytest.raises(ValueError) as caught:
        solve_da(standin, 0, da_configuration(key))
    assert f'has the key "{"x" * 23}...(43 bytes)", which' in str(caught.value)


TINY = "0." + "0" * 3000 + "1"  # below the smallest double: reads 0


@pytest.mark.parametrize("long, short, read", [
    ({"energy": "-" + "0" * 3000 + "30"}, {"energy": "-30"}, lambda r: r[0].energy),
    ({"actual": "1.5" + "0" * 3000 + "1"}, {"actual": "1.5"}, lambda r: r.timing.actual_time),
    ({"actual": TINY}, {"actual": "0"}, lambda r: r.timing.actual_time),
    ({"time": "0" * 400 + "0.25" + "0" * 400}, {}, lambda r: r.timing.time_to_solution),
    ({"specified": "0" * 1000 + "7"}, {"specified": "7"}, lambda r: r.timing.specified_time),
], ids=["abs-energy-zeros", "abs-actual-decimals", "abs-actual-tiny", "abs-time", "abs-specified"])
def test_long_abs_numbers_that_a_double_holds_still_read(standin, long, short, read):
    assert read(solve_abs(standin, **long)) == read(solve_abs(standin, **short))


@pytest.mark.parametrize("solve, values, solve_time", [
    (lambda s: solve_da(s, 0, da_configuration("0" * 1000 + "2")), [0, 0, 1], 3),
    (lambda s: solve_da(s, 1, da_time("0" * 1000 + "12")), [1, 0, 0], 12),
    (lambda s: solve_da(s, 0, da_time("-2147483648")), [1, 0, 0], -2147483648),
    (lambda s: solve_da3(s, "v3", da34.final(fujitsu.solution({"0" * 30 + "2 ": True}))), [0, 0, 1],
     1500),
], ids=["da-key-zeros", "da2-time-zeros", "da-time-lowest", "da3-key-zeros"])
def test_long_da_numbers_that_fit_still_read(standin, solve, values, solve_time):
    result = solve(standin)
    assert result[0].values == values and result.timing.solve_time == solve_time
