"""scripts/check-includes on small trees of its own: each row one include, allowed or not."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.environ.get("TAMSA_SOURCE_DIR",
                                     os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "scripts", "check-includes")


def check(*arguments):
    return subprocess.run([sys.executable, SCRIPT, *arguments], capture_output=True, text=True,
                          timeout=60)


class CheckIncludes(unittest.TestCase):
    def test_each_include_is_judged_by_the_edge_it_makes(self):
        # name, file, its include line, whether it is allowed, a part of the complaint
        cases = [
            ("geometry includes nothing of ours", "geometry/ray.cpp", '#include "view/camera.h"',
             False, "geometry/ may not include view/"),
            ("image stands alone too", "image/jpegdecoder.cpp", '#include "download/logtext.h"',
             False, "image/ may not include download/"),
            ("download takes the picture check", "download/downloadmanager.cpp",
             '#include "image/picturedecoder.h"', True, ""),
            ("download takes nothing of app", "download/downloadmanager.cpp",
             '#include "app/tamsaframe.h"', False, "download/ may not include app/"),
            ("scene takes the frame's statics", "scene/imagelayer.cpp", '#include "app/tamsaframe.h"',
             True, ""),
            ("but no other header of app", "scene/imagelayer.cpp", '#include "app/commandline.h"',
             False, "scene/ may include from app/ only app/exception.h, app/tamsaframe.h"),
            ("view takes nothing of app but the frame", "view/camera.cpp",
             '#include "app/updatethread.h"', False, "view/ may include from app/ only"),
            ("a folder includes itself", "view/camera.cpp", '#include "view/tamsaglcanvas.h"',
             True, ""),
            ("an include that climbs out of its folder", "view/camera.cpp", '#include "../app/x.h"',
             False, "does not name one of our folders"),
            ("an include without its folder", "view/camera.cpp", '#include "camera.h"', False,
             "does not name one of our folders"),
            ("an angled include of ours", "geometry/ray.cpp", "#  include <scene/world.h>", False,
             "geometry/ may not include scene/"),
            ("the libraries' headers", "geometry/ray.cpp", "#include <wx/string.h>", True, ""),
            ("a header, not only a source", "geometry/ray.h", '#include "scene/layer.h"', False,
             "geometry/ray.h:2: geometry/ may not include scene/"),
        ]
        for name, path, line, allowed, complaint in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, os.path.dirname(path)))
                with open(os.path.join(root, path), "w") as source:
                    source.write("#include <cmath>\n" + line + "\n")
                result = check("--root", root)
                self.assertEqual(result.returncode, 0 if allowed else 1, result.stderr)
                if not allowed:
                    self.assertIn(f"{path}:2: ", result.stderr)
                    self.assertIn(complaint, result.stderr)

    def test_bad_usage_gives_the_usage_line_and_status_2(self):
        for arguments in (["--root"], ["--bogus"], ["--root", "/nonexistent/tamsa"]):
            with self.subTest(" ".join(arguments)):
                result = check(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: scripts/check-includes", result.stderr)
                self.assertNotIn("Traceback", result.stderr)


if __name__ == "__main__":
    unittest.main()
