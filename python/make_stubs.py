"""Writes tofkern/kernels.pyi from the extension's table of exports.

    PYTHONPATH=build/release/python /usr/bin/python3 python/make_stubs.py

A test compares the committed stub with what this script writes."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TYPES = {"int": "int", "float": "float", "light": "Tuple[float, float, float]"}


def stub_text():
    # The built package (PYTHONPATH), not the sources beside this script.
    sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != HERE]
    from tofkern import _tofkern

    lines = ['"""Type stubs of tofkern.kernels (written by python/make_stubs.py)."""',
             "from typing import Optional, Sequence, Tuple, Union", "", "import numpy as np", "",
             "_Out = Union[None, np.ndarray, Sequence[Optional[np.ndarray]]]", "",
             "def library_path() -> str: ...", ""]
    signatures = _tofkern.kernels._signatures
    for name in sorted(signatures):
        inputs, outputs, summary = signatures[name]
        params = []
        for pname, kind, optional in inputs:
            t = "np.ndarray" if kind == "array" else TYPES[kind]
            params.append(f"{pname}: Optional[{t}] = None" if optional else f"{pname}: {t}")
        params.append("*")
        params.append("out: _Out = None")
        ret = "np.ndarray" if len(outputs) == 1 else "Tuple[" + ", ".join("np.ndarray" for _ in outputs) + "]"
        lines.append(f"def {name}({', '.join(params)}) -> {ret}:")
        lines.append(f'    """{summary}"""')
        lines.append("")
    return "\n".join(lines)


if __name__ == "__main__":
    path = os.path.join(HERE, "tofkern", "kernels.pyi")
    with open(path, "w") as f:
        f.write(stub_text())
    print(f"wrote {path}", file=sys.stderr)
