// Build-time tool: packs a folder of built pages into the program. Every file
// is compressed with Brotli; the compressed bytes go into one blob that the
// generated source pulls in with .incbin, and a table gives each path's place
// in it and its content type.
//
//   embedgen <folder> <out.cpp> <out.blob> [<symbol> <header> <namespace>]
//
// The optional three name the blob's symbol, the header that declares the
// table's types and the namespace that holds them, so that more than one
// folder can be packed into one program (the desktop pages are the default).
// Files with the same bytes share one place in the blob.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Fonts and pictures are compressed already: the best quality won them less
// than one percent at a third of the tool's time, so they get the quickest.
bool compressed_already(const fs::path& p) {
  const std::string e = p.extension().string();
  return e == ".woff2" || e == ".webp" || e == ".png";
}

std::string compress(const std::string& raw, bool quick) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t size = out.size();
  const int quality = quick ? 1 : raw.size() > 4 * 1024 * 1024 ? 9 : 11;  // the speech runtime is large
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "embedgen: brotli failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string mime_of(const fs::path& p) {
  const std::string e = p.extension().string();
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".webp", "image/webp"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".ico", "image/x-icon"},
  };
  for (const auto& [ext, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 7) {
    std::cerr << "usage: embedgen <folder> <out.cpp> <out.blob> [<symbol> <header> <namespace>]\n";
    return 2;
  }
  const std::string symbol = argc == 7 ? argv[4] : "sablewick_pages_blob";
  const std::string header = argc == 7 ? argv[5] : "shell/embedded.h";
  const std::string space = argc == 7 ? argv[6] : "embedded";
  const fs::path root = argv[1];
  const fs::path out_cpp = argv[2];
  const fs::path out_blob = argv[3];
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::string blob;
  std::ostringstream table;
  std::map<std::string, std::pair<std::size_t, std::size_t>> placed;  // raw bytes -> offset, packed size
  for (const auto& f : files) {
    const std::string raw = read_all(f);
    auto it = placed.find(raw);
    if (it == placed.end()) {
      const std::string packed = compress(raw, compressed_already(f));
      it = placed.emplace(raw, std::pair{blob.size(), packed.size()}).first;
      blob += packed;
    }
    std::string path = "/";
    path += fs::relative(f, root).generic_string();
    table << "    {" << c_string(path) << ", " << it->second.first << "u, " << it->second.second << "u, "
          << raw.size() << "u, " << c_string(mime_of(f)) << "},\n";
  }
  {
    std::ofstream out(out_blob, std::ios::binary);
    out << blob;
    if (!out.flush()) {
      std::cerr << "embedgen: cannot write " << out_blob << "\n";
      return 1;
    }
  }

  const std::string incbin = ".section .rodata\n.balign 16\n.global " + symbol + "\n.type " + symbol +
                             ", @object\n" + symbol + ":\n.incbin \"" + fs::absolute(out_blob).string() +
                             "\"\n.byte 0\n.previous\n";
  std::ofstream cpp(out_cpp);
  // The blob's digest keeps the source text changing with the blob, so a
  // compiler cache never hands back an object built from older pages.
  cpp << "// Generated by embedgen from the built pages. Do not edit.\n"
         "// blob "
      << std::hash<std::string>{}(blob) << " " << blob.size()
      << "\n"
         "#include \""
      << header
      << "\"\n\n"
         "asm("
      << c_string(incbin)
      << ");\n"
         "extern \"C\" const unsigned char "
      << symbol
      << "[];\n\n"
         "namespace "
      << space
      << "::generated {\n"
         "const Entry kEntries[] = {\n"
      << table.str()
      << "    {nullptr, 0u, 0u, 0u, nullptr},  // keeps the array non-empty\n"
         "};\n"
         "const std::size_t kCount = "
      << files.size()
      << ";\n"
         "const unsigned char* blob() { return "
      << symbol
      << "; }\n"
         "}  // namespace "
      << space << "::generated\n";
  return cpp ? 0 : 1;
}
