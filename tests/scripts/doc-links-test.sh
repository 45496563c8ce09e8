#!/usr/bin/env bash
# The docs' links: every markdown link, picture and #anchor in README.md and
# docs/*.md resolves, and every source path named in backticks exists, so a
# file moved or a heading renamed cannot leave a guide pointing nowhere.
# Exits 1 naming each one that does not; 77 (skipped) without python3.
#
#   doc-links-test.sh PROJECT_ROOT
#
# A source path is a backticked token with a '/' and no blanks (not a URL,
# not a command line, no placeholder such as $X, <N> or …): one that starts
# at an entry of the tree's top level must exist (a glob must match, a stem
# such as engine/codes/parity_codec may stand for its .h and .cpp); one that
# starts elsewhere (weak/sparse.h, as it is included) and ends in a known
# extension or '/' must exist somewhere in the tree. Paths under build/ and
# install paths (share/, include/, lib/, bin/, usr/) are not the tree's.
# DOC_LINKS_IGNORE holds paths, separated by blanks, to pass over (files on
# their way in another branch); each one passed over is listed.
set -euo pipefail
root=${1:?usage: doc-links-test.sh PROJECT_ROOT}
python=$(command -v python3 || true)
[[ -n $python ]] || { echo "doc-links-test: no python3, skipped" >&2; exit 77; }
exec "$python" - "$root" <<'EOF'
import glob, os, re, sys, unicodedata

root = os.path.abspath(sys.argv[1])
ignore = set(os.environ.get("DOC_LINKS_IGNORE", "").split())
docs = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))

SKIP_DIRS = {".git", "build", "__pycache__"}
tree = set()
for dirpath, dirnames, filenames in os.walk(root):
    dirnames[:] = [d for d in dirnames if d not in SKIP_DIRS]
    rel = os.path.relpath(dirpath, root)
    if rel != ".":
        tree.add(rel + "/")
    for f in filenames:
        tree.add(f if rel == "." else rel + "/" + f)
top = {entry for entry in os.listdir(root) if entry not in SKIP_DIRS}
NOT_THE_TREE = {"build", "share", "include", "lib", "bin", "usr"}
EXTENSIONS = (".h", ".cpp", ".c", ".sh", ".py", ".pyi", ".md", ".png", ".json", ".cmake", ".txt", ".h2m", ".1", "/")


def blank(text):
    return re.sub(r"[^\n]", " ", text)


def split(text):
    """The prose with fenced blocks blanked, and with inline code blanked too;
    both keep every offset, so line numbers stay right."""
    out, fence, shell, commands, offset = [], None, False, [], 0
    for line in text.splitlines(keepends=True):
        m = re.match(r"^ {0,3}(`{3,}|~{3,})\s*(\S*)", line)
        if fence is None and m:
            fence, shell = m.group(1), m.group(2) in ("", "sh", "bash", "console")
            out.append(blank(line))
        elif fence is not None:
            if line.strip().startswith(fence) and line.strip().strip(fence[0]) == "":
                fence = None
            elif shell:
                commands.append((offset, line))
            out.append(blank(line))
        else:
            out.append(line)
        offset += len(line)
    prose = "".join(out)
    codes = [(m.start(2), m.group(2)) for m in re.finditer(r"(`+)(.+?)\1", prose, re.S)]
    no_code = re.sub(r"(`+)(.+?)\1", lambda m: blank(m.group(0)), prose, flags=re.S)
    # A command line's words are paths only where they start at a folder of
    # the tree (scripts/docs/plot-ber.sh, not sweep.csv or build/...).
    for at, code in list(codes):
        if re.search(r"\s", code.strip()):
            commands.append((at, code))
    return prose, no_code, codes, commands


def slug(heading):
    heading = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading).strip().lower()
    kept = "".join(c for c in heading
                   if unicodedata.category(c)[0] in "LMN" or unicodedata.category(c) == "Pc" or c in " -")
    return kept.replace(" ", "-")


anchors_of = {}


def anchors(path):
    if path not in anchors_of:
        prose, _, _, _ = split(open(path, encoding="utf-8").read())
        seen, found = {}, set()
        for line in prose.splitlines():
            m = re.match(r"^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$", line)
            if not m:
                continue
            s = slug(m.group(1))
            n = seen.get(s, 0)
            seen[s] = n + 1
            found.add(s if n == 0 else f"{s}-{n}")
        anchors_of[path] = found
    return anchors_of[path]


def source_path_exists(token):
    path = token[2:] if token.startswith("./") else token
    first = path.split("/")[0]
    if first in top:
        if glob.glob(os.path.join(root, path)):
            return True
        # A stem (engine/codes/parity_codec) names its .h and .cpp.
        stem = not path.endswith("/") and "." not in os.path.basename(path)
        return stem and bool(glob.glob(os.path.join(root, path + ".*")))
    if not path.endswith(EXTENSIONS):
        return None  # not a path of the tree (a ratio, an option's I/N)
    return any(entry == path or entry.endswith("/" + path) for entry in tree)


failures, passed_over, checked = [], set(), 0
for doc in docs:
    rel_doc = os.path.relpath(doc, root)
    text = open(doc, encoding="utf-8").read()
    prose, no_code, codes, commands = split(text)

    def where(offset):
        return f"{rel_doc}:{text.count(chr(10), 0, offset) + 1}"

    links = [(m.start(), m.group(1)) for m in
             re.finditer(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)", no_code)]
    links += [(m.start(), m.group(1)) for m in re.finditer(r"^ {0,3}\[[^\]]+\]:\s*(\S+)", no_code, re.M)]
    links += [(m.start(), m.group(1)) for m in re.finditer(r"<(?:img|a)\s[^>]*?(?:src|href)=\"([^\"]+)\"", no_code)]
    for offset, target in links:
        if re.match(r"^[a-z][a-z0-9+.-]*:", target):
            continue  # a URL: not checked offline
        checked += 1
        path, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
        rel = os.path.relpath(resolved, root)
        if rel in ignore or path in ignore:
            passed_over.add(rel)
            continue
        if not os.path.exists(resolved):
            failures.append(f"{where(offset)}: link to {target}: {rel} does not exist")
        elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
            failures.append(f"{where(offset)}: link to {target}: no heading #{anchor} in {rel}")

    words = [(offset, token.strip()) for offset, token in codes]
    for offset, line in commands:
        for word in line.split():
            word = word.strip("'\"();&")
            first = word.split("/")[0]
            if "/" in word and first in top and os.path.isdir(os.path.join(root, first)):
                words.append((offset, word))
    for offset, token in words:
        if ("/" not in token or re.search(r"\s", token) or "://" in token or token.startswith(("-", "/"))
                or re.search(r"[$~<>{}|=:…?()\[\],;'\"@%+]", token)):
            continue
        first = (token[2:] if token.startswith("./") else token).split("/")[0]
        if first in NOT_THE_TREE or ("." in first and first not in top):
            continue
        exists = source_path_exists(token)
        if exists is None:
            continue
        checked += 1
        if token in ignore or token.rstrip("/") in ignore:
            passed_over.add(token)
            continue
        if not exists:
            failures.append(f"{where(offset)}: `{token}` does not exist")

for path in sorted(passed_over):
    print(f"passed over (DOC_LINKS_IGNORE): {path}")
for failure in failures:
    print(failure, file=sys.stderr)
print(f"doc-links-test: {checked} links and paths in {len(docs)} files, {len(failures)} broken")
sys.exit(1 if failures else 0)
EOF
