#!/usr/bin/env python3
"""wavetool as a user runs it: real files on disk, its output and exit status.

usage: wavetool_test.py PATH_TO_WAVETOOL [unittest arguments]
Recordings are read back with Python's wave module; pictures with xml.etree.
"""
import ctypes.util
import fcntl
import json
import math
import os
import pty
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave
import xml.etree.ElementTree as ET

WAVETOOL = None
SVG = "{http://www.w3.org/2000/svg}"


# --- building and reading RIFF files by hand

def chunk(ckid, body):
    data = ckid.encode("latin-1") + struct.pack("<I", len(body)) + body
    return data + (b"\0" if len(body) % 2 else b"")


def riff(chunks, form=b"WAVE"):
    body = form + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt_body(tag=1, channels=1, rate=8000, bits=16, block_align=None, extra=None):
    if block_align is None:
        block_align = channels * bits // 8
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * block_align, block_align, bits)
    if extra is not None:
        body += struct.pack("<H", len(extra)) + extra
    return body


def info_list(items, list_type=b"INFO"):
    return chunk("LIST", list_type + b"".join(chunk(i, t) for i, t in items))


def top_chunks(data):
    """[(id, offset of data, bytes)] of the chunks inside the RIFF chunk."""
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", data[:12]
    found, at = [], 12
    while at + 8 <= len(data):
        ckid = data[at:at + 4].decode("latin-1")
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        found.append((ckid, at + 8, data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return found


def info_items(path):
    """{id: bytes} of the file's LIST/INFO chunk."""
    with open(path, "rb") as f:
        data = f.read()
    items = {}
    for ckid, _, body in top_chunks(data):
        if ckid == "LIST" and body[:4] == b"INFO":
            at = 4
            while at + 8 <= len(body):
                sub = body[at:at + 4].decode("latin-1")
                size = struct.unpack("<I", body[at + 4:at + 8])[0]
                items[sub] = body[at + 8:at + 8 + size]
                at += 8 + size + (size & 1)
    return items


def write_wave(path, channels, rate, width, frames):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(frames)


class ToolTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="wavetool-test-")

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_tool(self, *args):
        return subprocess.run([WAVETOOL, *args], capture_output=True, text=True, timeout=120)

    def ok(self, *args):
        result = self.run_tool(*args)
        self.assertEqual(result.returncode, 0, f"wavetool {' '.join(args)}: {result.stderr}")
        return result

    def fails(self, *args, message, code=1):
        """Runs wavetool expecting failure: the exit code and one line on stderr naming the problem."""
        result = self.run_tool(*args)
        self.assertEqual(result.returncode, code, f"wavetool {' '.join(args)}: stdout {result.stdout!r}")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, f"one line expected, got {result.stderr!r}")
        self.assertIn(message, lines[0])
        return result

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def unprivileged(self):
        """A command prefix that runs the tool as "nobody" when the suite runs as root,
        who passes every permission check; the test folder is opened to that user."""
        if os.geteuid() != 0:
            return []
        setpriv = shutil.which("setpriv")
        if not setpriv:
            self.skipTest("running as root without setpriv to drop privileges")
        os.chmod(self.dir, 0o777)
        return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def info_json(self, *paths):
        return json.loads(self.ok("info", "--json", *paths).stdout)


class HelpTest(ToolTestCase):
    COMMANDS = ["info", "tag", "record", "copy", "empty", "plot"]

    def test_tool_help_lists_every_command(self):
        out = self.ok("--help").stdout
        for command in self.COMMANDS:
            self.assertIn(f"  {command} ", out)

    def test_each_command_has_its_own_help(self):
        for command in self.COMMANDS:
            with self.subTest(command=command):
                out = self.ok(command, "--help").stdout
                self.assertTrue(out.startswith(f"usage: wavetool {command}"), out)
                self.assertEqual(self.ok("help", command).stdout, out)

    def test_wrong_command_lines_exit_2(self):
        self.fails("nonsense", message="unknown command", code=2)
        self.fails("info", message="no file given", code=2)
        self.fails("info", "--colour", "x.wav", message="unknown option --colour", code=2)
        self.fails("copy", "only-one.wav", message="needs FILE and NEWNAME", code=2)
        self.assertEqual(self.run_tool().returncode, 2)


class ManPageTest(ToolTestCase):
    MAN_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "wavetool", "wavetool.1")

    @staticmethod
    def options(text):
        return set(re.findall(r"--[a-z][a-z-]*", text)) - {"--help"}

    def test_man_page_is_in_step_with_help(self):
        with open(self.MAN_PAGE, encoding="utf-8") as f:
            page = f.read().replace("\\-", "-")
        sections = dict(re.findall(r"^\.SS (\w+)\n(.*?)(?=^\.S[SH] )", page, flags=re.S | re.M))
        self.assertEqual(sorted(sections), sorted(HelpTest.COMMANDS), "one section per command")
        for command in HelpTest.COMMANDS:
            with self.subTest(command=command):
                self.assertEqual(self.options(sections[command]), self.options(self.ok(command, "--help").stdout))
        # The list of --field names, word for word.
        help_text = " ".join(self.ok("info", "--help").stdout.split())
        fields = re.search(r"for scripts: (.*?channel_mask)", help_text).group(1)
        self.assertIn(fields, " ".join(sections["info"].split()))


class RecordTest(ToolTestCase):
    def test_default_recording_is_a_named_one_second_tone(self):
        path = self.path("tone.wav")
        self.assertIn("recorded", self.ok("record", path).stdout)
        with wave.open(path) as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()), (1, 2, 44100, 44100))
            samples = struct.unpack(f"<{w.getnframes()}h", w.readframes(w.getnframes()))
        # Half of full scale, 440 cycles: 880 sign changes in one second.
        self.assertAlmostEqual(max(samples) / 32767, 0.5, delta=0.01)
        self.assertAlmostEqual(min(samples) / 32767, -0.5, delta=0.01)
        crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
        self.assertAlmostEqual(crossings, 880, delta=2)
        items = info_items(path)
        self.assertEqual(items["INAM"], b"Sine tone 440 Hz\0")
        self.assertTrue(items["ISFT"].startswith(b"wavetool "), items)
        self.assertTrue(items["ISFT"].endswith(b"\0"))

    def test_sample_formats_read_back(self):
        cases = [  # bits, channels, rate, seconds
            (8, 1, 8000, 0.25), (16, 2, 48000, 0.1), (24, 1, 22050, 0.2), (32, 3, 16000, 0.05)]
        for bits, channels, rate, seconds in cases:
            with self.subTest(bits=bits, channels=channels):
                path = self.path(f"t{bits}.wav")
                self.ok("record", path, "--bits", str(bits), "--channels", str(channels), "--rate", str(rate),
                        "--seconds", str(seconds), "--tone", "100")
                with wave.open(path) as w:
                    width = bits // 8
                    self.assertEqual((w.getsampwidth(), w.getnchannels(), w.getframerate()), (width, channels, rate))
                    frames = w.getnframes()
                    self.assertEqual(frames, round(rate * seconds))
                    raw = w.readframes(frames)
                # The first channel of every frame, as a fraction of full scale.
                step = width * channels
                values = []
                for at in range(0, len(raw), step):
                    sample = raw[at:at + width]
                    if bits == 8:
                        values.append((sample[0] - 128) / 127)
                    else:
                        values.append(int.from_bytes(sample, "little", signed=True) / (2 ** (bits - 1) - 1))
                self.assertAlmostEqual(max(values), 0.5, delta=0.02)
                self.assertAlmostEqual(min(values), -0.5, delta=0.02)
                self.assertEqual(raw[:width * channels], raw[:width] * channels, "every channel gets the tone")

    def test_replaces_a_wave_file_but_not_other_files(self):
        path = self.path("take.wav")
        self.ok("record", path, "--seconds", "2")
        self.ok("record", path, "--seconds", "0.5", "--title", "second take")
        with wave.open(path) as w:
            self.assertEqual(w.getnframes(), 22050)
        self.assertEqual(info_items(path)["INAM"], b"second take\0")
        self.assertEqual(os.listdir(self.dir), ["take.wav"], "no partial file is left behind")

        notes = self.write("notes.wav", b"my notes, not audio\n")
        self.fails("record", notes, message="not a RIFF")
        self.assertEqual(self.read(notes), b"my notes, not audio\n")

    def test_bad_options_exit_2(self):
        path = self.path("x.wav")
        for options, message in [
                (["--bits", "12"], "--bits"), (["--rate", "0"], "--rate"), (["--channels", "0"], "--channels"),
                (["--seconds", "-1"], "--seconds"), (["--seconds", "abc"], "--seconds"),
                (["--rate", "8000", "--tone", "4001"], "--tone"), (["--rate", "8000", "--tone", "4000"], "--tone"),
                (["--rate", "44100", "--tone", "22050"], "below half the rate"), (["--tone", "0"], "above 0"),
                (["--rate", "800"], "not 440.0 Hz"), (["--loud"], "unknown option")]:
            with self.subTest(options=options):
                self.fails("record", path, *options, message=message, code=2)
        self.assertFalse(os.path.exists(path))

    def test_refuses_a_recording_too_long_for_32_bit_sizes(self):
        path = self.path("long.wav")
        self.fails("record", path, "--seconds", "7000", "--rate", "96000", "--channels", "2", "--bits", "32",
                   message="too long", code=2)
        self.fails("record", path, "--seconds", "1e9", message="too long", code=2)
        self.assertFalse(os.path.exists(path))

    def test_missing_folder(self):
        self.fails("record", self.path("no/such/folder/x.wav"), message="does not exist")


