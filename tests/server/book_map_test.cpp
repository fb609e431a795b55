// The order book's maps: which writes they count, so that the order file's
// writer, reading only the counted addresses, never misses a change.
#include "server/book_map.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

using Book = server::BookMap<int>;

// A book of three orders whose first changes were already taken.
Book three() {
  // A new map counts as changed all over, so without the take that follows each case would see the
  // all flag set instead of the addresses its own write named.
  Book book = std::map<std::string, int>{{"Ra", 1}, {"Rb", 2}, {"Rc", 3}};
  (void)book.take_changes();
  // This return must not end in a copy: a copied book counts as changed all over, as the last test
  // shows, and the take above would be lost.
  return book;
}

TEST(BookMap, counts_every_address_a_write_names_and_nothing_a_read_touches) {
  const struct {
    const char* what;
    std::function<void(Book&)> write;
    std::set<std::string> counted;
  } cases[] = {
      {"a value set", [](Book& b) { b["Ra"] = 5; }, {"Ra"}},
      {"a new address", [](Book& b) { b["Rd"] = 4; }, {"Rd"}},
      {"a value written through find", [](Book& b) { b.find("Rb")->second = 9; }, {"Rb"}},
      {"a value written through at", [](Book& b) { b.at("Rc") = 0; }, {"Rc"}},
      {"an address erased", [](Book& b) { b.erase("Ra"); }, {"Ra"}},
      {"an entry erased by its place", [](Book& b) { b.erase(b.find("Rb")); }, {"Rb"}},
      {"a new address emplaced", [](Book& b) { b.try_emplace("Re", 6); }, {"Re"}},
      {"an emplace over a held address", [](Book& b) { b.try_emplace("Ra", 7); }, {}},
      {"a value assigned", [](Book& b) { b.insert_or_assign("Rc", 8); }, {"Rc"}},
      {"entries erased by a test", [](Book& b) { erase_if(b, [](const auto& e) { return e.second >= 2; }); },
       {"Rb", "Rc"}},
      {"reads",
       [](Book& b) {
         int sum = 0;
         // The loop runs over a book that is not const, so merely walking it with writable access
         // must count nothing.
         for (const auto& [address, value] : b) sum += value;
         (void)b.find("Rz");
         (void)std::as_const(b).find("Ra");
         (void)std::as_const(b).at("Rb");
         // The values 1, 2 and 3 sum to 6, the size adds 3 and the held address adds 1, which
         // makes 10.
         EXPECT_EQ(sum + static_cast<int>(b.size()) + static_cast<int>(b.contains("Rc")), 10);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Book book = three();
    c.write(book);
    const server::BookChanges changes = book.take_changes();
    // With the flag down, keys has to be the whole list of changes, so it is compared as a
    // complete set.
    EXPECT_FALSE(changes.all);
    EXPECT_EQ(changes.keys, c.counted);
    // Counted once: the next take starts afresh.
    EXPECT_EQ(book.take_changes().keys, std::set<std::string>{});
  }
  Book book = three();
  book.try_emplace("Ra", 7);
  // The held value 1 survives the 7, which is why that emplace counts no address.
  EXPECT_EQ(book.at("Ra"), 1);
}

TEST(BookMap, a_map_replaced_or_new_counts_as_changed_all_over) {
  const struct {
    const char* what;
    std::function<void(Book&)> write;
  } cases[] = {
      {"assigned a plain map", [](Book& b) { b = std::map<std::string, int>{{"Rz", 1}}; }},
      {"assigned another book", [](Book& b) { b = three(); }},
      {"cleared", [](Book& b) { b.clear(); }},
      {"copied", [](Book& b) { b = Book(b); }},
      // Counting more addresses than the map holds costs more than a whole compare.
      {"mostly erased", [](Book& b) {
         for (int i = 0; i < 200; ++i) b[std::to_string(i)] = i;
         (void)b.take_changes();
         // The map shrinks from 203 entries to 3 while 200 erased addresses would have to be
         // counted, so the flag takes the place of the list.
         for (int i = 0; i < 200; ++i) b.erase(std::to_string(i));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Book book = three();
    c.write(book);
    EXPECT_TRUE(book.take_changes().all);
    // The first take lowers the flag, and no write came since.
    EXPECT_FALSE(book.take_changes().all);
  }
  Book fresh;
  EXPECT_TRUE(fresh.take_changes().all) << "nobody has seen a new map";
  // The changes of this book were already taken, yet its copy starts as wholly changed.
  const Book held = three();
  EXPECT_TRUE(Book(held).take_changes().all) << "nor a copy";
}

}  // namespace
