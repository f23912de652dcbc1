"""The release package: cpack builds the ZIP players get, and it holds exactly the program and the
player's guide (which Notepad must show correctly: UTF-8 with a byte order mark, CR LF)."""
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile


class ReleasePackage(unittest.TestCase):
    def setUp(self):
        self.build = os.environ.get("VOPA_BUILD_DIR", "")
        self.binary = os.environ.get("VOPA_BINARY", "")
        if not self.binary.endswith(".exe") or not os.path.exists(self.binary):
            self.skipTest("VOPA_BINARY is not set to the built Windows program")
        self.tmp = tempfile.mkdtemp(prefix="vopa-package-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_zip_holds_the_program_and_the_guide(self):
        cpack = os.environ.get("VOPA_CPACK") or "cpack"
        run = subprocess.run([cpack, "--config", os.path.join(self.build, "CPackConfig.cmake"),
                              "-B", self.tmp], capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

        top = "vopa-network-test-%s-win64" % os.environ["VOPA_VERSION"]
        self.assertEqual(sorted(n for n in os.listdir(self.tmp) if n.endswith(".zip")),
                         [top + ".zip"])
        with zipfile.ZipFile(os.path.join(self.tmp, top + ".zip")) as package:
            files = sorted(n for n in package.namelist() if not n.endswith("/"))
            self.assertEqual(files, [top + "/README.txt", top + "/vopa-network-test.exe"])
            package.extractall(os.path.join(self.tmp, "unpacked"))
        unpacked = os.path.join(self.tmp, "unpacked", top)

        with open(self.binary, "rb") as built, \
                open(os.path.join(unpacked, "vopa-network-test.exe"), "rb") as packed:
            self.assertEqual(packed.read(), built.read())

        with open(os.path.join(unpacked, "README.txt"), "rb") as f:
            guide = f.read()
        self.assertTrue(guide.startswith(b"\xef\xbb\xbf"), "no byte order mark")
        self.assertEqual(guide.count(b"\n"), guide.count(b"\r\n"), "a line break without CR")
        text = guide[3:].decode("utf-8")
        chinese, english = text.split("[English]")
        for part, facts in ((chinese, ["兩分鐘", "Npcap", r"%TEMP%\QV_GAME_Test",
                                       "QV_GAME_Test 資料夾", "客服", "開啟遊戲",
                                       "summary.json", ".zip", "仍要執行"]),
                            (english, ["two minutes", "Npcap", r"%TEMP%\QV_GAME_Test",
                                       "QV_GAME_Test folder", "support",
                                       "Start the game", "summary.json", ".zip",
                                       "Run anyway"])):
            for fact in facts:
                self.assertIn(fact, part)


if __name__ == "__main__":
    unittest.main()
