// Minimal PNG writer (8-bit RGBA, stored deflate blocks) for test screenshots.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tavro::test {

// rgba: width*height*4 bytes, rows top to bottom.
bool writePng(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgba);

}  // namespace tavro::test
