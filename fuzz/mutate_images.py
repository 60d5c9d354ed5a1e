#!/usr/bin/env python3
"""Image-mutation fuzzing of kvi_analysis and kvi_sim.

Takes real images (the examples compiled with kvi_generator from their own
folders, and the plain hand-built images of fuzz/corpus sealed here), applies
random mutations and runs every mutant through kvi_analysis and through
kvi_sim (--for a few hundred virtual ms, with the example's scenario now and
then, and a --call of an exported name where the image has one), each under
a time limit.

Most mutations work on the plain image (header fields, table offsets, value
triples, names, node code, inserted, deleted or spliced bytes) and then seal
it again with a correct length field, CRC and envelope, so that they reach
the decoder's table checks, the verifier and the interpreter instead of
stopping at the checksum. The rest damage the sealed file itself (bit flips,
truncation, another key, no cipher, several bzip2 streams, a stream that
unpacks past the size limit). Every program gets the script's own key
through KVI_ENCRYPT_KEY, so the envelope here is the same bzip2 (block size
9) and RC4 the tools use, with a key that need not be the shipped one.

Outcomes, for each program:

  ok             status 0 with output on stdout (the analysis; the "=> "
                 result line after a --call), nothing on stderr but
                 kvi_sim's warnings
  clean failure  status 1 and exactly one non-empty line on stderr (besides
                 kvi_sim's warnings) that
                 names no C++ type; kvi_analysis then prints nothing on
                 stdout, and kvi_sim prints no result line (text the image
                 printed before a run-time fault may stand there)
  crash          a signal, a sanitizer report, a C++ type or library name,
                 "Unexpected failure" or "terminate called" on stderr, any
                 other status, or an ok or failure that breaks the rules
                 above
  hang           the time limit ran out

Exits 1 when anything crashed or hung; those mutants are kept in the
findings folder (mutant.kvi, the plain image when there is one, the command
line and stderr).

  mutate_images.py --generator build/bin/kvi_generator \\
      --analysis build/bin/kvi_analysis --sim build/bin/kvi_sim --count 300 --seed 1
"""
import argparse
import bz2
import concurrent.futures
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
CORPUS = os.path.join(ROOT, "fuzz", "corpus")

# Our own key: every program run here gets it through KVI_ENCRYPT_KEY.
KEY = b"kivo-image-fuzz"
KEY_ENV = "KVI_ENCRYPT_KEY"

TRAILER_LEN = 6
CRC_LEN = 2
TRIPLE_LEN = 3

# ---------------------------------------------------------------------------
# The envelope


def rc4(key, data):
    state = list(range(256))
    j = 0
    for i in range(256):
        j = (j + key[i % len(key)] + state[i]) & 0xFF
        state[i], state[j] = state[j], state[i]
    out = bytearray(len(data))
    a = j = 0
    for n, b in enumerate(data):
        a = (a + 1) & 0xFF
        j = (j + state[a]) & 0xFF
        state[a], state[j] = state[j], state[a]
        out[n] = b ^ state[(state[a] + state[j]) & 0xFF]
    return bytes(out)


def _crc_table():
    table = []
    for n in range(256):
        r = n
        for _ in range(8):
            r = (r >> 1) ^ 0xA001 if r & 1 else r >> 1
        table.append(r)
    return table


CRC_TABLE = _crc_table()


def crc16(data, crc=0):
    """CRC-16 of the image: polynomial 0x8005 reflected, seed 0."""
    for b in data:
        crc = (crc >> 8) ^ CRC_TABLE[(crc ^ b) & 0xFF]
    return crc


def seal(image, key=KEY):
    return rc4(key, bz2.compress(bytes(image), 9))


def open_sealed(sealed, key=KEY):
    return bz2.decompress(rc4(key, sealed))


def fix_length(img):
    if len(img) >= 2:
        struct.pack_into("<H", img, 0, (len(img) - 2) & 0xFFFF)


