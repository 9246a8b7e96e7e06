#!/usr/bin/env python3
"""Holds HTTP exchanges captured from a running `talvane serve` to docs/openapi.yaml.

    openapi_check.py OPENAPI_YAML EXCHANGES_JSONL

Each line of EXCHANGES_JSONL is one exchange:

    {"method": "GET", "path": "/api/v1/sets?limit=2", "status": 200,
     "content_type": "application/json", "body": "{\"sets\": [], \"next\": null}",
     "headers": {"Location": "..."}}

("headers" is optional; when given, the response headers the document marks
required must be among them and match their schemas.) For each exchange the
check finds the path template (literal templates before those with
parameters; the query is ignored), the operation of the method and its
response for the status (or the operation's `default`), checks that the
content type is one the response lists (type and subtype, and every
parameter the listed type names), and validates the body with JSON Schema
(Draft 2020-12): JSON bodies (application/json, anything +json) parsed,
text bodies with a string schema as the text itself, other bodies not at all.
An object whose schema has `x-member-order` must give its members in that
order (JSON Schema cannot say it; the set's JSON is written in a fixed order).

Two answers no OpenAPI operation can describe are held to named responses:
a path no template matches must be 404 as `components/responses/NotFound`
says, and a method its path does not list must be 405 as
`components/responses/MethodNotAllowed` says.

Exit status: 0 when every exchange validates; 1 with each failure (method,
path, status, what was wrong) on standard output; 2 when the inputs cannot
be read, the exchanges file holds none, or the document itself is broken (a reference that names nothing, a
schema that is not valid JSON Schema); 77 when PyYAML or jsonschema is not installed (the test harness
counts that as a skip).
"""

import json
import re
import sys

try:
    import jsonschema
    import yaml
except ImportError as missing:  # a machine without the Python packages the check needs
    print(f"openapi_check: {missing}: install python3-jsonschema and python3-yaml", file=sys.stderr)
    sys.exit(77)

METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


class Failure(Exception):
    """One way an exchange departs from the document."""


def resolve(document, node):
    """Follows a local $ref (#/...) until a node without one."""
    seen = set()
    while isinstance(node, dict) and "$ref" in node:
        ref = node["$ref"]
        if not ref.startswith("#/") or ref in seen:
            raise Failure(f"the document's reference {ref!r} cannot be followed")
        seen.add(ref)
        node = document
        for part in ref[2:].split("/"):
            part = part.replace("~1", "/").replace("~0", "~")
            if not isinstance(node, dict) or part not in node:
                raise Failure(f"the document's reference {ref!r} names nothing")
            node = node[part]
    return node


def template_pattern(template):
    """A regular expression that matches the paths of a template; {name} is one segment."""
    pieces = re.split(r"(\{[^}/]+\})", template)
    return re.compile(
        "^" + "".join("[^/]+" if p.startswith("{") else re.escape(p) for p in pieces) + "$")


def find_path(document, path):
    """The path item whose template matches `path` (without its query), or None."""
    path = path.split("?", 1)[0]
    templates = sorted(document.get("paths", {}),
                       key=lambda t: (t.count("{"), -len(t)))  # literal first, then the most specific
    for template in templates:
        if template_pattern(template).match(path):
            return template, resolve(document, document["paths"][template])
    return None, None


def parse_media_type(text):
    """(type/subtype in lower case, {parameter: value}) of a Content-Type."""
    parts = [p.strip() for p in text.split(";")]
    parameters = {}
    for p in parts[1:]:
        if "=" in p:
            name, value = p.split("=", 1)
            parameters[name.strip().lower()] = value.strip().strip('"')
    return parts[0].lower(), parameters


def media_type_matches(listed, sent):
    listed_type, listed_parameters = parse_media_type(listed)
    sent_type, sent_parameters = parse_media_type(sent)
    if listed_type != sent_type:
        return False
    return all(sent_parameters.get(name) == value for name, value in listed_parameters.items())


def is_json(media_type):
    kind = parse_media_type(media_type)[0]
    return kind == "application/json" or kind.endswith("+json")


def schema_error(document, schema, instance):
    """The first error of `instance` against `schema`, or None. References
    (#/components/...) resolve in the document: the schema is placed in a
    root that carries the document's components."""
    root = {"$schema": "https://json-schema.org/draft/2020-12/schema",
            "components": document.get("components", {}),
            "allOf": [schema]}
    validator = jsonschema.Draft202012Validator(root)
    errors = sorted(validator.iter_errors(instance), key=lambda e: list(e.absolute_path))
    if not errors:
        return None
    error = errors[0]
    # The deepest reason is the most telling (a oneOf or if/then names only its own failure).
    while error.context:
        error = sorted(error.context, key=lambda e: -len(e.absolute_path))[0]
    where = "/".join(str(p) for p in error.absolute_path)
    return f"at {where}: {error.message}" if where else error.message


def order_fault(document, schema, instance, where=""):
    """Where an object's members depart from the order its schema's
    x-member-order gives (members it does not name are not ordered), or None.
    Follows $ref, allOf, properties and items, far enough to reach the sets
    of a list."""
    schema = resolve(document, schema)
    if not isinstance(schema, dict):
        return None
    for part in schema.get("allOf", []):
        fault = order_fault(document, part, instance, where)
        if fault:
            return fault
    if isinstance(instance, dict):
        order = schema.get("x-member-order")
        if order:
            given = [name for name in instance if name in order]
            if given != sorted(given, key=order.index):
                return f"at {where or '(the body)'}: members in the order {given}, not as {order}"
        for name, value in instance.items():
            member = schema.get("properties", {}).get(name)
            fault = member is not None and order_fault(document, member, value, f"{where}/{name}".lstrip("/"))
            if fault:
                return fault
    elif isinstance(instance, list) and "items" in schema:
        for index, value in enumerate(instance):
            fault = order_fault(document, schema["items"], value, f"{where}/{index}".lstrip("/"))
            if fault:
                return fault
    return None


