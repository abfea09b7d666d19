#!/usr/bin/python3
"""Makes a test image bundle for the cvx-mkvtb stand-in: a zip archive with one member per component.

  make_test_bundle.py OUT [--info TEXT] [--uefi-version V] [--atf-version V] [--bl33 TEXT] [--bl2 TEXT]

--info is the information document ("info-v0") as it stands, JSON or not. --uefi-version makes
"bl33-v0" a gzip'd image that carries V in a UTF-16LE "Ventaro" string among binary noise, as a UEFI
image does; --atf-version makes "bl2-v0" an image with an 8-bit "(release):" V string. --bl33 and --bl2
store the given text as the component unchanged (for images in the wrong format). A component not
asked for is left out of the bundle.
"""
import argparse
import gzip
import zipfile

NOISE = bytes(range(256)) * 4


def uefi_image(version):
    wide = ("Ventaro UEFI Firmware:" + version).encode("utf-16-le") + b"\0\0"
    decoy_wide = "EFI Shell Version 2.70".encode("utf-16-le") + b"\0\0"
    # An 8-bit "Ventaro" string that a reader of 16-bit strings must not pick up.
    decoy_narrow = b"Ventaro narrow:not-a-version\0"
    return gzip.compress(NOISE + decoy_wide + NOISE + wide + NOISE + decoy_narrow + NOISE, mtime=0)


def atf_image(version):
    banner = b"NOTICE:  BL2: " + b"\0" + b"v2.7(release):" + version.encode() + b"\0"
    return NOISE + b"Built : 10:20:30, Jan  2 2024\0" + NOISE + banner + NOISE


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--info")
    parser.add_argument("--uefi-version")
    parser.add_argument("--atf-version")
    parser.add_argument("--bl33")
    parser.add_argument("--bl2")
    args = parser.parse_args()
    members = {}
    if args.info is not None:
        members["info-v0"] = args.info.encode()
    if args.uefi_version is not None:
        members["bl33-v0"] = uefi_image(args.uefi_version)
    if args.bl33 is not None:
        members["bl33-v0"] = args.bl33.encode()
    if args.atf_version is not None:
        members["bl2-v0"] = atf_image(args.atf_version)
    if args.bl2 is not None:
        members["bl2-v0"] = args.bl2.encode()
    with zipfile.ZipFile(args.out, "w") as bundle:
        for name, data in members.items():
            bundle.writestr(name, data)


if __name__ == "__main__":
    main()
