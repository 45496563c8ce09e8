import json
import os
import subprocess

import pytest


def program(variable):
    """Runs the real program at $variable (set by CTest); run.json returns its parsed JSON."""
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set")

    def run(*args, check=True):
        done = subprocess.run([path, *args], capture_output=True, text=True, timeout=60)
        if check:
            assert done.returncode == 0, done.stderr
        return done

    def run_json(*args):
        return json.loads(run(*args, "--format", "json").stdout)

    run.json = run_json
    return run


@pytest.fixture(scope="session")
def rs_sweep():
    return program("RS_SWEEP")


@pytest.fixture(scope="session")
def rs_lifetime():
    return program("RS_LIFETIME")
