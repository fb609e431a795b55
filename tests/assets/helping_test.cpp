// Holding other shops' files: the block reader, varints and CID digests
// against independent encoders; one file's walk against a scripted daemon and
// an HTTPS raw-block server standing for the shop and the gateways; the pass
// over the stand-in node's chain; and (Integration) walks with the real daemon.
#include "assets/helping.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/ipfs.h"
#include "assets/upload.h"
#include "common/cert_assets.h"
#include "common/hex.h"
#include "common/text.h"
#include "doubles/https_double.h"
#include "doubles/ipfs_api_double.h"
#include "doubles/relay_double.h"
#include "shell/rt.h"
#include "shop/shopkey.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace helping_test {
namespace {

using doubles::HttpReply;
using doubles::HttpsDouble;
using doubles::IpfsApiDouble;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Which of the two notes a pass gives depends on the blocks it stored, not on the shops it walked:
// a pass that walks a shop and stores nothing answers this one.
const std::string kNothingNew = "새로 받을 것이 없었습니다. 이미 들고 있거나, 지금 아무 데서도 못 구합니다.";
const std::string kHolding =
    "이 컴퓨터가 그 가게들의 사진과 정보를 대신 들고 있습니다. 가게가 꺼져 있어도 손님이 볼 수 있습니다.";

// Returns a string and not a byte vector, because blocks are cut and joined as strings here. They
// may hold zero bytes, which a std::string carries. Text that is not hex makes value() throw.
std::string unhex(const Json& text) {
  const auto bytes = hex::decode(text.get<std::string>()).value();
  return std::string(bytes.begin(), bytes.end());
}

// Describes one link to the encoder script, which makes the CID from the seed. kind picks the form
// of that CID; child_cids is expected to give back the v0 ones alone.
Json link(const std::string& seed, const char* kind = "v0", Json name = nullptr) {
  return Json{{"kind", kind}, {"seed", seed}, {"name", std::move(name)}, {"tsize", nullptr}};
}

std::vector<std::string> texts(const Json& list) {
  std::vector<std::string> out;
  for (const auto& t : list)
    out.push_back(t);
  return out;
}

// ---- reading blocks ------------------------------------------------------------

TEST(HelpingBlocks, links_are_read_as_the_dag_pb_encoder_wrote_them) {
  // Starting the names at 100 keeps them all three digits long, so sorting them as text leaves
  // them in the order of their numbers.
  Json many = Json::array();
  for (int i = 0; i < 60; ++i)
    many.push_back(link("leaf " + std::to_string(i), "v0", "n" + std::to_string(100 + i)));
  // The first data literal is split after \x03 because the letters "abc" are hex digits and would
  // be taken into the escape. The 300 bytes of "x" need a length of two varint bytes, and the size
  // 262,158 needs three, so longer varints are met inside a block as well.
  const Json blocks = Json::array({
      Json{{"data", nullptr}, {"links", Json::array()}},
      Json{{"data", cert_assets::b64_encode("\x08\x02\x12\x03"
                                            "abc")},
           {"links", Json::array()}},
      Json{{"data", cert_assets::b64_encode("unixfs")},
           {"links",
            Json::array({link("a", "v0", "metadata.json"), link("b", "v1-pb", "b"), link("c", "v1-raw", "c"),
                         link("d", "identity", "d"), link("e", "v0", "")})}},
      Json{{"data", nullptr},
           {"links", Json::array({Json{
                         {"kind", "v0"}, {"seed", "sized"}, {"name", "큰 사진.jpg"}, {"tsize", 262158}}})}},
      Json{{"data", cert_assets::b64_encode(std::string(300, 'x'))}, {"links", many}},
  });
  const Json out = oracle::run("dag_pb.mjs", Json{{"blocks", blocks}});
  // Stops the test before the loop indexes into a shorter answer.
  ASSERT_EQ(out["blocks"].size(), blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& b = out["blocks"][i];
    const std::string bytes = unhex(b["bytes"]);
    // In the block with five links of mixed kinds, those in the v1 and identity forms have to be
    // left out without ending the reading: the v0 link written with an empty name is still
    // expected.
    EXPECT_EQ(helping::child_cids(bytes), texts(b["v0_links"])) << i;
  }

  // Every cut of the 60-link block keeps exactly the links that end before the cut.
  const auto& big = out["blocks"][4];
  const std::string bytes = unhex(big["bytes"]);
  const auto all = texts(big["v0_links"]);
  // ends[k] is the offset at which the first k links are complete, so ends[0] stands for no link
  // at all.
  const auto& ends = big["prefix_ends"];
  // The loop runs up to and including the full length, so the uncut block is tried too. A cut
  // inside a link drops that link and keeps those before it.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    std::size_t whole = 0;
    while (whole + 1 < ends.size() && ends[whole + 1].get<std::size_t>() <= cut)
      ++whole;
    const std::vector<std::string> want(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(whole));
    // An ASSERT, because one fault in the reader would otherwise be reported for a great many
    // cuts.
    ASSERT_EQ(helping::child_cids(std::string_view(bytes).substr(0, cut)), want) << "cut at " << cut;
  }
}

