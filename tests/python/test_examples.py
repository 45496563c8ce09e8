"""The scripts of examples/python run as users run them, without a display."""

import os
import subprocess
import sys
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "python"


def run(script, *args, cwd):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    done = subprocess.run([sys.executable, str(EXAMPLES / script), *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_ber_plot_draws_a_png(tmp_path):
    out = tmp_path / "ber.png"
    assert run("ber_plot.py", str(out), cwd=tmp_path) == f"wrote {out}\n"
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_sweep_dataframe_prints_the_table(tmp_path):
    text = run("sweep_dataframe.py", "20000", cwd=tmp_path)
    assert text.startswith("seed 1, 20000 trials per point\n")
    assert "exact dme rate of 3 errors: 43207/614125\n" in text


def test_lifetime_dataframe_prints_the_lifetimes_figures(tmp_path):
    import rs18

    text = run("lifetime_dataframe.py", "2048", cwd=tmp_path)
    assert text.startswith("seed 1, 2048 lifetimes, RS(18,16)\n")
    sdc = {r["rule"]: r["probability"] for r in rs18.lifetime(lifetimes=2048, seed=1)
           if r["years"] == 7 and r["outcome"] == "sdc"}
    assert text.endswith(f"P(SDC) by year 7: as-built {sdc['as-built']:.3e}, "
                         f"symbol-count {sdc['symbol-count']:.3e}\n")
