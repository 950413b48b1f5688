"""The independent peers the interoperability tests compare the library with:
sox/soxi, ffmpeg/ffprobe, libsndfile (sndfile-info and the C library through
ctypes) and Python's `wave` module; plus the runner shared by every module.

A test that needs a peer which is not installed is skipped; the module then
exits 77, which CTest reports as Skipped (never as passed). With
WAVE_INTEROP_REQUIRE_PEERS=1 (set on CI) a missing peer is a failure."""

import ctypes
import ctypes.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave as pywave

import wavelib

SKIP_RETURN_CODE = 77
_missing: set[str] = set()


def _require_peers() -> bool:
    return os.environ.get("WAVE_INTEROP_REQUIRE_PEERS") == "1"


class PeerMissing(unittest.SkipTest):
    pass


_PEER_TOOLS = {
    "sox": ["sox", "soxi"],
    "ffmpeg": ["ffmpeg", "ffprobe"],
    "sndfile": ["sndfile-info", "sndfile-metadata-get"],
}


def _sndfile_library():
    name = ctypes.util.find_library("sndfile")
    if not name:
        return None
    try:
        return ctypes.CDLL(name)
    except OSError:
        return None


def need(*peers: str) -> None:
    """Skips (or, with WAVE_INTEROP_REQUIRE_PEERS=1, fails) the calling test
    when one of the peers is not installed."""
    for peer in peers:
        absent = [t for t in _PEER_TOOLS.get(peer, []) if shutil.which(t) is None]
        if peer == "sndfile" and _sndfile_library() is None:
            absent.append("libsndfile")
        if absent:
            if _require_peers():
                raise AssertionError(f"peer {peer} not installed ({', '.join(absent)}), "
                                     "and WAVE_INTEROP_REQUIRE_PEERS=1")
            _missing.add(peer)
            raise PeerMissing(f"peer {peer} not installed ({', '.join(absent)})")


def run(cmd: list[str], stdin: bytes | None = None) -> tuple[bytes, str]:
    """Runs a peer; returns (stdout, stderr). A non-zero exit fails the test."""
    proc = subprocess.run(cmd, input=stdin, capture_output=True, timeout=60)
    err = proc.stderr.decode(errors="replace")
    if proc.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} exited {proc.returncode}: {err.strip()}")
    return proc.stdout, err


