#!/usr/bin/env python3
"""scripts/check-layering on small trees made for each case: every include of a
product header counts, with quotes or angle brackets, in every source and
header file."""

import contextlib
import importlib.machinery
import importlib.util
import io
import os
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layering")
_LOADER = importlib.machinery.SourceFileLoader("check_layering", SCRIPT)
check_layering = importlib.util.module_from_spec(importlib.util.spec_from_loader("check_layering", _LOADER))
_LOADER.exec_module(check_layering)

# The smallest project: support at the bottom, contracts on it, one family
# folder on contracts, and the program on the family.
CMAKE_FILES = {
    "support": "add_library(quelt_support x.cpp)\n",
    "contracts": "add_library(quelt_contracts x.cpp)\ntarget_link_libraries(quelt_contracts PUBLIC quelt_support)\n",
    "quelt_local/base": "add_library(quelt_base x.cpp)\ntarget_link_libraries(quelt_base PUBLIC quelt_contracts)\n",
    "quelt_entry": "add_executable(quelt x.cpp)\ntarget_link_libraries(quelt PRIVATE quelt_base)\n",
}


def check(files):
    """The exit code and output of the check on a tree of the given files (path: text)."""
    with tempfile.TemporaryDirectory() as root:
        for folder, text in CMAKE_FILES.items():
            os.makedirs(os.path.join(root, folder), exist_ok=True)
            with open(os.path.join(root, folder, "CMakeLists.txt"), "w", encoding="utf-8") as handle:
                handle.write(text)
        for path, text in files.items():
            with open(os.path.join(root, path), "w", encoding="utf-8") as handle:
                handle.write(text)
        out = io.StringIO()
        arguments = sys.argv
        sys.argv = [SCRIPT, root]
        try:
            with contextlib.redirect_stdout(out):
                code = check_layering.main()
        finally:
            sys.argv = arguments
        return code, out.getvalue()


class CheckLayering(unittest.TestCase):
    def test_includes_down_the_links_pass_in_both_spellings(self):
        code, out = check({
            "quelt_local/base/x.cpp": '#include <contracts/x.h>\n#include "support/x.h"\n#include <vector>\n',
            "quelt_entry/x.cpp": "#include <quelt_local/base/x.h>\n#include <gtest/gtest.h>\n",
        })
        self.assertEqual(code, 0, out)

    def test_an_upward_include_fails_in_every_spelling_and_file(self):
        cases = [
            ("support/x.cpp", "#include <contracts/x.h>\n", "support/x.cpp:1: #include <contracts/x.h>"),
            ("support/x.cpp", "  #  include<quelt_local/base/x.h>\n", "support/x.cpp:1: #include <quelt_local/base/x.h>"),
            ("contracts/x.hpp", '#include "quelt_entry/x.h"\n', 'contracts/x.hpp:1: #include "quelt_entry/x.h"'),
            ("support/x.cc", "#include <contracts/x.h>\n", "support/x.cc:1: #include <contracts/x.h>"),
            ("support/x.inc", "\n#include <contracts/x.h>\n", "support/x.inc:2: #include <contracts/x.h>"),
        ]
        for path, text, problem in cases:
            with self.subTest(path=path, text=text):
                code, out = check({path: text})
                self.assertEqual(code, 1, out)
                self.assertIn(problem, out)
                self.assertIn("check-layering: 1 problem(s)", out)


    def test_an_include_is_read_as_the_compiler_reads_it(self):
        # Each spelling reaches an upward header: a path with "..", a quoted path
        # beside the including file, a directive continued on the next line, a
        # comment inside the directive.
        cases = [
            ("support/x.cpp", '#include "support/../contracts/x.h"\n', "support/x.cpp:1:"),
            ("support/x.cpp", '#include <quelt_local/../contracts/x.h>\n', "support/x.cpp:1:"),
            ("support/x.cpp", '#include "../contracts/x.h"\n', "support/x.cpp:1:"),
            ("support/x.cpp", '#include \\\n  "contracts/x.h"\n', "support/x.cpp:1:"),
            ("support/x.cpp", '# /* a note */ include /* more */ <contracts/x.h>\n', "support/x.cpp:1:"),
            ("support/x.cpp", '/* a\n comment */ #include "contracts/x.h"\n', "support/x.cpp:1:"),
            ("support/x.cpp", '// one \\\n#include "support/x.h"\n#include "contracts/x.h"\n', "support/x.cpp:3:"),
        ]
        for path, text, problem in cases:
            with self.subTest(text=text):
                code, out = check({path: text, "contracts/x.h": ""})
                self.assertEqual(code, 1, out)
                self.assertIn(problem, out)
                self.assertIn("check-layering: 1 problem(s)", out)

    def test_what_the_compiler_does_not_include_is_not_read(self):
        # A commented-out include, a path in a string, and a header of the
        # folder's own written beside it pass.
        code, out = check({
            "support/x.cpp": '// #include "contracts/x.h"\n/* #include <contracts/x.h> */\n'
                             'const char* text = "#include <contracts/x.h>";\n#include "y.h"\n',
            "support/y.h": "",
            "contracts/x.h": "",
        })
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
