// Model-based round trip: seeded random sequences of format changes, writes
// (append, overwrite, extend), positioning, reads, item edits, flushes and
// resets on a real file, checked step by step against a small model of what
// the record holds and, after every commit, of the exact bytes the file must
// hold; then the file is reopened and read back through the library.
//
// Reproduce a failure with the seed it prints:
//   WAVE_MODEL_SEED=<seed> WAVE_MODEL_RUNS=1 wave_model_tests
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>

#include "TempDir.h"
#include "WriteSupport.h"

namespace wavetest {
namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFF;

// Values above 32 bits stop at the maximum where a plain cast would wrap: 0x100000005 becomes
// 0xFFFFFFFF, not 5.
std::uint32_t Saturate(std::uint64_t value) { return static_cast<std::uint32_t>(std::min(value, kMax32)); }

// An unset or empty variable gives the fallback. Base 0 lets the number be decimal, 0x hexadecimal
// or octal with a leading zero.
std::uint32_t EnvNumber(const char* name, std::uint32_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0)) : fallback;
}

// What the record must hold, in audio-relative terms.
struct Model {
    // Empty until a format is set or an existing file supplies one; until then the library is
    // expected to refuse writes, reads, positioning and commits.
    std::optional<ByteVector> format;
    ByteVector audio;
    // Never exceeds audio.size(); Write and Read subtract it from the size unsigned and would wrap
    // otherwise. It need not lie on a block boundary, because a format change keeps it as it is.
    std::uint32_t position = 0;    // bytes from the first audio byte
    std::uint32_t dataOffset = 0;  // where the audio is in the file
    // Maintained by writes in non-PCM formats; for PCM the count is derived from the audio size. A
    // reset clears the audio but leaves this value alone.
    std::uint32_t sampleCount = 0;
    // Order matters, because File() is compared byte for byte: an item that is set again moves to
    // the back.
    std::vector<InfoItem> items;
    std::vector<ByteVector> displays;
    // Other programs' chunks of an existing file, before and after the audio.
    std::vector<Chunk> keptBefore, keptAfter;

    bool Pcm() const { return ReadU16(*format, 0) == 1; }
    std::uint32_t BlockAlign() const { return ReadU16(*format, 12); }
    std::uint32_t Rate() const { return ReadU32(*format, 4); }
    // Every format the sequences use has a known block structure.
    std::uint32_t SamplesPerBlock() const { return Pcm() ? 1 : ReadU16(*format, 18); }

    // A trailing partial block counts for nothing. With 256-byte blocks of 505 samples, 600 bytes
    // are 2 blocks, so 1,010 samples. The product is formed in 64 bits and then capped.
    std::uint32_t BytesToSamples(std::uint32_t bytes) const {
        if (BlockAlign() == 0 || SamplesPerBlock() == 0) return 0;
        return Saturate(std::uint64_t{bytes / BlockAlign()} * SamplesPerBlock());
    }
    // Rounds down to the start of the block that holds the sample: with 256-byte blocks of 505
    // samples, sample 600 is in block 1, so the result is 256. Callers clamp the result to the
    // audio size.
    std::uint32_t SamplesToBytes(std::uint32_t samples) const {
        if (SamplesPerBlock() == 0) return 0;
        return Saturate(std::uint64_t{samples / SamplesPerBlock()} * BlockAlign());
    }
    std::uint32_t ReportedSampleCount() const {
        return Pcm() && BlockAlign() > 0 ? static_cast<std::uint32_t>(audio.size()) / BlockAlign() : sampleCount;
    }
    ByteVector File() const {
        return CanonicalFile(*format, sampleCount, audio, items, displays, keptBefore, keptAfter);
    }
};

// Sequences pick a format by index, so adding, removing or reordering entries changes what a given
// seed produces.
const std::vector<ByteVector>& Formats() {
    static const std::vector<ByteVector> formats = {
        PcmFormat(1, 8000, 8),          PcmFormat(1, 8000, 16), PcmFormat(2, 44'100, 16), ImaAdpcmFormat(1, 22'050),
        ImaAdpcmFormat(2, 44'100, 512), Gsm610Format(),         MsAdpcmFormat(1, 22'050)};
    return formats;
}