def fix_crc(img):
    """The decoder checks that the last two bytes are the CRC of all before."""
    if len(img) >= CRC_LEN:
        struct.pack_into("<H", img, len(img) - CRC_LEN, crc16(img[:-CRC_LEN]))


# ---------------------------------------------------------------------------
# The plain image's layout, as far as it can be read


class Layout:
    """Offsets of the fields mutations aim at; None where the image does not
    hold them."""

    def __init__(self, img):
        self.fields = []  # (offset, size) of every header and table field
        self.hooks = []  # offsets of the hook entries
        self.triples = []  # offsets of constant and global triples
        self.name_offsets = []  # offsets of the 16-bit name offsets
        self.code = None  # (start, end) of the function segment
        self.names = []
        try:
            self._read(bytes(img))
        except (IndexError, struct.error, ValueError):
            pass

    def _read(self, img):
        u16 = lambda at: struct.unpack_from("<H", img, at)[0]
        self.fields.append((0, 2))
        name_len = img[2]
        self.fields.append((2, 1))
        hooks_at = 3 + name_len
        hook_count = img[hooks_at]
        self.fields.append((hooks_at, 1))
        self.hooks = [hooks_at + 1 + k for k in range(hook_count)]
        offsets_at = hooks_at + 1 + hook_count
        self.fields += [(offsets_at, 2), (offsets_at + 2, 2), (offsets_at + 4, 2)]
        c_off, n_off, g_off = u16(offsets_at), u16(offsets_at + 2), u16(offsets_at + 4)
        count = u16(c_off)
        self.fields.append((c_off, 2))
        self.triples += [c_off + 2 + TRIPLE_LEN * k for k in range(count) if c_off + 5 + TRIPLE_LEN * k <= len(img)]
        names = img[n_off]
        self.fields.append((n_off, 1))
        list_at = n_off + 1
        if names == 2:
            names = u16(list_at)
            self.fields.append((list_at, 2))
            list_at += 2
        for k in range(names):
            at = list_at + 2 * k
            self.name_offsets.append(at)
            start = list_at + u16(at)
            self.names.append(img[start + 1:start + 1 + img[start]].decode("ascii"))
        g_count = img[g_off]
        self.fields.append((g_off, 1))
        self.triples += [g_off + 1 + TRIPLE_LEN * k for k in range(g_count)]
        code_at = g_off + 1 + TRIPLE_LEN * g_count
        if code_at < len(img) - TRAILER_LEN:
            self.code = (code_at, len(img) - TRAILER_LEN)


# ---------------------------------------------------------------------------
# Mutations of the plain image

INTERESTING_U8 = [0, 1, 2, 3, 0x7F, 0x80, 0xFE, 0xFF]
INTERESTING_U16 = [0, 1, 2, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF]


def body_end(img):
    return max(0, len(img) - TRAILER_LEN)


def pick_pos(img, rng):
    return rng.randrange(max(1, body_end(img)))


def m_flip_bit(img, rng, ctx):
    if img:
        img[pick_pos(img, rng) % len(img)] ^= 1 << rng.randrange(8)


def m_set_byte(img, rng, ctx):
    if img:
        img[pick_pos(img, rng) % len(img)] = rng.choice(INTERESTING_U8 + [rng.randrange(256)])


def interesting_u16(img, rng, old):
    near = [len(img), len(img) - 1, len(img) - TRAILER_LEN, old + rng.choice([-3, -2, -1, 1, 2, 3])]
    return rng.choice(INTERESTING_U16 + [n & 0xFFFF for n in near])


