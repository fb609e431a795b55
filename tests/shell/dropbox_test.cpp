#include "shell/dropbox.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The record is process-wide, so its whole life is one test in order.
TEST(Dropbox, admits_only_exact_paths_of_this_run_and_empties_past_200) {
  EXPECT_FALSE(dropbox::was_dropped("/Users/shop/logo.png"));  // before any drop

  dropbox::remember({"/Users/shop/logo.png", "/Users/shop/Brand Folder"});
  EXPECT_TRUE(dropbox::was_dropped("/Users/shop/logo.png"));
  EXPECT_TRUE(dropbox::was_dropped("/Users/shop/Brand Folder"));
  for (const char* near : {"/Users/shop/Brand Folder/", "/users/shop/logo.png", "/Users/shop/logo.png ",
                           "/Users/shop/./logo.png", "/Users/shop/logo.pn", ""}) {
    EXPECT_FALSE(dropbox::was_dropped(near)) << near;
  }

  // Bring the record to 201 paths; the drop after that starts from empty.
  std::vector<std::string> many;
  for (int i = 0; i < 199; ++i)
    many.push_back("/tmp/drop-" + std::to_string(i));
  dropbox::remember(many);
  EXPECT_TRUE(dropbox::was_dropped("/tmp/drop-198"));
  dropbox::remember({"/tmp/latest.jpg"});
  EXPECT_TRUE(dropbox::was_dropped("/tmp/latest.jpg"));
  EXPECT_FALSE(dropbox::was_dropped("/Users/shop/logo.png"));
  EXPECT_FALSE(dropbox::was_dropped("/tmp/drop-0"));
}

}  // namespace
