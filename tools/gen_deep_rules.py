#!/usr/bin/env python3
"""Writes examples/lex/rules/rule_deep_256.tn and rule_deep_257.tn.

On fail blocks nest at most 256 deep, so that a hostile file cannot exhaust the stack of the
tools that walk a program: the first file sits exactly at the bound and parses, the second
goes one level past it and is refused. Each level is one space wider than the one around it,
which keeps the files small.
"""
from pathlib import Path

rules = Path(__file__).resolve().parents[1] / "examples" / "lex" / "rules"


def deep(levels, verdict):
    lines = [
        "# {}: on fail blocks nested {} deep (the bound is 256).".format(verdict, levels),
        "# Written by tools/gen_deep_rules.py.",
        "main:",
    ]
    for depth in range(1, levels + 1):
        lines.append(" " * depth + "on fail:")
    lines.append(" " * (levels + 1) + 'print "deep"')
    return "\n".join(lines) + "\n"


(rules / "rule_deep_256.tn").write_text(deep(256, "Parses"), encoding="ascii")
(rules / "rule_deep_257.tn").write_text(deep(257, "Refused"), encoding="ascii")
