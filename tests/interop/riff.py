"""Small RIFF helpers for the interoperability tests: build chunks, walk a
file's chunks, and edit a peer's file by hand where the library's API cannot
(adding a DISP chunk, for instance)."""

import struct
from dataclasses import dataclass


def chunk(ckid: bytes, body: bytes, stated_size: int | None = None) -> bytes:
    """A chunk with its pad byte when the body is odd."""
    assert len(ckid) == 4
    size = len(body) if stated_size is None else stated_size
    pad = b"\0" if len(body) % 2 else b""
    return ckid + struct.pack("<I", size) + body + pad


def info_list(items: list[tuple[bytes, bytes]]) -> bytes:
    return chunk(b"LIST", b"INFO" + b"".join(chunk(i, d) for i, d in items))


def disp(display_type: int, payload: bytes) -> bytes:
    return chunk(b"DISP", struct.pack("<I", display_type) + payload)


@dataclass
class Chunk:
    ckid: bytes
    offset: int  # offset of the chunk header in the file
    size: int  # stated size
    body: bytes  # what the file holds of the body (may be short)
    children: list["Chunk"] | None = None  # sub-chunks of RIFF/LIST

    @property
    def data_offset(self) -> int:
        return self.offset + 8


def walk(data: bytes, start: int = 0, end: int | None = None) -> list[Chunk]:
    """Chunks between start and end (the file's end by default). RIFF and
    LIST bodies are walked into, after their four-byte form/list type."""
    end = len(data) if end is None else min(end, len(data))
    chunks = []
    pos = start
    while pos + 8 <= end:
        ckid = data[pos:pos + 4]
        size = struct.unpack_from("<I", data, pos + 4)[0]
        body_end = min(pos + 8 + size, end)
        c = Chunk(ckid, pos, size, data[pos + 8:body_end])
        if ckid in (b"RIFF", b"LIST") and size >= 4:
            c.children = walk(data, pos + 12, body_end)
        chunks.append(c)
        pos = pos + 8 + size + (size & 1)
    return chunks


def top_chunks(data: bytes) -> list[Chunk]:
    """The sub-chunks of the first RIFF chunk."""
    riff = walk(data)[0]
    assert riff.ckid == b"RIFF" and riff.body[:4] == b"WAVE", riff
    return riff.children or []


def find(chunks: list[Chunk], ckid: bytes) -> Chunk | None:
    return next((c for c in chunks if c.ckid == ckid), None)


def info_items(data: bytes) -> list[tuple[bytes, bytes]]:
    """(id, bytes) of each sub-chunk of the first LIST inside the RIFF."""
    lst = find(top_chunks(data), b"LIST")
    if lst is None:
        return []
    return [(c.ckid, c.body) for c in lst.children or []]


def append_top_chunk(path: str, raw_chunk: bytes) -> None:
    """Appends a chunk at the end of a RIFF WAVE file and fixes the RIFF size.
    The file must end on an even offset (a well-formed file does)."""
    with open(path, "r+b") as f:
        data = f.read()
        assert data[:4] == b"RIFF" and len(data) % 2 == 0
        f.seek(0, 2)
        f.write(raw_chunk)
        f.seek(4)
        f.write(struct.pack("<I", len(data) + len(raw_chunk) - 8))


def layout(data: bytes) -> list[tuple[bytes, int]]:
    """(id, stated size) of the top-level chunks inside the RIFF: a compact
    picture of a committed file for assertion messages."""
    return [(c.ckid, c.size) for c in top_chunks(data)]


def read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()
