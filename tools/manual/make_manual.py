#!/usr/bin/env python3
"""Writes the tool's manual page and bash completion from the tool's own --help.

    make_manual.py TOOL --man tofkern.1 --completion tofkern.bash-completion [--help2man PATH]

The page is help2man's rendering of `tofkern --help`, with a section per subcommand made
from `tofkern <command> --help`; the completion offers the subcommands, each one's options,
the values an option lists in its help (the layouts, --depth's choices) and those of a
subcommand's first positional (calibrate's intrinsics or phase). Nothing is
written by hand, so neither can fall behind the command line. Python standard library only.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

OPTION = re.compile(r"^\s{2}((?:-\w,)?--[\w-]+)(?:\s+(\S+))?")
CHOICES_IN_TYPE = re.compile(r"\{([\w,.-]+)\}")
CHOICES_IN_TEXT = re.compile(r":\s*([\w.-]+(?:\|[\w.-]+)+)")


def help_text(tool, *words):
    return subprocess.run([tool, *words, "--help"], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout


def subcommands(top):
    names, inside = [], False
    for line in top.split("\n"):
        if line.startswith("Subcommands:"):
            inside = True
        elif inside and re.match(r"^\s{2}\w", line):
            names.append(line.split()[0])
        elif inside and line and not line.startswith(" "):
            inside = False
    return names


def options(text):
    """(names, choices) per option of a subcommand's help."""
    found = []
    for line in text.split("\n"):
        match = OPTION.match(line)
        if not match:
            continue
        names = match.group(1).split(",")
        kind = match.group(2) or ""
        choices = CHOICES_IN_TYPE.findall(kind) or CHOICES_IN_TEXT.findall(line)
        found.append((names, choices[0].replace(",", " ").replace("|", " ") if choices else ""))
    return found


def first_positional_choices(text):
    """The choices of a subcommand's first positional (`what TEXT:{intrinsics,phase}`), or ""."""
    inside = False
    for line in text.split("\n"):
        if line.startswith("Positionals:"):
            inside = True
        elif inside and re.match(r"^\s{2}\w", line):
            match = CHOICES_IN_TYPE.search(line.split(None, 2)[1] if len(line.split()) > 1 else "")
            return match.group(1).replace(",", " ") if match else ""
        elif inside and line and not line.startswith(" "):
            break
    return ""


def roff(text):
    lines = []
    for line in text.replace("\\", "\\e").split("\n"):
        lines.append("\\&" + line if line.startswith((".", "'")) else line)
    return "\n".join(lines)


def completion(tool_name, commands, positionals):
    # An option of one name takes the same values everywhere: the values one command lists
    # (process's --layout) serve the commands that do not list them (calibrate's --layout).
    known = {name: choices for opts in commands.values() for names, choices in opts if choices for name in names}
    commands = {command: [(names, choices or next((known[n] for n in names if n in known), ""))
                          for names, choices in opts] for command, opts in commands.items()}
    cases = []
    for command, opts in commands.items():
        words = " ".join(name for names, _ in opts for name in names)
        values = "".join("        %s) COMPREPLY=($(compgen -W \"%s\" -- \"$cur\")); return ;;\n" % (
            "|".join(names), choices) for names, choices in opts if choices)
        first = ""
        if positionals.get(command):
            first = ("      if [[ $COMP_CWORD -eq 2 && $cur != -* ]]; then\n"
                     "        COMPREPLY=($(compgen -W \"%s\" -- \"$cur\")); return\n      fi\n" % positionals[command])
        cases.append("    %s)\n      case \"$prev\" in\n%s      esac\n%s"
                     "      COMPREPLY=($(compgen -W \"%s\" -- \"$cur\"))\n"
                     "      [[ $cur == -* ]] || COMPREPLY+=($(compgen -f -- \"$cur\"))\n      ;;\n" % (
                         command, values, first, words))
    return ("# bash completion for %(tool)s, made from its --help by tools/manual/make_manual.py.\n"
            "_%(tool)s() {\n"
            "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
            "  if [[ $COMP_CWORD -eq 1 ]]; then\n"
            "    COMPREPLY=($(compgen -W \"%(commands)s --help --version\" -- \"$cur\"))\n"
            "    return\n"
            "  fi\n"
            "  case \"${COMP_WORDS[1]}\" in\n%(cases)s  esac\n"
            "}\n"
            "complete -o filenames -F _%(tool)s %(tool)s\n") % {
                "tool": tool_name, "commands": " ".join(commands), "cases": "".join(cases)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("tool")
    parser.add_argument("--man", required=True)
    parser.add_argument("--completion", required=True)
    parser.add_argument("--help2man", default="help2man")
    parser.add_argument("--name", default="tofkern")
    args = parser.parse_args()

    top = help_text(args.tool)
    commands = {name: help_text(args.tool, name) for name in subcommands(top)}
    if not commands:
        sys.exit("make_manual: %s --help lists no subcommands" % args.tool)

    with tempfile.NamedTemporaryFile("w", suffix=".h2m", delete=False) as include:
        include.write("[COMMANDS]\n")
        for name, text in commands.items():
            include.write(".SS \"%s %s\"\n.nf\n%s\n.fi\n" % (args.name, name, roff(text.rstrip())))
        include.write("[EXAMPLES]\n.nf\n%s demo --save-raw\n%s process tofkern-demo/frame.raw "
                      "--camera tofkern-demo/camera.json -o out --ply\n%s view out --open\n.fi\n" % (
                          args.name, args.name, args.name))
        include_path = include.name
    try:
        # The NAME line: the first line of the help after "tofkern:", up to its first comma.
        name_line = top.split("\n", 1)[0].split(":", 1)[-1].split(",")[0].strip().rstrip(".")
        subprocess.run([args.help2man, "--no-info", "--section=1", "--name=" + name_line,
                        "--include=" + include_path, "--output=" + args.man, args.tool], check=True)
    finally:
        os.unlink(include_path)
    with open(args.completion, "w", encoding="utf-8") as out:
        out.write(completion(args.name, {name: options(text) for name, text in commands.items()},
                             {name: first_positional_choices(text) for name, text in commands.items()}))


if __name__ == "__main__":
    main()
