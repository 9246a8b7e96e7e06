#!/usr/bin/env python3
"""Self-test of openapi_check.py against docs/openapi.yaml.

    openapi_check_test.py OPENAPI_YAML [TALVANE_PROGRAM EXAMPLES_DIR]

Hand-written exchanges in the shape the service answers must all validate;
each exchange of a table of wrong ones (a verdict outside the enum, a member
missing or extra, a status the operation does not list, ...) must be refused
on its own, naming what was wrong. With the program, the findings
`talvane inspect --json` writes for the example sets, placed in a set's JSON
as the service places them, must validate too: the document describes the
members the real writer gives, not only hand-written ones.

Exit 0 when all hold, 1 otherwise, 77 when PyYAML or jsonschema is missing.
"""

import copy
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "openapi_check.py")

SET_ID = "q3Zk_0-xY7AbCdEfGhIjKl"
DIGEST = "9afb2e883b82ab1782543a1be8cd8e39251f355e44c89ddcf782d48f3a3dc408"


def stored(name):
    return {"sha256": DIGEST, "bytes": 1234, "name": name}


def digest_check(passed=True):
    return {"passed": passed, "declared": DIGEST, "computed": DIGEST if passed else "0" * 64}


VERIFIED_SET = {
    "id": SET_ID,
    "received": "2026-12-18T09:30:00.123Z",
    "submitted_by": "studio-uploads",
    "identity": "author@example.org",
    "files": {"manifest": stored("provenance.json"), "log": stored("actions.jsonl"),
              "asset": stored("sprite.png"), "signature": stored("provenance.json.sig")},
    "verdict": "verified",
    "entries": 5,
    "checks": {
        "log_hash_match": digest_check(),
        "chain_intact": {"passed": True},
        "chain_head_match": digest_check(),
        "asset_hash_match": digest_check(),
        "no_ai": {"passed": True, "declared": False},
        "action_count_match": {"passed": True, "declared": 5, "entries": 5},
    },
    "summary": {"actions": 5, "stations": ["inking", "sketch"], "duration_seconds": 15,
                "tool": {"name": "Talvane Studio", "version": "2.4.1"}},
    "signature": {"status": "valid", "namespace": "talvane-evidence",
                  "key": {"type": "ssh-ed25519", "fingerprint": "SHA256:XaknftvODjVFz2p+umAex17ldnXeUumljr0E4YE+k9s"},
                  "principals": ["author@example.org"]},
}

# Verified again after a key was revoked: failed now, the upload's result kept.
REVERIFIED_SET = copy.deepcopy(VERIFIED_SET)
REVERIFIED_SET.update({"verified_at": "2026-12-19T08:00:00.000Z",
                       "first_verification": {"at": "2026-12-18T09:30:00.250Z", "verdict": "verified"}})
REVERIFIED_SET["verdict"] = "failed"
REVERIFIED_SET["signature"] = {"status": "untrusted", "namespace": "talvane-evidence",
                               "key": VERIFIED_SET["signature"]["key"],
                               "message": "no line of the allowed signers lists the key"}
# Keep the member order the service writes: id ... files, verified_at, first_verification, findings.
REVERIFIED_SET = {k: REVERIFIED_SET[k] for k in
                  ["id", "received", "submitted_by", "identity", "files", "verified_at", "first_verification",
                   "verdict", "entries", "checks", "summary", "signature"]}

TAMPERED_SET = copy.deepcopy(VERIFIED_SET)
del TAMPERED_SET["identity"], TAMPERED_SET["signature"], TAMPERED_SET["files"]["signature"]
TAMPERED_SET["verdict"] = "failed"
TAMPERED_SET["checks"]["log_hash_match"] = digest_check(False)
TAMPERED_SET["checks"]["chain_intact"] = {
    "passed": False, "break": {"entry": 2, "line": 3, "id": "act-00000002", "recorded": "6ff7", "computed": "4593"}}
TAMPERED_SET["checks"]["no_ai"] = {"passed": False, "declared": {"any": ["json", 1]}}
TAMPERED_SET["duplicate_names"] = {"manifest": ["tool.ai_in_creation_path"], "log_lines": 2,
                                   "first_log_lines": [4, 9]}

UNREADABLE_SET = {
    "id": "AAAAAAAAAAAAAAAAAAAAAA", "received": "2026-12-18T09:30:01.500Z", "submitted_by": "studio-uploads",
    "files": {"manifest": stored("m.json"), "log": stored("a.jsonl"), "asset": stored("</td><script>")},
    "verdict": "unreadable",
    "error": {"stage": "parse_manifest", "message": "Invalid manifest JSON: Error(\"EOF\", line: 1, column: 0)"},
    "signature": {"status": "missing", "namespace": "talvane-evidence", "message": "there is no signature file"},
}


