// The embedded pages against the files Vite built into the build folder: the
// packed bytes come back unchanged, and the serving rule picks the right file.
#include "shell/embedded.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

// Building the iterator over this folder throws if the folder is missing, so the frontend build
// has to come first.
fs::path dist() {
  return testing_support::binary_dir() / "frontend-dist";
}

TEST(Embedded, every_built_file_unpacks_to_its_own_bytes) {
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist())) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Embedded paths start at the site root with forward slashes: assets/a.js under the build
    // folder is looked up as /assets/a.js.
    const std::string path = "/" + fs::relative(e.path(), dist()).generic_string();
    auto file = embedded::find(path);
    ASSERT_TRUE(file) << path;
    // A hit alone proves little, since the lookup answers unknown paths with /index.html; the
    // entry must carry the very path asked for.
    EXPECT_EQ(std::string(file->entry->path), path);
    EXPECT_EQ(embedded::unpack(*file), testing_support::read_file(e.path())) << path;
  }
  // An empty build folder would skip the loop and pass unchecked.
  EXPECT_GT(files, 10u);
  // With each built file found above, equal counts rule out embedded leftovers that the build no
  // longer has.
  EXPECT_EQ(embedded::paths().size(), files);
}

TEST(Embedded, serving_rule_falls_back_from_the_path_to_html_to_folder_to_index) {
  struct Case {
    const char* asked;
    const char* served;
  };
  // /standby?lang=ko#top drops its query and fragment, then gains .html; %69 decodes to i.
  const Case cases[] = {
      {"/mini.html", "/mini.html"},
      {"/mini", "/mini.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/standby?lang=ko#top", "/standby.html"},
      {"/%69ndex.html", "/index.html"},
      {"/no/such/file.js", "/index.html"},
      {"/../mini.html", "/index.html"},
  };
  for (const auto& c : cases) {
    auto file = embedded::find(c.asked);
    ASSERT_TRUE(file) << c.asked;
    EXPECT_STREQ(file->entry->path, c.served) << c.asked;
  }
}

TEST(Embedded, scripts_are_served_as_javascript) {
  for (auto path : embedded::paths()) {
    if (!path.ends_with(".js")) continue;
    auto file = embedded::find(path);
    ASSERT_TRUE(file);
    // Module scripts are refused under any other type.
    EXPECT_TRUE(std::string_view(file->entry->mime).starts_with("text/javascript")) << path;
  }
}

}  // namespace
