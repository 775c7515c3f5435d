"""A small compound-file writer of our own, independent of libgsf: for test and fuzz inputs,
including files that are valid to the format but hostile to readers. Runs under python3."""
import struct

FREE, END, FAT, NOSTREAM = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF
MINI_SECTOR, CUTOFF = 64, 4096


def upper_key(name):
    return (len(name.encode("utf-16-le")), name.upper())


def compound_file(entries, sector_shift=9):
    """entries: list of (name, bytes) for streams or (name, [children]) for storages."""
    sector = 1 << sector_shift
    sectors = []  # bytes of each sector after the header
    fat = []

    def add_chain(data, kind=None):
        if not data:
            return END
        first = len(sectors)
        count = (len(data) + sector - 1) // sector
        for i in range(count):
            sectors.append(data[i * sector:(i + 1) * sector].ljust(sector, b"\0"))
            fat.append(kind if kind is not None else (first + i + 1 if i + 1 < count else END))
        return first

    mini = bytearray()
    minifat = []
    dirents = []

    def place(name, content):
        index = len(dirents)
        dirents.append(None)
        if isinstance(content, list):
            kids = [place(n, c) for n, c in content]
            dirents[index] = [name, 1, 0, 0, link(kids)]
        elif len(content) < CUTOFF:
            start = len(mini) // MINI_SECTOR if content else END
            count = (len(content) + MINI_SECTOR - 1) // MINI_SECTOR
            for i in range(count):
                minifat.append(start + i + 1 if i + 1 < count else END)
            mini.extend(content.ljust(count * MINI_SECTOR, b"\0"))
            dirents[index] = [name, 2, start, len(content), NOSTREAM]
        else:
            dirents[index] = [name, 2, add_chain(content), len(content), NOSTREAM]
        return index

    def link(kids):
        # Siblings as a right-leaning chain in the format's name order.
        kids = sorted(kids, key=lambda k: upper_key(dirents[k][0]))
        for a, b in zip(kids, kids[1:]):
            dirents[a].append(b)
        if kids:
            dirents[kids[-1]].append(NOSTREAM)
        return kids[0] if kids else NOSTREAM

    dirents.append(None)
    kids = [place(n, c) for n, c in entries]
    mini_start = add_chain(bytes(mini))
    dirents[0] = ["Root Entry", 5, mini_start, len(mini), link(kids), NOSTREAM]
    minifat_bytes = b"".join(struct.pack("<I", v) for v in minifat)
    minifat_start = add_chain(minifat_bytes) if minifat else END

    records = bytearray()
    for name, kind, start, size, child, right in dirents:
        units = name.encode("utf-16-le")
        records += units.ljust(64, b"\0")
        records += struct.pack("<HBB", len(units) + 2, kind, 1)
        records += struct.pack("<III", NOSTREAM, right, child)
        records += bytes(16 + 4 + 16)
        records += struct.pack("<IQ", start, size)
    dir_start = add_chain(bytes(records))

    per_fat = sector // 4
    fat_count = 1
    while (len(fat) + fat_count + per_fat - 1) // per_fat > fat_count:
        fat_count += 1
    fat_first = len(sectors)
    fat.extend([FAT] * fat_count)
    fat.extend([FREE] * (fat_count * per_fat - len(fat)))
    table = b"".join(struct.pack("<I", v) for v in fat)
    for i in range(fat_count):
        sectors.append(table[i * sector:(i + 1) * sector])

    header = bytearray(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(16))
    header += struct.pack("<HHHHH", 0x3E, 3 if sector_shift == 9 else 4, 0xFFFE, sector_shift, 6)
    header += bytes(6)
    header += struct.pack("<IIII", 0 if sector_shift == 9 else (len(records) + sector - 1) // sector,
                          fat_count, dir_start, 0)
    header += struct.pack("<IIIII", CUTOFF, minifat_start, (len(minifat_bytes) + sector - 1) // sector,
                          END, 0)
    header += b"".join(struct.pack("<I", fat_first + i if i < fat_count else FREE) for i in range(109))
    return bytes(header.ljust(sector, b"\0")) + b"".join(sectors)


def deep_directory(count):
    """A valid file whose root holds count empty streams chained as one line of siblings."""
    return compound_file([("s%d" % i, b"") for i in range(count)], 12)


def long_minifat_chain(fat_sectors=64):
    """4096-byte sectors; the small-block table's chain runs through almost every allocation
    table entry, and one small stream makes a reader walk it."""
    sector = 4096
    per = sector // 4
    total = fat_sectors * per
    fat = [FREE] * total
    fat[0] = END
    for i in range(1, 1 + fat_sectors):
        fat[i] = FAT
    start = fat_sectors + 10
    for k in range(start, total - 1):
        fat[k] = k + 1
    fat[total - 1] = END

    def dirent(name, kind, first, size, child=NOSTREAM):
        units = name.encode("utf-16-le")
        return (units.ljust(64, b"\0") + struct.pack("<HBB", len(units) + 2, kind, 1) +
                struct.pack("<III", NOSTREAM, NOSTREAM, child) + bytes(36) + struct.pack("<IQ", first, size))

    directory = (dirent("Root Entry", 5, END, 0, child=1) + dirent("s", 2, 0, 10)).ljust(sector, b"\0")
    header = bytearray(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(16))
    header += struct.pack("<HHHHH", 0x3E, 4, 0xFFFE, 12, 6) + bytes(6)
    header += struct.pack("<IIII", 1, fat_sectors, 0, 0)
    header += struct.pack("<IIIII", CUTOFF, start, 1, END, 0)
    header += b"".join(struct.pack("<I", 1 + i if i < fat_sectors else FREE) for i in range(109))
    table = b"".join(struct.pack("<I", v) for v in fat)
    data = bytes(header).ljust(sector, b"\0") + directory + table
    return data.ljust(sector * (fat_sectors + 12), b"\0")