TEST(HelpingBlocks, a_fault_ends_the_reading_after_the_links_before_it) {
  const Json out = oracle::run(
      "dag_pb.mjs",
      Json{{"blocks",
            Json::array({Json{{"data", nullptr}, {"links", Json::array({link("one"), link("two")})}}})}});
  const std::string two = unhex(out["blocks"][0]["bytes"]);
  const auto links = texts(out["blocks"][0]["v0_links"]);
  // prefix_ends[1] is where the first link ends. The block has no data, so what follows is the
  // second link alone, and bytes can be put between two whole links.
  const std::string first = two.substr(0, out["blocks"][0]["prefix_ends"][1].get<std::size_t>());
  const std::string second = two.substr(first.size());
  const std::vector<std::string> only_first{links[0]};
  // A key is the field number times eight plus the wire type: 0x18 is field 3 as a varint, 0x1d
  // the same field as 32 bits and 0x19 as 64 bits. An unknown varint field is stepped over, while
  // the fixed widths end the reading. 0x92 announces another byte that does not come, and 0x7f
  // claims 127 bytes where one is left. Literals that hold a zero byte are given with their
  // length.
  const struct {
    const char* what;
    std::string block;
    std::vector<std::string> want;
  } cases[] = {
      {"a varint field before the links is skipped", std::string("\x18\x05", 2) + two, links},
      {"a ten-byte varint field is skipped", std::string("\x18") + std::string(9, '\xff') + "\x01" + two,
       links},
      {"a fixed 32-bit field stops the reading", first + std::string("\x1d\x01\x02\x03\x04", 5) + second,
       only_first},
      {"a fixed 64-bit field stops the reading",
       first + std::string("\x19", 1) + std::string(8, '\0') + second, only_first},
      {"a key cut short stops the reading", first + "\x92", only_first},
      {"an eleven-byte key stops the reading", first + std::string(10, '\x80') + "\x01" + second, only_first},
      {"a length past the end stops the reading", first + "\x12\x7f\x0a", only_first},
      // A link whose first field is of a wire type it cannot have gives no
      // hash; the block's next link is still read.
      {"a link with a bad inner wire type is left out", std::string("\x12\x02\x0d\x00", 4) + two, links},
      {"a short hash is no link", std::string("\x12\x04\x0a\x02\x12\x20", 6) + second,
       std::vector<std::string>{links[1]}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(helping::child_cids(c.block), c.want) << c.what;
}

// The values stand on both sides of the steps in length: 127 and 128 take one and two bytes,
// 16,383 and 16,384 two and three. The largest, 2 to the power of 53 less one, is the last whole
// number up to which a JavaScript number is exact, and the encoder is a JavaScript module.
TEST(HelpingVarint, values_positions_and_faults) {
  const std::vector<std::uint64_t> values{
      0, 1, 127, 128, 300, 16383, 16384, 0xFFFFFFFFull, 9007199254740991ull};
  Json asked = Json::array();
  for (auto v : values)
    asked.push_back(v);
  const Json out = oracle::run("dag_pb.mjs", Json{{"varints", asked}});
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A byte is put before and after the varint, and the reading starts at position 1. The
    // position must then stop on the last byte, which shows that exactly the varint was used up.
    const std::string bytes = "\x07" + unhex(out["varints"][i]) + "\x07";
    std::size_t pos = 1;
    EXPECT_EQ(helping::varint(bytes, pos), values[i]);
    EXPECT_EQ(pos, bytes.size() - 1) << values[i];
  }
  // Nine bytes of seven bits give 63 bits, so the tenth has room for bit 63 alone and its other
  // bits are dropped. A tenth byte that announces an eleventh is a fault. The position moves even
  // on a fault: it ends after the bytes that were looked at, 10 for the overlong ones and 2 for
  // the one cut short.
  const struct {
    std::string bytes;
    std::optional<std::uint64_t> value;
    std::size_t pos;
  } cases[] = {
      {std::string(9, '\xff') + "\x01", ~std::uint64_t{0}, 10},
      {std::string(9, '\x80') + "\x01", std::uint64_t{1} << 63, 10},
      {std::string(9, '\x80') + "\x7f", std::uint64_t{1} << 63, 10},  // the tenth adds only bit 63
      {std::string(9, '\xff') + "\x81", std::nullopt, 10},
      {std::string(10, '\x80') + "\x00", std::nullopt, 10},
      {"\x80\x80", std::nullopt, 2},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(helping::varint(c.bytes, pos), c.value) << hex::encode(c.bytes);
    EXPECT_EQ(pos, c.pos) << hex::encode(c.bytes);
  }
}

TEST(HelpingCids, digests_and_proofs_agree_with_multiformats) {
  Json files = Json::array();
  std::vector<std::string> contents;
  // Twenty-four contents of 0, 37, 74 and so on up to 851 bytes, so the empty content is among
  // them.
  for (unsigned i = 0; i < 24; ++i) {
    contents.push_back(testing_support::pattern_bytes(i * 37, i));
    files.push_back(cert_assets::b64_encode(contents.back()));
  }
  const auto made = texts(oracle::run("dag_pb.mjs", Json{{"files", files}})["files"]);
  std::vector<std::string> asked = made;
  for (std::size_t i = 0; i < made.size(); ++i) {
    std::string t = made[i];
    // Base58 leaves out these four characters because they are easily confused. The place moves
    // with i, so that the bad character is tried at positions 10 to 33 of the CID.
    t[10 + i] = "0OIl"[i % 4];  // outside the alphabet
    asked.push_back(t);
    std::string other = made[i];
    // The new character belongs to the alphabet, so the text still decodes, but to another number.
    // Whether that is still a version 0 CID is left to the script to say, and cid_digest has to
    // agree.
    other[2 + i] = other[2 + i] == 'z' ? 'y' : 'z';  // another text of the alphabet
    asked.push_back(other);
  }
  // Texts at the edges: "z" is the highest digit of base58 and "1" is its zero. With them come a
  // CID one character short, one with a character too many, a version 1 CID and the empty text.
  for (const char* t :
       {"Qmzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "Qm1111111111111111111111111111111111111111111",
        "Qm11111111111111111111111111111111111111111111", "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbd",
        "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdGG",
        "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi", ""})
    asked.push_back(t);
  const Json read = oracle::run("dag_pb.mjs", Json{{"texts", asked}})["texts"];
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const auto digest = helping::cid_digest(asked[i]);
    ASSERT_EQ(digest.has_value(), read[i]["v0"].get<bool>()) << asked[i];
    if (digest) {
      EXPECT_EQ(hex::encode(*digest), read[i]["digest"].get<std::string>()) << asked[i];
    }
  }
  // Each proof is tried three ways: with the right bytes, with one byte added, and with the CID of
  // the next content. The remainder wraps the last one round to the first.
  for (std::size_t i = 0; i < made.size(); ++i) {
    EXPECT_TRUE(helping::verify(contents[i], made[i])) << i;
    EXPECT_FALSE(helping::verify(contents[i] + "x", made[i])) << i;
    EXPECT_FALSE(helping::verify(contents[i], made[(i + 1) % made.size()])) << i;
  }
  // A CID that cannot be decoded proves nothing, so even the right content fails against it.
  std::string broken = made[0];
  broken[20] = 'l';
  EXPECT_FALSE(helping::verify(contents[0], broken));
}

// ---- sources ------------------------------------------------------------------

TEST(HelpingPlaces, shop_addresses_first_then_the_three_gateways) {
  // The gateways are given with one, no and two slashes at the end. In the expected list each
  // address is joined to the tail by a single slash.
  EnvGuard maker{"SABLEWICK_HELP_GATEWAY_MAKER", "https://maker.example/"};
  EnvGuard one{"SABLEWICK_HELP_GATEWAY_PUBLIC1", "https://one.example"};
  EnvGuard two{"SABLEWICK_HELP_GATEWAY_PUBLIC2", "https://two.example//"};
  const std::string cid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
  const std::string tail = "/ipfs/" + cid + "?format=raw";
  // The same shop written three ways stays in the list three times: places trims the slashes but
  // does not remove repeats. A path such as "/shop" is kept, as a shop may not sit at the root of
  // its host.
  EXPECT_EQ(helping::places(cid, {"https://a.example", "https://a.example/", "https://a.example///",
                                  "https://b.example/shop/"}),
            (std::vector<std::string>{"https://a.example" + tail, "https://a.example" + tail,
                                      "https://a.example" + tail, "https://b.example/shop" + tail,
                                      "https://maker.example" + tail, "https://one.example" + tail,
                                      "https://two.example" + tail}));
  EXPECT_EQ(helping::places(cid, {}).size(), 3u);
}