// Operations draw their arguments, log them, call the library and check its result, and then apply
// the same change to the model. The sequence of random draws is what makes a seed reproducible, so
// an added or removed draw changes everything after it. A failed ASSERT leaves just the method it
// is in, which is why Run tests HasFailure itself.
class ModelRun {
public:
    ModelRun(std::uint32_t seed, const std::string& path) : random_(seed), path_(path) {}

    // Runs one sequence; stops at the first mismatch.
    void Run(int steps) {
        // The file has to be complete on disk before it is opened. In the other half of the runs
        // the model starts without a format, so refusals are tested until SetFormat is drawn.
        if (Next(2) == 0) StartFromExistingFile();
        Open(WAVE_OPEN_READWRITE);
        for (int step = 0; step < steps && !testing::Test::HasFailure(); ++step) {
            // The repeated labels are weights: an append comes up in 3 of 20 draws, a format
            // change in 1 of 20.
            switch (Next(20)) {
                case 0: SetFormat(); break;
                case 1:
                case 2:
                case 3: Append(); break;
                case 4:
                case 5: Overwrite(); break;
                case 6:
                case 7: Extend(); break;
                case 8: WriteHere(); break;
                case 9:
                case 10: SetPosition(); break;
                case 11: Read(); break;
                case 12:
                case 13: SetItem(); break;
                case 14:
                case 15:
                case 16: Commit(false); break;
                case 17: Commit(true); break;
                default: CheckRecord(); break;
            }
            if (!testing::Test::HasFailure()) CheckRecord();
        }
        // Ends on a byte comparison even if the last steps were not commits. Without a format
        // there is no file content to compare.
        if (!testing::Test::HasFailure() && model_.format) Commit(false);
        if (testing::Test::HasFailure()) ADD_FAILURE() << "steps:\n" << log_.str();
        // The handle is 0 if an open failed; a check that fails halfway through Reopen leaves its
        // handle open, and it is closed here.
        if (handle_ != 0) WaveClose(handle_);
    }

private:
    // Yields 0 to bound - 1. A bound of 0 returns 0 without drawing, which avoids a division by
    // zero. The standard fixes the output of mt19937, so a seed gives the same numbers on every
    // platform.
    std::uint32_t Next(std::uint32_t bound) { return bound == 0 ? 0 : static_cast<std::uint32_t>(random_() % bound); }

