// Stands in for libFuzzer's driver in the normal build: feeds every file of the folders (or the
// files) named on the command line to the target once, so the corpora run as a plain test.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);

namespace {

int replay(std::filesystem::path const& file) {
    std::vector<char> bytes;
    {
        // Closed before the target runs, as libFuzzer hands over bytes and no file: a target that
        // checks its process's descriptors finds none of the driver's.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A copy of exactly the file's size, so that ASan sees a read past its end.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path const arg(argv[i]);
        if (!std::filesystem::is_directory(arg)) {
            failures += replay(arg);
            ++count;
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (auto const& entry : std::filesystem::directory_iterator(arg))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (auto const& file : files) {
            failures += replay(file);
            ++count;
        }
    }
    std::printf("%zu inputs replayed\n", count);
    return failures == 0 && count > 0 ? 0 : 1;
}
