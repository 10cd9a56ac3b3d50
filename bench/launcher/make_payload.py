#!/usr/bin/env python3
"""Writes a Deflate zip payload of about SIZE_MB megabytes of client-like files
(half text, half base64-encoded random bytes) under app/ to OUT."""
import base64
import os
import random
import sys
import zipfile


def main():
    out, size_mb = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    rnd = random.Random(7)
    words = ["marlune", "voice", "channel", "server", "launcher", "payload", "update", "message",
             "friend", "presence", "return", "const", "struct", "void", "int", "{", "}", ";", "\n"]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(size_mb):
            if i % 2 == 0:
                data = " ".join(rnd.choices(words, k=150000)).encode()[: 1 << 20]
            else:
                data = base64.b64encode(os.urandom(786432))[: 1 << 20]
            z.writestr("app/lib/part%03d.dat" % i, data)
        z.writestr("app/marlune_app", "#!/bin/sh\n")


if __name__ == "__main__":
    main()
