#!/usr/bin/python3
# The README's tables of the commands' options against what each command's
# --help says: every option a command takes is in its table (or is one of the
# machine's, which the table of the host options gives), and every option the
# table gives, for the commands it names, is one the command takes, with a
# value where the table's form shows one.
#   readme_options.py ZEMPRAX README.md
import re
import subprocess
import sys

zemprax, readme = sys.argv[1], sys.argv[2]
# Each table (by the bold words before it) and the commands it covers; a row
# whose meaning starts with no command names is for every one of them.
TABLES = [
    ("**Options of the commands.**", ["send", "receive", "request"], ["receive", "request"]),
    ("**Options of monitor, identify, list and split.**", ["monitor", "identify", "list", "split"],
     ["monitor", "identify", "list", "split"]),
]


def documented(title, everyone):
    """option -> (the commands the row names, whether the form has a value)"""
    text = open(readme, encoding="utf-8").read()
    table = text.split(title, 1)[1].split("\n\n", 2)[1]
    rows = {}
    for row in table.splitlines():
        if not row.startswith("| `"):
            continue
        form, meaning = row.split("|")[1:3]
        lead = re.match(r"\s*((`\w+`(, )?)+):", meaning)
        names = re.findall(r"`(\w+)`", lead.group(1)) if lead else everyone
        for part in re.findall(r"`([^`]+)`", form):
            option, _, value = part.partition(" ")
            rows[option] = (names, bool(value))
    return rows


def help_options(*command):
    out = subprocess.run([zemprax, *command, "--help"], capture_output=True, text=True).stdout
    found = {}
    for line in out.split("Options:", 1)[1].splitlines():
        m = re.match(r"\s+(?:(-\w),)?(--[\w-]+)(\S*)( [A-Z]+)?", line)
        if m:
            value = bool(m.group(3) or m.group(4))
            found[m.group(2)] = value
            if m.group(1):
                found[m.group(1)] = value
    return found


machine = help_options()
failures = []
for title, commands, everyone in TABLES:
    rows = documented(title, everyone)
    for command in commands:
        takes = help_options(command)
        for option, (names, value) in rows.items():
            if command not in names:
                continue
            if option not in takes:
                failures.append("the README gives %s for %s, which does not take it" % (option, command))
            elif takes[option] != value:
                failures.append("%s of %s: the README and --help disagree on whether it takes a value" % (option, command))
        for option in takes:
            if option in ("-h", "--help") or option in machine or option in rows:
                continue
            failures.append("%s takes %s, which the README's table does not give" % (command, option))
for f in failures:
    print("FAIL: " + f)
if not failures:
    print("ok: the README's options of the commands agree with --help")
sys.exit(1 if failures else 0)
