"""Resources of a built program file, read from pefile's parse: one
resource's bytes and the dialog templates."""

import struct

DS_SETFONT = 0x40


def resource(pe, kind, ident):
    """The data of resource KIND/IDENT (its first language), or None."""
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id != kind:
            continue
        for entry in type_entry.directory.entries:
            if entry.id == ident:
                data = entry.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


class Reader:
    """Little-endian fields of a dialog template, from its start."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values

    def align(self):
        self.at = (self.at + 3) & ~3

    def text(self):
        end = self.at
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        value = self.data[self.at:end].decode("utf-16-le")
        self.at = end + 2
        return value

    def name_or_ordinal(self):
        (first,) = struct.unpack_from("<H", self.data, self.at)
        if first == 0:
            self.at += 2
            return None
        if first == 0xFFFF:
            self.at += 2
            return self.take("H")[0]
        return self.text()


def dialog_template(data):
    """A DIALOG template: its font (face, points; None without DS_SETFONT)
    and its controls in template order, dicts of id, style, x, y, cx, cy,
    cls and text (a class or text is a string or an ordinal)."""
    reader = Reader(data)
    style, _, count, *_ = reader.take("IIHhhhh")
    assert style & 0xFFFF0000 != 0xFFFF0000, "an extended template (DIALOGEX)"
    reader.name_or_ordinal()  # menu
    reader.name_or_ordinal()  # class
    reader.text()  # caption
    font = None
    if style & DS_SETFONT:
        (points,) = reader.take("H")
        font = (reader.text(), points)
    controls = []
    for _ in range(count):
        reader.align()
        style, _, x, y, cx, cy, ident = reader.take("IIhhhhH")
        cls = reader.name_or_ordinal()
        text = reader.name_or_ordinal()
        (extra,) = reader.take("H")
        reader.at += extra
        controls.append(dict(id=struct.unpack("<h", struct.pack("<H", ident))[0],
                             style=style, x=x, y=y, cx=cx, cy=cy, cls=cls, text=text))
    return font, controls
