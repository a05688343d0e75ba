#!/usr/bin/env python3
"""Parts of scripts/architecture over small trees. The build files: trees of two folders, A
before B, each case A's CMakeLists.txt and what the check says of it. The file gate: a tree
of Platform, A and Launcher, each case one source file and what the check says of it. CTest
runs it (label Architecture)."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "architecture")

TREE = {
    "CMakeLists.txt": "set(BRENMOOR_ALL_FOLDERS\n  A B)\n",
    "cmake/Stack.cmake": "function(stack_tests)\n  add_dependencies(${ARGN} BPlugin)\nendfunction()\n"
                         "function(own_tests)\n  add_dependencies(${ARGN} ACore)\nendfunction()\n",
    "B/CMakeLists.txt": "add_library(BCore STATIC b.cc)\nadd_library(BPlugin MODULE p.cc)\n"
                        "target_link_libraries(BPlugin PRIVATE BCore ACore)\n"
                        "function(b_run target)\n  add_dependencies(${target} ACore)\nendfunction()\n",
    "B/sub/CMakeLists.txt": "add_library(BHelper MODULE h.cc)\n",
}

LATER = ": it comes after A/ in the folder order"

CASES = [
    # (name, A's CMakeLists.txt, the breaches reported)
    ("links a later folder's library", "target_link_libraries(ATests PRIVATE BCore)\n",
     ["A/CMakeLists.txt:1: uses BCore of B/" + LATER]),
    ("is handed a later folder's library by path",
     'target_compile_definitions(ATests PRIVATE\n  PLUGIN="$<TARGET_FILE:BPlugin>")\n',
     ["A/CMakeLists.txt:2: uses BPlugin of B/" + LATER]),
    ("waits for a target of a later folder's sub-folder", "add_dependencies(ATests BHelper)\n",
     ["A/CMakeLists.txt:1: uses BHelper of B/" + LATER]),
    ("calls a function that uses a later folder", "stack_tests(ATests)\n",
     ["A/CMakeLists.txt:1: calls stack_tests, which uses BPlugin of B/" + LATER]),
    ("calls a later folder's function", "if(COMMAND b_run)\n  b_run(ATests)\nendif()\n",
     ["A/CMakeLists.txt:2: calls b_run, which uses the function b_run of B/" + LATER]),
    ("uses its own and earlier folders only",
     "add_library(ACore STATIC a.cc)\nown_tests(ATests)\n"
     "# The tests need no BPlugin.\n"
     'target_compile_definitions(ATests PRIVATE DATA="${CMAKE_SOURCE_DIR}/B/testdata")\n'
     "target_link_libraries(ATests PRIVATE ZLIB::ZLIB ${BCore})\n", []),
]


GATE = " outside the file gate (Platform/Files/FileGate.h)"
FOREIGN = ": foreign input read without the gate in a file that FOREIGN_INPUT does not list"

GATE_CASES = [
    # (name, the one source file, its text, the breaches reported)
    ("a platform file opens a path for the kernel", "Platform/Web/Page.cc",
     "int f(const char* p) {\n  return ::open(p, 0);\n}\n",
     ["Platform/Web/Page.cc:2: open()" + GATE]),
    ("a platform file renames, streams and removes a tree", "Platform/Web/Page.cc",
     "void f() {\n  ::renameat2(0, a, 0, b, 0);\n  std::ofstream out(p);\n"
     "  fs::remove_all(p);\n}\n",
     ["Platform/Web/Page.cc:2: renameat2()" + GATE, "Platform/Web/Page.cc:3: std::ofstream" + GATE,
      "Platform/Web/Page.cc:4: std::filesystem::remove_all" + GATE]),
    ("a platform file confines an open with openat2", "Platform/Script/Tree.cc",
     "long f() {\n  return ::syscall(SYS_openat2, fd, p, &how, sizeof how);\n}\n",
     ["Platform/Script/Tree.cc:2: SYS_openat2" + GATE]),
    ("the gate opens", "Platform/Files/FileGate.cc", "int f() {\n  return ::open(p, 0);\n}\n", []),
    ("a listed file starts a program", "Platform/Kernel/Process.cc",
     "void f() {\n  ::execv(p, argv);\n}\n", []),
    ("a listed file opens what it is not listed for", "Platform/Kernel/Process.cc",
     "int f(const char* p) {\n  return ::open(p, 0);\n}\n",
     ["Platform/Kernel/Process.cc:2: open()" + GATE]),
    ("a path written as a literal", "Platform/Web/Peers.cc",
     "void f() {\n  ::opendir(\"/proc/self/fd\");\n  ::open(\"/dev/null\", 0);\n}\n", []),
    ("a test and a comment open", "Platform/Web/Page_test.cc",
     "// ::open(p) is what the gate does\nint f() {\n  return ::open(p, 0);\n}\n", []),
    ("a member named open and a stat are no open", "Platform/Web/Page.cc",
     "void f() {\n  file.open(p);\n  ::stat(p, &st);\n}\n", []),
    ("a product file reads foreign input", "A/Import.cc",
     "void f() {\n  OpenMode mode;\n  mode.foreign = true;\n}\n",
     ["A/Import.cc:3" + FOREIGN]),
    ("a platform file reads foreign input", "Platform/Web/Page.cc",
     "DWORD f() {\n  return ReadSmallFile(p, 64, &b, nullptr, Input::Foreign);\n}\n",
     ["Platform/Web/Page.cc:2" + FOREIGN]),
    ("the listed file reads foreign input", "Launcher/UpdateSignature.cc",
     "DWORD f() {\n  return ReadSmallFile(p, 64, &b, nullptr, Input::Foreign);\n}\n", []),
]


def write_tree(root, tree):
    for path, text in tree.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.write(text)


def breaches(root):
    run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    lines = [line for line in run.stdout.splitlines() if not line.startswith("architecture:")]
    return run.returncode, lines


class BuildFiles(unittest.TestCase):
    def test_cases(self):
        for name, listing, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, dict(TREE, **{"A/CMakeLists.txt": listing}))
                code, found = breaches(root)
                self.assertEqual(found, expected)
                self.assertEqual(code, 1 if expected else 0)


class FileGate(unittest.TestCase):
    def test_cases(self):
        for name, path, text, expected in GATE_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, {"CMakeLists.txt":
                                  "set(BRENMOOR_ALL_FOLDERS\n  Platform A Launcher)\n", path: text})
                code, found = breaches(root)
                self.assertEqual(found, expected)
                self.assertEqual(code, 1 if expected else 0)


if __name__ == "__main__":
    unittest.main()
