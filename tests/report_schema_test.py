#!/usr/bin/env python3
"""The JSON report against the schema kept with the tool (cli/report.schema.json).

report_schema_test.py SCHEMA MANPAGE CLI [ARG...]: validates the man page's
example, the output of CLI --explain --json [ARG...], and that of
CLI --compare REPORT --json with the report just written, against the
schema's $defs/comparison.
report_schema_test.py SCHEMA - [comparison]: validates one report (or one
comparison) read from stdin.
"""
import json
import re
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("skipped: needs python3-jsonschema")
    sys.exit(77)


def validate(validator, report, what):
    errors = sorted(validator.iter_errors(report), key=lambda e: list(e.path))
    for error in errors:
        print(f"FAIL {what}: {'/'.join(map(str, error.path))}: {error.message}")
    if not errors:
        print(f"ok   {what}")
    return not errors


def man_page_example(path):
    """The JSON between the page's json-example markers, roff escapes undone."""
    with open(path, encoding="utf-8") as page:
        text = page.read()
    found = re.search(r'\.\\" json-example-begin\n(.*?)\.\\" json-example-end', text, re.S)
    if found is None:
        raise SystemExit(f"FAIL no json-example markers in {path}")
    lines = [l for l in found.group(1).splitlines() if not l.startswith(".")]
    example = "\n".join(lines).replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")
    return json.loads(example)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    comparison = jsonschema.Draft202012Validator(
        {"$schema": schema["$schema"], "$defs": schema["$defs"], **schema["$defs"]["comparison"]})
    if sys.argv[2] == "-":
        which = comparison if sys.argv[3:] == ["comparison"] else validator
        return 0 if validate(which, json.load(sys.stdin), "JSON from stdin") else 1
    ok = validate(validator, man_page_example(sys.argv[2]), "man page example")
    command = [sys.argv[3], "--explain", "--json"] + sys.argv[4:]
    output = subprocess.run(command, check=True, capture_output=True).stdout
    ok = validate(validator, json.loads(output), "this machine's report") and ok
    with tempfile.NamedTemporaryFile(suffix=".json") as saved:
        saved.write(output)
        saved.flush()
        compared = subprocess.run([sys.argv[3], "--compare", saved.name, "--json"] + sys.argv[4:],
                                  check=True, capture_output=True).stdout
    ok = validate(comparison, json.loads(compared), "this machine compared with itself") and ok
    return 0 if ok else 1


sys.exit(main())