def problem(status, slug, title):
    return {"type": "urn:talvane:problem:" + slug, "title": title, "status": status, "detail": "what happened"}


METRICS = "\n".join([
    "# HELP talvane_sets Sets kept, by current verdict.",
    "# TYPE talvane_sets gauge",
    'talvane_sets{verdict="verified"} 3',
    'talvane_sets{verdict="failed"} 1',
    'talvane_sets{verdict="unreadable"} 0',
    "# TYPE talvane_request_duration_seconds histogram",
    'talvane_request_duration_seconds_bucket{le="0.005"} 0',
    'talvane_request_duration_seconds_bucket{le="0.01"} 1',
    'talvane_request_duration_seconds_bucket{le="0.025"} 2',
    'talvane_request_duration_seconds_bucket{le="0.05"} 3',
    'talvane_request_duration_seconds_bucket{le="0.1"} 4',
    'talvane_request_duration_seconds_bucket{le="0.25"} 5',
    'talvane_request_duration_seconds_bucket{le="0.5"} 6',
    'talvane_request_duration_seconds_bucket{le="1"} 7',
    'talvane_request_duration_seconds_bucket{le="2.5"} 8',
    'talvane_request_duration_seconds_bucket{le="5"} 9',
    'talvane_request_duration_seconds_bucket{le="10"} 10',
    'talvane_request_duration_seconds_bucket{le="+Inf"} 9',
    "talvane_request_duration_seconds_sum 0.25",
    "talvane_request_duration_seconds_count 9",
    "# TYPE talvane_received_bytes_total counter",
    "talvane_received_bytes_total 40960",
    "# TYPE talvane_verifications_in_progress gauge",
    "talvane_verifications_in_progress 0",
    ""])


def exchange(method, path, status, content_type, body, headers=None):
    e = {"method": method, "path": path, "status": status, "content_type": content_type,
         "body": body if isinstance(body, str) else json.dumps(body)}
    if headers is not None:
        e["headers"] = headers
    return e


def set_exchange(body, status=200, path="/api/v1/sets/" + SET_ID, method="GET"):
    return exchange(method, path, status, "application/json", body)


PROBLEM = "application/problem+json"

GOOD = [
    exchange("POST", "/api/v1/sets", 201, "application/json", VERIFIED_SET,
             {"Location": "/api/v1/sets/" + SET_ID}),
    set_exchange(VERIFIED_SET),
    set_exchange(TAMPERED_SET),
    set_exchange(UNREADABLE_SET),
    set_exchange(REVERIFIED_SET, path=f"/api/v1/sets/{SET_ID}/verify", method="POST"),
    exchange("GET", "/api/v1/sets?verdict=failed&limit=2", 200, "application/json; charset=utf-8",
             {"sets": [TAMPERED_SET, UNREADABLE_SET], "next": "c2V0cy1jdXJzb3I"}),
    exchange("GET", "/api/v1/sets?after=c2V0cy1jdXJzb3I", 200, "application/json", {"sets": [], "next": None}),
    exchange("GET", f"/api/v1/sets/{SET_ID}/files/asset", 200, "application/octet-stream", "<html>bytes</html>",
             {"content-disposition": 'attachment; filename="asset"', "X-Content-Type-Options": "nosniff"}),
    exchange("GET", f"/api/v1/sets/{SET_ID}", 401, PROBLEM, problem(401, "unauthorized", "Unauthorized"),
             {"WWW-Authenticate": 'Bearer realm="talvane"'}),
    exchange("GET", "/api/v1/sets/doesnotexist", 404, PROBLEM, problem(404, "not-found", "Not Found")),
    exchange("POST", f"/api/v1/sets/{SET_ID}/verify", 403, PROBLEM, problem(403, "forbidden", "Forbidden")),
    exchange("POST", "/api/v1/sets", 413, PROBLEM, problem(413, "too-large", "Content Too Large")),
    exchange("POST", "/api/v1/sets", 503, PROBLEM, problem(503, "busy", "Service Unavailable"), {"Retry-After": "1"}),
    exchange("POST", "/api/v1/sets", 507, PROBLEM, problem(507, "storage-full", "Insufficient Storage")),
    exchange("DELETE", "/api/v1/sets", 405, PROBLEM, problem(405, "method-not-allowed", "Method Not Allowed")),
    exchange("GET", "/api/v2/sets", 404, PROBLEM, problem(404, "not-found", "Not Found")),
    exchange("GET", "/healthz", 200, "application/json", {"status": "ok"}),
    exchange("GET", "/healthz", 503, "application/json", {"status": "unavailable", "detail": "the database is locked"}),
    exchange("GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8", METRICS),
]


def changed(base, change):
    body = copy.deepcopy(base)
    change(body)
    return body


