"""The line rules of a bulletin, restated plainly for the corpus measurement:
where every line of a bulletin goes (which document receives its text, which
beacon entry it gives, or nowhere). The measurement checks this model against
the program's own run on every bulletin (documents byte for byte, the
database's frequencies), so a difference between the two fails the test
rather than skews its figures."""
import re

LINE_PIECE = 161  # one read of the bulletin takes at most this many bytes
KEYWORDS = (b"BEACON FREQUENCY:", b"FREQUENCE BALISE:")
SPACE = b" \t\n\v\f\r"
_NUMBER = re.compile(rb"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?")


def pieces(data):
    """The bulletin as the program reads it: (physical line, piece) pairs.
    Carriage returns are dropped, a Ctrl-Z ends the text, and a line of more
    than 161 bytes arrives in pieces. Physical lines count from 1."""
    data = data.replace(b"\r", b"")
    cut = data.find(b"\x1a")
    if cut >= 0:
        data = data[:cut]
    out = []
    physical = 1
    pos = 0
    while pos < len(data):
        end = data.find(b"\n", pos, pos + LINE_PIECE)
        end = pos + LINE_PIECE if end < 0 else end + 1
        piece = data[pos:end]
        out.append((physical, piece))
        if piece.endswith(b"\n"):
            physical += 1
        pos = end
    return out


def words(line):
    return line.split()  # bytes.split() splits on exactly SPACE


def key_of(line):
    w = words(line)
    if not w:
        return None
    first = w[0]
    second = w[1][:44] if len(w) > 1 else b""
    return first if len(first) >= 117 else first + b" " + second


def frequency_of(line):
    """The frequency a beacon line gives: the last of up to three words after
    the first, less its first character, read as a number (0 without one)."""
    w = words(line)[1:4]
    if not w:
        return 0.0
    m = _NUMBER.match(w[-1][1:])
    return float(m.group(0)) if m else 0.0


class Outcome:
    """Where one piece went: kind is 'title' (opened document `obj`),
    'copied' (its tail went into document `obj`), 'entry' (a beacon entry of
    `obj` with `frequency`; 0 when dropped), 'keyword', or 'none'."""

    def __init__(self, kind, obj=None, frequency=0.0, tail=b""):
        self.kind, self.obj, self.frequency, self.tail = kind, obj, frequency, tail


def run(data):
    """Runs the rules on a bulletin. Returns (outcomes, documents): outcomes
    a list of (physical line, piece, [Outcome...]), documents the list of
    (object, [tails]) blocks in the order they were opened."""
    mode_beacons = False
    valid = False
    obj = None
    documents = []
    outcomes = []
    for physical, piece in pieces(data):
        got = []
        key = key_of(piece)
        if key is None:
            mode_beacons = False
        else:
            if key.upper() in KEYWORDS:  # bytes.upper() folds a-z only
                mode_beacons = True
                got.append(Outcome("keyword"))
            if len(key) > 5 and key[5:6] == b":":
                digits = key[:5]
                valid = digits.isdigit() and int(digits) != 0
                if valid:
                    obj = int(digits)
                if mode_beacons and not valid:
                    mode_beacons = False
                if valid and not mode_beacons:
                    documents.append((obj, []))
                    got.append(Outcome("title", obj))
                if valid and mode_beacons:
                    got.append(Outcome("entry", obj, frequency_of(piece)))
            elif key[:1] != b":":
                valid = False
                outcomes.append((physical, piece, got))
                continue
        if valid and not mode_beacons and documents:
            tail = piece[6:]
            documents[-1][1].append(tail)
            if not any(o.kind == "title" for o in got):
                got.append(Outcome("copied", documents[-1][0], tail=tail))
            else:
                got[-1].tail = tail
        outcomes.append((physical, piece, got))
    return outcomes, documents


def document_bytes(blocks, stamp):
    """The bytes a run appends to each document: {object: bytes}."""
    out = {}
    for obj, tails in blocks:
        text = b"\n" + stamp + b"\n" + b"".join(tails)
        out[obj] = out.get(obj, b"") + text.replace(b"\n", b"\r\n")
    return out


def draft(data):
    """An intent file's lines as the rules file the bulletin: a start for
    writing one, to be corrected by hand wherever a line was meant to go
    elsewhere."""
    out = []
    by_line = {}
    for physical, piece, got in run(data)[0]:
        by_line.setdefault(physical, []).extend(got)
        if not piece.strip() and not got:
            by_line[physical].append(Outcome("blank"))
    for physical in sorted(by_line):
        got = by_line[physical]
        first = got[0] if got else Outcome("none")
        if first.kind == "title":
            out.append("%d title %d" % (physical, first.obj))
        elif first.kind == "copied":
            out.append("%d doc %d" % (physical, first.obj) if first.tail.strip()
                       else "%d blank" % physical)
        elif first.kind == "entry" and first.frequency:
            frequency = ("%.6f" % first.frequency).rstrip("0")
            out.append("%d entry %d %s" % (physical, first.obj, frequency))
        elif first.kind == "keyword":
            out.append("%d keyword" % physical)
        elif first.kind == "blank":
            out.append("%d blank" % physical)
        else:
            out.append("%d free" % physical)
    return out


if __name__ == "__main__":
    # line_rules.py BULLETIN: the draft of its intent file.
    import sys
    with open(sys.argv[1], "rb") as f:
        print("\n".join(draft(f.read())))
