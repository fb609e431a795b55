// A zip writer of the tests' own for the archives no careful writer makes:
// names with NUL bytes, backslashes, roots and drives; sizes, CRCs and modes
// that lie. Entries are stored (no compression); every field can be set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace raw_zip {

struct Entry {
  Entry(std::string name_bytes, std::string bytes, std::optional<std::uint32_t> told = std::nullopt,
        std::optional<std::uint32_t> told_crc = std::nullopt, std::uint8_t made_on = 3,
        std::uint32_t attributes = 0100644u << 16, bool deflated = false)
      : name(std::move(name_bytes)),
        data(std::move(bytes)),
        declared(told),
        crc(told_crc),
        host(made_on),
        external(attributes),
        deflate(deflated) {}

  std::string name;  // raw bytes, NUL included
  std::string data;
  std::optional<std::uint32_t> declared;  // the uncompressed size told (default: the data's)
  std::optional<std::uint32_t> crc;       // default: the data's
  std::uint8_t host = 3;                  // 3 Unix, 0 DOS
  std::uint32_t external = 0100644u << 16;
  // Deflate (one stored block, up to 65,535 bytes): the sizes told can then
  // differ from the data's without the reader calling the entry inconsistent.
  bool deflate = false;
};

inline std::uint32_t crc32(const std::string& data) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

inline std::string archive(const std::vector<Entry>& entries) {
  std::string out;
  std::string central;
  for (const auto& e : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = e.crc.value_or(crc32(e.data));
    std::string payload = e.data;
    if (e.deflate) {
      payload.clear();
      payload.push_back('\x01');
      put16(payload, static_cast<std::uint32_t>(e.data.size()));
      put16(payload, ~static_cast<std::uint32_t>(e.data.size()) & 0xffff);
      payload += e.data;
    }
    const auto stored = static_cast<std::uint32_t>(payload.size());
    const std::uint32_t declared = e.declared.value_or(static_cast<std::uint32_t>(e.data.size()));
    const std::uint32_t method = e.deflate ? 8 : 0;
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, method);
    put16(out, 0);       // 00:00
    put16(out, 0x0021);  // 1980-01-01
    put32(out, crc);
    put32(out, stored);
    put32(out, declared);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += payload;

    put32(central, 0x02014b50);
    put16(central, (static_cast<std::uint32_t>(e.host) << 8) | 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x0021);
    put32(central, crc);
    put32(central, stored);
    put32(central, declared);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.external);
    put32(central, offset);
    central += e.name;
  }
  const auto at = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, at);
  put16(out, 0);
  return out;
}

inline void write(const std::filesystem::path& file, const std::vector<Entry>& entries) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << archive(entries);
}

}  // namespace raw_zip