def m_field(img, rng, ctx):
    """A header or table field: length, name length, a hook entry, table
    offsets, counts."""
    fields = [f for f in ctx.layout.fields if f[0] + f[1] <= len(img)]
    hooks = [h for h in ctx.layout.hooks if h < len(img)]
    if hooks and rng.random() < 0.25:
        fields = [(rng.choice(hooks), 1)]
    if not fields:
        return m_set_byte(img, rng, ctx)
    at, size = rng.choice(fields)
    if size == 1:
        img[at] = rng.choice(INTERESTING_U8 + [(img[at] + rng.choice([-1, 1])) & 0xFF])
    else:
        struct.pack_into("<H", img, at, interesting_u16(img, rng, struct.unpack_from("<H", img, at)[0]))


def m_triple(img, rng, ctx):
    """A constant or global: another type code, another value, or both from
    another triple (of this image or another seed)."""
    triples = [t for t in ctx.layout.triples if t + TRIPLE_LEN <= len(img)]
    if not triples:
        return m_field(img, rng, ctx)
    at = rng.choice(triples)
    kind = rng.randrange(4)
    if kind == 0:
        img[at] = rng.choice(ctx.type_codes + INTERESTING_U8)
    elif kind == 1:
        struct.pack_into("<H", img, at + 1, interesting_u16(img, rng, struct.unpack_from("<H", img, at + 1)[0]))
    elif kind == 2:
        other = rng.choice(triples)
        img[at:at + TRIPLE_LEN], img[other:other + TRIPLE_LEN] = img[other:other + TRIPLE_LEN], img[at:at + TRIPLE_LEN]
    else:
        img[at:at + TRIPLE_LEN] = rng.choice(ctx.all_triples)


def m_name(img, rng, ctx):
    """A name's offset, or a byte of the names themselves."""
    if not ctx.layout.name_offsets:
        return m_field(img, rng, ctx)
    at = rng.choice(ctx.layout.name_offsets)
    if rng.random() < 0.5 and at + 2 <= len(img):
        struct.pack_into("<H", img, at, interesting_u16(img, rng, struct.unpack_from("<H", img, at)[0]))
    else:
        start = at + rng.randrange(1, 12)
        if start < len(img):
            img[start] = rng.choice([0, 0x80, 0xFF, ord("a"), rng.randrange(256)])


def m_code(img, rng, ctx):
    """Node code: a byte of another function's code, a random byte, or a
    stretch of code copied in from elsewhere."""
    if not ctx.layout.code:
        return m_set_byte(img, rng, ctx)
    start, end = ctx.layout.code
    end = min(end, len(img))
    # The code proper, without the zero padding.
    while end > start and img[end - 1] == 0:
        end -= 1
    if end <= start:
        return m_set_byte(img, rng, ctx)
    at = rng.randrange(start, end)
    kind = rng.randrange(4)
    if kind == 0:
        img[at] = rng.choice(ctx.code_bytes)
    elif kind == 1:
        img[at] = rng.randrange(256)
    elif kind == 2:
        n = rng.randrange(1, 8)
        piece = bytes(rng.choice(ctx.code_bytes) for _ in range(n))
        img[at:at + n] = piece[:max(0, min(n, end - at))]
    else:
        # An argument byte pointing far away: jumps, constant and name indexes.
        img[at] = rng.choice([0, 0xFF, 0x7F, 0x80, len(ctx.layout.triples) & 0xFF])


def m_insert(img, rng, ctx):
    at = pick_pos(img, rng)
    n = rng.choice([1, 1, 2, 3, 8, 40])
    img[at:at] = bytes(rng.randrange(256) if rng.random() < 0.5 else 0 for _ in range(n))


def m_delete(img, rng, ctx):
    if len(img) > 1:
        at = pick_pos(img, rng)
        del img[at:at + rng.choice([1, 1, 2, 3, 8, 40])]


def m_duplicate(img, rng, ctx):
    if len(img) > 1:
        at = pick_pos(img, rng)
        n = rng.choice([2, 3, 16, 200])
        img[at:at] = img[at:at + n]


