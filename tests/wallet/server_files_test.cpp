/*
 * Checks the QR pictures, the private file writes and the clock that the wallet's server offers.
 * The pictures are tested twice: read_svg turns the drawn path back into module positions for
 * checks of geometry, and an outside reader decodes whole pictures to the bytes that went in. The
 * file tests work in a temporary folder and look at content, permission bits and leftovers on
 * disk, after a success as well as after a failure.
 */
#include "wallet/server_files.h"

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace {

using testing_support::TempDir;

// What read_svg recovers from a picture. If no path is found, unit stays 0 and dark stays empty,
// so the size checks fail rather than pass on nothing.
struct Drawn {
  int size = 0;
  int unit = 0;
  std::set<std::pair<int, int>> dark;  // module column and row, quiet zone excluded
  bool squares = true;                 // every dark piece is one unit square
};

// Reads the first width attribute and then each "M" piece of the path. With a unit of 8 the piece
// "M32 32h8v8h-8z" is module 0,0, because 32 / 8 - 4 = 0.
Drawn read_svg(const std::string& svg) {
  Drawn d;
  if (const auto at = svg.find("width=\""); at != std::string::npos) d.size = std::stoi(svg.substr(at + 7));
  const auto path = svg.find(" d=\"");
  if (path == std::string::npos) return d;
  for (auto at = svg.find('M', path); at != std::string::npos; at = svg.find('M', at + 1)) {
    int x = 0, y = 0, w = 0, h = 0, back = 0;
    // Five numbers must convert; the closing z is not counted by sscanf. A piece of another shape
    // ends the reading, and the modules missing after it show up in the checks of the caller.
    if (std::sscanf(svg.c_str() + at, "M%d %dh%dv%dh-%dz", &x, &y, &w, &h, &back) != 5) break;
    // The first piece sets the unit that the later ones are measured against.
    if (d.unit == 0) d.unit = w;
    d.squares = d.squares && w == d.unit && h == w && back == w && x % w == 0 && y % w == 0;
    // Subtracting the four modules of quiet zone makes a dark module inside that zone come out
    // negative or beyond the last module.
    d.dark.insert({x / w - 4, y / w - 4});
  }
  return d;
}

TEST(ServerFiles, qr_code_has_the_version_size_colours_and_quiet_zone_of_its_payload) {
  const struct {
    std::string text;
    int modules;  // smallest version at level M for the payload
  } cases[] = {
      {"HELLO", 21},                                  // version 1
      {"vezav:RXissueDemoAddressNotRealZZZZZZ", 29},  // 37 bytes: version 3
      {std::string(100, 'x'), 41},                    // 100 bytes: version 6
  };
  for (const auto& c : cases) {
    auto svg = server::qr_svg(c.text);
    ASSERT_TRUE(svg) << svg.error();
    const Drawn d = read_svg(*svg);
    // Four light modules on either side. For "HELLO" that is 21 + 8 = 29.
    const int side = c.modules + 8;
    // Division rounded up, so the picture is at least 220 wide with whole units: 248 / 29 gives 8
    // and a width of 232, where rounding down would give 7 and 203.
    const int unit = (220 + side - 1) / side;
    EXPECT_EQ(d.unit, unit) << c.text;
    EXPECT_EQ(d.size, side * unit) << c.text;
    EXPECT_GE(d.size, 220);
    EXPECT_TRUE(d.squares);
    EXPECT_NE(svg->find("fill=\"#111111\""), std::string::npos);
    EXPECT_NE(svg->find("fill=\"#ffffff\""), std::string::npos);
    // Starting values outside any real module, so an empty drawing fails the check of lo instead
    // of passing.
    int lo = 1000, hi = -1000;
    for (const auto& [x, y] : d.dark) {
      lo = std::min({lo, x, y});
      hi = std::max({hi, x, y});
    }
    EXPECT_EQ(lo, 0) << "nothing dark inside the quiet zone";
    EXPECT_EQ(hi, c.modules - 1);
    // The three finder patterns: a dark 7x7 ring around a dark 3x3 core, a light ring between.
    for (const auto& [ox, oy] : {std::pair{0, 0}, std::pair{c.modules - 7, 0}, std::pair{0, c.modules - 7}}) {
      for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
          const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
          const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
          EXPECT_EQ(d.dark.contains({ox + x, oy + y}), ring || core)
              << c.text << " at " << ox + x << "," << oy + y;
        }
      }
    }
  }
}