class ReplaceTest(ToolTestCase):
    """The commands that write a whole file (record, copy, plot) replace a target only
    when it is what they make, never an input, and only atomically."""

    def setUp(self):
        super().setUp()
        self.tone = self.path("tone.wav")
        self.ok("record", self.tone, "--seconds", "0.1")
        self.original = self.read(self.tone)

    def leftovers(self, folder=None):
        return [n for n in os.listdir(folder or self.dir) if n.startswith(".wavetool-")]

    def test_never_writes_over_an_input(self):
        link = self.path("link.svg")
        os.symlink(self.tone, link)
        hard = self.path("hard.svg")
        os.link(self.tone, hard)
        for args in (["plot", self.tone, self.tone], ["plot", self.tone, link], ["plot", self.tone, hard],
                     ["copy", self.tone, self.tone], ["copy", self.tone, link]):
            with self.subTest(args=args[0] + " onto " + os.path.basename(args[2])):
                self.fails(*args, message="not writing over it")
                self.assertEqual(self.read(self.tone), self.original)
        self.assertEqual(self.leftovers(), [])

    def test_refuses_to_replace_what_it_does_not_make(self):
        notes = self.write("notes.txt", b"my notes\n")
        wav_named_svg = self.write("other.svg", self.original)
        cases = [(["record", notes], "not a RIFF", 1), (["copy", self.tone, notes], "not a RIFF", 1),
                 (["plot", self.tone, wav_named_svg], "not an SVG picture", 1),
                 (["plot", self.tone, self.path("picture.png")], "must end in .svg", 2),
                 (["plot", self.tone, self.path("other.wav")], "must end in .svg", 2)]
        for args, message, code in cases:
            with self.subTest(args=args):
                self.fails(*args, message=message, code=code)
        self.assertEqual(self.read(notes), b"my notes\n")
        self.assertEqual(self.read(wav_named_svg), self.original)
        self.assertFalse(os.path.exists(self.path("picture.png")))
        # --force replaces them.
        self.ok("copy", self.tone, notes, "--force")
        self.assertEqual(self.read(notes), self.original)
        self.ok("plot", self.tone, wav_named_svg, "--force")
        ET.parse(wav_named_svg)
        # An SVG picture and an empty file are fair game without it.
        self.ok("plot", self.tone, wav_named_svg)
        empty = self.write("empty.wav", b"")
        self.ok("record", empty, "--seconds", "0.1")
        self.assertEqual(self.leftovers(), [])

    def test_a_file_size_limit_fails_cleanly(self):
        """Past a file-size limit (ulimit -f) every command that writes fails with its one
        line and exit 1, instead of being ended by SIGXFSZ with its temporary files left."""
        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (2048, resource.RLIM_INFINITY))
        for args in (["record", self.path("new.wav"), "--seconds", "1"], ["copy", self.tone, self.path("copy.wav")],
                     ["plot", self.tone, self.path("picture.svg")], ["tag", self.tone, "ICMT", "x" * 3000]):
            with self.subTest(command=args[0]):
                result = subprocess.run([WAVETOOL, *args], capture_output=True, text=True, timeout=60, preexec_fn=limited)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), ["tone.wav"], "a temporary or partial file was left")
        self.assertEqual(self.read(self.tone), self.original)

    def test_never_replaces_a_device_pipe_or_folder_even_with_force(self):
        # Only nodes of the test's own: a faulty tool must not be able to harm the system's.
        fifo = self.path("pipe.svg")
        os.mkfifo(fifo)
        fifo_link = self.path("pipe-link.wav")
        os.symlink(fifo, fifo_link)
        targets = [fifo, fifo_link]
        if os.geteuid() == 0:
            device = self.path("null.wav")
            os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # a private null device
            targets.append(device)
        os.mkdir(self.path("folder.svg"))
        cases = [(["plot", self.tone, self.path("folder.svg"), "--force"], "is a folder")]
        for target in targets:
            cases += [(["record", target, "--force"], "not replacing it"), (["copy", self.tone, target, "--force"], "not replacing it")]
        cases.append((["plot", self.tone, fifo, "--force"], "not replacing it"))
        for args, message in cases:
            with self.subTest(args=args):
                self.fails(*args, message=message)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        if os.geteuid() == 0:
            self.assertTrue(stat.S_ISCHR(os.stat(self.path("null.wav")).st_mode))
        self.assertEqual(self.leftovers(), [])

    def test_replacing_keeps_mode_and_owner_and_follows_links(self):
        for command in ("record", "copy", "plot"):
            with self.subTest(command=command):
                name = "target.svg" if command == "plot" else "target.wav"
                target = self.path(name)
                if command == "plot":
                    self.ok("plot", self.tone, target)
                else:
                    shutil.copy(self.tone, target)
                os.chmod(target, 0o640)
                if os.geteuid() == 0:
                    os.chown(target, 65534, 65534)
                link = self.path("via-link-" + name)
                os.symlink(name, link)  # relative, as ln -s makes it
                other_name = self.path("hard-" + name)
                os.link(target, other_name)
                before = self.read(target)
                args = {"record": ["record", link, "--seconds", "0.2"], "copy": ["copy", self.path("second.wav"), link],
                        "plot": ["plot", self.path("second.wav"), link, "--width", "50"]}[command]
                self.ok("record", self.path("second.wav"), "--seconds", "0.3")
                self.ok(*args)
                self.assertTrue(os.path.islink(link), "the link stays a link")
                self.assertNotEqual(self.read(target), before, "the file the link names is replaced")
                info = os.stat(target)
                self.assertEqual(info.st_mode & 0o7777, 0o640)
                if os.geteuid() == 0:
                    self.assertEqual((info.st_uid, info.st_gid), (65534, 65534))
                self.assertEqual(self.read(other_name), before, "as --help says: other hard links keep the old content")
                for path in (target, link, other_name):
                    os.remove(path)
        self.assertEqual(self.leftovers(), [])

    def test_an_unprivileged_user_keeps_mode_owner_and_link(self):
        prefix = self.unprivileged()
        if not prefix:
            self.skipTest("runs only where the suite runs as root, to have a second user")
        folder = self.path("users")
        os.mkdir(folder)
        os.chown(folder, 65534, 65534)
        for mode in (0o600, 0o444):
            with self.subTest(mode=oct(mode)):
                target = os.path.join(folder, f"take{mode:o}.wav")
                shutil.copy(self.tone, target)
                os.chown(target, 65534, 65534)
                os.chmod(target, mode)
                link = os.path.join(folder, f"link{mode:o}.wav")
                os.symlink(os.path.basename(target), link)
                result = subprocess.run(prefix + [WAVETOOL, "record", link, "--seconds", "0.3"], capture_output=True, text=True,
                                        timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                info = os.stat(target)
                self.assertEqual((info.st_mode & 0o777, info.st_uid, info.st_gid), (mode, 65534, 65534))
                self.assertTrue(os.path.islink(link))
                with wave.open(target) as w:
                    self.assertEqual(w.getnframes(), 13230)
        self.assertEqual(self.leftovers(folder), [])

    def test_new_files_get_the_usual_mode(self):
        result = subprocess.run(["sh", "-c", f'umask 027 && exec "{WAVETOOL}" record "{self.path("new.wav")}" --seconds 0.1'],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.stat(self.path("new.wav")).st_mode & 0o777, 0o640)

    def test_a_failure_leaves_the_target_and_no_temporary_file(self):
        # The target's folder is writable, but the copy cannot be read from: nothing changes.
        target = self.path("target.wav")
        shutil.copy(self.tone, target)
        broken = self.write("broken.wav", riff([chunk("fmt ", fmt_body()), chunk("data", bytes(8))])[:30])
        self.fails("copy", broken, target, message=broken)
        self.assertEqual(self.read(target), self.original)
        # The folder of the target is read-only: the temporary file cannot be made.
        prefix = self.unprivileged()
        folder = self.path("readonly")
        os.mkdir(folder)
        shutil.copy(self.tone, os.path.join(folder, "take.wav"))
        os.chmod(folder, 0o555)
        result = subprocess.run(prefix + [WAVETOOL, "record", os.path.join(folder, "take.wav")],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("permission denied", result.stderr)
        self.assertEqual(self.read(os.path.join(folder, "take.wav")), self.original)
        self.assertEqual(self.leftovers(folder), [])


class RecordSignalTest(ToolTestCase):
    def stop_mid_recording(self, signum):
        # 50 minutes of audio (576 MB, seconds of work) if nothing stopped it: long enough to stop it
        # in the middle, short enough that a tool that does not stop fills no disk.
        path = self.path("long.wav")
        process = subprocess.Popen([WAVETOOL, "record", path, "--seconds", "3000", "--rate", "48000", "--channels", "2"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            # Wait until the audio is flowing into the temporary file.
            for _ in range(2000):
                partial = [n for n in os.listdir(self.dir) if n.startswith(".wavetool-")]
                if partial and os.path.getsize(self.path(partial[0])) > 1 << 20:
                    break
                time.sleep(0.005)
            else:
                self.fail("the recording never started")
            process.send_signal(signum)
            out, err = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return path, process.returncode, out, err

    def test_ctrl_c_sigterm_and_hangup_keep_whole_blocks_in_a_valid_file(self):
        reference = self.path("reference.wav")
        self.ok("record", reference, "--seconds", "1", "--rate", "48000", "--channels", "2")
        with wave.open(reference) as w:
            first_second = w.readframes(48000)
        for signum, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(signal=signum.name):
                path, code, out, err = self.stop_mid_recording(signum)
                self.assertEqual(code, status, err)
                self.assertIn("stopped early", out)
                with wave.open(path) as w:
                    frames = w.getnframes()
                    self.assertGreater(frames, 48000)
                    self.assertLess(frames, 3000 * 48000)
                    self.assertEqual(w.readframes(48000), first_second, "the audio is the tone from its start")
                self.assertEqual(os.path.getsize(path) % 2, 0)
                self.assertEqual(info_items(path)["INAM"], b"Sine tone 440 Hz\0", "the items are committed too")
                self.assertEqual(sorted(os.listdir(self.dir)), ["long.wav", "reference.wav"], "no temporary file left")
                os.remove(path)

    def test_progress_only_on_a_terminal(self):
        result = self.ok("record", self.path("quiet.wav"), "--seconds", "0.5")
        self.assertEqual(result.stderr, "")
        leader, follower = pty.openpty()
        try:
            code = subprocess.run([WAVETOOL, "record", self.path("shown.wav"), "--seconds", "3"], stdout=subprocess.DEVNULL,
                                  stderr=follower, timeout=60).returncode
            os.close(follower)
            shown = b""
            while True:
                try:
                    piece = os.read(leader, 4096)
                except OSError:  # the terminal is closed once everything is read
                    break
                if not piece:
                    break
                shown += piece
        finally:
            os.close(leader)
        self.assertEqual(code, 0)
        self.assertIn(b"of 3.0 s", shown)
        self.assertIn(b"3.0 of 3.0 s", shown, "the last line shows the end")


class InfoChunksTest(ToolTestCase):
    """info tells the truth about what a file holds: counts without fact, extensible
    details, every chunk and its fate at the next commit, and sizes that do not fit."""

    def test_files_from_other_programs(self):
        # (program, command line making out.wav, sample count, extensible?); the count comes from
        # the data length, except where the program writes a fact chunk (ffmpeg for float).
        out = self.path("out.wav")
        peers = [
            ("sox", ["sox", "-n", "-r", "8000", "-b", "16", "-c", "2", out, "synth", "0.5", "sine", "440"], 4000, False),
            ("ffmpeg 24-bit, 3 channels: extensible without fact",
             ["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.5",
              "-ac", "3", "-c:a", "pcm_s24le", out], 4000, True),
            ("ffmpeg float", ["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=sample_rate=8000:duration=0.25",
                              "-c:a", "pcm_f32le", out], 2000, False),
            ("libsndfile", ["sndfile-convert", "-pcm24", self.path("in.wav"), out], 4000, False),
        ]
        write_wave(self.path("in.wav"), 1, 8000, 2, bytes(8000))  # Python's wave: 4000 frames
        [report] = self.info_json(self.path("in.wav"))
        self.assertEqual((report["sample_count"], report["data_offset"]), (4000, 44))
        for name, command, frames, extensible in peers:
            with self.subTest(peer=name):
                if not shutil.which(command[0]):
                    self.skipTest(f"{command[0]} is not installed")
                if os.path.exists(out):
                    os.remove(out)
                subprocess.run(command, check=True, capture_output=True, timeout=60)
                [report] = self.info_json(out)
                self.assertEqual(report["sample_count"], frames)
                self.assertEqual(report["sample_count_source"], "fact chunk" if "float" in name else "data length")
                self.assertAlmostEqual(report["duration_seconds"], frames / 8000)
                self.assertEqual(self.ok("info", "--field", "duration", out).stdout, f"{frames / 8000:.6f}\n")
                self.assertEqual(report["warnings"], [])
                ids = [c["id"] for c in report["chunks"]]
                self.assertIn("data", ids)
                self.assertEqual(report["data_offset"], self.read(out).index(b"data") + 8)
                if extensible:
                    self.assertEqual(report["format"]["extensible"]["sub_format_name"], "PCM")
                    self.assertEqual(report["format"]["extensible"]["valid_bits"], 24)
                    self.assertEqual(report["format"]["extensible"]["speakers"], "FL FR LFE")
                    self.assertNotIn("fact", ids)
                    text = self.ok("info", out).stdout
                    self.assertIn("samples        4000 (from the data length)", text)
                    self.assertIn("channel mask   0x0000000B (FL FR LFE)", text)
                # The other commands take the file too: tag keeps the audio, plot draws every channel.
                audio = {c: b for c, _, b in top_chunks(self.read(out))}["data"]
                self.ok("tag", out, "ICMT", "tagged")
                self.assertEqual({c: b for c, _, b in top_chunks(self.read(out))}["data"], audio)
                self.assertEqual(info_items(out)["ICMT"], b"tagged\0")
                lanes = PlotTest.plot(self, out).findall(f"{SVG}g[@class='channel']")
                self.assertEqual(len(lanes), report["format"]["channels"])

    def test_a_compressed_format_without_fact_has_no_count(self):
        path = self.write("ima.wav", riff([
            chunk("fmt ", fmt_body(tag=0x11, bits=4, block_align=256, extra=struct.pack("<H", 505))), chunk("data", bytes(512))]))
        [report] = self.info_json(path)
        self.assertEqual((report["sample_count"], report["duration_seconds"]), (None, None))
        self.assertIn("samples        unknown: no 'fact' chunk", self.ok("info", path).stdout)
        self.fails("info", "--field", "duration", path, message="has no duration")

    def test_every_chunk_with_what_a_commit_does_with_it(self):
        fmt = chunk("fmt ", fmt_body())
        data = chunk("data", bytes(16))
        path = self.write("many.wav", riff([
            fmt, chunk("JUNK", bytes(28)), chunk("iXML", b"<x/>"), chunk("odd ", b"abc"),
            info_list([("INAM", b"title\0")]), info_list([("INAM", b"t\0")], list_type=b"adtl"),
            data, chunk("fmt ", fmt_body(rate=1)), chunk("data", bytes(2)), info_list([("ICMT", b"second\0")]),
            chunk("DISP", struct.pack("<I", 1) + b"x\0"), chunk("PAD ", bytes(2)), chunk("cue ", struct.pack("<I", 0)),
        ]) + chunk("tail", b"past the RIFF"))
        [report] = self.info_json(path)
        got = [(c["id"], c.get("list_type"), c["commit"], c.get("why")) for c in report["chunks"]]
        self.assertEqual(got, [
            ("fmt ", None, "rewritten", None), ("JUNK", None, "dropped", "padding"), ("iXML", None, "kept", None),
            ("odd ", None, "kept", None), ("LIST", "INFO", "rewritten", None), ("LIST", "adtl", "kept", None),
            ("data", None, "rewritten", None), ("fmt ", None, "dropped", "a second 'fmt '"),
            ("data", None, "dropped", "a second 'data'"), ("LIST", "INFO", "dropped", "a second INFO list"),
            ("DISP", None, "rewritten", None), ("PAD ", None, "dropped", "padding"), ("cue ", None, "kept", None),
            ("tail", None, "dropped", "past the end of the RIFF chunk")])
        offsets = [c["offset"] for c in report["chunks"]]
        self.assertEqual(offsets[0], 12)
        self.assertEqual(self.read(path)[offsets[3]:offsets[3] + 4], b"odd ")
        self.assertEqual(self.read(path)[offsets[4]:offsets[4] + 4], b"LIST", "the pad byte after odd data is counted")
        self.assertEqual([i["text"] for i in report["items"]], ["title"])
        self.assertIn("22 bytes follow the end of the RIFF chunk (a commit drops them)", report["warnings"])
        text = self.ok("info", path).stdout
        self.assertIn("    'JUNK' at 36, 28 bytes: dropped (padding)\n", text)
        self.assertIn("    'LIST' 'adtl' at ", text)

    def test_sizes_that_run_past_the_end_of_the_file(self):
        full = riff([chunk("fmt ", fmt_body()), chunk("data", bytes(1000))])
        path = self.write("cut.wav", full[:44 + 100])
        [report] = self.info_json(path)
        self.assertEqual(report["warnings"], ["the RIFF chunk states 1036 bytes, the file holds 136",
                                              "'data' at 36 states 1000 bytes, the file holds 100"])
        [data] = [c for c in report["chunks"] if c["id"] == "data"]
        self.assertEqual((data["size"], data["stated_size"]), (100, 1000))
        text = self.ok("info", path).stdout
        self.assertIn("'data' at 36, 100 bytes (states 1000): rewritten", text)
        self.assertIn("  warning: 'data' at 36 states 1000 bytes, the file holds 100\n", text)

    def test_riff_size_zero_as_a_recorder_that_never_finished_leaves_it(self):
        body = riff([chunk("fmt ", fmt_body()), info_list([("INAM", b"kept\0")]), chunk("data", bytes(64))])
        path = self.write("zero.wav", body[:4] + struct.pack("<I", 0) + body[8:])
        [report] = self.info_json(path)
        self.assertEqual([i["text"] for i in report["items"]], ["kept"])
        self.assertEqual(report["data_offset"], body.index(b"data") + 8)
        self.assertIn("placeholder", report["warnings"][0])
        self.ok("tag", path, "ICMT", "x")
        self.assertEqual(info_items(path), {"INAM": b"kept\0", "ICMT": b"x\0"})
        self.ok("empty", path)

    def test_decodes_bext_cue_labels_loops_and_tempo(self):
        bext = (b"A take".ljust(256, b"\0") + b"Recorder".ljust(32, b"\0") + b"REF123".ljust(32, b"\0") + b"2026-12-24"
                + b"10-30-00" + struct.pack("<IIH", 8000 * 3661 + 4000, 0, 1) + bytes(64 + 10 + 180) + b"A=PCM\r\n")
        cue = struct.pack("<I", 2) + b"".join(struct.pack("<II4sIII", i, i, b"data", 0, 0, pos) for i, pos in ((1, 800), (2, 4000)))
        adtl = b"adtl" + chunk("labl", struct.pack("<I", 1) + b"Verse\0") + chunk("note", struct.pack("<I", 2) + b"loud bit\0")
        smpl = struct.pack("<9I", 0, 0, 125000, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 7, 0, 100, 900, 0, 0)
        acid = struct.pack("<IHHfIHHf", 1, 60, 0x8000, 0.0, 8, 4, 4, 120.5)
        path = self.write("meta.wav", riff([chunk("fmt ", fmt_body()), chunk("bext", bext), chunk("data", bytes(16000)),
                                            chunk("cue ", cue), chunk("LIST", adtl), chunk("smpl", smpl), chunk("acid", acid)]))
        [report] = self.info_json(path)
        decoded = {c["id"] + c.get("list_type", ""): c.get("decoded") for c in report["chunks"]}
        b = decoded["bext"]
        self.assertEqual((b["description"], b["originator"], b["originator_reference"], b["origination_date"],
                          b["origination_time"]), ("A take", "Recorder", "REF123", "2026-12-24", "10-30-00"))
        self.assertEqual(b["time_reference"], {"samples": 8000 * 3661 + 4000, "time_of_day": "01:01:01.500"})
        self.assertEqual(b["coding_history"], "A=PCM\r\n")
        self.assertEqual(decoded["cue "], {"count": 2, "points": [{"id": 1, "position": 800}, {"id": 2, "position": 4000}]})
        self.assertEqual(decoded["LISTadtl"]["labels"], [{"type": "labl", "cue": 1, "text": "Verse"},
                                                         {"type": "note", "cue": 2, "text": "loud bit"}])
        self.assertEqual(decoded["smpl"], {"unity_note": 60, "loop_count": 1,
                                           "loops": [{"id": 7, "type": 0, "start": 100, "end": 900, "play_count": 0}]})
        self.assertEqual(decoded["acid"], {"tempo": 120.5, "beats": 8, "meter": "4/4", "root_note": 60, "one_shot": True})
        text = self.ok("info", path).stdout
        for line in ["        time reference    29292000 samples (01:01:01.500)", "        number of points  2",
                     "        points            cue 1 at sample 800 (0.100 s)", "                          cue 2 at sample 4000 (0.500 s)",
                     "        labels            labl for cue 1: Verse", "        loops             forward loop from sample 100 to 900, endless",
                     "        tempo             120.500 BPM"]:
            self.assertIn(line + "\n", text)

    def test_decodes_the_bext_chunk_ffmpeg_writes(self):
        if not shutil.which("ffmpeg"):
            self.skipTest("ffmpeg is not installed")
        path = self.path("bwf.wav")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=0.1", "-write_bext", "1",
                        "-metadata", "description=Scene 4 take 2", "-metadata", "originator=Field recorder",
                        "-metadata", "originator_reference=REF-77", "-metadata", "origination_date=2026-12-24",
                        "-metadata", "origination_time=10:30:00", "-metadata", "time_reference=172800000", path],
                       check=True, capture_output=True, timeout=60)
        [report] = self.info_json(path)
        [bext] = [c for c in report["chunks"] if c["id"] == "bext"]
        self.assertEqual(bext["commit"], "kept")
        d = bext["decoded"]
        self.assertEqual((d["description"], d["originator"], d["originator_reference"], d["origination_date"]),
                         ("Scene 4 take 2", "Field recorder", "REF-77", "2026-12-24"))
        self.assertEqual(d["time_reference"], {"samples": 172800000, "time_of_day": "01:00:00.000"})

    def test_decodes_what_libsndfile_writes_and_reads_back_after_tag(self):
        if not ctypes.util.find_library("sndfile"):
            self.skipTest("libsndfile is not installed")
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop"))
        try:
            from peer_kept_chunks import sndfile_metadata, sndfile_write_with_metadata
        except (ImportError, OSError, TypeError) as error:
            self.skipTest(f"libsndfile through ctypes: {error}")
        path = self.path("sndfile.wav")
        sndfile_write_with_metadata(path, bytes(2000))
        before = sndfile_metadata(path)
        [report] = self.info_json(path)
        decoded = {c["id"]: c.get("decoded") for c in report["chunks"]}
        description, originator, reference, date, time_, time_reference = before["bext"]
        b = decoded["bext"]
        self.assertEqual((b["description"], b["originator"], b["originator_reference"], b["origination_date"],
                          b["origination_time"], b["time_reference"]["samples"]),
                         (description.decode(), originator.decode(), reference.decode(), date.decode(), time_.decode(),
                          time_reference))
        self.assertEqual([(p["id"], p["position"]) for p in decoded["cue "]["points"]],
                         [(index, offset) for index, _, offset, _ in before["cues"]])
        # smpl stores the last sample of a loop; libsndfile gives the one after it.
        self.assertEqual([(loop["start"], loop["end"] + 1) for loop in decoded["smpl"]["loops"]],
                         [(start, end) for _, start, end in before["loops"]])
        self.assertEqual(decoded["smpl"]["unity_note"], before["basenote"])
        self.ok("tag", path, "INAM", "tagged", "ICMT", "by wavetool")
        self.assertEqual(sndfile_metadata(path), before, "libsndfile reads back what it wrote")

    def test_a_cue_chunk_cut_short_says_what_it_holds(self):
        cue = struct.pack("<I", 5) + struct.pack("<II4sIII", 1, 1, b"data", 0, 0, 10)
        path = self.write("cue.wav", riff([chunk("fmt ", fmt_body()), chunk("data", bytes(4)), chunk("cue ", cue)]))
        [report] = self.info_json(path)
        [decoded] = [c["decoded"] for c in report["chunks"] if c["id"] == "cue "]
        self.assertEqual((decoded["count"], len(decoded["points"])), (5, 1))
        self.assertIn("number of points  5 (the chunk holds 1)", self.ok("info", path).stdout)

    def test_standard_input_and_single_fields(self):
        path = self.path("tone.wav")
        self.ok("record", path, "--seconds", "0.25", "--rate", "8000", "--channels", "2")
        with open(path, "rb") as f:
            result = subprocess.run([WAVETOOL, "info", "--json", "-"], stdin=f, capture_output=True, text=True, timeout=60,
                                    env=self.private_tmp())
        self.assertEqual(result.returncode, 0, result.stderr)
        [report] = json.loads(result.stdout)
        self.assertEqual((report["file"], report["sample_count"]), ("-", 2000))
        self.assertEqual(self.leftover_spools(), [])
        with open(path, "rb") as f:
            piped = subprocess.run(["sh", "-c", f'cat | "{WAVETOOL}" info --field sample_rate -'], stdin=f, capture_output=True,
                                   text=True, timeout=60)
        self.assertEqual(piped.stdout, "8000\n")
        result = subprocess.run([WAVETOOL, "info", "-"], input=b"not audio", capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (1, b"wavetool: -: not a RIFF/WAVE file (no RIFF header)\n"))
        fields = {"channels": "2", "sample_rate": "8000", "bits": "16", "data_length": "8000", "sample_count": "2000",
                  "duration": "0.250000", "data_offset": "44", "format": "PCM", "format_tag": "1", "block_align": "4"}
        for field, value in fields.items():
            with self.subTest(field=field):
                self.assertEqual(self.ok("info", "--field", field, path, path).stdout, f"{value}\n{value}\n")
        # Ctrl-C while standard input is still coming: no spool file is left behind.
        process = subprocess.Popen([WAVETOOL, "info", "-"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=self.private_tmp())
        process.stdin.write(self.read(path) + bytes(4 << 20))  # more than a pipe holds: the tool is reading
        process.stdin.flush()
        process.send_signal(signal.SIGINT)
        process.stdin.write(b"more")  # the next block of input shows the tool the request
        process.stdin.close()
        self.assertEqual(process.wait(timeout=60), 130)
        self.assertEqual(self.leftover_spools(), [])
        self.fails("info", "--field", "loudness", path, message="no field 'loudness'", code=2)
        self.fails("info", "--field", "channels", "--json", path, message="do not go together", code=2)
        self.fails("info", "--field", "valid_bits", path, message="has no valid_bits")

    def private_tmp(self):
        """An environment whose folder for temporary files is this test's own, so that
        other programs' files there cannot be mistaken for the tool's."""
        os.makedirs(self.path("tmp"), exist_ok=True)
        return {**os.environ, "TMPDIR": self.path("tmp")}

    def leftover_spools(self):
        return os.listdir(self.path("tmp"))


class CraftedFilesTest(ToolTestCase):
    """info against the open tests' table of crafted files: whatever the library opens,
    info shows with the library's data offset, data length, format and items."""

    def test_agrees_with_the_library_on_every_crafted_file(self):
        generator = os.environ.get("WAVE_OPEN_TESTS")
        if not generator:
            self.skipTest("WAVE_OPEN_TESTS (the open tests, which write the crafted files) is not set")
        subprocess.run([generator, "--gtest_filter=Open.*"], env={**os.environ, "WAVE_CRAFTED_FILES_DIR": self.dir},
                       check=True, capture_output=True, timeout=300)
        with open(self.path("cases.jsonl"), encoding="ascii") as f:
            cases = [json.loads(line) for line in f]
        self.assertGreater(len(cases), 20)
        for case in cases:
            name = bytes.fromhex(case["name"]).decode("latin-1")
            with self.subTest(case=name):
                path = self.path(case["file"])
                result = self.run_tool("info", "--json", path)
                [report] = json.loads(result.stdout)
                if not case["opens"]:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("error", report)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual((report["data_offset"], report["data_length"], report["format"]["tag"]),
                                 (case["data_offset"], case["data_length"], case["tag"]))
                ids = [bytes.fromhex(i["id"]).decode("latin-1") for i in case["info"]]
                self.assertEqual([i["id"] for i in report["items"]], ids)
                for shown, item in zip(report["items"], case["info"]):
                    data = bytes.fromhex(item["data"]).rstrip(b"\0")
                    if data.isascii():
                        self.assertEqual(shown["text"], data.decode("ascii"))
                self.assertEqual([d["type"] for d in report["display_items"]], [d["type"] for d in case["display"]])
                self.assertEqual([d["size"] for d in report["display_items"]],
                                 [len(bytes.fromhex(d["data"])) for d in case["display"]])


class InfoTest(ToolTestCase):
    def test_text_and_json_describe_a_recording(self):
        path = self.path("tone.wav")
        self.ok("record", path, "--seconds", "0.5", "--rate", "8000", "--channels", "2")
        text = self.ok("info", path).stdout
        for line in ["format         PCM (0x0001)", "channels       2", "sample rate    8000 Hz", "bits           16",
                     "block align    4 bytes", "bytes/second   32000", "extra bytes    0", "data length    16000 bytes",
                     "samples        4000", "duration       0.500 s", "data offset    44", "INAM  Sine tone 440 Hz"]:
            self.assertIn(line, text)

        [report] = self.info_json(path)
        self.assertEqual(report["format"], {"tag": 1, "name": "PCM", "channels": 2, "sample_rate": 8000,
                                            "bits_per_sample": 16, "block_align": 4, "bytes_per_second": 32000,
                                            "extra_bytes": 0})
        self.assertEqual((report["data_length"], report["sample_count"], report["data_offset"]), (16000, 4000, 44))
        self.assertAlmostEqual(report["duration_seconds"], 0.5)
        self.assertEqual([i["id"] for i in report["items"]], ["INAM", "ISFT"])
        self.assertEqual(report["display_items"], [])

    def test_reads_layout_the_library_does_not_expose(self):
        # An 18-byte fmt (audio at 46), LIST before data with an odd-sized item
        # and duplicate ids, a CF_TEXT display chunk after the data.
        audio = bytes(range(10))
        path = self.write("odd.wav", riff([
            chunk("fmt ", fmt_body(bits=8, extra=b"")),
            info_list([("INAM", b"Title\0\0"), ("ICMT", b"odd"), ("ICMT", b"second\0")]),
            chunk("data", audio),
            chunk("DISP", struct.pack("<I", 1) + b"shown text\0"),
        ]))
        [report] = self.info_json(path)
        with open(path, "rb") as f:
            data_offset = f.read().index(b"data") + 8
        self.assertEqual(report["data_offset"], data_offset)
        self.assertEqual(report["data_length"], 10)
        self.assertEqual(report["items"], [{"id": "INAM", "text": "Title"}, {"id": "ICMT", "text": "odd"},
                                           {"id": "ICMT", "text": "second"}])
        self.assertEqual(report["display_items"], [{"type": 1, "type_name": "CF_TEXT", "size": 15, "text": "shown text"}])
        self.assertIn("CF_TEXT (1), 15 bytes: shown text", self.ok("info", path).stdout)

    def test_compressed_format_names_and_fact_count(self):
        # IMA ADPCM, 505 samples per 256-byte block, fact count 1010.
        path = self.write("ima.wav", riff([
            chunk("fmt ", fmt_body(tag=0x11, bits=4, block_align=256, extra=struct.pack("<H", 505))),
            chunk("fact", struct.pack("<I", 1010)),
            chunk("data", bytes(512))]))
        [report] = self.info_json(path)
        self.assertEqual((report["format"]["name"], report["format"]["extra_bytes"]), ("IMA ADPCM", 2))
        self.assertEqual((report["sample_count"], report["data_offset"]), (1010, 60))
        self.assertIn("IMA ADPCM (0x0011)", self.ok("info", path).stdout)

    def test_text_is_made_safe_for_terminals_and_json(self):
        path = self.write("text.wav", riff([chunk("fmt ", fmt_body()), chunk("data", b""),
                                            info_list([("INAM", b'a "q"\tb\\ \xe9t\xc3\xa9\0')])]))
        [report] = self.info_json(path)
        self.assertEqual(report["items"][0]["text"], 'a "q"\tb\\ \u00e9t\u00e9')  # Latin-1 byte and UTF-8 both kept
        self.assertIn('INAM  a "q"\\x09b\\ \u00e9t\u00e9\n', self.ok("info", path).stdout)

    def test_several_files_and_one_failure(self):
        good = self.path("good.wav")
        self.ok("record", good, "--seconds", "0.1")
        missing = self.path("missing.wav")
        result = self.run_tool("info", "--json", good, missing)
        self.assertEqual(result.returncode, 1)
        reports = json.loads(result.stdout)
        self.assertEqual(reports[0]["file"], good)
        self.assertEqual(reports[1], {"file": missing, "error": f"{missing}: no such file"})
        self.assertEqual(len(result.stderr.splitlines()), 1)

    def test_says_why_a_file_cannot_be_opened(self):
        fmt = chunk("fmt ", fmt_body())
        cases = [
            ("missing.wav", None, "no such file"),
            ("empty.wav", b"", "empty file"),
            ("text.wav", b"just some text here", "not a RIFF/WAVE file"),
            ("movie.avi", riff([chunk("avih", bytes(8))], form=b"AVI "), "not a WAVE file (RIFF form 'AVI ')"),
            ("nofmt.wav", riff([chunk("data", bytes(4))]), "no 'fmt ' chunk"),
            ("nodata.wav", riff([fmt]), "no 'data' chunk"),
        ]
        for name, content, message in cases:
            with self.subTest(name=name):
                path = self.path(name) if content is None else self.write(name, content)
                result = self.fails("info", path, message=message)
                self.assertTrue(result.stderr.startswith(f"wavetool: {path}: "), result.stderr)
        self.fails("info", self.path("no-folder/x.wav"), message="does not exist")
        os.mkdir(self.path("folder.wav"))
        self.fails("info", self.path("folder.wav"), message="is a folder")

    def test_permission_denied(self):
        prefix = self.unprivileged()
        path = self.path("locked.wav")
        self.ok("record", path, "--seconds", "0.1")
        cases = [(0o000, ["info", path]), (0o444, ["tag", path, "ICMT", "x"]), (0o444, ["empty", path])]
        for mode, args in cases:
            with self.subTest(mode=oct(mode), command=args[0]):
                os.chmod(path, mode)
                result = subprocess.run(prefix + [WAVETOOL, *args], capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"wavetool: {path}: permission denied\n")
        # A file in a folder that cannot be searched is there, just out of reach.
        os.chmod(path, 0o644)
        os.mkdir(self.path("closed"))
        inside = self.path("closed/x.wav")
        shutil.copy(path, inside)
        os.chmod(self.path("closed"), 0o000)
        for args in (["info", inside], ["tag", inside, "ICMT", "x"], ["copy", path, inside]):
            with self.subTest(command=args[0], folder="closed"):
                result = subprocess.run(prefix + [WAVETOOL, *args], capture_output=True, text=True, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (1, f"wavetool: {inside}: permission denied\n"))

    def test_names_too_long_fail_alike_in_every_command(self):
        long_name = self.path("x" * 252 + ".wav")  # one name of 256 bytes, beyond what the system takes
        source = self.path("tone.wav")
        self.ok("record", source, "--seconds", "0.1")
        for args in (["info", long_name], ["tag", long_name, "ICMT", "x"], ["empty", long_name],
                     ["record", long_name], ["copy", source, long_name], ["plot", long_name, self.path("x.svg")]):
            with self.subTest(command=args[0]):
                self.fails(*args, message="file name too long")

    def test_64_bit_riff_is_named(self):
        path = self.write("big.wav", b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + chunk("ds64", bytes(28)))
        self.fails("info", path, message="64-bit RIFF (RF64) files are not supported")
        self.fails("tag", path, "ICMT", "x", message="64-bit RIFF (RF64) files are not supported")

    def test_held_open_by_another_program(self):
        path = self.path("busy.wav")
        self.ok("record", path, "--seconds", "0.1")
        self.ok("record", self.path("other.wav"), "--seconds", "0.1")
        with open(path, "rb") as holder:
            fcntl.flock(holder, fcntl.LOCK_EX)  # as the library does for a writer
            self.fails("info", path, message="held open by another program")
            self.fails("tag", path, "ICMT", "x", message="held open by another program")
            before = self.read(path)
            self.fails("record", path, message="held open by another program")  # a writer's file is not replaced
            self.fails("copy", self.path("other.wav"), path, message="held open by another program")
            self.assertEqual(self.read(path), before)
            fcntl.flock(holder, fcntl.LOCK_SH)  # a reader: others may read, not write
            self.ok("info", path)
            self.fails("empty", path, message="held open by another program")


class TagTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.file = self.path("tone.wav")
        self.ok("record", self.file, "--seconds", "0.1")

    def test_a_stop_request_lets_the_commit_finish(self):
        """SIGTERM (or Ctrl-C) while tag commits a file whose audio moves (an 18-byte fmt
        written back as 16) waits for the commit: the file is never left half moved."""
        audio = bytes(range(256)) * (128 << 12)  # 128 MiB: the move takes a while
        original = riff([chunk("fmt ", fmt_body(extra=b"")), chunk("data", audio)])
        path = self.path("long.wav")
        for delay in (0.01, 0.03, 0.06):
            with self.subTest(delay=delay):
                with open(path, "wb") as f:
                    f.write(original)
                process = subprocess.Popen([WAVETOOL, "tag", path, "INAM", "x"], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE)
                time.sleep(delay)
                process.send_signal(signal.SIGTERM)
                _, err = process.communicate(timeout=60)
                self.assertIn(process.returncode, (0, 143, -signal.SIGTERM), err)
                data = self.read(path)
                if data != original:
                    body = dict((ckid, body) for ckid, _, body in top_chunks(data))
                    self.assertEqual(len(body["fmt "]), 16, "the commit did not finish")
                    self.assertTrue(body["data"] == audio, "the audio is damaged")
        os.remove(path)

    def test_set_show_list_delete_commit_each_time(self):
        self.ok("tag", self.file, "ICMT", "a comment")
        self.assertEqual(info_items(self.file)["ICMT"], b"a comment\0", "committed with a terminating zero")
        self.assertEqual(self.ok("tag", self.file, "ICMT").stdout, "a comment\n")
        self.ok("tag", self.file, "INAM", "renamed")
        listing = self.ok("tag", self.file).stdout.splitlines()
        self.assertEqual(listing[-2:], ["ICMT  a comment", "INAM  renamed"], "a replaced item moves to the end")
        self.ok("tag", self.file, "ICMT", "--delete")
        self.assertNotIn("ICMT", info_items(self.file))
        with wave.open(self.file) as w:
            self.assertEqual(w.getnframes(), 4410, "the audio is untouched")

    def test_ids_are_four_printable_upper_case_characters(self):
        before = self.read(self.file)
        for id_, message in [("IAR", "four printable"), ("TOOLONG", "four printable"), ("IN\x01M", "four printable"),
                             ("inam", "lower-case"), ("Inam", "lower-case")]:
            with self.subTest(id=id_):
                self.fails("tag", self.file, id_, "x", message=message, code=2)
                self.fails("tag", self.file, "--set", f"{id_}=x", message=message, code=2)
        self.assertEqual(self.read(self.file), before)
        self.ok("tag", self.file, "IAR ", "someone")
        self.ok("tag", self.file, "inam", "raw", "--raw-id")
        items = info_items(self.file)
        self.assertEqual((items["IAR "], items["inam"]), (b"someone\0", b"raw\0"))

    def test_several_changes_and_files_in_one_call(self):
        other = self.path("other.wav")
        self.ok("record", other, "--seconds", "0.1", "--title", "other")
        self.ok("tag", self.file, "--", "IART", "me", "ICMT", "-dash first", "IGNR", "speech")
        self.assertEqual({k: v for k, v in info_items(self.file).items() if k != "ISFT"},
                         {"INAM": b"Sine tone 440 Hz\0", "IART": b"me\0", "ICMT": b"-dash first\0", "IGNR": b"speech\0"})
        link = self.path("link.wav")
        os.symlink(self.file, link)
        result = self.ok("tag", self.file, other, link, "--set", "ICOP=(c) us", "--delete", "INAM", "--set", "INAM=again")
        self.assertEqual(len(result.stdout.splitlines()), 2, "a file named twice is changed once")
        for path in (self.file, other):
            items = info_items(path)
            self.assertEqual((items["ICOP"], items["INAM"]), (b"(c) us\0", b"again\0"))
            self.assertEqual(list(items)[-1], "INAM", "changes are made in the order given")
        # A change that cannot be made leaves that file as it was; the others are still changed.
        before = self.read(other)
        result = self.run_tool("tag", self.file, other, "--set", "ISBJ=x", "--delete", "IART")
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"{other}: no such item 'IART'", result.stderr)
        self.assertEqual(self.read(other), before)
        self.assertNotIn("IART", info_items(self.file))
        self.assertEqual(info_items(self.file)["ISBJ"], b"x\0")

    def test_printing_one_item_round_trips_through_a_shell(self):
        value = 'tab\there "quoted" back\\slash \u00e9t\u00e9 $HOME'
        self.ok("tag", self.file, "ICMT", value)
        script = f'"{WAVETOOL}" tag "{self.file}" ICMT "$("{WAVETOOL}" tag "{self.file}" ICMT)" && "{WAVETOOL}" tag "{self.file}" ICMT'
        result = subprocess.run(["sh", "-c", script], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(info_items(self.file)["ICMT"], value.encode() + b"\0")
        self.assertTrue(result.stdout.endswith(value.encode() + b"\n"))

    def test_failures(self):
        self.fails("tag", self.file, "ICMT", "--delete", message="no such item 'ICMT'")
        self.fails("tag", self.file, "ICMT", message="no such item 'ICMT'")
        self.fails("tag", self.file, "ICMT", "x", "--delete", message="--delete", code=2)
        self.fails("tag", self.file, "ICMT", "x", "INAM", message="every ID needs a VALUE", code=2)
        self.fails("tag", self.file, "--set", "ICMT", message="ID=VALUE", code=2)

        missing = self.path("missing.wav")
        self.fails("tag", missing, "ICMT", "x", message="no such file")
        self.assertFalse(os.path.exists(missing), "tag must not create a file")
        self.fails("tag", self.path("nowhere/x.wav"), "ICMT", "x", message="does not exist")

        notes = self.write("notes.txt", b"not audio")
        self.fails("tag", notes, "ICMT", "x", message="not a RIFF")
        self.assertEqual(self.read(notes), b"not audio")
        empty = self.write("empty.wav", b"")
        self.fails("tag", empty, "ICMT", "x", message="empty file")
        self.assertEqual(self.read(empty), b"")

    def test_other_programs_chunks_survive_tag_and_empty(self):
        bext = b"field take".ljust(602, b"\0")
        kept = [("bext", bext), ("iXML", b"<BWFXML/>"), ("cue ", struct.pack("<I", 0)), ("odd ", b"abc")]
        path = self.write("kept.wav", riff([chunk("fmt ", fmt_body()), chunk("bext", bext), chunk("iXML", b"<BWFXML/>"),
                                            chunk("data", bytes(64)), chunk("cue ", struct.pack("<I", 0)), chunk("odd ", b"abc")]))
        [report] = self.info_json(path)
        self.assertEqual([c["commit"] for c in report["chunks"] if c["id"] in dict(kept)], ["kept"] * 4)
        for args in (["tag", path, "INAM", "a title long enough to move things"], ["empty", path]):
            with self.subTest(command=args[0]):
                self.assertEqual(self.ok(*args).stderr, "", "nothing is dropped, so no note")
                found = {ckid: body for ckid, _, body in top_chunks(self.read(path))}
                for ckid, body in kept:
                    self.assertEqual(found[ckid], body, ckid)

    def test_notes_what_the_commit_will_drop(self):
        def padded():
            return self.write("padded.wav", riff([chunk("fmt ", fmt_body()), chunk("JUNK", bytes(28)), info_list([("INAM", b"a\0")]),
                                                  chunk("data", bytes(8)), info_list([("INAM", b"b\0")])]))
        for command, *rest in (["tag", "ICMT", "x"], ["empty"]):
            with self.subTest(command=command):
                args = [command, padded(), *rest]
                result = self.ok(*args)
                self.assertIn(f"note: {args[1]}: the commit drops 'JUNK' (padding), 'LIST' (a second INFO list)", result.stderr)
        self.assertEqual(self.ok("tag", self.file, "ICMT", "x").stderr, "", "no note when nothing is dropped")


class CopyEmptyTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.file = self.path("tone.wav")
        self.ok("record", self.file, "--seconds", "0.2")
        self.original = self.read(self.file)

    def test_copy_makes_an_identical_file(self):
        target = self.path("copy.wav")
        self.ok("copy", self.file, target)
        self.assertEqual(self.read(target), self.original)
        self.assertEqual(self.read(self.file), self.original)

    def test_copy_failures(self):
        missing = self.path("missing.wav")
        self.fails("copy", missing, self.path("out.wav"), message="no such file")
        self.assertFalse(os.path.exists(missing))
        self.assertFalse(os.path.exists(self.path("out.wav")))
        self.fails("copy", self.file, self.path("nowhere/out.wav"), message="does not exist")
        os.mkdir(self.path("dir.wav"))
        self.fails("copy", self.file, self.path("dir.wav"), message="is a folder")

    def test_empty_removes_audio_and_keeps_items(self):
        result = self.ok("empty", self.file)
        self.assertIn("removed 17640 bytes", result.stdout)
        with wave.open(self.file) as w:
            self.assertEqual((w.getnframes(), w.getframerate()), (0, 44100))
        self.assertEqual(info_items(self.file)["INAM"], b"Sine tone 440 Hz\0")
        self.assertEqual(os.path.getsize(self.file), len(self.original) - 17640)

    def test_empty_refuses_what_it_cannot_empty(self):
        missing = self.path("missing.wav")
        self.fails("empty", missing, message="no such file")
        self.assertFalse(os.path.exists(missing))
        notes = self.write("notes.wav", b"RIFF....text")
        self.fails("empty", notes, message="not a WAVE file")


class PlotTest(ToolTestCase):
    def plot(self, path, *options):
        out = path + ".svg"
        self.ok("plot", path, out, *options)
        return ET.parse(out).getroot()

    @staticmethod
    def columns(group):
        """[(x, y_top, y_bottom)] of a channel's waveform path."""
        d = group.find(f"{SVG}path").get("d")
        found = []
        for part in d.split("M")[1:]:
            position, bottom = part.split("V")
            x, top = position.split()
            found.append((float(x), float(top), float(bottom)))
        return found

    def test_one_lane_per_channel_with_min_and_max(self):
        # Left: silence; right: a square wave at 3/4 of full scale.
        rate, frames = 8000, 8000
        left = [0] * frames
        right = [24575 if (i // 40) % 2 == 0 else -24575 for i in range(frames)]
        path = self.path("square.wav")
        write_wave(path, 2, rate, 2, b"".join(struct.pack("<hh", a, b) for a, b in zip(left, right)))

        svg = self.plot(path, "--width", "400", "--height", "100")
        lanes = svg.findall(f"{SVG}g[@class='channel']")
        self.assertEqual([g.get("data-channel") for g in lanes], ["1", "2"])
        for lane, expected_extent in zip(lanes, [0.0, 0.75]):
            top, height = float(lane.get("data-top")), float(lane.get("data-height"))
            middle = top + height / 2
            columns = self.columns(lane)
            self.assertEqual(len(columns), 400, "one column per pixel")
            xs = [x for x, _, _ in columns]
            self.assertEqual(xs, sorted(xs))
            highest = middle - min(t for _, t, _ in columns)
            lowest = max(b for _, _, b in columns) - middle
            # A flat line still gets half a pixel of ink either side.
            self.assertAlmostEqual(highest, expected_extent * height / 2 + (0.5 if expected_extent == 0 else 0), delta=1)
            self.assertAlmostEqual(lowest, expected_extent * height / 2 + (0.5 if expected_extent == 0 else 0), delta=1)

    def test_time_axis_covers_the_duration(self):
        path = self.path("tone.wav")
        self.ok("record", path, "--seconds", "2.5", "--rate", "8000")
        svg = self.plot(path)
        axis = svg.find(f"{SVG}g[@class='time-axis']")
        self.assertAlmostEqual(float(axis.get("data-duration")), 2.5)
        labels = [float(t.text) for t in axis.findall(f"{SVG}text[@class='tick-label']")]
        self.assertEqual(labels[0], 0.0)
        self.assertEqual(labels, sorted(labels))
        self.assertLessEqual(labels[-1], 2.5)
        self.assertGreaterEqual(len(labels), 4)
        steps = {round(b - a, 6) for a, b in zip(labels, labels[1:])}
        self.assertEqual(len(steps), 1, f"evenly spaced ticks: {labels}")

    def test_8_24_bit_float_and_empty_audio(self):
        for bits in (8, 24):
            with self.subTest(bits=bits):
                path = self.path(f"t{bits}.wav")
                self.ok("record", path, "--bits", str(bits), "--seconds", "0.1")
                [lane] = self.plot(path, "--width", "100").findall(f"{SVG}g[@class='channel']")
                top, height = float(lane.get("data-top")), float(lane.get("data-height"))
                highest = top + height / 2 - min(t for _, t, _ in self.columns(lane))
                self.assertAlmostEqual(highest / (height / 2), 0.5, delta=0.03)
        # IEEE float, 32 and 64 bits, plain and extensible without fact: a square wave at 3/4 of full scale.
        values = [0.75 if (i // 20) % 2 == 0 else -0.75 for i in range(800)]
        for bits, code in ((32, "f"), (64, "d")):
            audio = struct.pack(f"<{len(values)}{code}", *values)
            plain = chunk("fmt ", fmt_body(tag=3, bits=bits, rate=8000, extra=b""))
            guid = struct.pack("<H", 3) + bytes.fromhex("000000001000800000aa00389b71")
            extensible = chunk("fmt ", fmt_body(tag=0xFFFE, bits=bits, rate=8000, extra=struct.pack("<HI", bits, 4) + guid))
            for name, fmt in (("float", plain), ("extensible", extensible)):
                with self.subTest(bits=bits, format=name):
                    path = self.write(f"{name}{bits}.wav", riff([fmt, chunk("data", audio)]))
                    [lane] = self.plot(path, "--width", "100").findall(f"{SVG}g[@class='channel']")
                    top, height = float(lane.get("data-top")), float(lane.get("data-height"))
                    middle = top + height / 2
                    self.assertAlmostEqual((middle - min(t for _, t, _ in self.columns(lane))) / (height / 2), 0.75, delta=0.02)
                    self.assertAlmostEqual((max(b for _, _, b in self.columns(lane)) - middle) / (height / 2), 0.75, delta=0.02)
        path = self.path("empty.wav")
        self.ok("record", path, "--seconds", "0.1")
        self.ok("empty", path)
        [lane] = self.plot(path).findall(f"{SVG}g[@class='channel']")
        self.assertEqual(self.columns(lane), [])

    def test_refuses_what_it_cannot_draw(self):
        ima = self.write("ima.wav", riff([
            chunk("fmt ", fmt_body(tag=0x11, bits=4, block_align=256, extra=struct.pack("<H", 505))),
            chunk("data", bytes(256))]))
        self.fails("plot", ima, self.path("ima.svg"), message="PCM audio only")
        self.assertFalse(os.path.exists(self.path("ima.svg")))
        tone = self.path("tone.wav")
        self.ok("record", tone, "--seconds", "0.1")
        self.fails("plot", tone, self.path("nowhere/out.svg"), message="does not exist")
        self.fails("plot", tone, self.path("out.svg"), "--width", "3", message="--width", code=2)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    WAVETOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