def m_splice(img, rng, ctx):
    """A stretch of another seed at the same place."""
    other = rng.choice(ctx.seeds)["image"]
    if len(other) > 2 and img:
        at = rng.randrange(min(len(img), len(other)))
        n = rng.choice([3, 16, 64, 400])
        img[at:at + n] = other[at:at + n]


def m_resize(img, rng, ctx):
    kind = rng.randrange(4)
    if kind == 0:
        del img[rng.randrange(len(img) + 1):]
    elif kind == 1:
        img[body_end(img):body_end(img)] = bytes(rng.choice([1, 100, 4000, 65000]))
    elif kind == 2:
        img[body_end(img):body_end(img)] = bytes(rng.randrange(256) for _ in range(rng.choice([1, 7, 100])))
    else:
        # Just past the size the length field can count.
        img[:] = img[:body_end(img)] + bytes(max(0, 65540 - len(img))) + img[body_end(img):]


PLAIN_MUTATIONS = [
    (m_flip_bit, 2), (m_set_byte, 2), (m_field, 4), (m_triple, 6), (m_name, 2), (m_code, 6),
    (m_insert, 1), (m_delete, 1), (m_duplicate, 1), (m_splice, 1), (m_resize, 1),
]


def weighted(rng, table):
    total = sum(w for _, w in table)
    x = rng.randrange(total)
    for item, w in table:
        if x < w:
            return item
        x -= w
    raise AssertionError


# ---------------------------------------------------------------------------
# Mutations of the sealed file


def sealed_mutant(image, rng, ctx):
    """Damage past the envelope; returns (sealed bytes, description)."""
    kind = rng.randrange(9)
    sealed = bytearray(seal(image))
    if kind == 0:
        for _ in range(rng.choice([1, 1, 2, 8])):
            sealed[rng.randrange(len(sealed))] ^= 1 << rng.randrange(8)
        return bytes(sealed), "sealed bit flips"
    if kind == 1:
        return bytes(sealed[:rng.randrange(len(sealed))]), "sealed truncated"
    if kind == 2:
        return bytes(sealed) + bytes(rng.randrange(256) for _ in range(rng.choice([1, 10, 1000]))), "sealed trailing bytes"
    if kind == 3:
        return seal(image, b"another key"), "another key"
    if kind == 4:
        return bz2.compress(bytes(image), 9), "no cipher"
    if kind == 5:
        # Two or more bzip2 streams under one cipher run: their contents join.
        parts = [bytes(image)] + [bytes(rng.choice(ctx.seeds)["image"])[:rng.randrange(1, 200)]
                                  for _ in range(rng.choice([1, 2]))]
        return rc4(KEY, b"".join(bz2.compress(p, 9) for p in parts)), "several bzip2 streams"
    if kind == 6:
        return rc4(KEY, bz2.compress(bytes(image) + bytes(rng.choice([66000, 200000])), 9)), "unpacks too large"
    if kind == 7:
        return rc4(KEY, bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 3, 20, 500])))), "not bzip2"
    return b"", "empty file"


# ---------------------------------------------------------------------------
# Seeds


def compile_examples(generator, work):
    """Every example script with kvi_generator, from the script's own folder."""
    seeds = []
    env = dict(os.environ, **{KEY_ENV: KEY.decode()})
    toolchain = os.path.join(os.path.dirname(os.path.dirname(generator)), "share", "kivo", "bin")
    for folder in sorted(os.listdir(EXAMPLES)):
        path = os.path.join(EXAMPLES, folder)
        # test_*.py are the folder's pytest tests, not node scripts.
        scripts = [n for n in sorted(os.listdir(path)) if n.endswith(".py") and not n.startswith("test_")]
        if os.path.exists(os.path.join(path, "mesh.json")):
            mains = scripts  # a network: each script is a node's image
        else:
            mains = [folder + ".py" if folder + ".py" in scripts else _main_script(path, scripts)]
        for script in mains:
            name = folder if len(mains) == 1 else folder + "/" + script[:-3]
            out = os.path.join(work, name.replace("/", "_") + ".kvi")
            cmd = [generator, "-c", toolchain, script, out]
            result = subprocess.run(cmd, cwd=path, env=env, capture_output=True, text=True, errors="replace")
            if result.returncode != 0:
                sys.exit("cannot compile the example %s: %s" % (name, result.stderr.strip()))
            with open(out, "rb") as f:
                sealed = f.read()
            scenario = os.path.join(path, "scenario.json")
            seeds.append({"name": name, "image": open_sealed(sealed),
                          "scenario": scenario if os.path.exists(scenario) else None})
    return seeds


