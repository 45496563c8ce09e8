#!/usr/bin/python3
"""DUE and SDC per word against the raw bit-error rate, exact, from rs18.exact.

Usage: ber_plot.py [OUTPUT.png]   (default ber.png; no display needed)
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import rs18  # noqa: E402

# p from 1e-12 to 1e-2, written as decimals: rs18 takes them as exact fractions.
rates = [f"{m}e-{e}" for e in range(12, 1, -1) for m in (1, 3)][:-1]
schemes = [(18, 0), (18, 1), (10, 0), (10, 1)]

fig, ax = plt.subplots(figsize=(7, 5))
for length, erasures in schemes:
    due, sdc = [], []
    for p in rates:
        r = rs18.exact(length=length, erasures=erasures, ber=p)
        due.append(float(r["due"]))
        sdc.append(float(r["sdc"]))
    name = f"RS({length},{length - 2})" + (f", {erasures} marked" if erasures else "")
    x = [float(p) for p in rates]
    (line,) = ax.loglog(x, due, label=f"DUE {name}")
    ax.loglog(x, sdc, "--", color=line.get_color(), label=f"SDC {name}")
ax.set_xlabel("raw bit-error rate p")
ax.set_ylabel("probability per word")
ax.set_title("DUE and SDC per word (exact)")
ax.grid(True, which="major", alpha=0.3)
ax.legend(fontsize="small")
fig.tight_layout()
out = sys.argv[1] if len(sys.argv) > 1 else "ber.png"
fig.savefig(out, dpi=100)
print(f"wrote {out}")
