#!/usr/bin/env python3
"""Builds the zip fixtures of the extraction tests into OUT_DIR.

OUT_DIR/ref/        the reference files every method archive holds
OUT_DIR/<m>.zip     the reference files compressed with method m
                    (python's zipfile: stored, deflate; 7-Zip: deflate64, bzip2,
                    lzma, ppmd; zstd: hand-assembled from the zstd tool's output)
OUT_DIR/names.zip   stored entries named by the name-rules table
OUT_DIR/symlink.zip a symbolic-link entry
OUT_DIR/zip64.zip   entries described only by zip64 records
OUT_DIR/perms.zip   marlune_app, app/marlune_app and other files with stored modes
OUT_DIR/encrypted.zip  a ZipCrypto entry
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

METHOD_IDS = {"stored": 0, "deflate": 8, "deflate64": 9, "bzip2": 12, "lzma": 14, "zstd": 93, "ppmd": 98}
SEVEN_ZIP_NAMES = {"deflate64": "Deflate64", "bzip2": "BZip2", "lzma": "LZMA", "ppmd": "PPMd"}


def seven_zip():
    for name in ("7zz", "7z", "7za"):
        path = shutil.which(name)
        if path:
            return path
    sys.exit("no 7-Zip command found")


def reference_files(ref):
    rnd = random.Random(1234)
    words = ["marlune", "voice", "channel", "server", "launcher", "payload", "update", "zip", "\n"]
    text = " ".join(rnd.choice(words) for _ in range(120000)).encode()
    binary = bytes(rnd.getrandbits(8) for _ in range(70000))
    # Long repeats at distances beyond 32 KiB exercise the 64 KiB window.
    block = bytes(rnd.getrandbits(8) for _ in range(40000))
    far = block + bytes(rnd.getrandbits(8) for _ in range(20000)) + block * 3
    files = {"data/text.txt": text, "data/random.bin": binary, "data/far.bin": far, "empty.txt": b"",
             "app/marlune_app": b"#!/bin/sh\necho hi\n"}
    for name, data in files.items():
        path = os.path.join(ref, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return files


def local_header(name, method, crc, csize, usize, flags=0, extra=b""):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc, csize, usize,
                       len(name), len(extra)) + name + extra


def central_header(name, method, crc, csize, usize, offset, ext_attr=0, extra=b"", made_by=20):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, 20, 0, method, 0, 0x21, crc, csize, usize,
                       len(name), len(extra), 0, 0, 0, ext_attr, offset) + name + extra


def assemble(entries, zip64=False):
    """entries: (raw name, method, compressed bytes, crc, uncompressed size)."""
    out = bytearray()
    central = bytearray()
    for name, method, data, crc, usize in entries:
        offset = len(out)
        if zip64:
            lextra = struct.pack("<HHQQ", 1, 16, usize, len(data))
            out += local_header(name, method, crc, 0xFFFFFFFF, 0xFFFFFFFF, extra=lextra) + data
            cextra = struct.pack("<HHQQQ", 1, 24, usize, len(data), offset)
            central += central_header(name, method, crc, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, extra=cextra,
                                      made_by=45)
        else:
            out += local_header(name, method, crc, len(data), usize) + data
            central += central_header(name, method, crc, len(data), usize, offset)
    cd_offset = len(out)
    out += central
    count = len(entries)
    if zip64:
        z64_offset = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(central), cd_offset)
        out += struct.pack("<IIQI", 0x07064B50, 0, z64_offset, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), cd_offset, 0)
    return bytes(out)


def stored(name, data):
    return (name, 0, data, zlib.crc32(data), len(data))


def main():
    out = os.path.abspath(sys.argv[1])
    ref = os.path.join(out, "ref")
    os.makedirs(ref, exist_ok=True)
    files = reference_files(ref)
    names = sorted(files)

    for method, ztype in (("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED)):
        with zipfile.ZipFile(os.path.join(out, method + ".zip"), "w", ztype) as z:
            for n in names:
                z.write(os.path.join(ref, n), n)

    tool = seven_zip()
    for method, mm in SEVEN_ZIP_NAMES.items():
        target = os.path.join(out, method + ".zip")
        subprocess.run([tool, "a", "-tzip", "-mm=" + mm, "-bso0", "-bsp0", target] + names, cwd=ref, check=True)

    entries = []
    for n in names:
        data = files[n]
        packed = subprocess.run(["zstd", "-q", "-c", "-19"], input=data, capture_output=True, check=True).stdout
        entries.append((n.encode(), 93, packed, zlib.crc32(data), len(data)))
    with open(os.path.join(out, "zstd.zip"), "wb") as f:
        f.write(assemble(entries))

    # The compressible files of every method archive must really use its method.
    for method, mid in METHOD_IDS.items():
        with zipfile.ZipFile(os.path.join(out, method + ".zip")) as z:
            for info in z.infolist():
                if info.filename in ("data/text.txt", "data/far.bin") and info.compress_type != mid:
                    sys.exit("%s.zip: %s uses method %d" % (method, info.filename, info.compress_type))

    with open(os.path.join(out, "names.zip"), "wb") as f:
        f.write(assemble([stored(n, b"content of " + n.replace(b"\0", b"?")) for n in (
            b"../x", b"a/../../x", b"ok\0bad", b"/abs/f", b"a\\b", b"./dot/./f", b"C:\\drive\\f",
            b"dir/", b"a/b/../c", b"keep.txt")]))

    with zipfile.ZipFile(os.path.join(out, "symlink.zip"), "w") as z:
        info = zipfile.ZipInfo("link")
        info.create_system = 3
        info.external_attr = (0o120777 << 16)
        z.writestr(info, "target.txt")
        z.writestr("target.txt", "the target")

    big = bytes(range(256)) * 64
    deflated = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = deflated.compress(big) + deflated.flush()
    with open(os.path.join(out, "zip64.zip"), "wb") as f:
        f.write(assemble([stored(b"small.txt", b"zip64 small"), (b"dir/big.bin", 8, packed, zlib.crc32(big), len(big))],
                         zip64=True))

    with zipfile.ZipFile(os.path.join(out, "perms.zip"), "w") as z:
        for name, mode in (("marlune_app", 0o644), ("app/marlune_app", 0o600), ("tool.sh", 0o755),
                           ("app/other", 0o777), ("sub/marlune_app", 0o755)):
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = (0o100000 | mode) << 16
            z.writestr(info, "#!/bin/sh\n")

    subprocess.run([tool, "a", "-tzip", "-pSecret", "-mem=ZipCrypto", "-bso0", "-bsp0",
                    os.path.join(out, "encrypted.zip"), "data/text.txt"], cwd=ref, check=True)


if __name__ == "__main__":
    main()