def _main_script(path, scripts):
    """The script no other script of the folder imports."""
    imported = set()
    for n in scripts:
        text = open(os.path.join(path, n), encoding="utf-8").read()
        imported |= {m[:-3] for m in scripts if re.search(r"\bimport\s+%s\b|\bfrom\s+%s\b" % (m[:-3], m[:-3]), text)}
    rest = [n for n in scripts if n[:-3] not in imported]
    if len(rest) != 1:
        sys.exit("cannot tell the main script of " + path)
    return rest[0]


def corpus_images():
    """The hand-built images of fuzz/corpus: plain images (length field,
    CRC), not sealed files; they are sealed here."""
    seeds = []
    for name in sorted(os.listdir(CORPUS)):
        with open(os.path.join(CORPUS, name), "rb") as f:
            image = f.read()
        if len(image) < 2 or struct.unpack_from("<H", image)[0] != len(image) - 2:
            sys.exit("fuzz/corpus/%s is no plain image" % name)
        seeds.append({"name": "corpus/" + name, "image": image, "scenario": None})
    return seeds


class Context:
    def __init__(self, seeds):
        self.seeds = seeds
        self.all_triples = []
        self.code_bytes = []
        types = set()
        for s in seeds:
            img = s["image"]
            layout = Layout(img)
            s["layout"] = layout
            for t in layout.triples:
                self.all_triples.append(bytes(img[t:t + TRIPLE_LEN]))
                types.add(img[t])
            if layout.code:
                self.code_bytes += [b for b in img[layout.code[0]:layout.code[1]] if b]
        self.type_codes = sorted(types)
        self.code_bytes = self.code_bytes or list(range(256))
        self.all_triples = self.all_triples or [b"\0\0\0"]


# ---------------------------------------------------------------------------
# Running and judging

CXX_NAME = re.compile(r"\b(?:std|kivo|docopt|nlohmann|__gnu_cxx)::|::_M_|\bbasic_string\b|\bvector::|"
                      r"\bbad_alloc\b|\bbad_variant_access\b|\bbad_optional_access\b|\bbad_function_call\b|"
                      r"Unexpected failure|terminate called")
SANITIZER = re.compile(r"AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:")
RESULT_LINE = re.compile(r"^=> ", re.M)

CALL_ARGS = [[], [], [0], [1], [-1], [1, 2], ["'x'"], ["b'\\x00'"], ["(1, 2)"], ["None"], [32767, -32768, 0]]


def classify(program, result, calls):
    """(verdict, reason) of one run."""
    if result is None:
        return "hang", "time limit"
    status, out, err = result.returncode, result.stdout, result.stderr
    if status < 0:
        return "crash", "signal %d" % -status
    if SANITIZER.search(err):
        m = re.search(r"(AddressSanitizer|LeakSanitizer|runtime error)[^\n]{0,80}", err)
        return "crash", "sanitizer: " + (m.group() if m else "report")
    if CXX_NAME.search(err):
        return "crash", "C++ name on stderr: " + err.strip().splitlines()[-1][:160]
    lines = err.splitlines()
    if program == "sim":  # the scenario's warnings (inputs after --for) go with any outcome
        lines = [line for line in lines if not line.startswith("kvi_sim: warning: ")]
    if status == 0:
        if "".join(lines).strip():
            return "crash", "status 0 with stderr: " + lines[0][:160]
        if program == "analysis" and not out.strip():
            return "crash", "status 0 without output"
        if calls and not RESULT_LINE.search(out):
            return "crash", "status 0 without a result line"
        return "ok", ""
    if status == 1:
        if len(lines) != 1 or not lines[0].strip():
            return "crash", "status 1 with %d lines on stderr" % len(lines)
        if program == "analysis" and out:
            return "crash", "status 1 with output on stdout"
        if program == "sim" and RESULT_LINE.search(out):
            return "crash", "status 1 after a result line"
        return "clean failure", ""
    return "crash", "status %d" % status


