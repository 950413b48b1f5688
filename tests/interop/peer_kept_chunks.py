"""Other programs' chunks through the library's edits: broadcast info, cue
points and instrument loops written by libsndfile, a `bext` written by
ffmpeg, and hand-made iXML, adtl and unknown chunks behind the audio. After
every edit (an item, items that grow past the old end, an append, a format
change that moves the audio up and back down, an 18-byte `fmt ` written back
as 16, WaveReset, a save under a new name) each of those chunks is in the
file byte for byte, and the peers read back what they read before."""

import ctypes
import ctypes.util
import shutil
import struct

import peers
import riff
from wavelib import Format, Wave, WAVE_OPEN_READWRITE, WAVE_FORMAT_IMA_ADPCM

# The chunks a commit writes from the handle's own state; every other chunk
# inside the RIFF is another program's and must come back unchanged.
OWN = (b"fmt ", b"fact", b"data", b"DISP")

SFC_GET_CUE, SFC_SET_CUE = 0x10CE, 0x10CF
SFC_GET_INSTRUMENT, SFC_SET_INSTRUMENT = 0x10D0, 0x10D1
SFC_GET_BROADCAST_INFO, SFC_SET_BROADCAST_INFO = 0x10F0, 0x10F1
SFM_READ, SFM_WRITE = 0x10, 0x20
SF_FORMAT_WAV_PCM_16 = 0x010002
SF_LOOP_FORWARD = 801


class _SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


class _Broadcast(ctypes.Structure):  # SF_BROADCAST_INFO
    _fields_ = [("description", ctypes.c_char * 256), ("originator", ctypes.c_char * 32),
                ("originator_reference", ctypes.c_char * 32), ("origination_date", ctypes.c_char * 10),
                ("origination_time", ctypes.c_char * 8), ("time_reference_low", ctypes.c_uint32),
                ("time_reference_high", ctypes.c_uint32), ("version", ctypes.c_short), ("umid", ctypes.c_char * 64),
                ("loudness", ctypes.c_int16 * 5), ("reserved", ctypes.c_char * 180),
                ("coding_history_size", ctypes.c_uint32), ("coding_history", ctypes.c_char * 256)]


class _CuePoint(ctypes.Structure):  # SF_CUE_POINT
    _fields_ = [("indx", ctypes.c_int32), ("position", ctypes.c_uint32), ("fcc_chunk", ctypes.c_int32),
                ("chunk_start", ctypes.c_int32), ("block_start", ctypes.c_int32),
                ("sample_offset", ctypes.c_uint32), ("name", ctypes.c_char * 256)]


class _Cues(ctypes.Structure):  # SF_CUES
    _fields_ = [("cue_count", ctypes.c_uint32), ("cue_points", _CuePoint * 100)]


class _Loop(ctypes.Structure):
    _fields_ = [("mode", ctypes.c_int), ("start", ctypes.c_uint32), ("end", ctypes.c_uint32),
                ("count", ctypes.c_uint32)]


class _Instrument(ctypes.Structure):  # SF_INSTRUMENT
    _fields_ = [("gain", ctypes.c_int), ("basenote", ctypes.c_byte), ("detune", ctypes.c_byte),
                ("velocity_lo", ctypes.c_byte), ("velocity_hi", ctypes.c_byte), ("key_lo", ctypes.c_byte),
                ("key_hi", ctypes.c_byte), ("loop_count", ctypes.c_int), ("loops", _Loop * 16)]


def _sndfile():
    sf = ctypes.CDLL(ctypes.util.find_library("sndfile"))
    sf.sf_open.restype = ctypes.c_void_p
    sf.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_SfInfo)]
    sf.sf_command.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    sf.sf_writef_short.restype = ctypes.c_int64
    sf.sf_writef_short.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int64]
    sf.sf_close.argtypes = [ctypes.c_void_p]
    return sf


