#!/usr/bin/env python3
"""Update packages for the tests, built with outside tools: keys and RSA-PSS
signatures by openssl, the good archive by `tar --format=ustar` and `gzip`,
and hostile variants by Python's own tarfile and gzip.

Package layout: version (3 bytes) and a reserved byte, N (16-bit big-endian),
N SHA-256 digests of the 1 MiB payload blocks, a 384-byte RSA-PSS signature
(SHA-256, MGF1-SHA-256) over the digests, then the gzip payload.

  test_packages.py keys DIR
      DIR/key.pem, DIR/public.pem and a second pair other_key.pem,
      other_public.pem (3072-bit RSA).
  test_packages.py wrap KEY PAYLOAD OUT [--version A.B.C] [--digests N]
      OUT: PAYLOAD behind a signed header; --digests overrides N (the table
      then lists that many digests, padded with digests of nothing).
  test_packages.py suite DIR CANARY
      DIR/packages/<name>.pkg and DIR/index.json ({name: {"announce": size,
      "send": bytes to send}}); keys from DIR. CANARY is the absolute path of
      a file that the hostile members aim at.
"""

import gzip
import hashlib
import io
import json
import os
import random
import subprocess
import sys
import tarfile
import tempfile

BLOCK = 1048576


def run(*arguments):
    subprocess.run(arguments, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_keys(folder):
    for name in ("key", "other_key"):
        private = os.path.join(folder, name + ".pem")
        public = os.path.join(folder, name.replace("key", "public") + ".pem")
        run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:3072", "-out", private)
        run("openssl", "pkey", "-in", private, "-pubout", "-out", public)


def sign(key, message):
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "digests")
        target = os.path.join(scratch, "signature")
        with open(source, "wb") as out:
            out.write(message)
        run("openssl", "dgst", "-sha256", "-sign", key, "-sigopt", "rsa_padding_mode:pss",
            "-sigopt", "rsa_pss_saltlen:32", "-sigopt", "rsa_mgf1_md:sha256", "-out", target, source)
        with open(target, "rb") as signature:
            return signature.read()


def wrap(key, payload, version=(1, 0, 0), digest_count=None):
    digests = [hashlib.sha256(payload[i:i + BLOCK]).digest() for i in range(0, len(payload), BLOCK)]
    if digest_count is not None:
        digests = (digests + [hashlib.sha256(b"").digest()] * digest_count)[:digest_count]
    table = b"".join(digests)
    signature = sign(key, table)
    assert len(signature) == 384, len(signature)
    header = bytes(version) + b"\0" + len(digests).to_bytes(2, "big") + table + signature
    return header + payload


def manifest(image="app.img"):
    return json.dumps({"cluster": {
        "cluster_name": "app", "version": "1.0.0", "action": "install",
        "containers": [{"name": "app", "version": "1.0.0", "action": "install", "type": "ap_app",
                        "image": image}]}}).encode()


def good_archive(folder, image, with_folder=True):
    """The archive of a good package, by the real tools."""
    tree = os.path.join(folder, "tree" if with_folder else "flat_tree")
    os.makedirs(os.path.join(tree, "conf"))
    with open(os.path.join(tree, "cluster_app.json"), "wb") as out:
        out.write(manifest())
    with open(os.path.join(tree, "app.img"), "wb") as out:
        out.write(image)
    with open(os.path.join(tree, "conf", "settings.txt"), "wb") as out:
        out.write(b"level=3\n")
    archive = os.path.join(folder, "good.tar" if with_folder else "flat.tar")
    # The manifest first, so that the image that follows is routed.
    members = ["cluster_app.json", "conf", "app.img"] if with_folder else ["cluster_app.json", "app.img"]
    run("tar", "--format=ustar", "-C", tree, "-cf", archive, *members)
    run("gzip", "-n", "-9", archive)
    with open(archive + ".gz", "rb") as compressed:
        return compressed.read()


