#!/usr/bin/env python3
"""Zips the files below a folder so that the zip depends only on their names
and contents: reproducible_zip.py OUTPUT.zip FOLDER

Entries come in sorted order, each a regular file with mode 0644, deflated,
and dated SOURCE_DATE_EPOCH (seconds, UTC), the date every entry gets.
"""
import os
import sys
import time
import zipfile

# A zip date cannot be earlier than this.
EARLIEST_ZIP_DATE = (1980, 1, 1, 0, 0, 0)


def entry_date():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        sys.exit("reproducible_zip: SOURCE_DATE_EPOCH is not set")
    return max(EARLIEST_ZIP_DATE, time.gmtime(int(epoch))[:6])


def files_below(folder):
    found = []
    for directory, subdirectories, names in os.walk(folder):
        subdirectories.sort()
        for name in names:
            path = os.path.join(directory, name)
            found.append(os.path.relpath(path, folder).replace(os.sep, "/"))
    return sorted(found)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: reproducible_zip.py OUTPUT.zip FOLDER")
    output, folder = sys.argv[1:]
    date = entry_date()
    partial = output + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in files_below(folder):
            entry = zipfile.ZipInfo(name, date_time=date)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3  # Unix, so that the mode below is what unzip applies
            entry.external_attr = 0o100644 << 16
            with open(os.path.join(folder, name), "rb") as contents:
                archive.writestr(entry, contents.read(), compresslevel=9)
    os.replace(partial, output)


if __name__ == "__main__":
    main()
