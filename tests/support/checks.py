"""The checks of a Python test program: a failed one is printed at once and kept in failures, from
which the program takes its exit status."""

failures = []


def check(cond, text):
    if not cond:
        failures.append(text)
        print("FAIL:", text, flush=True)
    return cond