def cause(why):
    """Reasons with numbers and quoted parts blanked, to group findings."""
    return re.sub(r"'[^']*'|\b\d+\b|0x[0-9a-f]+", "N", why)


def make_mutant(args, ctx, index):
    rng = random.Random("%d:%d" % (args.seed, index))
    seed = rng.choice(ctx.seeds)
    image = bytearray(seed["image"])
    steps = []
    for _ in range(rng.choice([1, 1, 1, 2, 2, 3, 5])):
        # Offsets as the image now holds them, as far as it still reads.
        view = types.SimpleNamespace(**vars(ctx), layout=Layout(image))
        fn = weighted(rng, PLAIN_MUTATIONS)
        fn(image, rng, view)
        steps.append(fn.__name__[2:])
    if rng.random() < 0.9:
        fix_length(image)
    else:
        steps.append("stale length")
    if rng.random() < 0.95:
        fix_crc(image)
    else:
        steps.append("stale CRC")
    if rng.random() < 0.15:
        sealed, what = sealed_mutant(bytes(image), rng, ctx)
        steps.append(what)
    else:
        sealed = seal(image)
    return rng, seed, bytes(image), sealed, steps


def sim_command(args, rng, seed, image, path):
    cmd = [args.sim, path, "--for=%d" % rng.choice([0, args.run_ms, args.run_ms])]
    if seed["scenario"] and rng.random() < 0.5:
        cmd.append("--scenario=" + seed["scenario"])
    names = [n for n in Layout(image).names if "\0" not in n]  # a command line holds no NUL
    calls = bool(names) and rng.random() < 0.7
    if calls:
        call_args = [str(a) for a in rng.choice(CALL_ARGS)]
        cmd.append("--call=" + rng.choice(names))
        if any(a.startswith("-") for a in call_args):
            cmd.append("--")
        cmd += call_args
    return cmd, calls


def run(cmd, args, env):
    try:
        return subprocess.run(cmd, env=env, capture_output=True, text=True, errors="replace",
                              timeout=args.timeout)
    except subprocess.TimeoutExpired:
        return None