class TempDirTest(unittest.TestCase):
    """A test case with a fresh folder for the files it makes."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="wave-interop-")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name: str) -> str:
        return os.path.join(self.dir, name)


# --- sox ------------------------------------------------------------------

def soxi(path: str) -> dict:
    out, err = run(["soxi", path])
    text = out.decode(errors="replace")
    info = {"stderr": err}
    for key, pattern in {
        "channels": r"Channels\s*: (\d+)",
        "rate": r"Sample Rate\s*: (\d+)",
        "frames": r"Duration\s*: \S+ = (\d+) samples",
        "bits": r"Precision\s*: (\d+)-bit",
    }.items():
        m = re.search(pattern, text)
        info[key] = int(m.group(1)) if m else None
    if info["frames"] is None and "Duration" not in text:
        info["frames"] = 0  # soxi leaves the Duration line out when there are no samples
    m = re.search(r"Sample Encoding: (.*)", text)
    info["encoding"] = m.group(1).strip() if m else None
    return info


def sox_raw(path: str, out_type: str = "raw") -> tuple[bytes, str]:
    """The audio as sox reads it: `raw` keeps the file's own encoding,
    `s16`/`s32` decode to signed little-endian integers."""
    return run(["sox", "-D", "-V2", path, "-t", out_type, "-"])


def sox_generate(path: str, rate: int, channels: int, seconds: float, *opts: str, wavtype: str = "wav") -> None:
    # Two tones, so the channels of a stereo file differ.
    run(["sox", "-D", "-n", "-r", str(rate), "-c", str(channels), *opts, "-t", wavtype, path,
         "synth", str(seconds), "sine", "440", "sine", "660"])


# --- ffmpeg -----------------------------------------------------------------

# ffmpeg asks for the input layout of a plain PCM header (which has no channel
# mask) unless told not to guess it; ffprobe does not.
_FFMPEG_IN = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "warning", "-guess_layout_max", "0"]
# Messages ffmpeg gives for well-formed files too (sox's own, for one): its
# IMA decoder takes a packet of several blocks, an empty audio stream has
# nothing to encode, and empty 16-bit stereo PCM cannot be probed for S/PDIF.
_FFMPEG_BENIGN = (re.compile(r"Multiple frames in a packet"),
                  re.compile(r"Output file is empty, nothing was encoded"),
                  re.compile(r"Cannot check for SPDIF"))


def ffmpeg_warnings(stderr: str) -> list[str]:
    return [line for line in stderr.splitlines()
            if line.strip() and not any(p.search(line) for p in _FFMPEG_BENIGN)]


def ffprobe(path: str) -> dict:
    out, err = run(["ffprobe", "-v", "warning", "-show_streams", "-show_format", "-of", "json", path])
    info = json.loads(out)
    info["stderr"] = err
    return info


def ffmpeg_packets(path: str) -> tuple[bytes, str]:
    """The audio stream's packets, undecoded: the data chunk's bytes."""
    return run(_FFMPEG_IN + ["-i", path, "-map", "0:a", "-c", "copy", "-f", "data", "-"])


def ffmpeg_decode(path: str, sample_format: str = "s16le") -> tuple[bytes, str]:
    return run(_FFMPEG_IN + ["-i", path, "-map", "0:a", "-f", sample_format, "-"])


def ffmpeg_generate(path: str, rate: int, channels: int, seconds: float, *opts: str, to_pipe: bool = False) -> None:
    expr = "sin(2*PI*440*t)|sin(2*PI*660*t)" if channels == 2 else "sin(2*PI*440*t)"
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
           "-i", f"aevalsrc={expr}:s={rate}:d={seconds}", *opts]
    if to_pipe:
        out, _ = run(cmd + ["-f", "wav", "-"])
        with open(path, "wb") as f:
            f.write(out)
    else:
        run(cmd + [path])


# --- libsndfile ---------------------------------------------------------------

class _SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


SF_STR_TITLE, SF_STR_SOFTWARE, SF_STR_COMMENT = 1, 3, 5
SFC_GET_LOG_INFO = 0x1001
SF_FORMAT_SUBMASK = 0x0000FFFF
# Bytes per sample of libsndfile's PCM subformats (S8, 16, 24, 32, U8).
_SF_PCM_WIDTH = {0x1: 1, 0x2: 2, 0x3: 3, 0x4: 4, 0x5: 1}


def sndfile_read(path: str) -> dict:
    """What libsndfile's C library reports and decodes."""
    sf = _sndfile_library()
    sf.sf_open.restype = ctypes.c_void_p
    sf.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_SfInfo)]
    sf.sf_strerror.restype = ctypes.c_char_p
    sf.sf_strerror.argtypes = [ctypes.c_void_p]
    sf.sf_get_string.restype = ctypes.c_char_p
    sf.sf_get_string.argtypes = [ctypes.c_void_p, ctypes.c_int]
    sf.sf_command.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    sf.sf_read_raw.restype = ctypes.c_int64
    sf.sf_read_raw.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    sf.sf_readf_int.restype = ctypes.c_int64
    sf.sf_readf_int.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    sf.sf_seek.restype = ctypes.c_int64
    sf.sf_seek.argtypes = [ctypes.c_void_p, ctypes.c_int64, ctypes.c_int]
    sf.sf_close.argtypes = [ctypes.c_void_p]

    info = _SfInfo()
    handle = sf.sf_open(path.encode(), 0x10, ctypes.byref(info))  # SFM_READ
    if not handle:
        raise AssertionError(f"libsndfile cannot open {path}: {sf.sf_strerror(None).decode()}")
    try:
        log = ctypes.create_string_buffer(16384)
        sf.sf_command(handle, SFC_GET_LOG_INFO, log, len(log))

        def text(which):
            value = sf.sf_get_string(handle, which)
            return None if value is None else value.decode(errors="replace")

        result = {
            "frames": info.frames, "rate": info.samplerate, "channels": info.channels,
            "subformat": info.format & SF_FORMAT_SUBMASK, "log": log.value.decode(errors="replace"),
            "title": text(SF_STR_TITLE), "comment": text(SF_STR_COMMENT), "software": text(SF_STR_SOFTWARE),
        }
        # Decoded as 32-bit integers (every subformat decodes to them).
        frames = max(info.frames, 0)
        buf = ctypes.create_string_buffer(frames * info.channels * 4 or 1)
        got = sf.sf_readf_int(handle, buf, frames)
        result["int32"] = buf.raw[:got * info.channels * 4]
        # The undecoded bytes, for PCM (sf_read_raw takes whole frames only).
        width = _SF_PCM_WIDTH.get(result["subformat"])
        if width:
            sf.sf_seek(handle, 0, 0)
            raw = ctypes.create_string_buffer(frames * info.channels * width or 1)
            n = sf.sf_read_raw(handle, raw, frames * info.channels * width)
            result["raw"] = raw.raw[:max(n, 0)]
        return result
    finally:
        sf.sf_close(handle)


ODD_DATA_REMARK = "*** 'data' chunk should be an even number of bytes in length."


def sndfile_info(path: str) -> dict:
    """sndfile-info's parse log; its '***' lines are libsndfile's warnings
    about the file, and 'should be' marks a size it disagrees with."""
    out, err = run(["sndfile-info", path])
    text = out.decode(errors="replace")
    m = re.search(r"Frames\s*: (\d+)", text)
    return {
        "text": text,
        "frames": int(m.group(1)) if m else None,
        "warnings": [line for line in text.splitlines() if "***" in line or "should be" in line] +
                    ([err] if err.strip() else []),
    }


def sndfile_metadata(path: str) -> dict:
    out, _ = run(["sndfile-metadata-get", "--str-title", "--str-comment", path])
    text = out.decode(errors="replace")
    title = re.search(r"^Name\s*: ?(.*)$", text, re.M)
    comment = re.search(r"^Comment\s*: ?(.*)$", text, re.M)
    return {"title": title.group(1) if title else None, "comment": comment.group(1) if comment else None}


