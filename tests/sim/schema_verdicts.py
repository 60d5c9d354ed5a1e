"""Checks JSON files against a JSON Schema (draft 2020-12).

Usage: schema_verdicts.py SCHEMA FILE...
Prints one line per file, "FILE<TAB>valid" or "FILE<TAB>invalid: REASON".
Fails, never passes quietly, when the validator module is missing.
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    sys.exit("schema_verdicts.py: the jsonschema module is missing; "
             "scripts/setup.sh installs it (python3-jsonschema)")


def refuse_constant(name):
    # JSON has no NaN or Infinity; Python's reader would take them.
    raise ValueError("not JSON: " + name)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    for path in argv[2:]:
        try:
            with open(path, encoding="utf-8") as f:
                doc = json.load(f, parse_constant=refuse_constant)
        except ValueError as e:
            print(f"{path}\tinvalid: {e}")
            continue
        error = jsonschema.exceptions.best_match(validator.iter_errors(doc))
        print(f"{path}\tvalid" if error is None else f"{path}\tinvalid: {error.message}")


if __name__ == "__main__":
    main(sys.argv)
