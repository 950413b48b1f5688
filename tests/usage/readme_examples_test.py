#!/usr/bin/env python3
"""The README shows the example programs word for word.

A code block in README.md that is preceded by a line
    <!-- example: examples/NAME -->
must hold exactly the content of that file (which CTest builds and runs).
usage: readme_examples_test.py SOURCE_DIR
"""
import os
import re
import sys
import unittest

SOURCE_DIR = None
MARKER = re.compile(r"^<!-- example: (\S+) -->\n```[a-z+]*\n(.*?)^```$", re.MULTILINE | re.DOTALL)


class ReadmeExamplesTest(unittest.TestCase):
    def test_code_blocks_match_the_example_files(self):
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        blocks = MARKER.findall(readme)
        shown = {name for name, _ in blocks}
        examples = {"examples/" + name for name in os.listdir(os.path.join(SOURCE_DIR, "examples"))}
        self.assertEqual(shown, examples, "every example is in the README, and only those")
        for name, text in blocks:
            with self.subTest(example=name):
                with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as f:
                    self.assertEqual(text, f.read(), f"README block differs from {name}")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SOURCE_DIR = sys.argv.pop(1)
    unittest.main()
