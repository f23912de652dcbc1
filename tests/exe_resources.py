"""The resources of the built Windows executable: the version players see in its Properties, the
manifest, and no symbol table in a Release build.

Also a small tool: python3 exe_resources.py show FILE.exe prints the version resource.
"""
import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

RT_VERSION = 16
RT_MANIFEST = 24
LANGUAGES = {"040404b0": "Traditional Chinese", "040904b0": "English"}


class PeFile:
    """Just enough of the PE format to reach the resources and the symbol table."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (_, sections, _, self.symbol_table, self.symbol_count, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, _, rva, raw_size, raw_pointer = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), rva, raw_size, raw_pointer))

    def offset(self, rva):
        for _, start, size, pointer in self.sections:
            if start <= rva < start + size:
                return pointer + rva - start
        raise ValueError("address %#x is in no section" % rva)

    def resources(self):
        """{(type, name): [(language, bytes)]} for resources with numeric types and names."""
        found = {}
        if not self.resource_rva:
            return found
        base = self.offset(self.resource_rva)

        def entries(at):
            named, numbered = struct.unpack_from("<HH", self.data, base + at + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                yield ident, target

        for type_id, type_at in entries(0):
            for name_id, name_at in entries(type_at & 0x7FFFFFFF):
                for lang, leaf in entries(name_at & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(rva)
                    found.setdefault((type_id, name_id), []).append(
                        (lang, self.data[at:at + size]))
        return found


def _align(n):
    return (n + 3) & ~3


def _version_node(data, at):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, text flag, children, end)."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = _align(key_end + 2)
    value_size = value_length * 2 if text else value_length
    value = data[value_at:value_at + value_size]
    children = []
    child = _align(value_at + value_size)
    while child < end:
        node = _version_node(data, child)
        children.append(node)
        child = _align(node[4])
    return key, value, text, children, end


def read_version(data):
    """(file version numbers, {language block: {name: text}}, translations) of an RT_VERSION."""
    key, fixed, _, children, _ = _version_node(data, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError("not a version resource: %r" % key)
    signature, _, ms, ls = struct.unpack_from("<IIII", fixed, 0)
    if signature != 0xFEEF04BD:
        raise ValueError("no fixed file information")
    numbers = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings, translations = {}, []
    for child_key, _, _, blocks, _ in children:
        if child_key == "StringFileInfo":
            for block, _, _, values, _ in blocks:
                strings[block.lower()] = {
                    name: value.decode("utf-16-le").rstrip("\0")
                    for name, value, _, _, _ in values}
        elif child_key == "VarFileInfo":
            for _, value, _, _, _ in blocks:
                translations += [struct.unpack_from("<HH", value, i)
                                 for i in range(0, len(value), 4)]
    return numbers, strings, translations


def load(path):
    with open(path, "rb") as f:
        return PeFile(f.read())


class ExecutableResources(unittest.TestCase):
    def setUp(self):
        path = os.environ.get("VOPA_BINARY", "")
        if not path.endswith(".exe") or not os.path.exists(path):
            self.skipTest("VOPA_BINARY is not set to the built Windows program")
        self.pe = load(path)
        self.resources = self.pe.resources()

    def test_version_in_both_languages(self):
        found = [data for (kind, _), langs in self.resources.items() if kind == RT_VERSION
                 for _, data in langs]
        self.assertEqual(len(found), 1)
        numbers, strings, translations = read_version(found[0])
        release = os.environ["VOPA_VERSION"]
        self.assertEqual(numbers, tuple(int(n) for n in release.split(".")) + (0,))
        self.assertEqual(sorted(strings), sorted(LANGUAGES))
        self.assertEqual(sorted(translations), [(0x0404, 1200), (0x0409, 1200)])
        descriptions = {"040404b0": "網路連線測試", "040904b0": "Network connection test"}
        for block, values in strings.items():
            with self.subTest(language=LANGUAGES[block]):
                self.assertEqual(values["ProductName"], "vopa-network-test")
                self.assertEqual(values["FileDescription"], descriptions[block])
                self.assertEqual(values["FileVersion"], os.environ["VOPA_VERSION_TEXT"])
                self.assertEqual(values["ProductVersion"], os.environ["VOPA_VERSION_TEXT"])
                self.assertTrue(values["FileVersion"].startswith(release))
                self.assertRegex(values["LegalCopyright"], r"^Copyright \(C\) \d{4} \S")
                self.assertEqual(values["OriginalFilename"], "vopa-network-test.exe")

    def test_manifest_runs_as_invoker_and_names_the_systems(self):
        manifests = {name: langs for (kind, name), langs in self.resources.items()
                     if kind == RT_MANIFEST}
        self.assertEqual(list(manifests), [1])
        self.assertEqual(len(manifests[1]), 1)
        root = ET.fromstring(manifests[1][0][1])
        levels = [e.attrib for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
        self.assertEqual(levels, [{"level": "asInvoker", "uiAccess": "false"}])
        systems = {e.attrib["Id"] for e in root.iter() if e.tag.endswith("}supportedOS")}
        self.assertIn("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", systems)  # Windows 10 and 11
        # Nothing that changes how the program behaves: no DPI awareness, no code page, no
        # dependency on a side-by-side assembly.
        tags = {e.tag.split("}")[-1] for e in root.iter()}
        self.assertEqual(tags, {"assembly", "trustInfo", "security", "requestedPrivileges",
                                "requestedExecutionLevel", "compatibility", "application",
                                "supportedOS"})

    def test_release_build_is_stripped(self):
        self.assertEqual((self.pe.symbol_table, self.pe.symbol_count), (0, 0))
        self.assertEqual([s[0] for s in self.pe.sections if s[0].startswith(".debug")], [])


def show(path):
    pe = load(path)
    for (kind, _), langs in sorted(pe.resources().items()):
        if kind != RT_VERSION:
            continue
        numbers, strings, translations = read_version(langs[0][1])
        print("FileVersion (fixed): %d.%d.%d.%d" % numbers)
        for block, values in strings.items():
            print("[%s %s]" % (block, LANGUAGES.get(block, "")))
            for name, value in values.items():
                print("  %-16s %s" % (name, value))
        print("Translation: " + ", ".join("%04x/%d" % t for t in translations))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "show":
        show(sys.argv[2])
    else:
        unittest.main()