def run_one(args, ctx, index):
    rng, seed, image, sealed, steps = make_mutant(args, ctx, index)
    env = dict(os.environ, **{KEY_ENV: KEY.decode()})
    work = tempfile.mkdtemp(prefix="kivo-image-mutant-")
    try:
        path = os.path.join(work, "mutant.kvi")
        with open(path, "wb") as f:
            f.write(sealed)
        outcomes = []
        runs = []
        if args.analysis:
            runs.append(("analysis", [args.analysis, path], False))
        if args.sim:
            cmd, calls = sim_command(args, rng, seed, image, path)
            runs.append(("sim", cmd, calls))
        for program, cmd, calls in runs:
            result = run(cmd, args, env)
            verdict, why = classify(program, result, calls)
            outcomes.append((program, verdict, why))
            if verdict in ("crash", "hang"):
                keep = os.path.join(args.findings, "%05d_%s" % (index, program))
                os.makedirs(keep, exist_ok=True)
                shutil.copy(path, os.path.join(keep, "mutant.kvi"))
                with open(os.path.join(keep, "plain.bin"), "wb") as f:
                    f.write(image)
                with open(os.path.join(keep, "command.txt"), "w", encoding="utf-8") as f:
                    f.write("%s=%s %s\n" % (KEY_ENV, KEY.decode(),
                                            " ".join(c.replace(path, "mutant.kvi") for c in cmd)))
                    f.write("seed image %s; mutations: %s\n%s\n" % (seed["name"], ", ".join(steps), why))
                with open(os.path.join(keep, "stderr.txt"), "w", encoding="utf-8") as f:
                    f.write(result.stderr[-8000:] if result is not None else "")
        return outcomes
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_seeds(args, seeds):
    """Every seed, sealed here, must read back and the examples must run:
    otherwise the envelope here is not the tools' and every mutant would
    fail cleanly for that alone."""
    env = dict(os.environ, **{KEY_ENV: KEY.decode()})
    with tempfile.TemporaryDirectory(prefix="kivo-image-check-") as work:
        for s in seeds:
            path = os.path.join(work, "seed.kvi")
            with open(path, "wb") as f:
                f.write(seal(s["image"]))
            cmds = [[args.analysis, path]] if args.analysis else []
            if args.sim and s["scenario"]:
                cmds.append([args.sim, path, "--for=%d" % args.run_ms, "--scenario=" + s["scenario"]])
            for cmd in cmds:
                result = run(cmd, args, env)
                if result is None or result.returncode != 0:
                    sys.exit("the seed image %s does not run: %s\n%s" % (
                        s["name"], " ".join(cmd), result.stderr if result else "time limit"))


def program_path(path, name):
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        sys.exit("no %s at %s" % (name, path))
    return path


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--generator", required=True, help="kvi_generator, to compile the examples")
    p.add_argument("--analysis", help="kvi_analysis to run every mutant through")
    p.add_argument("--sim", help="kvi_sim to run every mutant on")
    p.add_argument("--count", type=int, default=300)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--run-ms", type=int, default=300, help="kvi_sim --for, virtual ms")
    p.add_argument("--timeout", type=float, default=20.0, help="seconds per program run")
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--findings", default=None)
    args = p.parse_args()
    args.generator = program_path(args.generator, "generator")
    args.analysis = args.analysis and program_path(args.analysis, "kvi_analysis")
    args.sim = args.sim and program_path(args.sim, "kvi_sim")
    if not args.analysis and not args.sim:
        sys.exit("nothing to run: give --analysis, --sim or both")
    args.findings = args.findings or tempfile.mkdtemp(prefix="kivo-image-findings-")
    os.makedirs(args.findings, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="kivo-image-seeds-") as work:
        seeds = compile_examples(args.generator, work) + corpus_images()
    if not any(s["scenario"] for s in seeds) or len(seeds) < 5:
        sys.exit("too few seed images: %d" % len(seeds))
    check_seeds(args, seeds)
    ctx = Context(seeds)

    programs = [n for n, on in (("analysis", args.analysis), ("sim", args.sim)) if on]
    counts = {n: {"ok": 0, "clean failure": 0, "crash": 0, "hang": 0} for n in programs}
    reasons = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_one, args, ctx, i) for i in range(args.count)]
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            for program, verdict, why in future.result():
                counts[program][verdict] += 1
                if verdict in ("crash", "hang"):
                    key = (program, cause(why))
                    reasons[key] = reasons.get(key, 0) + 1
            if done % 500 == 0 and done < args.count:
                print("  after %d: %s" % (done, json.dumps(counts)), flush=True)
    print("mutated images: %d (seed %d, %d seed images)" % (args.count, args.seed, len(seeds)))
    for program in programs:
        print("  " + program)
        for k, v in counts[program].items():
            print("    %-14s %d" % (k, v))
    for (program, why), n in sorted(reasons.items(), key=lambda kv: -kv[1]):
        print("    %5d  %s: %s" % (n, program, why))
    if reasons:
        print("kept in " + args.findings)
        return 1
    shutil.rmtree(args.findings, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