// ---- one file's walk -----------------------------------------------------------

std::string cid_of(const std::string& bytes) {
  // The script hashes the bytes as they stand, so this gives the CID of a finished block. It does
  // not wrap the content in a node first.
  return oracle::run("dag_pb.mjs",
                     Json{{"files", Json::array({cert_assets::b64_encode(bytes)})}})["files"][0];
}

// Blocks made by the encoder: a root over leaves, each leaf a data-only node.
struct Tree {
  // leaves and leaf_cids run in parallel, and the root links the leaves in that same order, so
  // tests can name a link by its index.
  std::string root;
  std::string root_cid;
  std::vector<std::string> leaves;
  std::vector<std::string> leaf_cids;
};

// The script is asked twice, first to build the leaf blocks and then for the CIDs of the bytes it
// returned. The salt goes into the text of the leaves, so trees with different salts share no
// leaf.
Tree tree(std::size_t n, const std::string& salt) {
  Json blocks = Json::array();
  for (std::size_t i = 0; i < n; ++i)
    blocks.push_back(Json{{"data", cert_assets::b64_encode(salt + " leaf " + std::to_string(i))},
                          {"links", Json::array()}});
  Json out = oracle::run("dag_pb.mjs", Json{{"blocks", blocks}});
  Tree t;
  Json files = Json::array();
  for (const auto& b : out["blocks"]) {
    t.leaves.push_back(unhex(b["bytes"]));
    files.push_back(cert_assets::b64_encode(t.leaves.back()));
  }
  t.leaf_cids = texts(oracle::run("dag_pb.mjs", Json{{"files", files}})["files"]);
  // The root links the leaves by their CIDs: the encoder needs seeds, so the
  // root is written here field by field (PBLink: 1 hash, 2 name, 3 size).
  for (std::size_t i = 0; i < n; ++i) {
    const auto digest = helping::cid_digest(t.leaf_cids[i]).value();
    // The start of a sha2-256 multihash: 0x12 names the hash and 0x20 its length of 32 bytes. With
    // the digest this makes the 34 bytes that the 0x22 below announces.
    std::string hash = "\x12\x20";
    hash.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    std::string name = "n" + std::to_string(100 + i);
    // With names of four characters a link is 36 + 6 + 2 = 44 bytes long. That is below 128, so
    // one byte is enough for its length; a much longer name would need a real varint here and on
    // the next line.
    std::string l = "\x0a\x22" + hash + "\x12" + static_cast<char>(name.size()) + name + "\x18\x01";
    t.root += "\x12" + std::string(1, static_cast<char>(l.size())) + l;
  }
  // The node's data field comes after the links: two bytes that form a UnixFS message of type 1, a
  // directory. It has to be in place before the CID of the root is taken, since the CID covers
  // every byte.
  t.root += "\x0a\x02\x08\x01";
  t.root_cid = cid_of(t.root);
  return t;
}

IpfsApiDouble::Answer answer(int status, std::string body) {
  IpfsApiDouble::Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

HttpReply raw(std::string body, int status = 200) {
  HttpReply r = HttpReply::text(std::move(body), status);
  r.content_type = "application/vnd.ipld.raw";
  return r;
}

// The result of the parse is used without a check, so the text has to be a valid address; the one
// caller passes a constant.
upload::IpAddress ip(const std::string& text) {
  return *upload::IpAddress::parse(text);
}

// The daemon (scripted) and one HTTPS server playing the gateways (by path)
// and the shop (as "photos.example", a name on its certificate).
class HelpingWalk : public ::testing::Test {
 protected:
  // 500 is the answer to requests without a script. A block is thus not held by the daemon unless
  // a test says so. The doubles stand before the guards because the guards read their ports and
  // addresses.
  IpfsApiDouble api_{500};
  HttpsDouble web_;
  EnvGuard api_port_{"SABLEWICK_IPFS_API_PORT", std::to_string(api_.port())};
  EnvGuard ca_{"SABLEWICK_EXTRA_CA", web_.ca_file().string()};
  // The three gateways are one server told apart by the first part of the path, which lets a test
  // decide which of them has a block.
  EnvGuard maker_{"SABLEWICK_HELP_GATEWAY_MAKER", web_.base_url() + "/maker"};
  EnvGuard one_{"SABLEWICK_HELP_GATEWAY_PUBLIC1", web_.base_url() + "/one"};
  EnvGuard two_{"SABLEWICK_HELP_GATEWAY_PUBLIC2", web_.base_url() + "/two/"};

  // By default the daemon accepts blocks and pins. Tests about refusals script "block/put" again,
  // and the later answer takes the place of this one.
  void SetUp() override {
    api_.script("block/put", answer(200, R"({"Key":"x","Size":1})"));
    api_.script("pin/add", answer(200, R"({"Pins":["x"]})"));
  }
  helping::Net net() {
    helping::Net n;
    const auto port = static_cast<std::uint16_t>(web_.port());
    n.shops.resolve = [port](const std::string& host) -> std::optional<std::vector<upload::Endpoint>> {
      if (host != "photos.example") return std::nullopt;
      return std::vector<upload::Endpoint>{{ip("127.0.0.1"), port}};
    };
    n.shops.is_public = [](const upload::IpAddress&) { return true; };
    return n;
  }
  void serve(const std::string& where, const std::string& cid, HttpReply reply) {
    web_.on("GET", where + "/ipfs/" + cid + "?format=raw", std::move(reply));
  }
  // Runs the walk to its end and returns the number of blocks newly stored, which is not the
  // number visited.
  std::int64_t hold(const std::string& cid, std::vector<std::string> shops = {}) {
    return rt::block(helping::hold(cid, std::move(shops), net()));
  }
  // The CIDs asked of the web server, in order.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto& r : web_.requests()) {
      // Six characters are the length of "/ipfs/", and 46 that of a version 0 CID. The part before
      // it, the gateway or shop, is dropped.
      const auto at = r.target.find("/ipfs/");
      out.push_back(r.target.substr(at + 6, 46));
    }
    return out;
  }
  std::vector<std::string> calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& r : api_.requests())
      if (r.starts_with("POST /api/v0/" + prefix)) out.push_back(r);
    return out;
  }
};

