#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

Seeds are real outputs: archives made by zip and 7-Zip, manifests and version
records as the release server and the launcher write them, the crypto
library's own key packages, welcomes, commits, backups and wrapped keys (made
by calling the built libmarlune_crypto.so), and wire messages encoded by protoc.

    tests/fuzz/make_corpus.py [BUILD_DIR]      (default: build)
"""
import ctypes
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
CORPUS = HERE / "corpus"


def put(target, name, data):
    d = CORPUS / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def archives():
    with tempfile.TemporaryDirectory() as tmp:
        t = pathlib.Path(tmp)
        (t / "app").mkdir()
        (t / "app" / "marlune_app").write_bytes(b"\x7fELF" + bytes(range(256)) * 8)
        (t / "app" / "readme.txt").write_text("Marlune " * 200)
        (t / "data").mkdir()
        (t / "data" / "empty").write_bytes(b"")
        files = ["app/marlune_app", "app/readme.txt", "data/empty"]
        for method, args in [("stored", ["-0"]), ("deflate", ["-9"])]:
            out = t / f"{method}.zip"
            subprocess.run(["zip", "-q", "-X", *args, str(out), *files], cwd=t, check=True)
            put("zip", f"{method}.zip", out.read_bytes())
        seven = shutil.which("7zz") or shutil.which("7z")
        if seven:
            for method in ["Deflate64", "BZip2", "LZMA", "PPMd"]:
                out = t / f"{method}.zip"
                subprocess.run([seven, "a", "-bso0", "-bsp0", "-tzip", f"-mm={method}", str(out),
                                *files], cwd=t, check=True)
                put("zip", f"{method.lower()}.zip", out.read_bytes())
                if method == "Deflate64":
                    # The raw stream of the first entry for the Deflate64 decoder.
                    raw = out.read_bytes()
                    name_len = int.from_bytes(raw[26:28], "little")
                    extra_len = int.from_bytes(raw[28:30], "little")
                    size = int.from_bytes(raw[18:22], "little")
                    start = 30 + name_len + extra_len
                    stream = raw[start:start + size]
                    put("inflate64", "entry.bin", bytes([0]) + stream)
                    put("inflate64", "entry_step7.bin", bytes([6]) + stream)


def launcher_texts():
    manifest = {
        "version": "1.4.0", "url": "https://releases.example/marlune-1.4.0.zip",
        "sha256": "ab" * 32, "size": 123456, "release_notes": "Faster start.",
        "min_launcher_version": "1.0.0", "launcher_version": "1.1.0-beta.2+exp.sha.5114f85",
        "launcher_url": "https://releases.example/launcher", "launcher_sha256": "cd" * 32,
    }
    put("manifest", "full.json", json.dumps(manifest, indent=2))
    put("manifest", "minimal.json", json.dumps({k: manifest[k] for k in ("version", "url", "sha256")}))
    put("manifest", "duplicate.json", '{"version":"1.0.0","version":"2.0.0","url":"u","sha256":"s"}')
    record = {"version": "1.4.0", "channel": "stable", "installed_at": "2026-12-01T10:00:00Z",
              "sha256": "ef" * 32}
    put("version", "record.json", json.dumps(record, indent=2))
    put("version", "semver_pre.txt", "1.0.0-alpha.1+build.7")
    put("version", "semver_plain.txt", "10.20.30")
    put("version", "unicode.txt", '{"version":"1.0.0","channel":"st\\u00e4ble \u00fc"}')


def links():
    for i, text in enumerate([
        "marlune://invite/AbCd-1234",
        "https://marlune.example/invite/abcd1234",
        "https://marlune.example/invite/",
        "http://evil.example/login?next=https://marlune.example",
        "javascript:alert(1)",
        "https://xn--mrlune-bua.example/path#frag",
    ]):
        put("links", f"link{i}.txt", bytes([len("marlune.example")]) + b"marlune.example" + text.encode())


def wire():
    samples = [
        (0, "chat.proto", "marlune.ChatMessage",
         'id: "m1" channel_id: "c1" author_id: "u1" author_name: "ann" content: "hello **world**" '
         'timestamp: 1700000000999 attachments { } reply_to { } reactions { }'),
        (5, "channels.proto", "marlune.Channel", 'id: "c1" name: "general" type: 1 position: 3'),
        (9, "servers.proto", "marlune.Server", 'id: "s1" name: "Lounge" owner_id: "u1"'),
    ]
    for which, proto, message, text in samples:
        try:
            out = subprocess.run(["protoc", f"--encode={message}", "-I", str(ROOT / "proto"),
                                  str(ROOT / "proto" / "marlune" / proto)],
                                 input=text.encode(), capture_output=True, check=True).stdout
        except subprocess.CalledProcessError as e:
            print(f"skipped {message}: {e.stderr.decode().strip()}", file=sys.stderr)
            continue
        put("wire_models", f"{message.split('.')[-1]}.bin", bytes([which]) + out)


def crypto(build):
    lib = ctypes.CDLL(str(build / "client" / "libmarlune_crypto.so"))
    u8p = ctypes.POINTER(ctypes.c_uint8)
    lib.mls_party_new.restype = ctypes.c_void_p
    for fn in ["mls_generate_key_package", "mls_publish_group_info", "mls_commit_pending",
               "crypto_encrypt_key_backup", "crypto_wrap_with_kek", "crypto_encrypt_payload",
               "crypto_recovery_phrase_generate", "mls_process_incoming_proposal",
               "mls_create_group_with_external_senders", "crypto_hybrid_wrap_key",
               "crypto_generate_hybrid_keypair"]:
        getattr(lib, fn).restype = ctypes.c_bool

    def out_buf(call, *args):
        p, n = u8p(), ctypes.c_uint32()
        if not call(*args, ctypes.byref(p), ctypes.byref(n)):
            raise RuntimeError(call.__name__)
        data = ctypes.string_at(p, n.value)
        lib.crypto_free(p, n)
        return data

    party = ctypes.c_void_p(lib.mls_party_new(b"joiner", 6))
    kp = out_buf(lib.mls_generate_key_package, party)
    put("mls_welcome", "foreign_welcome_shape.bin", b"MWL1" + bytes(16) + bytes(8) +
        hashlib.sha256(kp).digest() + bytes(4) + (4).to_bytes(4, "big") + b"xxxx" + bytes(64))
    put("mls_message", "raw_key_package_as_proposal.bin", bytes([0]) + b"MPR1" + bytes(29) + kp)
    put("mls_message", "add_identity.bin", bytes([2]) + b"alice@example")
    put("mls_message", "signed_add_body.bin", bytes([1, 1]) + kp)
    put("mls_message", "signed_remove.bin", bytes([1, 0]) + (0).to_bytes(4, "big"))

    backup = out_buf(lib.crypto_encrypt_key_backup, b"identity key bytes", 18,
                     b"correct horse battery staple", 28)
    put("key_backup", "backup.bin", backup)
    kek = bytes([7, 1, 4]) + bytes(29)
    put("unwrap", "kek_wrap.bin", bytes([1]) + out_buf(lib.crypto_wrap_with_kek, kek, b"k" * 32, 32))
    nonce = (ctypes.c_uint8 * 24)()
    payload = out_buf(lambda *a: lib.crypto_encrypt_payload(kek, b"payload text", 12, *a[:2], nonce))
    put("unwrap", "payload.bin", bytes([2]) + bytes(nonce) + payload)
    pub = (ctypes.c_uint8 * 1216)()
    sec = (ctypes.c_uint8 * 2432)()
    lib.crypto_generate_hybrid_keypair(pub, sec)
    sender = (ctypes.c_uint8 * 32)()
    pq = (ctypes.c_uint8 * 1088)()
    wrapped = out_buf(lambda *a: lib.crypto_hybrid_wrap_key(b"c" * 32, pub, 1216, *a, sender, pq))
    put("unwrap", "hybrid_shape.bin", bytes([0]) + bytes(sender) + bytes(pq) + wrapped)

    phrase = out_buf(lib.crypto_recovery_phrase_generate)
    put("recovery_phrase", "generated.txt", phrase)
    put("recovery_phrase", "spaced.txt", b"  " + phrase.upper().replace(b" ", b"   ") + b"\n")
    lib.mls_party_free(party)


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
    archives()
    launcher_texts()
    links()
    wire()
    crypto(build)


if __name__ == "__main__":
    main()
