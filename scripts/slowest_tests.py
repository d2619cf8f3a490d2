#!/usr/bin/env python3
"""Prints the slowest tests of a ctest run, from the JUnit file of `ctest --output-junit`.

    scripts/slowest_tests.py <build>/ctest-times.xml [how many, default 15]
"""
import sys
import xml.etree.ElementTree as ET


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 15
    cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
    times = sorted(((float(c.get("time", 0)), c.get("name", "?")) for c in cases), reverse=True)
    total = sum(t for t, _ in times)
    print(f"slowest tests ({len(times)} tests, {total:.0f} s in all):")
    for seconds, name in times[:count]:
        print(f"{seconds:9.2f} s  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
