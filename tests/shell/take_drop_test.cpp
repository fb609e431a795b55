// Files dropped on the main window: what the page hears, and that the paths
// are recorded before it hears of them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/app.h"
#include "shell/dropbox.h"

namespace {

TEST(FileDrop, records_the_paths_before_the_page_hears_of_them) {
  const std::vector<std::string> uris = {"file:///srv/drop-test/receipt%20scan.pdf",
                                         "file:///srv/drop-test/logo.png"};
  std::vector<std::string> events;
  Json payload;
  bool recorded_first = false;
  app::take_drop(uris, [&](const std::string& event, const Json& sent) {
    events.push_back(event);
    payload = sent;
    recorded_first = dropbox::was_dropped("/srv/drop-test/receipt scan.pdf") &&
                     dropbox::was_dropped("/srv/drop-test/logo.png");
  });
  EXPECT_EQ(events, std::vector<std::string>{"drop-files"});
  EXPECT_TRUE(recorded_first);
  EXPECT_EQ(payload,
            Json::parse(R"({"paths":["/srv/drop-test/receipt scan.pdf","/srv/drop-test/logo.png"]})"));
}

TEST(FileDrop, a_drop_without_local_files_still_tells_the_page_with_no_paths) {
  Json payload;
  app::take_drop({"https://example.com/picture.png"},
                 [&](const std::string&, const Json& sent) { payload = sent; });
  EXPECT_EQ(payload, Json::parse(R"({"paths":[]})"));
}

TEST(FileDrop, keeps_local_files_in_drop_order_as_text) {
  const std::vector<std::string> uris = {
      "file:///home/shop/%ED%95%9C%EA%B8%80.png",  // 한글.png
      "https://example.com/picture.png",           // a web link has no path here
      "file://other-host/share/a.pdf",             // nor a file on another host
      "file:///tmp/bad-%FF-name.txt",              // bytes that are not UTF-8
      "file://localhost/tmp/first.hwp",            // the same as no host
  };
  EXPECT_EQ(app::dropped_paths(uris),
            (std::vector<std::string>{"/home/shop/한글.png", "/tmp/bad-\uFFFD-name.txt", "/tmp/first.hwp"}));
}

}  // namespace
