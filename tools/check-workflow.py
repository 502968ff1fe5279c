#!/usr/bin/env python3
"""Reads a plug-in project's CI workflow as YAML and checks that it does what
the template promises: on pushes, pull requests and version tags, a build
job that installs the toolchain and wine from the distribution, gets the
kit and verifies it, configures, builds, runs the tests and uploads their
JUnit reports; and a release job, on a version tag only, after the build,
that packs the release ZIP and attaches it.  Prints each step it misses and
exits 1 on any.

    check-workflow.py WORKFLOW NAME
"""
import re
import sys

import yaml

# Each row: the job, what its steps must do, and a pattern that one step's
# `run` or `uses` (with its `with`) must match.
STEPS = [
    ("build", "installs mingw-w64 i686 and wine from the distribution",
     r"apt-get install[^\n]*(\n[^\n]*)*g\+\+-mingw-w64-i686[^\n]*(\n[^\n]*)*wine32"),
    ("build", "verifies the kit's ZIP", r"sha256sum -c"),
    ("build", "configures with the kit's preset", r"^cmake --preset win32$"),
    ("build", "builds", r"^cmake --build --preset win32$"),
    ("build", "runs the tests", r"^ctest --preset win32 --output-junit"),
    ("build", "uploads the JUnit and SARIF reports", r"actions/upload-artifact@[^ ]+ .*plughost-reports/"),
    ("release", "verifies the kit's ZIP", r"sha256sum -c"),
    ("release", "packs the release ZIP", r"cmake --build --preset win32 --target package"),
    ("release", "attaches the ZIP to the tag's release", r"gh release create \S+ \"build/@NAME@-\$\{GITHUB_REF_NAME#v\}-win32\.zip\""),
]


def step_text(step):
    if "run" in step:
        return str(step["run"]).strip()
    text = str(step.get("uses", ""))
    for value in (step.get("with") or {}).values():
        text += " " + " ".join(str(value).split())
    return text


def main(path, name):
    with open(path, encoding="utf-8") as f:
        workflow = yaml.safe_load(f)
    missing = []
    # YAML 1.1 reads the key `on` as true.
    triggers = workflow.get("on", workflow.get(True)) or {}
    if "pull_request" not in triggers:
        missing.append("runs on pull requests")
    if "v*" not in ((triggers.get("push") or {}).get("tags") or []):
        missing.append("runs on a version tag v*")
    jobs = workflow.get("jobs") or {}
    for job in ("build", "release"):
        runner = str((jobs.get(job) or {}).get("runs-on", "")) + " " + str((jobs.get(job) or {}).get("container", ""))
        if not re.search(r"ubuntu|debian", runner):
            missing.append(f"{job}: runs on a Debian or Ubuntu runner")
        for step in (jobs.get(job) or {}).get("steps") or []:
            if not step.get("name"):
                missing.append(f"{job}: a step without a name: {step_text(step)[:60]}")
    release = jobs.get("release") or {}
    if "refs/tags/v" not in str(release.get("if", "")):
        missing.append("release: runs on a version tag only")
    if "build" not in str(release.get("needs", "")):
        missing.append("release: runs after the build")
    for job, what, pattern in STEPS:
        pattern = pattern.replace("@NAME@", re.escape(name))
        texts = [step_text(s) for s in (jobs.get(job) or {}).get("steps") or []]
        if not any(re.search(pattern, t, re.MULTILINE) for t in texts):
            missing.append(f"{job}: {what}")
    for line in missing:
        print(f"{path}: no step that {line}" if ": " in line else f"{path}: {line}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
