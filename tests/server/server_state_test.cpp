// The shared state's guarded field: what its version promises to a view kept
// beside it (an equal version is taken as an equal value, unseen).
#include "server/server_state.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

using Field = server::Guarded<std::string>;

Field::Version version_of(Field& field) {
  const auto held = field.read();
  EXPECT_TRUE(held.has_value());
  return held ? held->version() : Field::Version{};
}

TEST(GuardedField, a_version_stays_only_while_nothing_could_have_written) {
  const struct {
    const char* step;
    std::function<void(Field&)> act;
    bool same;
  } steps[] = {
      {"read", [](Field& f) { EXPECT_EQ(**f.read(), "a"); }, true},
      {"written", [](Field& f) { **f.lock() = "b"; }, false},
      // A holder of the writing lock may have written; the version cannot tell.
      {"locked, nothing written", [](Field& f) { (void)f.lock(); }, false},
      {"read twice",
       [](Field& f) {
         (void)f.read();
         (void)f.read();
       },
       true},
  };
  Field field(std::string("a"));
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    const Field::Version before = version_of(field);
    s.act(field);
    EXPECT_EQ(version_of(field) == before, s.same);
  }
}

TEST(GuardedField, two_fields_never_share_a_version) {
  // Made in turn in one place, so the second may sit at the first's address.
  std::optional<Field> field(std::in_place, std::string("a"));
  const Field::Version first = version_of(*field);
  field.reset();
  field.emplace(std::string("a"));
  EXPECT_NE(version_of(*field), first);
  Field other(std::string("a"));
  EXPECT_NE(version_of(other), version_of(*field));
}

TEST(GuardedField, a_field_broken_by_a_writer_reads_as_nothing) {
  Field field(std::string("a"));
  try {
    auto held = field.lock();
    **held = "half";
    throw std::runtime_error("left while writing");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(field.read().has_value());
  EXPECT_FALSE(field.lock().has_value());
}

}  // namespace
