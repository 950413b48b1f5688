"""ctypes binding of libwave for the interoperability tests.

The library's path comes from the environment variable WAVE_LIBRARY (set by
CTest) or from a `--library PATH` argument."""

import ctypes
import struct
from dataclasses import dataclass

WAVE_OPEN_READ = 1
WAVE_OPEN_READWRITE = 2
WAVE_FORMAT_PCM = 0x0001
WAVE_FORMAT_ADPCM = 0x0002
WAVE_FORMAT_IMA_ADPCM = 0x0011
WAVE_FORMAT_GSM610 = 0x0031
WAVE_FORMAT_EXTENSIBLE = 0xFFFE

u32 = ctypes.c_uint32
pu32 = ctypes.POINTER(ctypes.c_uint32)

_SIGNATURES = {
    "WaveOpen": (u32, [ctypes.c_char_p, u32]),
    "WaveClose": (u32, [u32]),
    "WaveSetFormat": (u32, [u32, ctypes.c_char_p]),
    "WaveGetFormat": (u32, [u32, ctypes.c_void_p, u32]),
    "WaveGetDataLength": (u32, [u32, pu32]),
    "WaveGetSampleCount": (u32, [u32, pu32]),
    "WaveReadData": (u32, [u32, ctypes.c_void_p, pu32]),
    "WaveCanSetPosition": (u32, [u32]),
    "WaveSetPosition": (u32, [u32, pu32]),
    "WaveGetPosition": (u32, [u32, pu32]),
    "WaveWriteData": (u32, [u32, ctypes.c_char_p, pu32, u32]),
    "WaveFlush": (u32, [u32]),
    "WaveReset": (u32, [u32]),
    "WaveSetListChunk": (u32, [u32, ctypes.c_char_p, ctypes.c_char_p, u32]),
    "WaveGetListChunkSize": (u32, [u32, ctypes.c_char_p]),
    "WaveGetListChunk": (u32, [u32, ctypes.c_char_p, ctypes.c_void_p, pu32]),
    "WaveSetFilename": (u32, [u32, ctypes.c_char_p]),
    "WaveGetFilename": (u32, [u32, ctypes.c_char_p, u32]),
}

_lib = None


def load(path: str) -> None:
    global _lib
    lib = ctypes.CDLL(path)
    for name, (restype, argtypes) in _SIGNATURES.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    _lib = lib


def lib():
    assert _lib is not None, "libwave not loaded"
    return _lib


