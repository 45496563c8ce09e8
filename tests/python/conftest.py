import json
import os
import subprocess

import pytest


@pytest.fixture(scope="session")
def rs_sweep():
    """Runs the real rs-sweep (RS_SWEEP, set by CTest) and returns its parsed JSON."""
    path = os.environ.get("RS_SWEEP")
    if not path:
        pytest.skip("RS_SWEEP is not set")

    def run(*args, check=True):
        done = subprocess.run([path, *args], capture_output=True, text=True, timeout=60)
        if check:
            assert done.returncode == 0, done.stderr
        return done

    def run_json(*args):
        return json.loads(run(*args, "--format", "json").stdout)

    run.json = run_json
    return run
