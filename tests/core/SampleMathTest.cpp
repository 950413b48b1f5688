// Samples per block by format tag, and the conversions between sample
// numbers and byte counts, which saturate instead of wrapping.
#include <gtest/gtest.h>

#include "CoreSupport.h"
#include "Wave/Internal/SampleMath.h"

namespace {

using coretest::ByteVector;
using wave::SPB_UNKNOWN;

void SetFormat(wave::WaveFile& record, const ByteVector& bytes) {
    record.format.Replace(wave::Bytes::CopyOf(std::as_bytes(std::span(bytes))));
}

// Extra bytes 0x34 0x12 0x78 0x56: 0x1234 at byte 18, 0x5678 at byte 20.
ByteVector WithFields(std::uint16_t tag) { return coretest::Format(tag, 256, {0x34, 0x12, 0x78, 0x56}); }

TEST(SampleMath, SamplesPerBlockByTag) {
    struct Case {
        std::uint16_t tag;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0x0001, 1},           {0x0002, 0x1234},      {0x0011, 0x1234},      {0x0031, 0x1234},
        {0x0033, 0x1234},      {0x0034, 0x1234},      {0x0035, 0x1234},      {0x0036, 0x1234},
        {0x0037, 0x1234},      {0x0038, 0x1234},      {0x0040, 0x1234},      {0x1500, 0x1234},
        {0x0022, 0x5678},      {0x1501, 0x5678},      {0x0000, SPB_UNKNOWN}, {0x0003, SPB_UNKNOWN},
        {0x0032, SPB_UNKNOWN}, {0x0039, SPB_UNKNOWN}, {0x0055, SPB_UNKNOWN}, {0xFFFE, SPB_UNKNOWN},
    };
    for (const Case& c : cases) {
        wave::WaveFile record;
        SetFormat(record, WithFields(c.tag));
        EXPECT_EQ(wave::GetSamplesPerBlock(record), c.expected) << std::hex << "tag 0x" << c.tag;
    }
}

// A block that ends before the field has no known block structure, and
// nothing past the block is read (the sanitizer build catches that).
TEST(SampleMath, FieldBeyondTheBlockIsUnknown) {
    struct Case {
        const char* name;
        ByteVector format;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"IMA without extra bytes", coretest::Format(0x0011, 256), SPB_UNKNOWN},
        {"IMA with one extra byte", coretest::Format(0x0011, 256, {7}), SPB_UNKNOWN},
        {"IMA with the field", coretest::Format(0x0011, 256, {0xF9, 0x01}), 505},
        {"TrueSpeech with the field at 18 only", coretest::Format(0x0022, 32, {1, 0}), SPB_UNKNOWN},
        {"TrueSpeech with three extra bytes", coretest::Format(0x0022, 32, {1, 0, 240}), SPB_UNKNOWN},
        {"TrueSpeech with the field", coretest::Format(0x0022, 32, {1, 0, 240, 0}), 240},
        {"PCM needs no field", coretest::Format(0x0001, 4), 1},
    };
    for (const Case& c : cases) {
        wave::WaveFile record;
        // Exactly as long as the bytes given, so a read past it is out of bounds.
        SetFormat(record, c.format);
        EXPECT_EQ(wave::GetSamplesPerBlock(record), c.expected) << c.name;
    }
}

TEST(SampleMath, Conversions) {
    struct Case {
        const char* name;
        ByteVector format;
        std::uint32_t samples;
        std::uint32_t bytes;  // SamplesToBytes(samples)
        std::uint32_t bytesIn;
        std::uint32_t samplesOut;  // BytesToSamples(bytesIn)
    };
    const ByteVector pcmStereo16 = coretest::Format(1, 4, {}, 2, 16);
    const ByteVector ima = coretest::CompressedFormat(0x0011, 256, 505);
    const ByteVector msAdpcmStereo = coretest::CompressedFormat(0x0002, 2048, 2036, 2);
    const Case cases[] = {
        {"PCM stereo 16-bit", pcmStereo16, 1000, 4000, 4003, 1000},
        {"PCM zero", pcmStereo16, 0, 0, 0, 0},
        {"IMA drops the partial block", ima, 1000, 256, 600, 1010},
        {"IMA less than a block", ima, 504, 0, 255, 0},
        {"unlisted tag", coretest::Format(0x0055, 1), 1000, 0, 1000, 0},
        {"samples-per-block field 0", coretest::CompressedFormat(0x0011, 256, 0), 1000, 0, 1000, 0},
        {"nBlockAlign 0", coretest::WithBlockAlign(coretest::CompressedFormat(0x0011, 256, 505), 0), 1000, 0, 1000, 0},
        // 2,109,491 blocks of 2,048 bytes do not fit in 32 bits: saturated,
        // where a wrapped product would give 25,313,280.
        {"MS ADPCM saturates", msAdpcmStereo, 0xFFFFFFFF, 0xFFFFFFFF, 2048, 2036},
        // 0xFFFFFFFF bytes of 1-byte blocks with 0xFFFF samples each.
        {"bytes to samples saturates", coretest::CompressedFormat(0x0011, 1, 0xFFFF), 0xFFFF, 1, 0xFFFFFFFF,
         0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        wave::WaveFile record;
        SetFormat(record, c.format);
        EXPECT_EQ(wave::SamplesToBytes(record, c.samples), c.bytes) << c.name;
        EXPECT_EQ(wave::BytesToSamples(record, c.bytesIn), c.samplesOut) << c.name;
    }
}

}  // namespace
