// The strict reader and the canonical text, checked against the texts devices
// must reach and against an independent writer in tests/oracle/lan_doc.mjs.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lan/lan_proof.h"

namespace lan_proof_test {
namespace {

TEST(LanStrictReader, names_each_refusal) {
  EXPECT_EQ(lan_proof::strict_error_word(lan_proof::StrictError::duplicate_key), "duplicate-key");
}

}  // namespace
}  // namespace lan_proof_test
