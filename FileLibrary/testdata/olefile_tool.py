#!/usr/bin/env python3
"""An independent reader and writer of compound files for the file library's tests.

  dump PATH               one line per element, in name order:
                          "D <a\\b>" for a storage, "S <a\\b\\c> <hex>" for a stream
  rewrite PATH NAME HEX   replaces the bytes of stream NAME ('\\' between storages)
                          with HEX (same length), through olefile
  make PATH               writes a compound file from scratch, without olefile or
                          libgsf: storages Models and Models\\Data, a small stream
                          Models\\Data\\Schema.xml (mini stream), a stream Big of
                          10000 bytes (regular sectors) and an empty stream Empty

Exit status 0 on success; 2 when olefile is missing.
"""
import struct
import sys

try:
    import olefile
except ImportError:  # the caller skips its test
    sys.exit(2)

END, FREE, FATSECT, NOSTREAM = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF


def dump(path):
    ole = olefile.OleFileIO(path)
    lines = []
    for entry in ole.listdir(streams=True, storages=True):
        name = "\\".join(entry)
        if ole.get_type(entry) == olefile.STGTY_STREAM:
            lines.append("S %s %s" % (name, ole.openstream(entry).read().hex()))
        else:
            lines.append("D %s" % name)
    ole.close()
    print("\n".join(sorted(lines)))


def rewrite(path, name, hexdata):
    ole = olefile.OleFileIO(path, write_mode=True)
    ole.write_stream(name.split("\\"), bytes.fromhex(hexdata))
    ole.close()


def pattern(n, seed):
    return bytes((i * 7 + seed) % 256 for i in range(n))


def make(path):
    tree = {"Models": {"Data": {"Schema.xml": pattern(300, 1)}},
            "Big": pattern(10000, 2), "Empty": b""}
    entries = []

    def add(name, node):
        index = len(entries)
        entry = {"name": name, "left": NOSTREAM, "right": NOSTREAM, "child": NOSTREAM,
                 "start": 0, "size": 0}
        entries.append(entry)
        if isinstance(node, dict):
            entry["type"] = 5 if index == 0 else 1
            entry["kids"] = [add(k, v) for k, v in node.items()]
        else:
            entry["type"], entry["data"] = 2, node
        return index

    add("Root Entry", tree)
    sectors = lambda n: (n + 511) // 512
    mini, minifat = bytearray(), []
    for e in entries:
        if e["type"] == 2 and len(e["data"]) < 4096:
            n = (len(e["data"]) + 63) // 64
            e["start"] = len(minifat) if n else END
            minifat += [len(minifat) + i + 1 if i < n - 1 else END for i in range(n)]
            mini += e["data"] + b"\0" * (n * 64 - len(e["data"]))
            e["size"] = len(e["data"])
    big = [e for e in entries if e["type"] == 2 and len(e["data"]) >= 4096]
    counts = [sectors(len(entries) * 128), sectors(len(minifat) * 4), sectors(len(mini))]
    counts += [sectors(len(e["data"])) for e in big]
    fat_sectors = 1
    while fat_sectors * 128 < fat_sectors + sum(counts):
        fat_sectors += 1
    fat = [FATSECT] * fat_sectors

    def chain(n):
        start = len(fat)
        fat.extend(start + i + 1 if i < n - 1 else END for i in range(n))
        return start if n else END

    dir_start, minifat_start, mini_start = (chain(c) for c in counts[:3])
    for e, c in zip(big, counts[3:]):
        e["start"], e["size"] = chain(c), len(e["data"])
    fat += [FREE] * (fat_sectors * 128 - len(fat))
    entries[0]["start"], entries[0]["size"] = (mini_start if mini else END), len(mini)
    for e in entries:
        kids = sorted(e.get("kids", []),
                      key=lambda i: (len(entries[i]["name"]), entries[i]["name"].upper()))
        if kids:
            e["child"] = kids[0]
            for a, b in zip(kids, kids[1:]):
                entries[a]["right"] = b

    header = bytearray(512)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<III", header, 0x2C, fat_sectors, dir_start, 0)
    struct.pack_into("<IIIII", header, 0x38, 4096, minifat_start if minifat else END,
                     counts[1], END, 0)
    struct.pack_into("<109I", header, 0x4C, *(list(range(fat_sectors)) + [FREE] * (109 - fat_sectors)))

    def pad(b):
        return bytes(b) + b"\0" * ((-len(b)) % 512)

    directory = bytearray()
    for e in entries:
        record = bytearray(128)
        name = e["name"].encode("utf-16-le")
        record[0:len(name)] = name
        struct.pack_into("<HBB", record, 64, len(name) + 2, e["type"], 1)
        struct.pack_into("<III", record, 68, e["left"], e["right"], e["child"])
        struct.pack_into("<II", record, 116, e["start"], e["size"])
        directory += record
    while len(directory) % 512:
        record = bytearray(128)
        struct.pack_into("<III", record, 68, NOSTREAM, NOSTREAM, NOSTREAM)
        directory += record
    body = struct.pack("<%dI" % len(fat), *fat) + pad(directory)
    body += pad(struct.pack("<%dI" % len(minifat), *minifat)) + pad(mini)
    for e in big:
        body += pad(e["data"])
    with open(path, "wb") as f:
        f.write(bytes(header) + body)


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "dump":
        dump(sys.argv[2])
    elif command == "rewrite":
        rewrite(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "make":
        make(sys.argv[2])
    else:
        sys.exit(1)
