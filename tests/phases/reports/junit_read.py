"""Reads a JUnit file the way CI tools do (junitparser, which sits on xml.etree) and checks it
against what the run printed: suite name, counts, the failed steps and their FAIL texts.

usage: junit_read.py FILE SUITE TESTS FAILURES [FAILED_NAME...]
Exit 77 when junitparser is not installed (Debian: python3-junitparser)."""
import sys
import xml.etree.ElementTree as ET

try:
    from junitparser import JUnitXml, Failure, Skipped
except ImportError:
    print("junitparser not installed (Debian package python3-junitparser)")
    sys.exit(77)


def main():
    path, suite_name, tests, failures = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    failed_names = sys.argv[5:]
    ET.parse(path)  # well-formed for the plain reader too

    xml = JUnitXml.fromfile(path)
    suites = list(xml) if xml._tag == "testsuites" else [xml]
    assert len(suites) == 1, f"{len(suites)} suites"
    suite = suites[0]
    assert suite.name == suite_name, suite.name
    assert suite.tests == tests, (suite.tests, tests)
    assert suite.failures == failures, (suite.failures, failures)
    assert suite.time >= 0, suite.time
    cases = list(suite)
    assert len(cases) == tests, len(cases)
    got_failed = []
    for case in cases:
        for result in case.result:
            if isinstance(result, Failure):
                got_failed.append(case.name)
                assert (result.text or "").startswith("FAIL"), result.text
                assert result.message, case.name
    assert got_failed == failed_names, (got_failed, failed_names)
    out = suite._elem.find("system-out")
    assert out is not None and (out.text or "").strip(), "no verdict line"
    print(f"{path}: {suite.name} tests={suite.tests} failures={suite.failures} ok")


main()
