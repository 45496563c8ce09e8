#!/usr/bin/python3
"""A sweep of 1 to 6 byte errors into a pandas DataFrame, beside its exact rates.

Usage: sweep_dataframe.py [TRIALS]   (default 100000 per point; seed 1)
"""

import sys

import pandas as pd

import rs18

trials = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
records = rs18.sweep(errors=range(1, 7), trials=trials, seed=1)
df = pd.DataFrame(records)

# The miscorrections (dme) and the undetected words (gs) of the codec as built.
view = df[(df.rule == "as-built") & df.outcome.isin(["dme", "gs"])]
table = view.pivot(index="errors", columns="outcome", values=["count", "rate", "exact"])
pd.set_option("display.width", 120)
print(f"seed {df.seed.iloc[0]}, {trials} trials per point")
print(table)
# exact_fraction keeps the exact value: no rounding on the way to the notebook.
print("exact dme rate of 3 errors:", view[(view.errors == 3) & (view.outcome == "dme")].exact_fraction.iloc[0])
