#!/usr/bin/python3
"""The manual page zadador(1), made from the program's own --help output.

    manual_page.py PROGRAM VERSION OUTPUT[.gz]    writes the page
    manual_page.py PROGRAM VERSION --check PAGE   fails unless PAGE (as
                                                  written) names every
                                                  subcommand and option that
                                                  PROGRAM's --help shows

The page has one section per subcommand with its usage, arguments and
options as `zadador SUBCOMMAND --help` prints them, so that it cannot say
other than the program. A .gz OUTPUT is compressed without a time stamp.
"""

import gzip
import os
import re
import subprocess
import sys


def run_help(program, *args):
    result = subprocess.run([program, *args, "--help"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=dict(os.environ, COLUMNS="80"))
    if result.returncode != 0:
        raise SystemExit(f"manual_page.py: {program} {' '.join(args)} --help failed:\n"
                         f"{result.stderr}")
    # The usage line names the program as it was run.
    return result.stdout.replace(program, "zadador")


def parse(text):
    """(description, usage, groups, footer): groups is a list of
    (heading, [(option, description)])."""
    lines = text.rstrip("\n").split("\n")
    description = lines[0].strip()
    usage = ""
    groups = []
    footer = []
    current = None
    for line in lines[1:]:
        if line.startswith("Usage: "):
            usage = line[len("Usage: "):].strip()
        elif re.fullmatch(r"[A-Z][^:]*:", line):
            current = (line[:-1], [])
            groups.append(current)
        elif not line.strip():
            continue
        elif line.startswith("  ") and current is not None:
            if re.match(r"^\s{10,}\S", line) and current[1]:
                option, desc = current[1][-1]
                current[1][-1] = (option, (desc + " " + line.strip()).strip())
            else:
                parts = re.split(r"\s{2,}", line.strip(), maxsplit=1)
                current[1].append((parts[0], parts[1] if len(parts) > 1 else ""))
        else:
            footer.append(line.strip())
            current = None
    return description, usage, groups, " ".join(footer)


def roff(text):
    """Text for a roff line: backslashes and hyphens escaped, no control
    character at the start."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text[:1] in (".", "'"):
        text = "\\&" + text
    return text


def page(program, version):
    top = run_help(program)
    description, usage, groups, footer = parse(top)
    commands = dict(next((g[1] for g in groups if g[0] == "Subcommands"), []))
    out = [f'.TH ZADADOR 1 "" "zadador {version}" "User Commands"',
           ".SH NAME", "zadador \\- " + roff(description[len("zadador: "):]
                                            if description.startswith("zadador: ")
                                            else description),
           ".SH SYNOPSIS", "\\fB" + roff(usage) + "\\fR",
           ".SH DESCRIPTION", roff(re.sub(r"^zadador: ", "", description)), ".PP", roff(footer)]
    for heading, entries in groups:
        if heading == "Subcommands":
            continue
        out += [".SH " + roff(heading.upper())]
        for option, desc in entries:
            out += [".TP", "\\fB" + roff(option) + "\\fR", roff(desc)]
    out += [".SH COMMANDS"]
    for name, summary in commands.items():
        sub_description, sub_usage, sub_groups, _ = parse(run_help(program, name))
        out += [".SS " + roff(name), roff(sub_description), ".PP",
                "Usage: \\fB" + roff(sub_usage) + "\\fR"]
        for heading, entries in sub_groups:
            out += [".PP", "\\fI" + roff(heading) + "\\fR"]
            for option, desc in entries:
                out += [".TP", "\\fB" + roff(option) + "\\fR", roff(desc)]
    exit_status = re.search(r"Exit status: (.*?)\.?$", footer)
    if exit_status:
        out += [".SH EXIT STATUS", roff(exit_status.group(1)) + "."]
    out += [".SH SEE ALSO",
            "The guide to the program, /usr/share/doc/zadador/docs/cli.md, and to the board",
            "program, /usr/share/doc/zadador/docs/board\\-program.md.",
            "\\fBzadador doctor\\fR checks the set\\-up."]
    return "\n".join(out) + "\n", top, commands


def check(program, version, path):
    """Every piece of every --help output's text (its lines split where two
    spaces part them) is in the page, read from the file as written."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"\\f[BIR]", "", text).replace("\\-", "-").replace("\\&", "")
    text = " ".join(text.replace("\\e", "\\").split())
    top = run_help(program)
    commands = dict(next((g[1] for g in parse(top)[2] if g[0] == "Subcommands"), []))
    missing = []
    for name, help_text in [("", top)] + [(c, run_help(program, c)) for c in commands]:
        for line in help_text.split("\n"):
            if line.strip() == "Subcommands:":
                continue
            for piece in re.split(r"\s{2,}", line.strip()):
                piece = re.sub(r"^(zadador|Usage): ", "", piece).rstrip(":")
                if piece and " ".join(piece.split()) not in text:
                    missing.append(f"'{piece}' ({'zadador ' + name if name else 'zadador'} --help)")
    if missing:
        print("manual_page.py: the page lacks\n  " + "\n  ".join(missing), file=sys.stderr)
        return 1
    print(f"manual_page.py: {path} holds every line of the --help of zadador and its "
          f"{len(commands)} subcommands")
    return 0


def main(argv):
    if len(argv) == 5 and argv[3] == "--check":
        return check(argv[1], argv[2], argv[4])
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    text, _, _ = page(argv[1], argv[2])
    target = argv[3]
    tmp = target + ".tmp"
    if target.endswith(".gz"):
        with open(tmp, "wb") as raw:
            with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9,
                               mtime=0) as f:
                f.write(text.encode("utf-8"))
    else:
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
    os.replace(tmp, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