def tar_of(members, tar_format=tarfile.USTAR_FORMAT):
    """members: (TarInfo fields dict, data) pairs."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tar_format) as archive:
        for fields, data in members:
            info = tarfile.TarInfo(fields["name"])
            info.type = fields.get("type", tarfile.REGTYPE)
            info.linkname = fields.get("linkname", "")
            info.size = len(data) if info.type == tarfile.REGTYPE else 0
            info.mode = 0o644
            archive.addfile(info, io.BytesIO(data) if info.type == tarfile.REGTYPE else None)
    return buffer.getvalue()


def without_end_marker(archive):
    """The archive up to the end of its last member: no zero blocks."""
    cut = archive.rstrip(b"\0")
    return cut + b"\0" * (-len(cut) % 512)


def compress(data):
    return gzip.compress(data, mtime=0)


def suite(folder, canary):
    key = os.path.join(folder, "key.pem")
    other = os.path.join(folder, "other_key.pem")
    packages = os.path.join(folder, "packages")
    os.makedirs(packages, exist_ok=True)
    # Incompressible, so the payload spans two 1 MiB blocks.
    image = random.Random(7).randbytes(BLOCK + BLOCK // 2)
    with open(os.path.join(folder, "app.img"), "wb") as out:
        out.write(image)
    with tempfile.TemporaryDirectory() as scratch:
        good_payload = good_archive(scratch, image)
        flat_payload = good_archive(scratch, image, with_folder=False)
    good = wrap(key, good_payload)
    header_length = len(good) - len(good_payload)

    manifest_member = ({"name": "cluster_app.json"}, manifest())

    def hostile(*members, tar_format=tarfile.USTAR_FORMAT):
        return wrap(key, compress(tar_of([manifest_member, *members], tar_format)))

    def flipped(data, offset):
        return data[:offset] + bytes([data[offset] ^ 0x01]) + data[offset + 1:]

    canary_name = os.path.basename(canary)
    variants = {
        "good": good,
        # Only files at the top of the archive, no folders.
        "good_flat": wrap(key, flat_payload),
        "bad_version": bytes([2, 0, 0]) + good[3:],
        "flipped_digest": flipped(good, 6 + 5),
        "flipped_signature": flipped(good, 6 + 64 + 100),
        "flipped_payload": flipped(good, header_length + 4000),
        "wrong_key": wrap(other, good_payload),
        "not_gzip": wrap(key, tar_of([manifest_member])),
        "dotdot": hostile(({"name": "../" + canary_name}, b"overwritten\n")),
        "dotdot_inside": hostile(({"name": "conf/../../" + canary_name}, b"overwritten\n")),
        "absolute": hostile(({"name": canary}, b"overwritten\n")),
        "symlink": hostile(({"name": "link", "type": tarfile.SYMTYPE, "linkname": canary}, b""),
                           ({"name": "link"}, b"overwritten\n")),
        "hardlink": hostile(({"name": "link", "type": tarfile.LNKTYPE, "linkname": canary}, b"")),
        "gnu_long_name": hostile(({"name": "d" * 120 + "/evil"}, b"overwritten\n"), tar_format=tarfile.GNU_FORMAT),
        "no_manifest": wrap(key, compress(tar_of([({"name": "app.img"}, b"image\n")]))),
        # A type word the reader does not know: not a refused manifest but a
        # failed stream.
        "unknown_type_manifest": wrap(key, compress(tar_of([({"name": "cluster_app.json"},
                                                              manifest().replace(b"ap_app", b"ap_other"))]))),
        "bad_manifest": wrap(key, compress(tar_of([({"name": "cluster_app.json"}, b"{\"cluster\": ")]))),
        "no_end_marker": wrap(key, compress(without_end_marker(tar_of([manifest_member])))),
        # Signed with one digest more than the payload has blocks.
        "extra_digest": wrap(key, compress(tar_of([manifest_member])), digest_count=2),
        "image_before_manifest": wrap(key, compress(tar_of([({"name": "app.img"}, b"image\n"), manifest_member]))),
        "garbage_after_gzip": wrap(key, compress(tar_of([manifest_member])) + b"garbage"),
    }
    index = {name: {"announce": len(data), "send": len(data)} for name, data in variants.items()}

    # Cut after the first payload block, with the cut size announced: every
    # block that arrives verifies, yet the package is not whole.
    variants["cut_at_block"] = good[:header_length + BLOCK]
    index["cut_at_block"] = {"announce": header_length + BLOCK, "send": header_length + BLOCK}
    # The full size announced, the last bytes never sent.
    variants["short"] = good
    index["short"] = {"announce": len(good), "send": len(good) - 100}
    # More bytes than announced.
    variants["too_long"] = good
    index["too_long"] = {"announce": len(good) - 100, "send": len(good)}

    for name, data in variants.items():
        with open(os.path.join(packages, name + ".pkg"), "wb") as out:
            out.write(data)
    with open(os.path.join(folder, "index.json"), "w") as out:
        json.dump(index, out, indent=1, sort_keys=True)


def main(argv):
    if len(argv) >= 3 and argv[1] == "keys":
        make_keys(argv[2])
    elif len(argv) >= 5 and argv[1] == "wrap":
        key, source, target = argv[2:5]
        options = dict(zip(argv[5::2], argv[6::2]))
        version = tuple(int(part) for part in options.get("--version", "1.0.0").split("."))
        count = int(options["--digests"]) if "--digests" in options else None
        with open(source, "rb") as payload:
            data = wrap(key, payload.read(), version, count)
        with open(target, "wb") as out:
            out.write(data)
    elif len(argv) >= 4 and argv[1] == "suite":
        suite(argv[2], argv[3])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