@dataclass(frozen=True)
class Format:
    tag: int
    channels: int
    rate: int
    avg_bytes: int
    block_align: int
    bits: int
    cb_size: int = 0
    extra: bytes = b""

    @staticmethod
    def pcm(channels: int, rate: int, bits: int) -> "Format":
        block = channels * ((bits + 7) // 8)
        return Format(WAVE_FORMAT_PCM, channels, rate, rate * block, block, bits)

    @staticmethod
    def parse(block: bytes) -> "Format":
        tag, ch, rate, avg, align, bits = struct.unpack_from("<HHIIHH", block)
        cb = struct.unpack_from("<H", block, 16)[0] if len(block) >= 18 else 0
        extra = b"" if tag == WAVE_FORMAT_PCM else bytes(block[18:18 + cb])
        return Format(tag, ch, rate, avg, align, bits, cb, extra)

    def to_bytes(self) -> bytes:
        return struct.pack("<HHIIHHH", self.tag, self.channels, self.rate, self.avg_bytes,
                           self.block_align, self.bits, self.cb_size) + self.extra

    @property
    def samples_per_block(self) -> int | None:
        """What the library uses for positioning (None: not positionable)."""
        if self.tag == WAVE_FORMAT_PCM:
            return 1
        if self.tag in (WAVE_FORMAT_ADPCM, WAVE_FORMAT_IMA_ADPCM, WAVE_FORMAT_GSM610):
            return struct.unpack_from("<H", self.extra)[0]
        return None


class WaveError(AssertionError):
    pass


class Wave:
    """One open handle; a context manager that closes it."""

    def __init__(self, path: str, mode: int = WAVE_OPEN_READ):
        self.path = path
        self.handle = lib().WaveOpen(path.encode(), mode)
        if not self.handle:
            raise WaveError(f"WaveOpen({path!r}, {mode}) failed")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.handle:
            assert lib().WaveClose(self.handle) == 1
            self.handle = 0

    def _check(self, name, result):
        if not result:
            raise WaveError(f"{name} failed on {self.path}")
        return result

    # format and totals
    def format(self) -> Format:
        head = ctypes.create_string_buffer(18)
        self._check("WaveGetFormat", lib().WaveGetFormat(self.handle, head, 18))
        tag, cb = struct.unpack_from("<H", head.raw)[0], struct.unpack_from("<H", head.raw, 16)[0]
        size = 18 if tag == WAVE_FORMAT_PCM else 18 + cb
        full = ctypes.create_string_buffer(size)
        self._check("WaveGetFormat", lib().WaveGetFormat(self.handle, full, size))
        return Format.parse(full.raw)

    def set_format(self, fmt: Format | bytes):
        raw = fmt.to_bytes() if isinstance(fmt, Format) else fmt
        self._check("WaveSetFormat", lib().WaveSetFormat(self.handle, raw))

    def data_length(self) -> int:
        out = u32()
        self._check("WaveGetDataLength", lib().WaveGetDataLength(self.handle, ctypes.byref(out)))
        return out.value

    def sample_count(self) -> int:
        out = u32()
        self._check("WaveGetSampleCount", lib().WaveGetSampleCount(self.handle, ctypes.byref(out)))
        return out.value

    # reading and positioning
    def read(self, size: int) -> bytes:
        buf = ctypes.create_string_buffer(max(size, 1))
        length = u32(size)
        if not lib().WaveReadData(self.handle, buf, ctypes.byref(length)):
            return b""
        return buf.raw[:length.value]

    def read_all(self, piece: int = 65536) -> bytes:
        out = bytearray()
        while True:
            got = self.read(piece)
            if not got:
                return bytes(out)
            out += got

    def can_set_position(self) -> bool:
        return bool(lib().WaveCanSetPosition(self.handle))

    def set_position(self, sample: int) -> int | None:
        """The sample reached, or None when the library refused."""
        value = u32(sample)
        if not lib().WaveSetPosition(self.handle, ctypes.byref(value)):
            return None
        return value.value

    def position(self) -> int | None:
        out = u32()
        if not lib().WaveGetPosition(self.handle, ctypes.byref(out)):
            return None
        return out.value

    # writing
    def write(self, data: bytes, duration_ms: int = 0) -> int:
        length = u32(len(data))
        self._check("WaveWriteData", lib().WaveWriteData(self.handle, data, ctypes.byref(length), duration_ms))
        return length.value

    def flush(self):
        self._check("WaveFlush", lib().WaveFlush(self.handle))

    def reset(self):
        self._check("WaveReset", lib().WaveReset(self.handle))

    # info items
    def set_item(self, ckid: str, data: bytes | None):
        size = 0 if data is None else len(data)
        self._check("WaveSetListChunk", lib().WaveSetListChunk(self.handle, ckid.encode(), data, size))

    def item(self, ckid: str) -> bytes | None:
        size = lib().WaveGetListChunkSize(self.handle, ckid.encode())
        if size == 0:
            return None
        buf = ctypes.create_string_buffer(size)
        length = u32(size)
        self._check("WaveGetListChunk", lib().WaveGetListChunk(self.handle, ckid.encode(), buf, ctypes.byref(length)))
        return buf.raw[:length.value]

    # file name
    def set_filename(self, name: str):
        self._check("WaveSetFilename", lib().WaveSetFilename(self.handle, name.encode()))

    def filename(self) -> str:
        buf = ctypes.create_string_buffer(512)
        self._check("WaveGetFilename", lib().WaveGetFilename(self.handle, buf, 512))
        return buf.value.decode()


def record(path: str, fmt: Format, audio: bytes = b"", items: dict[str, bytes] | None = None,
           duration_ms: int = 0) -> None:
    """Records a new file through the library and commits it once."""
    with Wave(path, WAVE_OPEN_READWRITE) as w:
        w.set_format(fmt)
        if audio:
            w.write(audio, duration_ms)
        for ckid, data in (items or {}).items():
            w.set_item(ckid, data)
        w.flush()