# (what is wrong, the exchange, a text the refusal must contain)
BAD = [
    ("a verdict outside the enum",
     set_exchange(changed(VERIFIED_SET, lambda s: s.update(verdict="passed"))), "'passed' is not one of"),
    ("a set without its files",
     set_exchange(changed(VERIFIED_SET, lambda s: s.pop("files"))), "'files' is a required property"),
    ("members out of order",
     set_exchange({k: VERIFIED_SET[k] for k in ["id", "received", "submitted_by", "identity", "verdict", "files",
                                                  "entries", "checks", "summary", "signature"]}),
     "members in the order"),
    ("checks out of order in a listed set",
     exchange("GET", "/api/v1/sets", 200, "application/json",
              {"sets": [changed(VERIFIED_SET, lambda s: s.update(checks=dict(reversed(list(s["checks"].items())))))],
               "next": None}),
     "at sets/0/checks: members in the order"),
    ("a check missing",
     set_exchange(changed(VERIFIED_SET, lambda s: s["checks"].pop("no_ai"))), "'no_ai' is a required property"),
    ("inspect's path member left in",
     set_exchange(changed(VERIFIED_SET, lambda s: s.update(manifest="/var/lib/talvane/objects/ab/ab12"))),
     "'manifest' was unexpected"),
    ("a check that is not one of the six",
     set_exchange(changed(VERIFIED_SET, lambda s: s["checks"].update(signature_match={"passed": True}))),
     "'signature_match' was unexpected"),
    ("a status the operation does not list",
     exchange("GET", f"/api/v1/sets/{SET_ID}", 403, PROBLEM, problem(403, "forbidden", "Forbidden")),
     "lists no response 403"),
    ("405 for a method the path lists",
     exchange("GET", "/api/v1/sets", 405, PROBLEM, problem(405, "method-not-allowed", "Method Not Allowed")),
     "lists no response 405"),
    ("an unlisted method answered 200",
     exchange("DELETE", f"/api/v1/sets/{SET_ID}", 200, "application/json", VERIFIED_SET), "lists no DELETE"),
    ("a path of no template answered 200",
     exchange("GET", "/api/v1/tokens", 200, "application/json", {}), "no path of the document matches"),
    ("a problem sent as plain JSON",
     exchange("GET", "/api/v1/sets/x", 404, "application/json", problem(404, "not-found", "Not Found")),
     "is not among"),
    ("a problem without detail",
     exchange("GET", "/api/v1/sets/x", 404, PROBLEM, changed(problem(404, "not-found", "Not Found"),
                                                             lambda p: p.pop("detail"))),
     "'detail' is a required property"),
    ("a problem type outside the list",
     exchange("GET", "/api/v1/sets/x", 404, PROBLEM, problem(404, "missing", "Not Found")), "is not one of"),
    ("a digest in capitals",
     set_exchange(changed(VERIFIED_SET, lambda s: s["files"]["asset"].update(sha256=DIGEST.upper()))),
     "does not match"),
    ("an id of 21 characters",
     set_exchange(changed(VERIFIED_SET, lambda s: s.update(id=SET_ID[:-1]))), "does not match"),
    ("a time with an offset",
     set_exchange(changed(VERIFIED_SET, lambda s: s.update(received="2026-12-18T10:30:00+01:00"))),
     "does not match"),
    ("verified_at without the first verification",
     set_exchange(changed(REVERIFIED_SET, lambda s: s.pop("first_verification"))),
     "'first_verification' is a dependency of 'verified_at'"),
    ("an unreadable set with checks",
     set_exchange(changed(UNREADABLE_SET, lambda s: s.update(checks=VERIFIED_SET["checks"]))), "should not be valid"),
    ("a failed set without its checks",
     set_exchange(changed(TAMPERED_SET, lambda s: s.pop("checks"))), "'checks' is a required property"),
    ("an unreadable stage outside the list",
     set_exchange(changed(UNREADABLE_SET, lambda s: s["error"].update(stage="batch_line"))), "is not one of"),
    ("a broken chain without its break",
     set_exchange(changed(TAMPERED_SET, lambda s: s["checks"]["chain_intact"].pop("break"))),
     "'break' is a required property"),
    ("a valid signature without principals",
     set_exchange(changed(VERIFIED_SET, lambda s: s["signature"].pop("principals"))),
     "'principals' is a required property"),
    ("a list without next",
     exchange("GET", "/api/v1/sets", 200, "application/json", {"sets": []}), "'next' is a required property"),
    ("a 201 without Location",
     exchange("POST", "/api/v1/sets", 201, "application/json", VERIFIED_SET, {}), "the header Location is missing"),
    ("a download that may be shown inline",
     exchange("GET", f"/api/v1/sets/{SET_ID}/files/asset", 200, "application/octet-stream", "x",
              {"Content-Disposition": "inline", "X-Content-Type-Options": "nosniff"}),
     "the header Content-Disposition"),
    ("a download sent as HTML",
     exchange("GET", f"/api/v1/sets/{SET_ID}/files/asset", 200, "text/html", "<p>"), "is not among"),
    ("metrics without a family",
     exchange("GET", "/metrics", 200, "text/plain; version=0.0.4",
              METRICS.replace("talvane_received_bytes_total", "talvane_bytes")), "does not match"),
    ("metrics without a bucket",
     exchange("GET", "/metrics", 200, "text/plain; version=0.0.4", METRICS.replace('le="2.5"', 'le="3"')),
     "does not match"),
    ("metrics without the format version",
     exchange("GET", "/metrics", 200, "text/plain", METRICS), "is not among"),
    ("a body that is not JSON",
     exchange("GET", "/healthz", 200, "application/json", "ok"), "the body is not JSON"),
]


