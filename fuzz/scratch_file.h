// The file a harness of a reader that takes a path writes each input to: one per fuzzing process,
// written again for every input and removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace vopa::fuzz {

// The path of this process's file named after `harness`, now holding the input.
inline const std::string& scratchFile(const char* harness, const uint8_t* data, size_t size) {
  struct Scratch {
    std::string path;
    ~Scratch() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  };
  static const Scratch scratch{(std::filesystem::temp_directory_path() /
                                (std::string(harness) + "-" + std::to_string(getpid())))
                                   .string()};
  std::ofstream out(scratch.path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return scratch.path;
}

}  // namespace vopa::fuzz
