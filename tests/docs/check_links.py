#!/usr/bin/env python3
"""Checks that every relative link in the README and the documents leads to a
file that exists and, where it names an anchor, to a heading of that file.

    check_links.py ROOT              check ROOT/README.md and ROOT/docs/*.md
    check_links.py --package FOLDER  check FOLDER/ADOPTERS.txt, the guide in an
                                     unpacked release: every link must stay
                                     inside FOLDER
    check_links.py --self-test       show that each kind of broken link is caught

Anchors are made from headings as the code forges make them: lower case,
punctuation other than '-' and '_' dropped, blanks turned into '-', and a
heading that repeats one above it gets -1, -2 and so on.
"""
import os
import re
import sys
import tempfile

LINK = re.compile(r"(?<!!)\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")
INLINE_CODE = re.compile(r"`[^`]*`")


def prose_lines(path):
    """The file's lines outside fenced code, with their numbers."""
    fenced = False
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            if FENCE.match(line):
                fenced = not fenced
                continue
            if not fenced:
                yield number, line.rstrip("\n")


def slug(heading):
    heading = INLINE_CODE.sub(lambda code: code.group(0)[1:-1], heading)
    heading = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    heading = heading.strip().lower()
    heading = re.sub(r"[^\w\- ]", "", heading)
    return heading.replace(" ", "-")


def anchors(path):
    seen = {}
    found = set()
    for _, line in prose_lines(path):
        match = HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return found


def broken_links(documents, within=None):
    """Yields 'file:line: link: why' for every relative link that leads nowhere,
    or, given a folder `within`, out of it."""
    known = {}
    for document in documents:
        for number, line in prose_lines(document):
            for match in LINK.finditer(INLINE_CODE.sub("", line)):
                target = match.group(1)
                if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                    continue
                file_part, _, anchor = target.partition("#")
                destination = (os.path.normpath(os.path.join(os.path.dirname(document), file_part))
                               if file_part else document)
                where = f"{document}:{number}: {target}"
                if within and os.path.commonpath([os.path.abspath(destination), os.path.abspath(within)]) != \
                        os.path.abspath(within):
                    yield f"{where}: leads out of {within}"
                    continue
                if not os.path.exists(destination):
                    yield f"{where}: no file {destination}"
                    continue
                if not anchor:
                    continue
                if not destination.endswith(".md") and destination != document:
                    yield f"{where}: an anchor into a file that is not a document"
                    continue
                if destination not in known:
                    known[destination] = anchors(destination)
                if anchor not in known[destination]:
                    yield f"{where}: no heading of {destination} makes the anchor #{anchor}"


def documents_of(root):
    docs = os.path.join(root, "docs")
    return [os.path.join(root, "README.md")] + sorted(
        os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))


def check(root, package=False):
    documents = [os.path.join(root, "ADOPTERS.txt")] if package else documents_of(root)
    problems = list(broken_links(documents, root if package else None))
    for problem in problems:
        print(problem)
    links = sum(len(LINK.findall(INLINE_CODE.sub("", line)))
                for document in documents for _, line in prose_lines(document))
    if links == 0:
        print("no links at all: the documents do not point to one another")
        return 1
    print(f"docs: {len(documents)} documents, {len(problems)} broken links")
    return 1 if problems else 0


# Each case: a document's text, and whether a link in it must be reported.
SELF_TEST_CASES = [
    ("[ok](other.md#second-part)", False),
    ("[ok](#a-heading-with-code-and-punctuation)", False),
    ("[ok](#repeated-1)", False),
    ("[ok](other.md)", False),
    ("[ok](https://example.com/nowhere.md)", False),
    ("```\n[inside a fence](missing.md)\n```", False),
    ("`[inline code](missing.md)`", False),
    ("[missing file](missing.md)", True),
    ("[missing anchor](other.md#third-part)", True),
    ("[missing own anchor](#nowhere)", True),
    ("[missing repeat](#repeated-2)", True),
    ("[up and out](../docs/missing.md)", True),
    ("[out of the package](../other.md)", True),
]


def self_test():
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "other.md"), "w", encoding="utf-8") as other:
            other.write("# Other\n\n## Second part\n")
        for index, (text, must_report) in enumerate(SELF_TEST_CASES):
            # A package's case lies in a folder of its own, below the existing other.md.
            place = os.path.join(folder, "package") if "package" in text else folder
            os.makedirs(place, exist_ok=True)
            document = os.path.join(place, f"case{index}.md")
            with open(document, "w", encoding="utf-8") as case:
                case.write("# A heading with `code`, and punctuation!\n\n"
                           "## Repeated\n\n## Repeated\n\n" + text + "\n")
            reported = list(broken_links([document], place if "package" in text else None))
            if bool(reported) != must_report:
                failures += 1
                print(f"FAILED: {text!r}: expected {'a report' if must_report else 'none'}, got {reported}")
            else:
                print(f"ok: {text!r}" + (f" -> {reported[0].split(': ', 2)[2]}" if reported else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) == 3 and sys.argv[1] == "--package":
        sys.exit(check(sys.argv[2], package=True))
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(check(sys.argv[1]))