def run_check(document, exchanges):
    with tempfile.NamedTemporaryFile("w", suffix=".jsonl", delete=False) as f:
        for e in exchanges:
            f.write(json.dumps(e) + "\n")
        name = f.name
    try:
        done = subprocess.run([sys.executable, CHECK, document, name], capture_output=True, text=True, check=False)
    finally:
        os.unlink(name)
    return done.returncode, done.stdout + done.stderr


def inspect_exchanges(program, examples):
    """The example sets' findings from `talvane inspect --json`, in a set's JSON."""
    sets = []
    for files in ([f"{examples}/valid/provenance.json", f"{examples}/valid/actions.jsonl", f"{examples}/valid/sprite.png"],
                  [f"{examples}/tampered/provenance.json", f"{examples}/tampered/actions.jsonl",
                   f"{examples}/tampered/sprite.png"],
                  [f"{examples}/missing.json", f"{examples}/valid/actions.jsonl", f"{examples}/valid/sprite.png"]):
        done = subprocess.run([program, "inspect", "--json", "--manifest", files[0], "--log", files[1],
                               "--asset", files[2]], capture_output=True, text=True, check=False)
        findings = json.loads(done.stdout)
        for path_member in ("manifest", "log", "asset"):
            del findings[path_member]
        body = {k: VERIFIED_SET[k] for k in ("id", "received", "submitted_by")}
        body["files"] = TAMPERED_SET["files"]
        body.update(findings)
        sets.append(set_exchange(body))
    return sets


def main(argv):
    try:
        import jsonschema  # noqa: F401  (only to skip cleanly without it)
        import yaml
    except ImportError as missing:
        print(f"openapi_check_test: {missing}: install python3-jsonschema and python3-yaml", file=sys.stderr)
        return 77
    document = argv[1]
    failures = []

    good = GOOD + (inspect_exchanges(argv[2], argv[3]) if len(argv) > 3 else [])
    status, output = run_check(document, good)
    if status != 0:
        failures.append(f"the good exchanges were refused (status {status}):\n{output}")

    # Each wrong exchange on its own, through the check's own function (one
    # process for the table; the runs above and below cover the command).
    sys.path.insert(0, HERE)
    import openapi_check
    with open(document, encoding="utf-8") as f:
        parsed = yaml.safe_load(f)
    for what, wrong, expected in BAD:
        try:
            openapi_check.check_exchange(parsed, wrong)
            failures.append(f"{what}: accepted")
        except openapi_check.Failure as failure:
            if expected not in str(failure):
                failures.append(f"{what}: expected {expected!r} in the refusal, got: {failure}")

    status, output = run_check(document, [GOOD[0], BAD[0][1], GOOD[1], BAD[1][1]])
    if status != 1 or output.count(":1:") + output.count(":3:") != 0 or ":2:" not in output or ":4:" not in output:
        failures.append(f"a mixed file should name lines 2 and 4 only, got status {status}:\n{output}")

    status, output = run_check(document, [])
    if status != 2 or "holds no exchange" not in output:
        failures.append(f"an empty capture should stop the check with status 2, got status {status}:\n{output}")

    # A document whose reference names nothing is itself refused, whatever the exchanges.
    with open(document, encoding="utf-8") as f:
        text = f.read()
    with tempfile.NamedTemporaryFile("w", suffix=".yaml", delete=False) as f:
        f.write(text.replace('$ref: "#/components/schemas/Verdict"', '$ref: "#/components/schemas/Verdicts"', 1))
        broken = f.name
    try:
        status, output = run_check(broken, GOOD[:1])
    finally:
        os.unlink(broken)
    if status != 2 or "#/components/schemas/Verdicts" not in output:
        failures.append(f"a broken reference should stop the check with status 2, got status {status}:\n{output}")

    for failure in failures:
        print("FAILED:", failure)
    print(f"openapi_check_test: {len(good)} good and {len(BAD)} wrong exchanges, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