def sndfile_write_with_metadata(path: str, audio: bytes) -> None:
    """16-bit mono PCM with broadcast info, two cue points and a forward loop,
    written by libsndfile (it puts them all in front of the audio)."""
    sf = _sndfile()
    info = _SfInfo(0, 8000, 1, SF_FORMAT_WAV_PCM_16, 0, 0)
    handle = sf.sf_open(path.encode(), SFM_WRITE, ctypes.byref(info))
    assert handle, f"libsndfile cannot create {path}"
    try:
        bext = _Broadcast()
        bext.description, bext.originator, bext.originator_reference = b"Scene 4, take 2", b"FieldRec", b"REF-0042"
        bext.origination_date, bext.origination_time = b"2026-12-24", b"13:45:07"
        bext.time_reference_low, bext.time_reference_high = 172_800_000, 1
        assert sf.sf_command(handle, SFC_SET_BROADCAST_INFO, ctypes.byref(bext), ctypes.sizeof(bext)) == 1
        cues = _Cues()
        cues.cue_count = 2
        for i, (position, name) in enumerate(((100, b"in"), (900, b"out"))):
            point = cues.cue_points[i]
            point.indx, point.position, point.sample_offset, point.name = i + 1, position, position, name
            point.fcc_chunk = struct.unpack("<i", b"data")[0]
        assert sf.sf_command(handle, SFC_SET_CUE, ctypes.byref(cues), ctypes.sizeof(cues)) == 1
        instrument = _Instrument()
        instrument.basenote, instrument.velocity_hi, instrument.key_hi = 60, 127, 127
        instrument.loop_count = 1
        instrument.loops[0].mode, instrument.loops[0].start, instrument.loops[0].end = SF_LOOP_FORWARD, 200, 800
        assert sf.sf_command(handle, SFC_SET_INSTRUMENT, ctypes.byref(instrument), ctypes.sizeof(instrument)) == 1
        assert sf.sf_writef_short(handle, audio, len(audio) // 2) == len(audio) // 2
    finally:
        sf.sf_close(handle)


def sndfile_metadata(path: str) -> dict:
    """What libsndfile reads of the broadcast info, cue points and loops."""
    sf = _sndfile()
    info = _SfInfo()
    handle = sf.sf_open(path.encode(), SFM_READ, ctypes.byref(info))
    assert handle, f"libsndfile cannot open {path}"
    try:
        out = {"frames": info.frames}
        bext = _Broadcast()
        if sf.sf_command(handle, SFC_GET_BROADCAST_INFO, ctypes.byref(bext), ctypes.sizeof(bext)) == 1:
            out["bext"] = (bext.description, bext.originator, bext.originator_reference, bext.origination_date,
                           bext.origination_time, bext.time_reference_high << 32 | bext.time_reference_low)
        cues = _Cues()
        if sf.sf_command(handle, SFC_GET_CUE, ctypes.byref(cues), ctypes.sizeof(cues)) == 1:
            out["cues"] = [(p.indx, p.position, p.sample_offset, p.name)
                           for p in cues.cue_points[:cues.cue_count]]
        instrument = _Instrument()
        if sf.sf_command(handle, SFC_GET_INSTRUMENT, ctypes.byref(instrument), ctypes.sizeof(instrument)) == 1:
            out["loops"] = [(l.mode, l.start, l.end) for l in instrument.loops[:instrument.loop_count]]
            out["basenote"] = instrument.basenote
        return out
    finally:
        sf.sf_close(handle)


def others(data: bytes) -> tuple[list[bytes], list[bytes]]:
    """Other programs' chunks (whole, as bytes) before and after the audio.
    The INFO list is the library's own; any other LIST is not."""
    before, after, seen_data = [], [], False
    for c in riff.top_chunks(data):
        if c.ckid == b"data":
            seen_data = True
        if c.ckid in OWN or (c.ckid == b"LIST" and c.body[:4] == b"INFO"):
            continue
        (after if seen_data else before).append(riff.chunk(c.ckid, c.body, c.size))
    return before, after


def audio_of(path: str) -> bytes:
    with Wave(path) as w:
        return w.read_all()


# Hand-made chunks behind the audio: an odd-sized iXML, an adtl list with a
# label and a note (odd sub-chunks padded), an unknown id of odd size.
IXML = riff.chunk(b"iXML", b"<BWFXML><SCENE>4</SCENE><TAKE>2</TAKE></BWFXML>\n")
ADTL = riff.chunk(b"LIST", b"adtl" + riff.chunk(b"labl", struct.pack("<I", 1) + b"in\0") +
                  riff.chunk(b"note", struct.pack("<I", 2) + b"a long pause\0"))
UNKNOWN = riff.chunk(b"zq7 ", bytes(range(7)))


class PeerKeptChunks(peers.TempDirTest):
    def sndfile_file(self) -> tuple[str, bytes]:
        peers.need("sndfile")
        audio = bytes((i * 7) & 0xFF for i in range(4000))
        path = self.path("bwf.wav")
        sndfile_write_with_metadata(path, audio)
        for raw in (IXML, ADTL, UNKNOWN):
            riff.append_top_chunk(path, raw)
        return path, audio

    def check_kept(self, path: str, expected: tuple[list[bytes], list[bytes]], metadata: dict, audio: bytes):
        data = riff.read(path)
        self.assertEqual(others(data), expected, riff.layout(data))
        got = sndfile_metadata(path)
        self.assertEqual(got, {**metadata, "frames": len(audio) // 2})
        self.assertEqual(audio_of(path), audio)
        # libsndfile remarks on the unknown chunk, and on nothing else.
        self.assertEqual(peers.sndfile_info(path)["warnings"], ["*** zq7  : 7 (unknown marker)"])

    def test_libsndfile_metadata_survives_every_edit(self):
        source, audio = self.sndfile_file()
        original = riff.read(source)
        expected = others(original)
        self.assertEqual([c[:4] for c in expected[0]], [b"bext", b"cue ", b"smpl"])
        self.assertEqual(expected[1], [IXML, ADTL, UNKNOWN])
        metadata = sndfile_metadata(source)
        self.assertEqual(metadata["bext"][:2], (b"Scene 4, take 2", b"FieldRec"))
        self.assertEqual(len(metadata["cues"]), 2)
        self.assertEqual(metadata["loops"], [(SF_LOOP_FORWARD, 200, 800)])
        tail = bytes((i * 3) & 0xFF for i in range(1002))

        def tag(w):
            w.set_item("INAM", b"Scene 4\0")
            w.flush()
            return audio

        def grow_items(w):
            # Items far longer than the chunks behind the audio: they are
            # written over the old places of iXML, adtl and the unknown chunk.
            w.set_item("ICMT", b"x" * 301)
            w.flush()
            return audio

        def append(w):
            w.set_position(0xFFFFFFFF)  # the end: the append covers the chunks behind the audio
            w.write(tail)
            w.flush()
            return audio + tail

        def up_and_down(w):
            pcm = w.format()
            w.set_format(Format(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 4055, 256, 4, 2, struct.pack("<H", 505)))
            w.write(b"", 100)  # no audio, but a sample count: the header gets a fact
            w.flush()  # a fact and a longer fmt: audio and chunks move up
            w.set_format(pcm)
            w.flush()  # and back down
            return audio

        def reset(w):
            w.reset()
            return b""

        def save_as(w):
            w.set_filename(self.path("copy.wav"))
            w.set_item("IART", b"Me\0")
            w.flush()
            return audio

        for name, edit in (("tag", tag), ("grow items", grow_items), ("append", append),
                           ("format up and down", up_and_down), ("reset", reset), ("save as", save_as)):
            with self.subTest(edit=name):
                path = self.path(f"{name}.wav")
                shutil.copyfile(source, path)
                with Wave(path, WAVE_OPEN_READWRITE) as w:
                    now = edit(w)
                    path = w.filename()
                self.check_kept(path, expected, metadata, now)
                if name == "save as":
                    self.assertEqual(riff.read(self.path(f"{name}.wav")), original, "the old file changed")

    def test_eighteen_byte_pcm_fmt_written_back_as_sixteen(self):
        source, audio = self.sndfile_file()
        data = riff.read(source)
        # The same file with cbSize 0 stored in an 18-byte fmt chunk.
        chunks = [riff.chunk(c.ckid, c.body + b"\0\0" if c.ckid == b"fmt " else c.body, c.size + 2 if c.ckid == b"fmt " else c.size)
                  for c in riff.top_chunks(data)]
        path = self.path("fmt18.wav")
        with open(path, "wb") as f:
            body = b"WAVE" + b"".join(chunks)
            f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
        expected, metadata = others(riff.read(path)), sndfile_metadata(path)
        with Wave(path, WAVE_OPEN_READWRITE) as w:
            w.flush()
        self.assertEqual(riff.find(riff.top_chunks(riff.read(path)), b"fmt ").size, 16)
        self.check_kept(path, expected, metadata, audio)

    def test_ffmpeg_bext_survives_a_tag_edit_reset_and_copy(self):
        peers.need("ffmpeg")
        path = self.path("ffmpeg-bwf.wav")
        peers.ffmpeg_generate(path, 48000, 2, 0.1, "-c:a", "pcm_s24le", "-write_bext", "1",
                              "-metadata", "description=Scene 4, take 2", "-metadata", "originator=FieldRec",
                              "-metadata", "time_reference=172800000")
        bext = riff.find(riff.top_chunks(riff.read(path)), b"bext")
        self.assertEqual(len(bext.body), 602)

        def bext_tags(p):
            tags = peers.ffprobe(p)["format"]["tags"]
            return tags["comment"], tags["encoded_by"], tags["time_reference"]

        wanted = ("Scene 4, take 2", "FieldRec", "172800000")
        self.assertEqual(bext_tags(path), wanted)
        with Wave(path, WAVE_OPEN_READWRITE) as w:
            w.set_item("INAM", b"Scene 4\0")
            w.flush()
            self.assertEqual(bext_tags(path), wanted)
            self.assertEqual(peers.ffprobe(path)["format"]["tags"]["title"], "Scene 4")
            copy = self.path("ffmpeg-copy.wav")
            w.set_filename(copy)
            w.reset()
        for p in (path, copy):
            self.assertEqual(riff.find(riff.top_chunks(riff.read(p)), b"bext").body, bext.body)
            self.assertEqual(bext_tags(p), wanted)

    def test_adtl_list_before_the_info_list(self):
        # The info items come from the INFO list; the adtl list in front of
        # it is kept, and goes behind the items.
        peers.need("sndfile", "ffmpeg")
        audio = bytes(range(200))
        path = self.path("adtl-first.wav")
        fmt = Format.pcm(1, 8000, 16)
        with open(path, "wb") as f:
            body = (b"WAVE" + riff.chunk(b"fmt ", fmt.to_bytes()[:16]) + riff.chunk(b"data", audio) + ADTL +
                    riff.info_list([(b"INAM", b"Title\0")]))
            f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
        with Wave(path, WAVE_OPEN_READWRITE) as w:
            self.assertEqual(w.item("INAM"), b"Title\0")
            self.assertIsNone(w.item("labl"))
            w.set_item("ICMT", b"kept\0")
            w.flush()
        data = riff.read(path)
        self.assertEqual([c.ckid for c in riff.top_chunks(data)], [b"fmt ", b"data", b"LIST", b"LIST"])
        self.assertEqual(others(data), ([], [ADTL]))
        self.assertEqual(peers.sndfile_read(path)["title"], "Title")
        self.assertEqual(peers.ffprobe(path)["format"]["tags"]["comment"], "kept")


if __name__ == "__main__":
    peers.main()
