#!/usr/bin/env python3
"""Turns the RFC 7208 test suite (YAML) into a JSON table the SPF unit test reads with Qt.

The YAML is read here, at build time, with python3-yaml rather than by a YAML reader of our
own in C++: Qt reads JSON already, and the suite uses YAML features (folded text, flow lists,
escapes) a small reader would get wrong.

The zone data follow the suite's own conventions: records of the retired SPF type are served
as TXT unless the name lists TXT records itself; "TXT: NONE" means the name has no TXT;
"TIMEOUT" means every question about the name times out. Text is passed on as bytes (each
character of the YAML as one byte where it fits), so that the non-ASCII cases reach the code.

Usage: spf_suite_table.py SUITE.yml OUTPUT.json
"""
import json
import sys

import yaml


def as_bytes_text(value):
    """A string whose characters are the bytes of `value` (for QString::toLatin1)."""
    try:
        raw = value.encode("latin-1")
    except UnicodeEncodeError:
        raw = value.encode("utf-8")
    return raw.decode("latin-1")


def record_text(kind, value):
    if kind == "MX":
        preference, exchange = value
        return "%d %s" % (preference, str(exchange).rstrip("."))
    if kind in ("SPF", "TXT"):
        if isinstance(value, list):
            return as_bytes_text("".join(value))
        return as_bytes_text(str(value))
    return as_bytes_text(str(value).rstrip("."))


def zone(zonedata):
    names = {}
    for name, entries in (zonedata or {}).items():
        spf, txt, other, timeout, txt_none = [], [], [], False, False
        for entry in entries or []:
            if entry == "TIMEOUT":
                timeout = True
                continue
            (kind, value), = entry.items()
            if kind == "TXT" and value == "NONE":
                txt_none = True
            elif kind == "SPF":
                if not (isinstance(value, list) and not value):
                    spf.append(record_text(kind, value))
            elif kind == "TXT":
                txt.append(record_text(kind, value))
            else:
                other.append({"type": kind, "value": record_text(kind, value)})
        if not txt and not txt_none:
            txt = spf
        records = other + [{"type": "TXT", "value": t} for t in txt]
        names[as_bytes_text(str(name).rstrip(".")).lower()] = {
            "timeout": timeout, "records": records}
    return names


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, "rb") as f:
        scenarios = list(yaml.safe_load_all(f))
    out = []
    for scenario in scenarios:
        cases = []
        for name, case in scenario["tests"].items():
            results = case["result"]
            cases.append({
                "name": name,
                "helo": as_bytes_text(str(case.get("helo", ""))),
                "host": str(case["host"]),
                "mailfrom": as_bytes_text(str(case.get("mailfrom", ""))),
                "results": results if isinstance(results, list) else [results],
                "explanation": as_bytes_text(str(case.get("explanation", ""))),
            })
        out.append({"description": scenario["description"], "zone": zone(scenario.get("zonedata")),
                    "cases": cases})
    with open(target, "w") as f:
        json.dump(out, f, indent=1)


if __name__ == "__main__":
    main()