def check_headers(document, response, headers):
    sent = {name.lower(): value for name, value in headers.items()}
    for name, header in response.get("headers", {}).items():
        header = resolve(document, header)
        value = sent.get(name.lower())
        if value is None:
            if header.get("required"):
                raise Failure(f"the header {name} is missing")
            continue
        if "schema" in header:
            error = schema_error(document, header["schema"], value)
            if error:
                raise Failure(f"the header {name}: {error}")


def check_response(document, response, exchange):
    response = resolve(document, response)
    content = response.get("content", {})
    content_type = exchange.get("content_type") or ""
    body = exchange.get("body")
    if not content:
        if body:
            raise Failure("a body where the document lists none")
    else:
        listed = [m for m in content if media_type_matches(m, content_type)]
        if not listed:
            raise Failure(f"content type {content_type!r} is not among {sorted(content)}")
        schema = (content[listed[0]] or {}).get("schema")
        if schema is not None:
            if is_json(content_type):
                try:
                    instance = json.loads(body if body is not None else "")
                except json.JSONDecodeError as bad:
                    raise Failure(f"the body is not JSON: {bad}")
            else:
                instance = body if body is not None else ""
            error = schema_error(document, schema, instance) or order_fault(document, schema, instance)
            if error:
                raise Failure(error)
    if isinstance(exchange.get("headers"), dict):
        check_headers(document, response, exchange["headers"])


def named_response(document, name):
    response = document.get("components", {}).get("responses", {}).get(name)
    if response is None:
        raise Failure(f"the document has no components/responses/{name}")
    return response


def check_exchange(document, exchange):
    method = str(exchange.get("method", "")).lower()
    status = str(exchange.get("status", ""))
    template, item = find_path(document, str(exchange.get("path", "")))
    if item is None:
        if status != "404":
            raise Failure("no path of the document matches, and the status is not 404")
        return check_response(document, named_response(document, "NotFound"), exchange)
    operation = item.get(method) if method in METHODS else None
    if operation is None:
        if status != "405":
            raise Failure(f"{template} lists no {method.upper()}, and the status is not 405")
        return check_response(document, named_response(document, "MethodNotAllowed"), exchange)
    responses = operation.get("responses", {})
    response = responses.get(status, responses.get("default"))
    if response is None:
        raise Failure(f"{method.upper()} {template} lists no response {status} and no default")
    check_response(document, response, exchange)


def document_faults(document):
    """What is wrong with the document itself: references that name nothing,
    schemas that are not valid JSON Schema. A list of texts, empty when sound."""
    faults = []

    def walk(node, where):
        if isinstance(node, dict):
            if isinstance(node.get("$ref"), str):
                try:
                    resolve(document, {"$ref": node["$ref"]})
                except Failure as failure:
                    faults.append(f"{where}: {failure}")
            for key, value in node.items():
                walk(value, f"{where}/{key}")
        elif isinstance(node, list):
            for index, value in enumerate(node):
                walk(value, f"{where}/{index}")

    walk(document, "#")
    for name, schema in document.get("components", {}).get("schemas", {}).items():
        try:
            jsonschema.Draft202012Validator.check_schema(schema)
        except jsonschema.SchemaError as bad:
            faults.append(f"#/components/schemas/{name}: {bad.message}")
    return faults


def main(argv):
    if len(argv) != 3:
        print("usage: openapi_check.py OPENAPI_YAML EXCHANGES_JSONL", file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            document = yaml.safe_load(f)
        with open(argv[2], encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError, yaml.YAMLError) as bad:
        print(f"openapi_check: {bad}", file=sys.stderr)
        return 2
    if not isinstance(document, dict) or not str(document.get("openapi", "")).startswith("3.1"):
        print(f"openapi_check: {argv[1]} is not an OpenAPI 3.1 document", file=sys.stderr)
        return 2

    faults = document_faults(document)
    if faults:
        for fault in faults:
            print(f"openapi_check: {argv[1]}: {fault}", file=sys.stderr)
        return 2

    failures = 0
    checked = 0
    for number, line in enumerate(lines, 1):
        if not line.strip():
            continue
        try:
            exchange = json.loads(line)
            if not isinstance(exchange, dict):
                raise ValueError("not an object")
        except ValueError as bad:
            print(f"openapi_check: {argv[2]}:{number}: not an exchange: {bad}", file=sys.stderr)
            return 2
        checked += 1
        try:
            check_exchange(document, exchange)
        except Failure as failure:
            failures += 1
            print(f"{argv[2]}:{number}: {exchange.get('method')} {exchange.get('path')} "
                  f"{exchange.get('status')}: {failure}")
    if checked == 0:
        # A capture that recorded nothing would otherwise pass unseen.
        print(f"openapi_check: {argv[2]} holds no exchange", file=sys.stderr)
        return 2
    if failures:
        print(f"openapi_check: {failures} of {checked} exchanges depart from {argv[1]}")
        return 1
    print(f"openapi_check: {checked} exchanges validate against {argv[1]}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
