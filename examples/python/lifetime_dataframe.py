#!/usr/bin/python3
"""A module's P(DUE) and P(SDC) by year in a pandas DataFrame, under the
codec's own verdict (as-built) and the symbol-count idealisation.

Usage: lifetime_dataframe.py [LIFETIMES]   (default 100000; seed 1)
"""

import sys

import pandas as pd

import rs18

lifetimes = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
df = pd.DataFrame(rs18.lifetime(lifetimes=lifetimes, seed=1))

# One column per rule and outcome, one row per year.
view = df[df.rule.isin(["as-built", "symbol-count"]) & df.outcome.isin(["due", "sdc"])]
table = view.pivot(index="years", columns=["rule", "outcome"], values="probability")
pd.set_option("display.width", 120)
print(f"seed {df.seed.iloc[0]}, {df.lifetimes.iloc[0]} lifetimes, RS({df.devices.iloc[0]},{df.devices.iloc[0] - 2})")
print(table.to_string(float_format="{:.3e}".format))
# What symbol-count counts as detected, the codec in part delivers wrong, silently.
last = df[(df.years == df.years.max()) & (df.outcome == "sdc")].set_index("rule").probability
print(f"P(SDC) by year {df.years.max()}: as-built {last['as-built']:.3e}, symbol-count {last['symbol-count']:.3e}")