TEST_F(HelpingWalk, a_root_of_fifty_links_takes_the_root_and_its_last_39_links) {
  const Tree t = tree(50, "fifty");
  serve("/maker", t.root_cid, raw(t.root));
  for (std::size_t i = 0; i < 50; ++i)
    serve("/maker", t.leaf_cids[i], raw(t.leaves[i]));

  // Forty blocks is the limit of one walk, the root included. Links are put on a stack and taken
  // from its end, so the walk goes from link 49 down to link 11, which makes 39, and links 0 to 10
  // are not asked for.
  EXPECT_EQ(hold(t.root_cid), 40);
  std::vector<std::string> order{t.root_cid};
  for (std::size_t i = 49; i >= 11; --i)
    order.push_back(t.leaf_cids[i]);
  EXPECT_EQ(asked(), order);
  // Each stored block is pinned by itself, without its children.
  const auto pins = calls("pin/add");
  ASSERT_EQ(pins.size(), 40u);
  // A recursive pin would need the children to be held as well, and eleven of them are not.
  EXPECT_EQ(pins[0], "POST /api/v0/pin/add?arg=" + t.root_cid + "&recursive=false");
  EXPECT_EQ(calls("block/put").size(), 40u);
  // Codec and hash have to be those of a version 0 CID, so that the daemon files the block under
  // the CID that was asked for.
  EXPECT_EQ(calls("block/put")[0], "POST /api/v0/block/put?cid-codec=dag-pb&mhtype=sha2-256&mhlen=32");
  // The block's bytes travel as one part named "data" with a media type.
  const auto bodies = api_.bodies();
  // Searches the bodies for the bytes of the root, because the list covers other requests to the
  // daemon too.
  const auto put = std::find_if(bodies.begin(), bodies.end(),
                                [&](const std::string& b) { return b.find(t.root) != std::string::npos; });
  ASSERT_NE(put, bodies.end());
  EXPECT_NE(put->find("name=\"data\""), std::string::npos);
  EXPECT_NE(put->find("Content-Type: application/octet-stream"), std::string::npos);
}

TEST_F(HelpingWalk, links_repeated_inside_a_block_are_visited_once_in_the_plain_stack_order) {
  // The root links a, b, a, c: the plain stack visits c, a, b (the older a is dropped as visited).
  const Tree t = tree(3, "dup");
  std::string root;
  // These links carry a hash and nothing else; the name and the size are not needed for the walk.
  for (const std::size_t i : {0, 1, 0, 2}) {
    const auto digest = helping::cid_digest(t.leaf_cids[i]).value();
    std::string l = "\x0a\x22\x12\x20" + std::string(reinterpret_cast<const char*>(digest.data()), 32);
    root += "\x12" + std::string(1, static_cast<char>(l.size())) + l;
  }
  const std::string root_cid = cid_of(root);
  serve("/maker", root_cid, raw(root));
  for (std::size_t i = 0; i < 3; ++i)
    serve("/maker", t.leaf_cids[i], raw(t.leaves[i]));
  // Four blocks for four links and a root: leaf a is linked twice but fetched and counted once.
  EXPECT_EQ(hold(root_cid), 4);
  EXPECT_EQ(asked(), (std::vector<std::string>{root_cid, t.leaf_cids[2], t.leaf_cids[0], t.leaf_cids[1]}));
}

TEST_F(HelpingWalk, a_held_root_is_walked_for_its_missing_children_without_being_stored_again) {
  const Tree t = tree(3, "held");
  // Only the root is scripted as held. Its children fall to the default of 500 and so have to come
  // from the web.
  api_.script("block/stat?arg=" + t.root_cid, answer(200, R"({"Key":"x","Size":1})"));
  api_.script("block/get?arg=" + t.root_cid, answer(200, t.root));
  for (std::size_t i = 0; i < 3; ++i)
    serve("/two", t.leaf_cids[i], raw(t.leaves[i]));
  EXPECT_EQ(hold(t.root_cid), 3);
  // Only "/two" serves the children, so each costs three requests, 3 × 3 = 9. The root is not
  // among them, as its bytes come from the daemon.
  EXPECT_EQ(asked().size(), 9u);  // each child from the maker, the first and then the second public gateway
  for (const auto& put : calls("pin/add"))
    EXPECT_EQ(put.find(t.root_cid), std::string::npos);
  EXPECT_EQ(calls("block/put").size(), 3u);
}

TEST_F(HelpingWalk, a_body_that_fails_its_proof_sends_the_walk_to_the_next_source) {
  const Tree t = tree(1, "proof");
  const std::string& leaf = t.leaves[0];
  const std::string& cid = t.leaf_cids[0];
  std::string wrong = leaf;
  // One flipped bit in the last byte leaves the length as it was, so nothing but the hash can tell
  // the two bodies apart.
  wrong.back() ^= 1;
  serve("/shop", cid, raw(wrong));
  // These are the right bytes under a 404, which shows that the status counts as well as the
  // proof. The walk has to go on to "/one" for the block, three requests in all, and then leaves
  // "/two" alone.
  serve("/maker", cid, raw(leaf, 404));
  serve("/one", cid, raw(leaf));
  EXPECT_EQ(hold(cid, {"https://photos.example/shop//"}), 1);
  EXPECT_EQ(web_.requests().size(), 3u);
  EXPECT_EQ(web_.requests()[0].header("accept"), "application/vnd.ipld.raw");

  // All wrong: nothing reaches the daemon.
  api_.script("block/put", answer(500, "no"));
  serve("/one", cid, raw(wrong));
  // Marks where the second walk begins, as the list of requests still holds those of the first.
  // That walk may ask whether the block is held but may not store or pin it.
  const std::size_t before = api_.requests().size();
  EXPECT_EQ(hold(cid, {"https://photos.example/shop"}), 0);
  for (std::size_t i = before; i < api_.requests().size(); ++i)
    EXPECT_TRUE(api_.requests()[i].starts_with("POST /api/v0/block/stat")) << api_.requests()[i];
}

TEST_F(HelpingWalk, shop_addresses_must_resolve_to_public_addresses) {
  const Tree t = tree(1, "public");
  serve("/shop", t.leaf_cids[0], raw(t.leaves[0]));
  helping::Net n = net();
  n.shops.is_public = {};  // the real judge: 127.0.0.1 is refused
  EXPECT_EQ(rt::block(helping::hold(t.leaf_cids[0], {"https://photos.example/shop"}, n)), 0);
  // The shop has the right block, but its address is judged before a request is sent, so the
  // server sees none for that path.
  EXPECT_EQ(web_.count("/shop/ipfs/" + t.leaf_cids[0] + "?format=raw"), 0u);
  EXPECT_EQ(asked().size(), 3u);  // the gateways alone
}

