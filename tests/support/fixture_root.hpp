#pragma once
// A small directory tree standing for a board's root: the device-tree files detection reads and
// the device files the mapper opens, made as plain files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>

namespace flarepin::testing {

// Path under the root -> contents. A name ending in "/" is a directory.
using tree = std::map<std::string, std::string>;

// Big-endian 32-bit cells, as device-tree properties hold numbers.
inline std::string cells(std::initializer_list<std::uint32_t> values) {
    std::string out;
    for (const auto v : values) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += static_cast<char>((v >> shift) & 0xff);
        }
    }
    return out;
}

class fixture_root {
  public:
    explicit fixture_root(const tree& files) {
        char dir[] = "/tmp/flarepin-root-XXXXXX";
        path_ = mkdtemp(dir);
        for (const auto& [name, data] : files) {
            const std::filesystem::path file = path_ / name;
            if (name.ends_with('/')) {
                std::filesystem::create_directories(file);
                continue;
            }
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << data;
        }
    }
    fixture_root(const fixture_root&) = delete;
    fixture_root& operator=(const fixture_root&) = delete;
    ~fixture_root() { std::filesystem::remove_all(path_); }

    std::string path() const { return path_.string(); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

    // A sparse file of size bytes, as /dev/mem would be at a high physical address.
    void sparse(const std::string& name, std::uint64_t size) const {
        const std::filesystem::path file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).close();
        std::filesystem::resize_file(file, size);
    }

  private:
    std::filesystem::path path_;
};

}  // namespace flarepin::testing
