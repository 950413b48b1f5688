// The C++ wrapper is installed beside the C header and needs nothing more.
#include <Wave/Wave.hpp>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    auto file = Wave::File::Open(argv[1], Wave::Mode::Read);
    if (!file || file.SampleCount() != 100u || file.Item("INAM") != "pkg") return 1;
    std::puts("c++ consumer ok");
    return 0;
}
