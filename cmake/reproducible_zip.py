#!/usr/bin/env python3
"""Writes a zip of a folder that depends on nothing but the files' paths and
contents: entries sorted by path under the folder's name, every one dated
SOURCE_DATE_EPOCH, the same mode bits, deflated.

    reproducible_zip.py ZIP FOLDER EPOCH
"""
import os
import sys
import time
import zipfile


def main(zip_path, folder, epoch):
    # A zip's dates have two-second steps and no zone: the UTC time, rounded down.
    date = time.gmtime(int(epoch) & ~1)[:6]
    date = max(date, (1980, 1, 1, 0, 0, 0))
    top = os.path.basename(os.path.normpath(folder))
    paths = []
    for root, _, files in os.walk(folder):
        paths += [os.path.relpath(os.path.join(root, name), folder) for name in files]
    temporary = zip_path + ".part"
    with zipfile.ZipFile(temporary, "w") as archive:
        for path in sorted(p.replace(os.sep, "/") for p in paths):
            entry = zipfile.ZipInfo(f"{top}/{path}", date_time=date)
            entry.create_system = 3
            entry.external_attr = 0o100644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(folder, path), "rb") as source:
                archive.writestr(entry, source.read(), compresslevel=9)
    os.replace(temporary, zip_path)


if __name__ == "__main__":
    main(*sys.argv[1:])
