// libFuzzer over --check's reading: a file's bytes as both sign.bmp and
// logo.bmp, read by SDL 1.2 as splash reads them, and what --check says of them.
#include "checking.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string folder;

void put(const std::string &name, const std::uint8_t *data, std::size_t size)
{
    std::FILE *file = std::fopen((folder + "/" + name).c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char name[] = "/tmp/splash-fuzz-check-XXXXXX";
    if (mkdtemp(name) == nullptr)
        std::abort();
    folder = name;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    put("sign.bmp", data, size);
    put("logo.bmp", data, size);
    // Every line made, each a line: nothing of a file's bytes may break one.
    for (const std::string &line : check_pictures(folder).lines)
        if (line.find('\n') != std::string::npos)
            std::abort();
    return 0;
}
