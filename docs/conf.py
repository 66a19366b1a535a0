# The docs site: Sphinx over the Markdown pages of docs/ (MyST), the C and C++ headers through
# Doxygen's XML (Breathe) and the Python package of the build tree (autodoc). scripts/docs.sh
# runs it offline with warnings as errors and every reference resolved (-W -n); it sets
# TOFKERN_DOXYGEN_XML and puts the build's package first on PYTHONPATH.
import os
import re

project = "tofkern"
copyright = "the tofkern authors; Apache-2.0"
with open(os.path.join(os.path.dirname(__file__), "..", "include", "tofkern.h"), encoding="utf-8") as header:
    release = ".".join(re.findall(r"#define TOFKERN_VERSION_(?:MAJOR|MINOR|PATCH) (\d+)", header.read()))
version = release

extensions = ["myst_parser", "breathe", "sphinx.ext.autodoc", "sphinx.ext.napoleon"]
source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = ["Doxyfile", "*.py"]

# Anchors for headings down to level 3, named as GitHub names them, so that a link such as
# cli.md#the-camera-file works on both; tests/docs/doc_links.py checks the same anchors.
myst_heading_anchors = 3
# A fence's words after the language (run, no-run, excerpt=...) are for the tests, not Pygments.
highlight_language = "none"
pygments_style = "sphinx"

breathe_projects = {"tofkern": os.environ.get("TOFKERN_DOXYGEN_XML", "../build/docs/doxygen/xml")}
breathe_default_project = "tofkern"
breathe_domain_by_extension = {"h": "cpp", "hpp": "cpp"}
breathe_show_include = False

autodoc_member_order = "bysource"
autodoc_typehints = "signature"  # the docstrings describe the parameters themselves
napoleon_numpy_docstring = True
napoleon_google_docstring = False

# Every reference must resolve, but for the names of the standard libraries and of numpy and
# Dask, whose own sites are not fetched (the build is offline).
nitpicky = True
# The package's docstrings write their types as prose ("int16 (count,)", "11 float32"): only a
# name of the package itself must resolve.
nitpick_ignore_regex = [
    (r"cpp:identifier", r"(std|size_t|u?int(8|16|32|64)_t)(::.*)?"),
    (r"cpp:identifier", r"TOFKERN_[A-Z0-9_]+"),  # macros: the C++ domain has no target for them
    (r"cpp:identifier", r"tofkern_(road|multi_road)"),  # opaque handles, declared and never defined
    (r"py:(class|obj|exc)", r"(?!tofkern\b).*"),
]

html_theme = "sphinx_rtd_theme"
html_title = "tofkern " + release
html_show_sourcelink = False
html_static_path = []


def _bars_as_text(app, what, name, obj, options, lines):
    """The docstrings write absolute values as |x|, which reStructuredText would read as a
    substitution: there a bar is only a bar."""
    lines[:] = [line.replace("|", "\\|") for line in lines]


def _every_page(app, docname, source):
    """The last table of contents of the index ends with the line `other pages`: here it becomes
    every page of docs/ the index does not list, so that a new page is part of the site (and
    never a warning for a page in no table of contents) without an edit of the index."""
    if docname != "index":
        return
    here = os.path.dirname(os.path.abspath(__file__))
    listed = set(re.findall(r"^([\w./-]+)$", source[0], flags=re.M))
    others = sorted(name[:-3] for name in os.listdir(here)
                    if name.endswith(".md") and name[:-3] not in listed and name != "index.md")
    source[0] = source[0].replace("\nother pages\n", "\n" + "".join(name + "\n" for name in others))


def setup(app):
    app.connect("autodoc-process-docstring", _bars_as_text)
    app.connect("source-read", _every_page)
