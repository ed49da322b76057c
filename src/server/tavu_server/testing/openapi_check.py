#!/usr/bin/env python3
"""The route reference's checks for readme_e2e_test.

  openapi_check.py json DOC.yaml OUT.json       writes the document as JSON
  openapi_check.py answers DOC.yaml ANSWERS.json
      validates each answer ({"method", "pattern", "status", "type", "chunked", "body"}) against
      the document: its status and content type must be documented, a JSON body must satisfy the
      schema given for them, and each event of an event stream the media type's
      "x-event-schema"; an object may hold only the members its schema names, unless the schema
      names none or admits others (additionalProperties, patternProperties). Prints one line per
      fault; exits 1 when there is one.
"""
import json
import sys
import warnings

import jsonschema
import yaml


def unchunk(body):
    out, rest = b"", body.encode("utf-8")
    while rest:
        size, _, rest = rest.partition(b"\r\n")
        n = int(size.split(b";")[0], 16)
        if n == 0:
            break
        out, rest = out + rest[:n], rest[n + 2:]
    return out.decode("utf-8")


def events(stream):
    """The JSON texts of an event stream's data lines."""
    return [line[len("data: "):] for line in stream.splitlines() if line.startswith("data: ")]


def parts(schema, value, resolver):
    """The schemas that speak for `value`: `schema`, what it refers to, its allOf branches and
    the oneOf and anyOf branches that `value` satisfies."""
    if not isinstance(schema, dict):
        return []
    out = [schema]
    if "$ref" in schema:
        out += parts(resolver.resolve(schema["$ref"])[1], value, resolver)
    for branch in schema.get("allOf", []):
        out += parts(branch, value, resolver)
    for key in ("oneOf", "anyOf"):
        for branch in schema.get(key, []):
            if jsonschema.Draft202012Validator(branch, resolver=resolver).is_valid(value):
                out += parts(branch, value, resolver)
    return out


def undocumented(schema, value, path, resolver):
    """The paths of the members of `value` that its schema does not name."""
    found = []
    schemas = parts(schema, value, resolver)
    if isinstance(value, dict):
        named = [s["properties"] for s in schemas if "properties" in s]
        others = [s["additionalProperties"] for s in schemas
                  if s.get("additionalProperties", False) is not False]
        open_ = any("patternProperties" in s for s in schemas) or not named
        for key, member in value.items():
            inner = [n[key] for n in named if key in n]
            if not inner and not others and not open_:
                found.append(path + [key])
            for s in inner or [o for o in others if isinstance(o, dict)]:
                found += undocumented(s, member, path + [key], resolver)
    elif isinstance(value, list):
        for s in schemas:
            if isinstance(s.get("items"), dict):
                for i, item in enumerate(value):
                    found += undocumented(s["items"], item, path + [i], resolver)
    return found


def main():
    mode, doc_path, other = sys.argv[1:4]
    with open(doc_path, encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    if mode == "json":
        with open(other, "w", encoding="utf-8") as f:
            json.dump(doc, f, ensure_ascii=False)
        return 0
    with open(other, encoding="utf-8") as f:
        answers = json.load(f)
    warnings.simplefilter("ignore", DeprecationWarning)
    resolver = jsonschema.RefResolver.from_schema(doc)
    faults = []
    for a in answers:
        where = f"{a['method']} {a['pattern']} -> {a['status']}"
        op = doc["paths"][a["pattern"]][a["method"].lower()]
        responses = op.get("responses", {})
        status = str(a["status"])
        answer = responses.get(status, responses.get(status[0] + "XX", responses.get("default")))
        if answer is None:
            faults.append(f"{where}: status not documented")
            continue
        while "$ref" in answer:
            answer = resolver.resolve(answer["$ref"])[1]
        content = answer.get("content", {})
        media = a["type"].split(";")[0].strip()
        if not content:
            if a["body"]:
                faults.append(f"{where}: a body where the document gives none")
            continue
        if media not in content:
            faults.append(f"{where}: content type {media!r} not documented")
            continue
        text = unchunk(a["body"]) if a.get("chunked") else a["body"]
        if media == "application/json":
            schema, values = content[media].get("schema"), [text]
        elif "x-event-schema" in content[media]:
            schema, values = content[media]["x-event-schema"], events(text)
            if not values:
                faults.append(f"{where}: an event stream without events")
        else:
            continue
        for value in values:
            try:
                body = json.loads(value)
            except ValueError:
                faults.append(f"{where}: no JSON: {value[:200]}")
                continue
            validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
            for e in validator.iter_errors(body):
                faults.append(f"{where}: {e.message} at {list(e.absolute_path)}: {value[:300]}")
            for path in undocumented(schema, body, [], resolver):
                faults.append(f"{where}: undocumented member at {path}: {value[:300]}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