# --- Python's wave ------------------------------------------------------------

def python_wave(path: str) -> dict:
    with pywave.open(path, "rb") as w:
        return {"channels": w.getnchannels(), "width": w.getsampwidth(), "rate": w.getframerate(),
                "frames": w.getnframes(), "audio": w.readframes(w.getnframes())}


# --- runner -------------------------------------------------------------------

def main() -> None:
    args = sys.argv[1:]
    if "--library" in args:
        i = args.index("--library")
        os.environ["WAVE_LIBRARY"] = args[i + 1]
        del args[i:i + 2]
    library = os.environ.get("WAVE_LIBRARY")
    if not library or not os.path.exists(library):
        print(f"libwave not found (WAVE_LIBRARY={library!r})", file=sys.stderr)
        sys.exit(1)
    wavelib.load(library)
    program = unittest.main(argv=[sys.argv[0]] + args, exit=False, verbosity=1)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if _missing:
        print(f"skipped: peers not installed: {', '.join(sorted(_missing))}", file=sys.stderr)
        sys.exit(SKIP_RETURN_CODE)
    if result.testsRun == 0:
        sys.exit(1)
    sys.exit(0)


# --- all peers on one file -------------------------------------------------

def assert_peers_read(test: unittest.TestCase, path: str, fmt, audio: bytes, frames: int,
                      items: dict[str, str] | None = None, reference: str | None = None,
                      skip: tuple[str, ...] = ()) -> None:
    """Every peer opens the file without a warning, and reports the format,
    the frame count, the audio and the info items (title INAM, comment ICMT,
    software ISFT) that the library wrote. PCM is compared byte for byte
    (raw frames); compressed audio through each peer's own decoder, against
    what it decodes from `reference`, the peer's file the blocks came from.
    `skip` names peers the caller checks itself (with the reason)."""
    items = items or {}
    pcm = fmt.tag == wavelib.WAVE_FORMAT_PCM
    name = os.path.basename(path)

    with test.subTest(peer="sox", file=name):
        info = soxi(path)
        test.assertEqual(info["stderr"], "")
        test.assertEqual((info["channels"], info["rate"], info["frames"]), (fmt.channels, fmt.rate, frames))
        out, err = sox_raw(path) if pcm else sox_raw(path, "s16")
        test.assertEqual(err, "")
        test.assertEqual(out, audio if pcm else sox_raw(reference, "s16")[0])

    if "ffmpeg" not in skip:
        with test.subTest(peer="ffprobe", file=name):
            probe = ffprobe(path)
            test.assertEqual(ffmpeg_warnings(probe["stderr"]), [])
            stream = probe["streams"][0]
            test.assertEqual((stream["codec_tag"], stream["channels"], int(stream["sample_rate"]),
                              stream.get("duration_ts", 0)),  # no duration for an empty stream
                             (f"0x{fmt.tag:04x}", fmt.channels, fmt.rate, frames))
            tags = probe["format"].get("tags", {})
            for ckid, tag in (("INAM", "title"), ("ICMT", "comment"), ("ISFT", "encoder")):
                test.assertEqual(tags.get(tag), items.get(ckid), tag)
        with test.subTest(peer="ffmpeg", file=name):
            out, err = ffmpeg_packets(path) if pcm else ffmpeg_decode(path)
            test.assertEqual(ffmpeg_warnings(err), [])
            test.assertEqual(out, audio if pcm else ffmpeg_decode(reference)[0])

    with test.subTest(peer="sndfile-info", file=name):
        info = sndfile_info(path)
        warnings = info["warnings"]
        if len(audio) % 2:
            # A RIFF chunk's size excludes its pad byte, so an odd amount of
            # audio has an odd data size followed by a pad byte, as sox and
            # libsndfile itself write it. libsndfile still remarks on it,
            # for its own files too; nothing else is allowed.
            warnings = [w for w in warnings if w != ODD_DATA_REMARK]
        test.assertEqual(warnings, [])
        test.assertEqual(info["frames"], frames)
    with test.subTest(peer="libsndfile", file=name):
        sf = sndfile_read(path)
        test.assertEqual((sf["channels"], sf["rate"], sf["frames"]), (fmt.channels, fmt.rate, frames))
        if pcm:
            test.assertEqual(sf["raw"], audio)
        else:
            test.assertEqual(sf["int32"], sndfile_read(reference)["int32"])
        for ckid, key in (("INAM", "title"), ("ICMT", "comment"), ("ISFT", "software")):
            test.assertEqual(sf[key], items.get(ckid), key)

    with test.subTest(peer="python wave", file=name):
        if pcm:
            py = python_wave(path)
            test.assertEqual((py["channels"], py["rate"], py["width"] * fmt.channels, py["frames"]),
                             (fmt.channels, fmt.rate, fmt.block_align, frames))
            test.assertEqual(py["audio"], audio)
        else:
            with test.assertRaises(pywave.Error):  # it reads PCM only
                python_wave(path)
