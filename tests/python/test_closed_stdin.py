"""rs18 in a Python process started with standard input closed (from cron, a
daemon, a notebook kernel), where a worker's pipe takes descriptor 0: a call
that ends, and one a signal stops, leave the process's descriptors as they
were."""

import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

# Run in a process of its own whose descriptor 0 is closed before Python
# starts. Prints one JSON line: what the call did to the descriptors.
CALL = textwrap.dedent(
    """
    import json, os, signal, sys
    import rs18

    class Stopped(Exception):
        pass

    def stopped(sig, frame):
        raise Stopped()

    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGINT, signal.default_int_handler)

    def descriptors():
        out = {}
        for name in os.listdir("/proc/self/fd"):
            try:
                out[name] = os.readlink("/proc/self/fd/" + name)
            except FileNotFoundError:
                pass  # the listing's own, closed by now
        return out

    call, sig = sys.argv[1], int(sys.argv[2])
    seen = []

    def progress(done):
        if not seen:
            seen.append(descriptors().get("0", "closed"))
            if sig:
                os.kill(os.getpid(), sig)

    calls = {
        "sweep": lambda: rs18.sweep(errors=3, trials=40000 if sig == 0 else 10**12, seed=1, jobs=4,
                                    progress=progress),
        "lifetime": lambda: rs18.lifetime(lifetimes=4000 if sig == 0 else 10**12, seed=1, jobs=4,
                                          progress=progress),
        "exact rates": lambda: rs18.sweep(length=24, erasures=1, errors=2, exact_only=True, jobs=4),
    }
    before = descriptors()
    try:
        calls[call]()
        ended = "returned"
    except KeyboardInterrupt:
        ended = "KeyboardInterrupt"
    except Stopped:
        ended = "SIGTERM"
    after = descriptors()
    try:
        os.waitpid(-1, os.WNOHANG)
        reaped = False
    except ChildProcessError:
        reaped = True
    print(json.dumps({"before": before, "after": after, "during": seen, "ended": ended, "reaped": reaped}))
    """
)


def run_closed(call, sig):
    done = subprocess.run(
        [sys.executable, "-c", CALL, call, str(sig)],
        preexec_fn=lambda: os.close(0),
        capture_output=True,
        text=True,
        timeout=30,
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize(
    "call, sig, ended",
    [
        ("sweep", 0, "returned"),
        ("lifetime", 0, "returned"),
        ("exact rates", 0, "returned"),
        ("sweep", signal.SIGINT, "KeyboardInterrupt"),
        ("sweep", signal.SIGTERM, "SIGTERM"),
        ("lifetime", signal.SIGINT, "KeyboardInterrupt"),
        ("lifetime", signal.SIGTERM, "SIGTERM"),
    ],
)
def test_a_call_leaves_the_descriptors_as_they_were(call, sig, ended):
    r = run_closed(call, int(sig))
    assert "0" not in r["before"], r["before"]
    if call != "exact rates":  # no progress there to look with
        assert r["during"] and r["during"][0].startswith("pipe:"), "no worker's pipe took descriptor 0"
    assert r["ended"] == ended
    assert r["after"] == r["before"]
    assert r["reaped"]
