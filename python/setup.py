"""The package's version is the library's, which catalog.json carries from the
build (written once, as the project VERSION in CMakeLists.txt); the rest of
the metadata is in pyproject.toml."""
import json
from pathlib import Path

from setuptools import setup

catalog = Path(__file__).resolve().parent / "neluftdapi" / "catalog.json"
setup(version=json.loads(catalog.read_text("utf-8"))["library_version"])