    ByteVector RandomBytes(std::size_t count) {
        ByteVector bytes(count);
        for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random_());
        return bytes;
    }

    void StartFromExistingFile() {
        model_.format = PcmFormat(1, 8000, 16);
        // The length may be odd although samples take 2 bytes, so the audio can end in half a
        // sample.
        model_.audio = RandomBytes(Next(3'000));
        model_.items = {{"INAM", RandomBytes(1 + Next(9))}};
        ByteVector first = {1, 0, 0, 0, 'a'};
        ByteVector second = {8, 0, 0, 0, 'b', 'c'};
        model_.displays = {first, second};
        const Chunk fmt("fmt ", *model_.format);
        const Chunk junk("junk", RandomBytes(Next(40)));
        const Chunk list = List("INFO", {Chunk("INAM", model_.items[0].data)});
        // Other programs' chunks of random sizes (odd ones too) on both sides
        // of the audio, between padding that the commit drops.
        const Chunk bext("bext", RandomBytes(Next(700)));
        const Chunk unknown("zq7 ", RandomBytes(Next(9)));
        const Chunk ixml("iXML", RandomBytes(Next(5'000)));
        const Chunk adtl = List("adtl", {Chunk("labl", RandomBytes(5 + Next(8)))});
        model_.keptBefore = {bext, unknown};
        model_.keptAfter = {ixml, adtl};
        // Building the same chunks that precede the audio gives the length of everything before
        // the data chunk; the 8 bytes added are that chunk's id and size. The list must match the
        // front of the file written below, or the first commit would be judged wrongly as moving
        // or not moving the audio.
        model_.dataOffset =
            static_cast<std::uint32_t>(Riff({bext, fmt, junk, Chunk("DISP", first), unknown, list}).size()) + 8;
        // One DISP chunk lies on each side of the audio, so both places have to be searched to
        // fill displays.
        WriteFileBytes(path_, Riff({bext, fmt, junk, Chunk("DISP", first), unknown, list, Chunk("data", model_.audio),
                                    ixml, Chunk("DISP", second), Chunk("JUNK", RandomBytes(Next(20))), adtl}));
        log_ << "existing file, " << model_.audio.size() << " audio bytes\n";
    }

    void Open(std::uint32_t mode) {
        handle_ = WaveOpen(path_.c_str(), mode);
        ASSERT_NE(handle_, 0u) << "open " << path_;
    }

    void SetFormat() {
        const std::size_t index = Next(static_cast<std::uint32_t>(Formats().size()));
        log_ << "SetFormat #" << index << "\n";
        // The qualification is needed because this method hides the helper of the same name.
        ASSERT_EQ(wavetest::SetFormat(handle_, Formats()[index]), 1u);
        // Audio, position and sample count stay; from here on the same bytes are measured in the
        // new format's blocks.
        model_.format = Formats()[index];
    }

    // A duration of 0 is tried on about one in ten writes in a compressed format. PCM gets 1 to
    // 3,000 ms, which the model ignores.
    std::uint32_t RandomDuration() {
        if (model_.format && !model_.Pcm() && Next(10) == 0) return 0;  // refused
        return 1 + Next(3'000);
    }

    void Write(std::uint32_t length) {
        const std::uint32_t durationMs = RandomDuration();
        const ByteVector bytes = RandomBytes(length);
        log_ << "Write " << length << " bytes, " << durationMs << " ms at " << model_.position << "\n";
        // Carries the length in and the number of bytes actually taken out.
        std::uint32_t offered = length;
        const std::uint32_t result = WaveWriteData(handle_, bytes.data(), &offered, durationMs);
        if (!model_.format || (!model_.Pcm() && durationMs == 0)) {
            EXPECT_EQ(result, 0u);
            return;
        }
        ASSERT_EQ(result, 1u);
        const std::uint32_t blockAlign = model_.BlockAlign();
        // Whole blocks are taken and the remainder is left: 10 bytes offered with 4-byte blocks
        // write 8.
        const std::uint32_t written = blockAlign == 0 ? length : length / blockAlign * blockAlign;
        ASSERT_EQ(offered, written);

        // Must be computed before the resize and the position change. With 1,000 bytes of audio,
        // position 800 and 500 bytes written, tail and overlap are 200, and size and position both
        // become 1,300.
        const std::uint32_t tail = static_cast<std::uint32_t>(model_.audio.size()) - model_.position;
        const std::uint32_t overlap = std::min(written, tail);
        if (model_.audio.size() < std::size_t{model_.position} + written)
            model_.audio.resize(std::size_t{model_.position} + written);
        std::copy(bytes.begin(), bytes.begin() + written, model_.audio.begin() + model_.position);
        model_.position += written;
        if (!model_.Pcm()) {
            // Duration adds samples, overwritten blocks take theirs away; the
            // count neither wraps nor goes below 0.
            const std::uint64_t total = model_.sampleCount + std::uint64_t{model_.Rate()} * durationMs / 1000;
            const std::uint64_t removed = model_.BytesToSamples(overlap);
            // Comparing before subtracting keeps the unsigned difference from wrapping. At 22,050
            // Hz, 100 ms add 2,205 samples; with 1,000 counted before and 1,010 overwritten, 2,195
            // remain.
            model_.sampleCount = total <= removed ? 0 : Saturate(total - removed);
        }
    }

    // About one length in ten is 0 to 3 bytes, to hit empty writes and ones shorter than a block.
    std::uint32_t RandomLength() { return Next(10) == 0 ? Next(4) : Next(3'000); }

    void MoveTo(std::uint32_t sample) {
        log_ << "SetPosition " << sample << "\n";
        std::uint32_t reached = sample;
        const std::uint32_t result = WaveSetPosition(handle_, &reached);
        if (!model_.format) {
            EXPECT_EQ(result, 0u);
            return;
        }
        ASSERT_EQ(result, 1u);
        // Clamping lets 0xFFFFFFFF mean the end, even where the audio stops inside a block: with
        // 10 bytes in 4-byte PCM blocks the position becomes 10 and the sample reported is 2.
        const std::uint32_t bytes =
            std::min(model_.SamplesToBytes(sample), static_cast<std::uint32_t>(model_.audio.size()));
        model_.position = bytes;
        EXPECT_EQ(reached, model_.BytesToSamples(bytes));
    }

    std::uint32_t AudioSamples() const {
        return model_.format ? model_.BytesToSamples(static_cast<std::uint32_t>(model_.audio.size())) : 0;
    }

    void Append() {
        MoveTo(0xFFFFFFFF);
        Write(RandomLength());
    }
    // The length is drawn after MoveTo, since it is limited by what lies between the new position
    // and the end; the audio therefore does not grow.
    void Overwrite() {
        MoveTo(Next(AudioSamples() + 1));
        Write(Next(static_cast<std::uint32_t>(model_.audio.size()) - model_.position + 1));
    }
    // Starts up to 599 samples before the end and writes at least 600 bytes, so many of these
    // writes cross the end. The min keeps the start from going below sample 0.
    void Extend() {
        const std::uint32_t samples = AudioSamples();
        MoveTo(samples - std::min(samples, Next(600)));
        Write(RandomLength() + 600);
    }
    void WriteHere() { Write(RandomLength()); }

    void SetPosition() {
        const std::uint32_t choice = Next(4);
        // Besides both extremes, targets reach up to 19 samples past the end to test the clamping.
        MoveTo(choice == 0 ? 0 : choice == 1 ? 0xFFFFFFFF : Next(AudioSamples() + 20));
    }

    void Read() {
        const std::uint32_t length = Next(4'000);
        log_ << "Read " << length << " at " << model_.position << "\n";
        // The extra byte keeps the buffer non-empty when the length drawn is 0.
        ByteVector buffer(length + 1);
        std::uint32_t got = length;
        const std::uint32_t result = WaveReadData(handle_, buffer.data(), &got);
        if (!model_.format) {
            EXPECT_EQ(result, 0u);
            return;
        }
        const std::uint32_t available = static_cast<std::uint32_t>(model_.audio.size()) - model_.position;
        // The request is cut to whole blocks, but the end of the audio may still supply part of
        // one: with 4-byte blocks, a request for 11 expects 8, or 6 if just 6 remain. Getting
        // nothing is expected to return 0.
        const std::uint32_t expected = std::min(length / model_.BlockAlign() * model_.BlockAlign(), available);
        ASSERT_EQ(got, expected);
        ASSERT_EQ(result, expected > 0 ? 1u : 0u);
        const auto from = model_.audio.begin() + model_.position;
        EXPECT_BYTES_EQ(ByteVector(buffer.begin(), buffer.begin() + got), ByteVector(from, from + got));
        model_.position += got;
    }

    void SetItem() {
        static const char* const ids[] = {"INAM", "ICMT", "ISFT", "IART", "IPR"};
        const std::string id = ids[Next(5)];
        // A three-letter id is passed to the library as it is but is held padded with a space, so
        // "IPR" becomes "IPR ".
        const std::string fourcc = (id + "   ").substr(0, 4);
        const ByteVector data = RandomBytes(Next(4) == 0 ? 0 : 1 + Next(9));
        log_ << "SetListChunk " << fourcc << " " << data.size() << " bytes\n";
        ASSERT_EQ(WaveSetListChunk(handle_, id.c_str(), data.empty() ? nullptr : data.data(),
                                   static_cast<std::uint32_t>(data.size())),
                  1u);
        // Erasing first covers both cases: empty data removes the item, other data replaces it at
        // the back of the list. This works without a format too.
        std::erase_if(model_.items, [&](const InfoItem& item) { return item.id == fourcc; });
        if (!data.empty()) model_.items.push_back({fourcc, data});
    }

    void Commit(bool reset) {
        log_ << (reset ? "WaveReset" : "WaveFlush") << "\n";
        const std::uint32_t result = reset ? WaveReset(handle_) : WaveFlush(handle_);
        if (!model_.format) {
            EXPECT_EQ(result, 0u);
            return;
        }
        ASSERT_EQ(result, 1u);
        if (reset) model_.audio.clear();
        // Reset starts again at the first audio byte; a commit that moves
        // the audio sets the position to its new start, otherwise it stays.
        const std::uint32_t headerSize = CanonicalHeaderSize(*model_.format, model_.sampleCount);
        // In a new file dataOffset starts at 0, so the first commit counts as a move and sends the
        // position to 0.
        if (reset || headerSize != model_.dataOffset) model_.position = 0;
        model_.dataOffset = headerSize;
        CheckRecord();
        // Read while the handle is still open, so the commit itself must have brought the bytes to
        // the file, not the later close.
        EXPECT_BYTES_EQ(ReadFileBytes(path_), model_.File());
        // Half the time the same handle goes on (its read window and totals
        // must follow the commit); otherwise the file is read back afresh.
        if (Next(2) == 0) Reopen();
    }

    // The committed file read back through a fresh handle; then the writer
    // goes on with what a reopened file holds.
    void Reopen() {
        WaveClose(handle_);
        handle_ = 0;
        Open(WAVE_OPEN_READ);
        // The buffer is larger than the format, and the filler bytes after it are not compared.
        ByteVector format(model_.format->size() + 4, 0xCC);
        ASSERT_EQ(WaveGetFormat(handle_, format.data(), static_cast<std::uint32_t>(format.size())), 1u);
        EXPECT_EQ(ByteVector(format.begin(), format.begin() + model_.format->size()), *model_.format);
        EXPECT_EQ(DataLength(handle_), model_.audio.size());
        EXPECT_EQ(SampleCount(handle_), model_.ReportedSampleCount());
        EXPECT_BYTES_EQ(ReadAllAudio(handle_), model_.audio);
        for (const InfoItem& item : model_.items) {
            // One spare byte makes the call report the item's real length instead of echoing the
            // buffer size.
            ByteVector data(item.data.size() + 1);
            std::uint32_t length = static_cast<std::uint32_t>(data.size());
            ASSERT_EQ(WaveGetListChunk(handle_, item.id.c_str(), data.data(), &length), 1u) << item.id;
            EXPECT_EQ(ByteVector(data.begin(), data.begin() + length), item.data) << item.id;
        }
        WaveClose(handle_);
        handle_ = 0;

        Open(WAVE_OPEN_READWRITE);
        model_.position = 0;
        // The zero matters once a later SetFormat switches to a compressed format, where counting
        // goes on from this value.
        if (model_.Pcm()) model_.sampleCount = 0;  // PCM files carry no count
    }

    // Compares totals and position, not audio bytes; those are checked by Read, Commit and Reopen.
    // The position is compared in samples, so an offset inside a block does not show here.
    void CheckRecord() {
        if (!model_.format) {
            std::uint32_t ignored = 0;
            EXPECT_EQ(WaveGetDataLength(handle_, &ignored), 0u);
            return;
        }
        EXPECT_EQ(DataLength(handle_), model_.audio.size());
        EXPECT_EQ(SampleCount(handle_), model_.ReportedSampleCount());
        std::uint32_t sample = 0;
        ASSERT_EQ(WaveGetPosition(handle_, &sample), 1u);
        EXPECT_EQ(sample, model_.BytesToSamples(model_.position));
    }

    std::mt19937 random_;
    std::string path_;
    Model model_;
    std::uint32_t handle_ = 0;
    std::ostringstream log_;
};

TEST(WaveModel, RandomSequencesMatchTheModel) {
    const std::uint32_t firstSeed = EnvNumber("WAVE_MODEL_SEED", 20'240'601);
    const std::uint32_t runs = EnvNumber("WAVE_MODEL_RUNS", 60);
    // Runs use consecutive seeds, so the failing one can be replayed alone as the first seed. The
    // loop ends at the first failure, which leaves its trace and step log as the last output.
    for (std::uint32_t run = 0; run < runs && !testing::Test::HasFailure(); ++run) {
        const std::uint32_t seed = firstSeed + run;
        SCOPED_TRACE(testing::Message() << "reproduce with WAVE_MODEL_SEED=" << seed << " WAVE_MODEL_RUNS=1");
        TempDir dir;
        ModelRun(seed, dir.File("model.wav")).Run(40);
    }
}

}  // namespace
}  // namespace wavetest
