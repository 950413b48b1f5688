// The same with the C++ wrapper: Wave::File closes its handle by itself.
#include <Wave/Wave.hpp>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <numbers>
#include <vector>

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "tone.wav";
    {
        auto file = Wave::File::Open(path, Wave::Mode::ReadWrite);
        if (!file || !file.SetFormat(Wave::PcmFormat(1, 44100, 16))) return 1;
        std::vector<std::int16_t> samples(44100);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 440 * i / 44100.0));
        }
        if (!file.Write(std::span(samples))) return 1;  // straight into the file
        file.SetItem("INAM", "A 440 Hz tone");           // stored with a terminating zero
        if (!file.Flush()) return 1;                     // header and items reach the file
    }                                                    // closed here

    auto file = Wave::File::Open(path, Wave::Mode::Read);
    if (!file) return 1;
    const auto format = file.Format();
    const auto samples = file.SampleCount();
    const auto name = file.Item("INAM");
    std::vector<std::int16_t> first(441);
    const auto got = file.Read(std::span(first));

    std::cout << path << ": " << format->nSamplesPerSec << " Hz, " << file.DataLength().value_or(0) << " bytes, "
              << samples.value_or(0) << " samples, INAM '" << name.value_or("") << "'\n";
    return samples == 44100u && name == "A 440 Hz tone" && got.size() == first.size() ? 0 : 1;
}
