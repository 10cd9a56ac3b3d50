#!/usr/bin/env python3
"""cmake/qmlcachegen_stable.py: the same QML gives the same file in every run.

    qmlcachegen_stable_test.py SOURCE_DIR QMLCACHEGEN QT_QML_DIR
"""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR, QMLCACHEGEN, QT_QML_DIR = sys.argv[1:4]
sys.path.insert(0, os.path.join(SOURCE_DIR, "cmake"))
import qmlcachegen_stable  # noqa: E402

WRAPPER = os.path.join(SOURCE_DIR, "cmake", "qmlcachegen_stable.py")

# Enough compiled bindings that qmlcachegen's own order differs between runs.
QML = """import QtQuick

Item {
    id: root
    property int a: 3
    property real b: root.width > 10 ? root.a * 2 : root.height + root.a
    property string c: root.a > 2 ? "many " + root.b : "few " + root.width
    width: root.a * 4
    height: root.width / 2 + root.b
    Rectangle {
        width: root.width - root.a
        height: parent ? parent.height * root.b : 0
        color: root.a > 1 ? "red" : "blue"
    }
}
"""


class Ordering(unittest.TestCase):
    def test_each_run_of_declarations_is_sorted_in_place(self):
        cases = [
            ("one run", ["{", "QObject *r2_1;", "double r10_1;", "bool r2_0;", "f();"],
             ["{", "QObject *r2_1;", "bool r2_0;", "double r10_1;", "f();"]),
            ("runs stay apart", ["int r3_1;", "int r1_1;", "x();", "int r2_1;", "int r0_1;"],
             ["int r1_1;", "int r3_1;", "x();", "int r0_1;", "int r2_1;"]),
            ("initialised or other names stay", ["int r2_1 = 0;", "int r1_1;", "int count;"],
             ["int r2_1 = 0;", "int r1_1;", "int count;"]),
            ("a run at the end", ["y();", "QString r4_2;", "QString r4_1;"],
             ["y();", "QString r4_1;", "QString r4_2;"]),
        ]
        for name, lines, expected in cases:
            with self.subTest(name):
                self.assertEqual(qmlcachegen_stable.stable(lines), expected)


class Wrapper(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.qml = os.path.join(self.dir.name, "T.qml")
        with open(self.qml, "w", encoding="utf-8") as f:
            f.write(QML)

    def tearDown(self):
        self.dir.cleanup()

    def generate(self, tool, output):
        return subprocess.run(
            [WRAPPER, tool, "--bare", "--resource-path", "/T.qml", "-I", QT_QML_DIR, "-o", output,
             self.qml], capture_output=True, text=True)

    def test_the_same_qml_gives_the_same_file(self):
        outputs = []
        for i in range(4):
            path = os.path.join(self.dir.name, f"T{i}.cpp")
            result = self.generate(QMLCACHEGEN, path)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(path, encoding="utf-8") as f:
                outputs.append(f.read())
        self.assertIn("r2_", outputs[0], "no compiled bindings: the fixture tests nothing")
        for other in outputs[1:]:
            self.assertEqual(outputs[0], other)

    def test_a_failing_tool_keeps_its_status_and_output(self):
        failing = os.path.join(self.dir.name, "failing")
        output = os.path.join(self.dir.name, "out.cpp")
        with open(failing, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nprintf 'int r2_1;\\nint r1_1;\\n' > '{output}'\nexit 3\n")
        os.chmod(failing, 0o755)
        result = self.generate(failing, output)
        self.assertEqual(result.returncode, 3)
        with open(output, encoding="utf-8") as f:
            self.assertEqual(f.read(), "int r2_1;\nint r1_1;\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