TEST_F(HelpingWalk, blocks_of_one_to_four_mebibytes_are_taken_and_no_others) {
  const struct {
    // The bounds are one byte and 4 MiB, 4,194,304 bytes, both included. An empty body is refused
    // although it matches its CID. The bodies are zero bytes, which hold no links, so each walk
    // ends at its first block.
    std::size_t size;
    std::int64_t stored;
  } cases[] = {{4'194'304, 1}, {4'194'305, 0}, {0, 0}, {1, 1}};
  for (const auto& c : cases) {
    const std::string body(c.size, '\0');
    const std::string cid = cid_of(body);
    serve("/maker", cid, raw(body));
    EXPECT_EQ(hold(cid), c.stored) << c.size;
  }
  // A daemon that gives more than 4 MiB for a block it holds gives no block.
  const Tree t = tree(1, "big");
  api_.script("block/stat?arg=" + t.root_cid, answer(200, "{}"));
  api_.script("block/get?arg=" + t.root_cid, answer(200, t.root + std::string(4'194'305, '\0')));
  // The leaf is on offer so that the test can fail: if the oversized block were read in part, its
  // link would be found, the leaf stored and the count 1.
  serve("/maker", t.leaf_cids[0], raw(t.leaves[0]));
  EXPECT_EQ(hold(t.root_cid), 0);
}

TEST_F(HelpingWalk, a_block_the_daemon_refuses_is_not_pinned_counted_or_followed) {
  const Tree t = tree(2, "refused");
  api_.script("block/put", answer(500, "no"));
  serve("/maker", t.root_cid, raw(t.root));
  for (std::size_t i = 0; i < 2; ++i)
    serve("/maker", t.leaf_cids[i], raw(t.leaves[i]));
  EXPECT_EQ(hold(t.root_cid), 0);
  // The leaves can be had from the gateway, yet they are not asked for. The links of a block are
  // followed only once the block is stored or was already held.
  EXPECT_EQ(asked(), std::vector<std::string>{t.root_cid});
  EXPECT_TRUE(calls("pin/add").empty());
}

// ---- shop addresses -------------------------------------------------------------

std::array<std::uint8_t, 32> key_of(std::uint8_t fill) {
  // Fixed keys with one byte repeated, so the signatures belong to the same shop in every run.
  std::array<std::uint8_t, 32> k{};
  k.fill(fill);
  return k;
}

std::string pub_of(const std::array<std::uint8_t, 32>& key) {
  return hex::encode(shopkey::xonly(key).value());
}

// A signed Nostr event of kind 30078. The d tag names the asset and the content is JSON as text;
// the time at, in seconds, decides which announcement counts as newer.
Json announcement(const std::array<std::uint8_t, 32>& key, const std::string& d, const Json& content,
                  std::int64_t at) {
  return shopkey::sign_with(key, 30078, Json::array({Json::array({"d", d})}), content.dump(), at).value();
}

// Writes seven bits at a time, lowest first, with the high bit set on each byte but the last: 300
// gives AC 02.
std::string varint_of(std::size_t n) {
  std::string out;
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
  return out;
}

// A one-block file as the daemon stores it: a dag-pb node whose data is a
// file message (type 2) holding the bytes.
std::string file_block(const std::string& content) {
  // For "abc" the message is 08 02 12 03 61 62 63, and the block is 0A 07 followed by those seven
  // bytes. Both lengths go through varint_of because a profile document is easily longer than 127
  // bytes.
  const std::string message = "\x08\x02\x12" + varint_of(content.size()) + content;
  return "\x0a" + varint_of(message.size()) + message;
}

// The profile document in a scripted daemon, and relays holding announcements.
class HelpingShopAddresses : public ::testing::Test {
 protected:
  IpfsApiDouble api_{500};
  EnvGuard api_port_{"SABLEWICK_IPFS_API_PORT", std::to_string(api_.port())};
  // own_ takes the phone port and is left empty, so the addresses found in these tests come from
  // relay_.
  doubles::RelayDouble own_;
  doubles::RelayDouble relay_;
  EnvGuard phone_{"SABLEWICK_PHONE_PORT", std::to_string(own_.port())};
  EnvGuard relays_{"SABLEWICK_NOSTR_RELAYS", relay_.url()};
  std::array<std::uint8_t, 32> shop_ = key_of(0x21);
  std::array<std::uint8_t, 32> stranger_ = key_of(0x22);
  // A fixed CID under which each test puts its own document, so it is not the hash of what is
  // served there. The block is read as the daemon gives it.
  const std::string cid_ = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";

  void document(const Json& doc) {
    api_.script("block/stat?arg=" + cid_, answer(200, "{}"));
    api_.script("block/get?arg=" + cid_, answer(200, file_block(doc.dump())));
  }
  std::vector<std::string> find(const std::string& asset = "SW.S.CAFE") {
    return rt::block(helping::shop_addresses(asset, cid_));
  }
};