// A QR reader of its own (jsQR under tests/oracle) must read back exactly the
// bytes that were encoded, from the picture as drawn.
TEST(ServerFiles, qr_code_reads_back_as_the_text_it_was_made_from) {
  std::string every_byte;
  // Byte values 1 to 255, most of which do not form valid UTF-8, so the encoder has to take the
  // text as raw bytes.
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::vector<std::string> texts = {
      "HELLO",
      "vezav:RXissueDemoAddressNotRealZZZZZZ?amount=12.5&label=Minji%20Bakery",
      "가게 주문 #12 — 결제 기다리는 중",
      every_byte,
      std::string(1000, 'x'),
      std::string(2331, 'q'),  // the most that level M holds in bytes: version 40
  };
  Json svgs = Json::array();
  for (const auto& text : texts) {
    auto svg = server::qr_svg(text);
    ASSERT_TRUE(svg) << svg.error();
    // Pushed in the order of texts, because the reader's answers are matched to them by index.
    svgs.push_back(*svg);
  }
  const Json answer = oracle::run("qr.mjs", {{"svg", svgs}});
  ASSERT_EQ(answer["read"].size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string hex;
    // Unsigned, since a negative char from the upper half would index outside the digits.
    for (unsigned char c : texts[i]) {
      constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    const Json& read = answer["read"][i];
    ASSERT_TRUE(read.is_object()) << "no code found in the picture of text " << i;
    EXPECT_EQ(read["bytes"], hex) << "text " << i;
  }
}

TEST(ServerFiles, qr_code_of_a_text_too_long_says_why) {
  auto r = server::qr_svg(std::string(5000, 'x'));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(server::kQrFailed)) << r.error();
  // The message must go on after the fixed opening, so that the reason is given too.
  EXPECT_GT(r.error().size(), server::kQrFailed.size());
}

TEST(ServerFiles, private_write_creates_folders_and_leaves_a_0600_file) {
  TempDir tmp;
  // The temporary is the name with ".tmp" added, except that a name without an extension gets
  // ".tmp" twice. The stale file has to sit at exactly that path to be in the way.
  const struct {
    std::string name;
    std::string temp;
  } cases[] = {{"tokens.json", "tokens.json.tmp"}, {"notes", "notes.tmp.tmp"}};
  for (const auto& c : cases) {
    const auto dir = tmp / "a" / "b";
    std::filesystem::create_directories(dir);
    // A wide temporary left behind must not make the new file wide.
    testing_support::write_file(dir / c.temp, "stale");
    ::chmod((dir / c.temp).c_str(), 0666);
    auto w = server::atomic_write_0600(dir / c.name, "new content");
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(testing_support::read_file(dir / c.name), "new content");
    EXPECT_FALSE(std::filesystem::exists(dir / c.temp)) << c.temp;
    struct stat st {};
    ASSERT_EQ(::stat((dir / c.name).c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
  }
  // Neither x nor y exists yet, so the write itself has to create both.
  auto fresh = server::atomic_write_0600(tmp / "x" / "y" / "z.json", "{}");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(testing_support::read_file(tmp / "x" / "y" / "z.json"), "{}");
}

TEST(ServerFiles, private_write_failure_leaves_the_old_target) {
  TempDir tmp;
  testing_support::write_file(tmp / "state.json", "old");
  // The temporary's place is taken by a folder, so the write cannot even begin.
  std::filesystem::create_directories(tmp / "state.json.tmp");
  auto w = server::atomic_write_0600(tmp / "state.json", "new");
  ASSERT_FALSE(w);
  EXPECT_EQ(testing_support::read_file(tmp / "state.json"), "old");
  // A regular file stands where a folder is needed. The failure must come back in the result and
  // not as an exception.
  auto under_file = server::atomic_write_0600(tmp / "state.json" / "inner", "x");
  EXPECT_FALSE(under_file);
}

TEST(ServerFiles, now_unix_is_the_wall_clock_in_seconds) {
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const auto now = static_cast<std::int64_t>(server::now_unix());
  EXPECT_GE(now, before);
  // Two seconds of room for a second that turns over, or a slow machine, between the two readings.
  EXPECT_LE(now, before + 2);
}

}  // namespace
