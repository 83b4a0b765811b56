"""Installing the package: with cmake --install beside the library, and with pip."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ROOT, VERSION

PROBE = ("import neluftdapi as n\n"
         "with n.Library('log') as lib, n.Package(3, {144: 'X'}) as p:\n"
         "    print(lib.version, lib.path, n.describe(3028).name, p[144])\n")


def python(code: str, cwd: Path, **env: str) -> str:
    clean = {k: v for k, v in os.environ.items() if k not in ("NELU_LIBRARY", "PYTHONPATH")}
    out = subprocess.run([sys.executable, "-c", code], cwd=cwd, env={**clean, **env},
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout.split()


@pytest.mark.skipif("NELU_BUILD_DIR" not in os.environ, reason="needs a build to install")
def test_cmake_install_puts_the_package_beside_the_library(tmp_path):
    prefix = tmp_path / "prefix"
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # not for cmake
    for component in ("Unspecified", "python"):
        out = subprocess.run(["cmake", "--install", os.environ["NELU_BUILD_DIR"], "--prefix",
                              str(prefix), "--component", component], env=env,
                             capture_output=True, text=True, timeout=120)
        assert out.returncode == 0, out.stdout + out.stderr
    site = prefix / "lib" / "python3" / "dist-packages"
    version, path, name, value = python(PROBE, tmp_path, PYTHONPATH=str(site))
    assert (version, name, value) == (VERSION, "NELU_ERR_NO_CREDIT", "X")
    assert Path(path).resolve().parent.parent == prefix.resolve()   # <prefix>/lib*/


def test_pip_install_without_a_registry(tmp_path):
    src = tmp_path / "src"
    shutil.copytree(ROOT / "python", src,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "tests"))
    target = tmp_path / "site"
    out = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation",
                          "--no-index", "--no-deps", "--target", str(target), str(src)],
                         capture_output=True, text=True, timeout=240)
    assert out.returncode == 0, out.stdout + out.stderr
    assert (target / "neluftdapi" / "catalog.json").exists()
    assert (target / "neluftdapi" / "py.typed").exists()
    version, path, name, value = python(PROBE, tmp_path, PYTHONPATH=str(target),
                                        NELU_LIBRARY=os.environ["NELU_LIBRARY"])
    assert (version, name, value) == (VERSION, "NELU_ERR_NO_CREDIT", "X")


def test_type_hints_check(tmp_path):
    pytest.importorskip("mypy")
    out = subprocess.run([sys.executable, "-m", "mypy", "--ignore-missing-imports",
                          "--cache-dir", str(tmp_path / "cache"), str(ROOT / "python" / "neluftdapi"),
                          str(ROOT / "examples" / "trading_client.py")],
                         capture_output=True, text=True, timeout=240)
    assert out.returncode == 0, out.stdout + out.stderr