TEST_F(HelpingShopAddresses, only_announcements_signed_by_the_profile_key_give_addresses) {
  // The place of the key in a document that has not moved. A key at the top of the document goes
  // before it, as the next test shows.
  document(Json{{"rip0014", {{"metadata", {{"other_data", {{"nostr_pubkey", pub_of(shop_)}}}}}}}});
  // Newest first: the forged one is the newest of all.
  relay_.store(announcement(stranger_, "SW.S.CAFE", {{"url", "https://evil.example/"}}, 1'700'000'100));
  // The first address that counts. The ones after it fail for plain http, for a user name and
  // password, for a port of its own, for another asset and for a url that is not text. Then d, e
  // and f would do, but three addresses are the limit, so f, the oldest, is left out.
  relay_.store(announcement(shop_, "SW.S.CAFE", {{"url", "https://a.example/"}}, 1'700'000'090));
  relay_.store(announcement(shop_, "SW.S.CAFE", {{"url", "http://plain.example/"}}, 1'700'000'080));
  relay_.store(announcement(shop_, "SW.S.CAFE", {{"url", "https://me:pw@b.example/"}}, 1'700'000'070));
  relay_.store(announcement(shop_, "SW.S.CAFE", {{"url", "https://c.example:8443/"}}, 1'700'000'060));
  relay_.store(announcement(shop_, "SW.S.OTHER", {{"url", "https://other.example/"}}, 1'700'000'050));
  relay_.store(announcement(shop_, "SW.S.CAFE", {{"url", 7}}, 1'700'000'045));
  relay_.store(announcement(shop_, "SW.S.CAFE", {{"url", "https://d.example"}}, 1'700'000'040));
  relay_.store(announcement(shop_, "SW.S.CAFE", {{"url", "https://e.example"}}, 1'700'000'030));
  relay_.store(announcement(shop_, "SW.S.CAFE", {{"url", "https://f.example"}}, 1'700'000'020));
  EXPECT_EQ(find(),
            (std::vector<std::string>{"https://a.example/", "https://d.example", "https://e.example"}));
  // The relays were asked for that key's announcements only.
  bool asked = false;
  // The flag keeps the test from passing when no request was sent at all, in which case the checks
  // inside the loop would not run.
  for (const auto& frame : relay_.received())
    if (frame.find("\"REQ\"") != std::string::npos) {
      asked = true;
      EXPECT_NE(frame.find(pub_of(shop_)), std::string::npos) << frame;
      EXPECT_NE(frame.find("30078"), std::string::npos) << frame;
    }
  EXPECT_TRUE(asked);
}

TEST_F(HelpingShopAddresses, a_moved_document_names_its_new_key_at_the_top) {
  document(Json{{"nostr_pubkey", pub_of(stranger_)},
                {"rip0014", {{"metadata", {{"other_data", {{"nostr_pubkey", pub_of(shop_)}}}}}}}});
  // The old key's announcement is the newer of the two, so picking by time alone would give the
  // old address. The key at the top of the document decides before times are compared.
  relay_.store(announcement(shop_, "SW.S.CAFE", {{"url", "https://old.example"}}, 1'700'000'090));
  relay_.store(announcement(stranger_, "SW.S.CAFE", {{"url", "https://new.example"}}, 1'700'000'080));
  EXPECT_EQ(find(), std::vector<std::string>{"https://new.example"});
}

TEST_F(HelpingShopAddresses, an_asset_folder_is_read_through_its_metadata_file) {
  const std::string inner = "QmbyV4BASLJCFiCfKz37eNwFX8y6hefQ7LGpzvEwJQzNft";
  const auto digest = helping::cid_digest(inner).value();
  const std::string name = "metadata.json";
  // The link is 36 bytes of hash field and 15 of name field, 51 in all, so a single length byte
  // will do. The root ends with the UnixFS mark of a directory, which makes the reader look for
  // the file named metadata.json.
  std::string l = "\x0a\x22\x12\x20" + std::string(reinterpret_cast<const char*>(digest.data()), 32) +
                  "\x12" + static_cast<char>(name.size()) + name;
  const std::string root = "\x12" + std::string(1, static_cast<char>(l.size())) + l + "\x0a\x02\x08\x01";
  api_.script("block/stat?arg=" + cid_, answer(200, "{}"));
  api_.script("block/get?arg=" + cid_, answer(200, root));
  relay_.store(announcement(shop_, "SW.S.CAFE", {{"url", "https://a.example"}}, 1'700'000'090));
  // The file inside is not held: nothing is read and no relay is asked.
  EXPECT_TRUE(find().empty());
  // Without a document there is no key, and without a key there is nothing to ask a relay for.
  EXPECT_TRUE(relay_.received().empty());

  // Now the inner file is held too, and the same search succeeds. The first block leads to the
  // second through its link, and both are read with "block/stat" and "block/get".
  api_.script("block/stat?arg=" + inner, answer(200, "{}"));
  api_.script("block/get?arg=" + inner,
              answer(200, file_block(Json{{"nostr_pubkey", pub_of(shop_)}}.dump())));
  EXPECT_EQ(find(), std::vector<std::string>{"https://a.example"});
  // The daemon's own file reading is never used: cut off while it waits for
  // a block, it can end the daemon.
  for (const auto& r : api_.requests())
    EXPECT_FALSE(r.starts_with("POST /api/v0/cat")) << r;
}

TEST_F(HelpingShopAddresses, no_held_document_or_no_key_gives_no_addresses) {
  relay_.store(announcement(shop_, "SW.S.CAFE", {{"url", "https://a.example"}}, 1'700'000'090));
  EXPECT_TRUE(find().empty());  // the daemon lacks the document
  // Each block is asked for with "block/stat" first; when that fails, no "block/get" follows.
  for (const auto& r : api_.requests())
    EXPECT_TRUE(r.starts_with("POST /api/v0/block/stat")) << r;
  document(Json{{"name", "가게"}});
  EXPECT_TRUE(find().empty());
  // An array that holds a valid key is still not a profile: the document has to be an object with
  // the key under its name.
  document(Json::array({pub_of(shop_)}));
  EXPECT_TRUE(find().empty());
  EXPECT_TRUE(relay_.received().empty());
}

// ---- the pass over the chain ---------------------------------------------------

class HelpingPassIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.point_program_here(app_);
    node_.rpc("standin_mine", Json::array({1}));
  }
  void assets(Json a) { node_.rpc("standin_set", Json::array({Json{{"assets", std::move(a)}}})); }
  void fault(Json f) { node_.rpc("standin_fault", Json::array({std::move(f)})); }
  // Picks the asset listings out of the requests the node received, in the order they came, with
  // their parameters.
  std::vector<Json> listings() {
    std::vector<Json> out;
    for (const auto& r : node_.rpc("standin_requests"))
      if (r["method"] == "listassets") out.push_back(r["params"]);
    return out;
  }

  // The order of these members matters: the folder comes before the path made from it, and each
  // double before the guard that publishes its address. Members are destroyed in reverse, so a
  // guard goes before the thing it points to.
  TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  IpfsApiDouble api_{500};
  EnvGuard api_port_{"SABLEWICK_IPFS_API_PORT", std::to_string(api_.port())};
  HttpsDouble web_;
  EnvGuard ca_{"SABLEWICK_EXTRA_CA", web_.ca_file().string()};
  EnvGuard maker_{"SABLEWICK_HELP_GATEWAY_MAKER", web_.base_url()};
  EnvGuard one_{"SABLEWICK_HELP_GATEWAY_PUBLIC1", web_.base_url()};
  EnvGuard two_{"SABLEWICK_HELP_GATEWAY_PUBLIC2", web_.base_url()};
  // None of the test's relays is at this address, so the search for shop addresses finds nothing
  // and the gateways are the sources left.
  EnvGuard relays_{"SABLEWICK_NOSTR_RELAYS", "ws://127.0.0.1:1/"};
  standin::Node node_;
};

TEST_F(HelpingPassIntegration, two_listings_give_at_most_200_shops_first_listing_first) {
  Json a = Json::object();
  // Each of the two listings gives 150 names. Together they make 300, which is cut to 200, so the
  // second listing can add 50 at most. None of the assets has a file, and so all 200 fall under
  // "no_file".
  for (int i = 0; i < 150; ++i) {
    a["SW.S.A" + std::to_string(1000 + i)] = Json{{"amount", 1}};
    a["SHOP.B" + std::to_string(1000 + i)] = Json{{"amount", 1}};
  }
  assets(a);
  const auto got = testing_support::command("help_round");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json({{"shops", 0}, {"new_blocks", 0}, {"no_file", 200}, {"note", kNothingNew}}));
  EXPECT_EQ(listings(), (std::vector<Json>{Json::array({"SW.S.*", true, 200, 0}),
                                           Json::array({"SHOP.*", true, 200, 0})}));
}

TEST_F(HelpingPassIntegration, only_usable_version_0_cids_are_walked) {
  const Tree t = tree(1, "pass");
  web_.on("GET", "/ipfs/" + t.root_cid + "?format=raw", raw(t.root));
  web_.on("GET", "/ipfs/" + t.leaf_cids[0] + "?format=raw", raw(t.leaves[0]));
  api_.script("block/put", answer(200, "{}"));
  std::string bad = t.root_cid;
  Json a = Json::object();
  a["SW.S.GOOD"] = Json{{"amount", 1}, {"ipfs_hash", t.root_cid}};
  // Four CIDs of the right length and beginning, each with one character that base58 does not
  // have. A check of the length and the "Qm" alone would let them through.
  for (std::size_t i = 0; i < 4; ++i) {
    std::string b = t.root_cid;
    b[10] = "0OIl"[i];
    a["SW.S.BAD" + std::to_string(i)] = Json{{"amount", 1}, {"ipfs_hash", b}};
  }
  a["SHOP.V1"] =
      Json{{"amount", 1}, {"ipfs_hash", "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi"}};
  a["SHOP.NONE"] = Json{{"amount", 1}};
  assets(a);
  const auto got = testing_support::command("help_round");
  ASSERT_TRUE(got) << got.error();
  // The two new blocks are the root and its leaf. The six without a usable file are the four
  // broken CIDs, the version 1 one and the asset with no hash.
  EXPECT_EQ(*got, Json({{"shops", 1}, {"new_blocks", 2}, {"no_file", 6}, {"note", kHolding}}));

  // Once the daemon holds the blocks, a later pass walks them and stores
  // nothing: only "shops" counts the file again.
  api_.script("block/stat", answer(200, "{}"));
  // The two blocks are given back as they were first served, so the walk can follow the root's
  // link again without the web.
  api_.script("block/get?arg=" + t.root_cid, answer(200, t.root));
  api_.script("block/get?arg=" + t.leaf_cids[0], answer(200, t.leaves[0]));
  const auto again = testing_support::command("help_round");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, Json({{"shops", 1}, {"new_blocks", 0}, {"no_file", 6}, {"note", kNothingNew}}));
}

TEST_F(HelpingPassIntegration, the_refusals) {
  assets(Json::object());
  // An empty chain is an ordinary result with zeros throughout, not a failure.
  auto got = testing_support::command("help_round");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json({{"shops", 0}, {"new_blocks", 0}, {"no_file", 0}, {"note", kNothingNew}}));

  // The first listing refused: ignored.
  fault(Json{
      {"method", "listassets"}, {"mode", "error"}, {"code", -4}, {"message", "node says no"}, {"times", 1}});
  // The fault is spent after one call, so the second listing still answers and the pass goes on
  // with it alone.
  got = testing_support::command("help_round");
  ASSERT_TRUE(got) << got.error();

  // The second refused: its failure is the answer.
  fault(Json{
      {"method", "listassets"}, {"mode", "error"}, {"code", -4}, {"message", "node says no"}, {"skip", 1}});
  // This time the first listing is let through and the second fails. The node's own words have to
  // be found in the error.
  got = testing_support::command("help_round");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("node says no"), std::string::npos) << got.error();
}

TEST_F(HelpingPassIntegration, a_listing_that_is_not_an_object_is_refused) {
  // The node answers, but with null in place of a list. That is told apart from an empty list,
  // which the test before this one accepts.
  fault(Json{{"method", "listassets"}, {"mode", "null_result"}});
  const auto got = testing_support::command("help_round");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "공개 장부가 목록을 주지 않았습니다.");
}

// ---- with the real daemon ------------------------------------------------------

// The daemon of the suite, the stand-in node, and an HTTPS server standing for
// the gateways that serves the blocks of files the test made and then took
// out of the daemon again.
class HelpingDaemonIntegration : public ipfs_testing::SharedDaemonTest {
 protected:
  void SetUp() override {
    // This override hides the base's SetUp, so it has to be called by name.
    ipfs_testing::SharedDaemonTest::SetUp();
    node_.point_program_here(app_);
    node_.rpc("standin_mine", Json::array({1}));
  }

  // Adds the bytes unpinned in chunks of `chunk` bytes: the root CID and every block.
  std::string add(const std::string& bytes, std::size_t chunk, std::map<std::string, std::string>& blocks) {
    upload::Form form;
    form.push_back(upload::FormPart{"file", "f", bytes, ""});
    // Left unpinned because the blocks are removed again below, and the daemon refuses to remove a
    // pinned block. The size of the chunks sets the number of leaves: 50 KiB in chunks of 1,024
    // bytes gives 50.
    const auto answer = rt::block(upload::post_multipart(
        std::move(form), "pin=false&cid-version=0&chunker=size-" + std::to_string(chunk)));
    // EXPECT and not ASSERT here and below, because an ASSERT cannot leave a function that returns
    // a value. The empty lines that a failure gives are caught by the check that follows.
    EXPECT_TRUE(answer) << answer.error();
    const auto lines = upload::parse_added(answer.value_or(""));
    if (lines.empty()) {
      ADD_FAILURE() << "nothing added";
      return "";
    }
    // The daemon reports the root of what was added last.
    const std::string root = lines.back().hash;
    std::vector<std::string> todo{root};
    while (!todo.empty()) {
      const std::string cid = todo.back();
      todo.pop_back();
      const auto local = rt::block(helping::fetch_local(cid));
      EXPECT_EQ(local.state, helping::Local::State::Held) << cid;
      blocks[cid] = local.bytes;
      for (const auto& child : helping::child_cids(local.bytes))
        todo.push_back(child);
    }
    // The removal starts after the whole tree has been read, as a child can only be found through
    // its parent's bytes. Afterwards the daemon holds none of these blocks and a pass has to fetch
    // them from the web.
    for (const auto& [cid, bytes_of] : blocks) {
      const auto removed = rt::block(ipfs::post("block/rm?arg=" + cid));
      EXPECT_TRUE(removed && removed->ok()) << cid;
    }
    return root;
  }
  void serve(const std::string& cid, const std::string& bytes) {
    HttpReply r = HttpReply::text(bytes);
    r.content_type = "application/vnd.ipld.raw";
    web_.on("GET", "/ipfs/" + cid + "?format=raw", std::move(r));
  }
  void shop(const std::string& cid) {
    node_.rpc("standin_set",
              Json::array({Json{{"assets", {{"SW.S.CAFE", {{"amount", 1}, {"ipfs_hash", cid}}}}}}}));
  }
  Json pass() {
    const auto got = testing_support::command("help_round");
    EXPECT_TRUE(got) << got.error();
    return got.value_or(Json());
  }
  // Asks the daemon's own store, so a block that is merely served on the web does not count.
  bool held(const std::string& cid) {
    return rt::block(helping::fetch_local(cid)).state == helping::Local::State::Held;
  }

  TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
  HttpsDouble web_;
  EnvGuard ca_{"SABLEWICK_EXTRA_CA", web_.ca_file().string()};
  EnvGuard maker_{"SABLEWICK_HELP_GATEWAY_MAKER", web_.base_url()};
  EnvGuard one_{"SABLEWICK_HELP_GATEWAY_PUBLIC1", web_.base_url()};
  EnvGuard two_{"SABLEWICK_HELP_GATEWAY_PUBLIC2", web_.base_url()};
  EnvGuard relays_{"SABLEWICK_NOSTR_RELAYS", "ws://127.0.0.1:1/"};
};

TEST_F(HelpingDaemonIntegration, a_root_of_fifty_links_is_held_as_its_first_forty_blocks) {
  std::map<std::string, std::string> blocks;
  const std::string root = add(testing_support::pattern_bytes(50 * 1024, 7), 1024, blocks);
  ASSERT_FALSE(root.empty());
  // Fifty leaves and the root. The map is keyed by CID, so two equal chunks would give fewer
  // entries; this also checks that the test bytes do not repeat from chunk to chunk.
  ASSERT_EQ(blocks.size(), 51u);
  const auto leaves = helping::child_cids(blocks[root]);
  ASSERT_EQ(leaves.size(), 50u);
  for (const auto& [cid, bytes] : blocks)
    serve(cid, bytes);
  shop(root);

  // Nothing is held yet, so every "block/stat" of this pass waits out its
  // limit, whatever it is: a short one keeps the test short and cannot
  // mistake a held block, as there is none to mistake.
  helping::Net quick;
  quick.stat_limit = std::chrono::milliseconds(250);
  const auto first = rt::block(helping::help_round(quick));
  ASSERT_TRUE(first) << first.error();
  // Forty limits the blocks visited, not the blocks stored. That is why the later pass at the end
  // of this test stores nothing new instead of going on to leaves 0 to 10.
  EXPECT_EQ(*first, Json({{"shops", 1}, {"new_blocks", 40}, {"no_file", 0}, {"note", kHolding}}));
  EXPECT_TRUE(held(root));
  // The leaves held are 11 to 49, the last 39 of the root's links, since the walk takes them from
  // the end.
  for (std::size_t i = 11; i < 50; ++i)
    EXPECT_TRUE(held(leaves[i])) << i;
  // The blocks are pinned one by one, not the file.
  std::string pins;
  // The root has to show up as a direct pin and, in the next check, must not show up as a
  // recursive one.
  EXPECT_EQ(ipfs_testing::post(daemon_->api_port(), "/api/v0/pin/ls?type=direct&arg=" + root, &pins), 200)
      << pins;
  EXPECT_EQ(ipfs_testing::post(daemon_->api_port(), "/api/v0/pin/ls?type=recursive&arg=" + root, &pins), 500)
      << pins;
  // A later pass visits the same forty blocks, all held now.
  EXPECT_EQ(pass(), Json({{"shops", 1}, {"new_blocks", 0}, {"no_file", 0}, {"note", kNothingNew}}));
}

// Its own daemon: a fresh store where nothing of the other walk is held.
class HelpingPartialIntegration : public HelpingDaemonIntegration {};

TEST_F(HelpingPartialIntegration, a_later_pass_completes_a_file_taken_in_part) {
  std::map<std::string, std::string> blocks;
  // 5,220 bytes in chunks of 1,024 make five full leaves and a sixth of 100 bytes.
  const std::string bytes = testing_support::pattern_bytes(5 * 1024 + 100, 11);
  const std::string root = add(bytes, 1024, blocks);
  ASSERT_FALSE(root.empty());
  const auto leaves = helping::child_cids(blocks[root]);
  ASSERT_EQ(leaves.size(), 6u);
  serve(root, blocks[root]);
  // Half of the leaves cannot be had in the first pass. They are passed over without ending the
  // walk, so it stores the root and these three, four blocks in all.
  for (std::size_t i = 0; i < 3; ++i)
    serve(leaves[i], blocks[leaves[i]]);
  shop(root);
  // Nothing is held before the first pass: a short wait for each block is
  // safe, however busy the machine, as no answer can come in time anyway.
  helping::Net quick;
  quick.stat_limit = std::chrono::milliseconds(250);
  const auto first = rt::block(helping::help_round(quick));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["new_blocks"], 4);

  for (std::size_t i = 3; i < 6; ++i)
    serve(leaves[i], blocks[leaves[i]]);
  // The root is held by now, so its links are read from the daemon. Three leaves are found there
  // and the other three are fetched, which are the only new blocks.
  EXPECT_EQ(pass()["new_blocks"], 3);
  std::string whole;
  // Reading the file through the daemon needs all seven blocks. The time limit is there because
  // the daemon would wait for a block that it lacks.
  EXPECT_EQ(
      ipfs_testing::post(daemon_->api_port(), "/api/v0/cat?arg=" + root, &whole, std::chrono::seconds(30)),
      200);
  EXPECT_EQ(whole.size(), bytes.size());
  // Compared inside EXPECT_TRUE so that a failure does not print thousands of raw bytes.
  EXPECT_TRUE(whole == bytes);
}

TEST_F(HelpingPartialIntegration, a_shops_profile_is_read_from_the_daemon_as_a_file_or_inside_a_folder) {
  doubles::RelayDouble own;
  doubles::RelayDouble relay;
  EnvGuard phone{"SABLEWICK_PHONE_PORT", std::to_string(own.port())};
  EnvGuard relays{"SABLEWICK_NOSTR_RELAYS", relay.url()};
  const auto key = key_of(0x31);
  relay.store(announcement(key, "SW.S.CAFE", {{"url", "https://cafe.example"}}, 1'700'000'000));
  const std::string doc =
      Json{{"name", "카페"}, {"rip0014", {{"metadata", {{"other_data", {{"nostr_pubkey", pub_of(key)}}}}}}}}
          .dump();
  // The second query wraps the same document in a folder, so the CID names a directory whose one
  // entry is metadata.json. The key has to be found either way.
  for (const char* query : {"pin=false&cid-version=0", "pin=false&cid-version=0&wrap-with-directory=true"}) {
    upload::Form form;
    form.push_back(upload::FormPart{"file", "metadata.json", doc, ""});
    const auto answer = rt::block(upload::post_multipart(std::move(form), query));
    ASSERT_TRUE(answer) << answer.error();
    const auto lines = upload::parse_added(*answer);
    ASSERT_FALSE(lines.empty()) << *answer;
    // The last line reported is the file itself for the first query and the folder around it for
    // the second, which is how one line of the test covers both forms.
    EXPECT_EQ(rt::block(helping::shop_addresses("SW.S.CAFE", lines.back().hash)),
              std::vector<std::string>{"https://cafe.example"})
        << query;
  }
}

}  // namespace
}  // namespace helping_test
