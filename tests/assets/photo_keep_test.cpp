// Keeping a photo from a public address: the address judge over its ranges,
// the signature and media type checks, the download against an HTTPS server
// on loopback that a public-looking name is sent to (redirects, sizes, types,
// stalls, private addresses, proxies), the add against a scripted daemon API
// and (Integration) against the real daemon.
#include "assets/photo_keep.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/ipfs.h"
#include "common/cert_assets.h"
#include "common/text.h"
#include "doubles/https_double.h"
#include "doubles/ipfs_api_double.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace photo_keep_test {
namespace {

using doubles::HttpReply;
using doubles::HttpsDouble;
using doubles::IpfsApiDouble;
using testing_support::EnvGuard;

// Throws on text that does not parse, so a mistyped address in a table fails its test instead of
// being judged as some other address.
upload::IpAddress ip(const std::string& text) {
  auto parsed = upload::IpAddress::parse(text);
  if (!parsed) throw std::invalid_argument("not an address: " + text);
  return *parsed;
}

// --- the address judge --------------------------------------------------------

TEST(PhotoAddressJudge, refuses_every_range_that_is_not_public_unicast) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      // IPv4
      {"0.0.0.0", false},
      {"0.255.255.255", false},
      {"10.0.0.7", false},
      {"10.255.255.255", false},
      {"100.64.0.0", false},
      {"100.127.255.255", false},
      {"100.63.255.255", true},
      {"100.128.0.1", true},
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"169.254.1.1", false},
      {"169.253.255.255", true},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.15.255.255", true},
      {"172.32.0.1", true},
      {"192.0.0.1", false},
      {"192.0.1.1", false},
      {"192.0.2.1", false},
      {"192.0.255.255", false},
      {"192.1.0.1", true},
      {"192.168.1.1", false},
      {"192.169.0.1", true},
      {"198.18.0.1", false},
      {"198.19.0.1", false},
      {"198.17.255.255", true},
      {"198.20.0.1", true},
      {"198.51.100.7", false},
      {"198.51.101.1", true},
      {"203.0.113.9", false},
      {"203.0.114.1", true},
      {"224.0.0.1", false},
      {"239.255.255.255", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"223.255.255.255", true},
      {"11.22.33.44", true},
      {"8.8.8.8", true},
      {"1.1.1.1", true},
      // IPv6
      {"::", false},
      {"::1", false},
      {"::ffff:192.168.1.1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:11.22.33.44", true},
      {"::11.22.33.44", false},
      {"64:ff9b::1", false},
      {"fc00::1", false},
      {"fd00::1", false},
      {"fe80::1", false},
      {"febf::1", false},
      {"ff02::1", false},
      {"2001::1", false},
      {"2001:1ff::1", false},
      {"2001:1ff:ffff::1", false},
      {"2001:db8::1", false},
      {"2002::1", false},
      {"2001:200::1", true},
      {"2001:db9::1", true},
      {"2003::1", true},
      {"2400:1::1", true},
      {"3fff::1", true},
      {"4000::1", false},
      {"1fff::1", false},
      {"2001:4860:4860::8888", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(upload::public_photo_ip(ip(c.address)), c.is_public) << c.address;
}

TEST(PhotoAddressJudge, one_private_address_refuses_the_whole_list) {
  const std::string why = "로컬·사설 주소는 보관하지 않습니다. 공개 사진 서버의 HTTPS 주소를 사용해 주세요.";
  // The real judge, passed in as a function because photo_addresses takes it as a parameter; the
  // download tests use the same opening to put in their own.
  const auto judge = [](const upload::IpAddress& a) { return upload::public_photo_ip(a); };
  // The public address comes first, so accepting on the first good entry would let this list
  // through.
  auto mixed = upload::photo_addresses({{ip("11.22.33.44"), 443}, {ip("10.0.0.7"), 443}}, judge);
  EXPECT_EQ(mixed.error(), why);
  // An empty list has no private address in it, yet it is refused with the same words: there would
  // be nothing to connect to.
  EXPECT_EQ(upload::photo_addresses({}, judge).error(), why);
  std::vector<upload::Endpoint> many;
  for (int i = 0; i < 33; ++i)
    many.push_back({ip("11.22.33." + std::to_string(i + 1)), 443});
  EXPECT_EQ(upload::photo_addresses(many, judge).error(), why);
  // One fewer gives 32, the largest list that passes, and it comes back whole.
  many.pop_back();
  EXPECT_EQ(upload::photo_addresses(many, judge)->size(), 32U);
}

// --- signatures and media types -----------------------------------------------

std::string bytes(std::initializer_list<unsigned> list) {
  // The list holds unsigned values because bytes such as 0xFF would be a narrowing error in a
  // braced list of signed char.
  std::string out;
  for (unsigned b : list)
    out += static_cast<char>(b);
  return out;
}

// Ten bytes: the three that make the signature and a little of the header. The download tests use
// it as the smallest body that counts as a photo.
const std::string kJpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'});
const std::string kGif = "GIF89a\x01\x00\x01\x00";

TEST(PhotoSignature, accepts_the_five_formats_and_nothing_else) {
  struct Case {
    std::string content;
    bool image;
  };
  // JPEG needs its first three bytes, PNG all eight. In RIFF and ftyp files the four size bytes
  // are not judged: the first needs "WEBP" at offset 8, the second a brand of avif or avis there,
  // so WAVE and heic fail. Strings with zero bytes are given their length, or they would end at
  // the first zero; the 11-byte one checks that a short input is refused and not read past its
  // end.
  const Case cases[] = {
      {"", false},
      {bytes({0xFF, 0xD8}), false},
      {bytes({0xFF, 0xD8, 0xFF}), true},
      {bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), true},
      {bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}), false},
      {"GIF87a", true},
      {"GIF89a", true},
      {"GIF88a", false},
      {std::string("RIFF\x10\x00\x00\x00WEBP", 12), true},
      {std::string("RIFF\x10\x00\x00\x00WAVE", 12), false},
      {std::string("RIFF\x10\x00\x00\x00WEB", 11), false},
      {std::string("\x00\x00\x00\x1c", 4) + "ftypavif", true},
      {std::string("\x00\x00\x00\x1c", 4) + "ftypavis", true},
      {std::string("\x00\x00\x00\x1c", 4) + "ftypheic", false},
      {"<html>", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(upload::photo_magic(c.content), c.image) << testing::PrintToString(c.content);
}

TEST(PhotoMediaType, compares_the_type_before_its_parameters_exactly) {
  struct Case {
    const char* value;
    bool ok;
  };
  // Everything from the semicolon on is cut and the blanks around the rest are trimmed; what
  // remains must be equal, capitals included. "image/jpeg2" shows that a matching beginning is not
  // enough.
  const Case cases[] = {
      {"image/jpeg", true},
      {"image/png", true},
      {"image/gif", true},
      {"image/webp", true},
      {"image/avif", true},
      {"image/jpeg; charset=binary", true},
      {"  image/png  ", true},
      {"\timage/gif;q=1", true},
      {"IMAGE/JPEG", false},
      {"image/jpg", false},
      {"", false},
      {"image/svg+xml", false},
      {"text/html", false},
      {"image/jpeg2", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(upload::photo_media_type(c.value), c.ok) << c.value;
}

// --- the download -----------------------------------------------------------

constexpr const char* kPhotoUrl = "https://photos.example/photos/cat.jpg?w=800";

// An HTTPS server on loopback with the test's authority trusted; the name
// "photos.example" (on its certificate) resolves to it and counts as public.
struct PhotoServer {
  // Declared first because members are built in this order, and the guard below asks the server
  // for its certificate file.
  HttpsDouble server;
  // Without this the client would refuse the test server's certificate, and each download here
  // would fail at the handshake.
  EnvGuard ca{"SABLEWICK_EXTRA_CA", server.ca_file().string()};
  // Counts calls to the resolver that net() supplies. A zero proves that a refusal came before any
  // name was looked up; tests that put in their own resolver do not move it.
  std::atomic<int> resolved{0};

  upload::PhotoNet net() {
    upload::PhotoNet n;
    const auto port = static_cast<std::uint16_t>(server.port());
    // Holds this object's address, so the PhotoServer must outlive each PhotoNet made from it. The
    // port comes with the resolved address, which is how a URL for port 443 ends up at the
    // server's own port.
    n.resolve = [this, port](const std::string& host) -> std::optional<std::vector<upload::Endpoint>> {
      ++resolved;
      // No value means the lookup failed, which differs from an empty list.
      if (host != "photos.example") return std::nullopt;
      return std::vector<upload::Endpoint>{{ip("127.0.0.1"), port}};
    };
    n.is_public = [](const upload::IpAddress&) { return true; };
    return n;
  }
  // The target is matched with its query, so the default fits kPhotoUrl exactly.
  void photo(HttpReply reply, const std::string& target = "/photos/cat.jpg?w=800") {
    server.on("GET", target, std::move(reply));
  }
};

HttpReply image(std::string body, std::string type = "image/jpeg") {
  HttpReply r = HttpReply::text(std::move(body));
  r.content_type = std::move(type);
  return r;
}

// Waits for the asynchronous download, so tests can read the result like that of a plain call.
Result<std::string> download(const std::string& url, upload::PhotoNet net) {
  return rt::block(upload::download_photo(url, std::move(net)));
}

TEST(PhotoDownload, fetches_the_photo_from_the_pinned_address_with_only_the_request_target) {
  PhotoServer s;
  s.photo(image(kJpeg));
  const auto got = download(kPhotoUrl, s.net());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, kJpeg);
  const auto requests = s.server.requests();
  ASSERT_EQ(requests.size(), 1U);
  // The path and the query travel, but not the scheme or the host.
  EXPECT_EQ(requests[0].target, "/photos/cat.jpg?w=800");
  EXPECT_EQ(requests[0].header("host"), "photos.example");
  EXPECT_EQ(requests[0].header("authorization"), "");
}

TEST(PhotoDownload, connects_to_any_checked_address_of_either_family) {
  PhotoServer s;
  s.photo(image(kJpeg));
  auto net = s.net();
  const auto port = static_cast<std::uint16_t>(s.server.port());
  // Nothing listens on ::1 for the server; the IPv4 address answers.
  net.resolve = [port](const std::string&) -> std::optional<std::vector<upload::Endpoint>> {
    // The first address fails, so the download has to go on to the next one instead of giving up.
    return std::vector<upload::Endpoint>{{ip("::1"), port}, {ip("127.0.0.1"), port}};
  };
  const auto got = download(kPhotoUrl, net);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, kJpeg);
}

TEST(PhotoDownload, goes_around_every_proxy_setting) {
  PhotoServer s;
  s.photo(image(kJpeg));
  // Binding and closing at once gives a port with no listener, so a download that used the proxy
  // would fail.
  std::uint16_t dead = 0;
  ::close(testing_support::bind_loopback(&dead, false));
  const std::string proxy = "http://127.0.0.1:" + std::to_string(dead);
  // Both spellings are set because clients differ in which they read, and the exception lists are
  // emptied so that they cannot hide a use of the proxy.
  EnvGuard a("https_proxy", proxy), b("HTTPS_PROXY", proxy), c("ALL_PROXY", proxy), d("all_proxy", proxy),
      e("NO_PROXY", ""), f("no_proxy", "");
  const auto got = download(kPhotoUrl, s.net());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, kJpeg);
}

TEST(PhotoDownload, refuses_a_redirect_without_visiting_its_location) {
  for (int status : {301, 302, 307, 308}) {
    PhotoServer s;
    HttpReply moved = HttpReply::text("", status);
    moved.headers = {{"Location", "https://photos.example/elsewhere.jpg"}};
    s.photo(moved);
    // A good photo waits at the new location, so following the redirect would succeed and the test
    // would notice.
    s.photo(image(kJpeg), "/elsewhere.jpg");
    EXPECT_EQ(download(kPhotoUrl, s.net()).error(),
              "사진 서버가 거절했습니다. 원래 사진 주소를 확인해 주세요.")
        << status;
    EXPECT_EQ(s.server.count("/elsewhere.jpg"), 0U) << status;
  }
}

TEST(PhotoDownload, refuses_a_status_outside_2xx) {
  PhotoServer s;
  // The 404 registered below for the same target takes this one's place. Its body and type are
  // still those of a good photo, so the status alone must refuse it.
  s.photo(image(kJpeg));
  auto r = image(kJpeg);
  r.status = 404;
  s.photo(r);
  EXPECT_EQ(download(kPhotoUrl, s.net()).error(),
            "사진 서버가 거절했습니다. 원래 사진 주소를 확인해 주세요.");
}

TEST(PhotoDownload, judges_the_announced_type_and_the_content_separately) {
  // The two refusals have their own words, which lets each case tell which check turned it down.
  const std::string wrong_type =
      "JPG·PNG·GIF·WebP·AVIF 사진만 보관합니다. 사진 파일의 직접 주소를 사용해 주세요.";
  const std::string wrong_content =
      "사진 내용이 JPG·PNG·GIF·WebP·AVIF 형식과 다릅니다. 원래 사진 파일을 다시 올려 주세요.";
  struct Case {
    std::string type;
    std::string body;
    std::string why;  // empty: kept
  };
  // The type is judged first: a good JPEG announced as text/html fails on its type, while HTML
  // announced as image/jpeg passes that check and fails on its content. The two need not name the
  // same format, as each has only to be an accepted one.
  const Case cases[] = {
      {"image/jpeg; charset=binary", kJpeg, ""},
      {" image/jpeg ", kJpeg, ""},
      {"image/png", kGif, ""},  // a GIF served as PNG is still a photo
      {"IMAGE/JPEG", kJpeg, wrong_type},
      {"image/jpg", kJpeg, wrong_type},
      {"", kJpeg, wrong_type},
      {"text/html", kJpeg, wrong_type},
      {"image/jpeg", "<html>not a photo</html>", wrong_content},
      {"image/jpeg", "", wrong_content},
      {"image/webp", std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), wrong_content},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " / " + testing::PrintToString(c.body));
    PhotoServer s;
    s.photo(image(c.body, c.type));
    const auto got = download(kPhotoUrl, s.net());
    if (c.why.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.body);
    } else {
      EXPECT_EQ(got.error(), c.why);
    }
  }
}

TEST(PhotoDownload, reads_only_the_first_content_type_and_only_if_it_is_plain_text) {
  const std::string wrong_type =
      "JPG·PNG·GIF·WebP·AVIF 사진만 보관합니다. 사진 파일의 직접 주소를 사용해 주세요.";
  {
    PhotoServer s;
    auto r = image(kJpeg, "text/html");
    // Sent in addition to content_type, so the answer carries two such headers. A reading of the
    // last one, or of any that fits, would accept this photo.
    r.headers = {{"Content-Type", "image/jpeg"}};
    s.photo(r);
    EXPECT_EQ(download(kPhotoUrl, s.net()).error(), wrong_type);
  }
  {
    PhotoServer s;
    auto r = image(kJpeg, "image/jpeg");
    // The same pair the other way round: the second value does not spoil a good first one.
    r.headers = {{"Content-Type", "text/html"}};
    s.photo(r);
    EXPECT_TRUE(download(kPhotoUrl, s.net()).has_value());
  }
  {
    PhotoServer s;  // a byte outside visible ASCII makes the value count as absent
    // The part before the semicolon would be accepted, so the refusal shows that the whole value
    // is looked at before the parameters are cut off.
    s.photo(image(kJpeg, "image/jpeg; name=\xC3\xA9"));
    EXPECT_EQ(download(kPhotoUrl, s.net()).error(), wrong_type);
  }
}

TEST(PhotoDownload, holds_the_size_limit_announced_or_not) {
  const std::string too_large = "사진이 12 MB를 넘습니다. 사진을 줄여 다시 올려 주세요.";
  // 12,582,912 bytes; this size itself is still allowed.
  const std::size_t limit = 12 * 1024 * 1024;
  // Starts with the JPEG signature, so at exactly the limit the content check passes and the size
  // is all that is tested.
  std::string exact = kJpeg + std::string(limit - kJpeg.size(), 'x');
  {
    PhotoServer s;  // announced above the limit: refused before the body
    auto r = image(kJpeg);
    // Only ten bytes are really there, so a limit that merely counted received bytes would not
    // give this answer.
    r.declared_length = limit + 1;
    s.photo(r);
    EXPECT_EQ(download(kPhotoUrl, s.net()).error(), too_large);
  }
  {
    PhotoServer s;  // no length announced, one byte too many
    auto r = image(exact + "x");
    // Chunked transfer announces no length, so the limit has to be noticed while reading.
    r.chunked = true;
    s.photo(r);
    EXPECT_EQ(download(kPhotoUrl, s.net()).error(), too_large);
  }
  // Both ways of sending, since the announced length and the running count are separate checks and
  // either could be off by one.
  for (bool chunked : {false, true}) {
    PhotoServer s;  // exactly the limit
    auto r = image(exact);
    r.chunked = chunked;
    s.photo(r);
    const auto got = download(kPhotoUrl, s.net());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), limit);
  }
}

TEST(PhotoDownload, a_server_that_stalls_meets_the_time_limit) {
  {
    PhotoServer s;  // no head at all
    s.photo(HttpReply::stall());
    auto net = s.net();
    // The stall would last far longer, so the limit in PhotoNet is what ends the download, and the
    // test stays short.
    net.total_limit = std::chrono::milliseconds(1500);
    EXPECT_EQ(download(kPhotoUrl, net).error(),
              "사진을 받지 못했습니다. 공개 HTTPS 직접 주소인지 확인해 주세요.");
  }
  {
    PhotoServer s;  // a head, then the body never comes
    auto r = image(kJpeg);
    // The head has arrived by then, so the reason changes from no answer to an incomplete photo.
    r.stall_after_headers = std::chrono::hours(1);
    s.photo(r);
    auto net = s.net();
    net.total_limit = std::chrono::seconds(5);  // room for the handshake on a busy machine
    EXPECT_EQ(download(kPhotoUrl, net).error(), "사진을 다 받지 못했습니다. 다시 시도해 주세요.");
  }
}

TEST(PhotoDownload, a_body_cut_short_is_not_a_photo) {
  PhotoServer s;
  auto r = image(kJpeg);
  // Announces 5,000 bytes and sends ten. Those ten carry a valid signature, so without a check of
  // the length they would be kept as a photo.
  r.declared_length = 5000;
  s.photo(r);
  EXPECT_EQ(download(kPhotoUrl, s.net()).error(), "사진을 다 받지 못했습니다. 다시 시도해 주세요.");
}

TEST(PhotoDownload, a_server_that_closes_gives_no_answer) {
  PhotoServer s;
  HttpReply r;
  // The connection ends before any head, which gives the same reason as a server that does not
  // answer in time.
  r.close_without_answer = true;
  s.photo(r);
  EXPECT_EQ(download(kPhotoUrl, s.net()).error(),
            "사진을 받지 못했습니다. 공개 HTTPS 직접 주소인지 확인해 주세요.");
}

TEST(PhotoDownload, a_name_resolving_to_a_private_address_is_refused_before_any_connection) {
  const std::string why = "로컬·사설 주소는 보관하지 않습니다. 공개 사진 서버의 HTTPS 주소를 사용해 주세요.";
  PhotoServer s;
  s.photo(image(kJpeg));
  const auto port = static_cast<std::uint16_t>(s.server.port());
  for (const char* found : {"127.0.0.1", "10.0.0.7", "::1", "::ffff:192.168.1.1"}) {
    auto net = s.net();
    // An empty function stands for the built-in judge.
    net.is_public = {};  // the real judge
    net.resolve = [found, port](const std::string&) -> std::optional<std::vector<upload::Endpoint>> {
      // A public address stands in front of the private one, so what is tested is that the whole
      // list is refused, not just the bad entry left out. The last case hides its private address
      // in the mapped IPv6 form.
      return std::vector<upload::Endpoint>{{ip("11.22.33.44"), port}, {ip(found), port}};
    };
    EXPECT_EQ(download(kPhotoUrl, net).error(), why) << found;
  }
  // Hosts written as addresses are judged without the resolver.
  auto net = s.net();
  net.is_public = {};
  EXPECT_EQ(download("https://2130706433/cat.jpg", net).error(), why);
  EXPECT_EQ(download("https://0x7f.1/cat.jpg", net).error(), why);
  // The loop above used resolvers of its own, so this zero speaks for the two numeric hosts.
  EXPECT_EQ(s.resolved.load(), 0);
  // Covers all the cases above: the refusal came before a request could reach the server.
  EXPECT_TRUE(s.server.requests().empty());
}

TEST(PhotoDownload, resolution_that_fails_or_hangs_ends_with_its_own_reason) {
  PhotoServer s;
  auto failing = s.net();
  // A failed lookup gets its own reason, unlike a lookup that finds a private address.
  failing.resolve = [](const std::string&) -> std::optional<std::vector<upload::Endpoint>> {
    return std::nullopt;
  };
  EXPECT_EQ(download(kPhotoUrl, failing).error(), "사진 서버 주소를 확인하지 못했습니다.");

  // A bracketed IPv6 host names no host to resolve.
  EXPECT_EQ(download("https://[2400:1::1]/cat.jpg", s.net()).error(),
            "사진 서버 주소를 확인하지 못했습니다.");
  EXPECT_EQ(s.resolved.load(), 0);

  // Lets the test hold the resolver back and let it go later. It is shared through a pointer
  // because the promise itself cannot be copied.
  auto release = std::make_shared<std::promise<void>>();
  auto hanging = s.net();
  hanging.resolve_limit = std::chrono::milliseconds(300);
  // A shared future is used because the resolver is stored as a copyable function, and a plain
  // future could not be copied with it.
  hanging.resolve = [wait = release->get_future().share()](
                        const std::string&) -> std::optional<std::vector<upload::Endpoint>> {
    wait.wait();
    return std::nullopt;
  };
  // The answer comes after 300 ms although the resolver is still waiting, so the limit does not
  // depend on the lookup ending.
  EXPECT_EQ(download(kPhotoUrl, hanging).error(), "사진 서버 주소 확인이 오래 걸립니다.");
  // Lets the waiting resolver call return; without this it would stay blocked on a promise nobody
  // keeps.
  release->set_value();
  EXPECT_TRUE(s.server.requests().empty());
}

TEST(PhotoDownload, refuses_addresses_outside_the_https_443_form_before_resolving) {
  PhotoServer s;
  const std::string why = "인증정보 없는 공개 HTTPS 사진 주소(443 포트)를 사용해 주세요.";
  // Another port, plain http, a user name, a name with a password, and a fragment, which counts
  // even when it is empty.
  for (const char* url : {"https://photos.example:8443/cat.jpg", "http://photos.example/cat.jpg",
                          "https://user@photos.example/cat.jpg", "https://user:pw@photos.example/cat.jpg",
                          "https://photos.example/cat.jpg#"})
    EXPECT_EQ(download(url, s.net()).error(), why) << url;
  // Text that is not a URL at all has a reason of its own.
  EXPECT_EQ(download("no address", s.net()).error(), "사진 HTTPS 주소를 확인해 주세요.");
  // Has to stand before the successful download below, which does call the resolver.
  EXPECT_EQ(s.resolved.load(), 0);
  // Capitals and an explicit 443 are the same address.
  s.photo(image(kJpeg), "/cat.jpg");
  // The resolver in net() knows the name in small letters and no other, so success shows that the
  // host was lowercased before the lookup.
  EXPECT_TRUE(download("HTTPS://PHOTOS.EXAMPLE:443/cat.jpg", s.net()).has_value());
}

// --- the keep ---------------------------------------------------------------

constexpr const char* kCid = "QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ";

// Keeps a scripted daemon and the port setting together for the length of a test. The port guard
// comes second because it reads the port of the double built before it.
struct Api {
  explicit Api(IpfsApiDouble::Answer a) : api(std::move(a)) {}
  IpfsApiDouble api;
  EnvGuard port{"SABLEWICK_IPFS_API_PORT", std::to_string(api.port())};
};

// The scripted answer to an add: the body is what the daemon would send, normally one JSON object
// on a line.
IpfsApiDouble::Answer added(const std::string& body, int status = 200) {
  IpfsApiDouble::Answer a;
  a.status = status;
  a.body = body;
  return a;
}

// The result is plain Json and not a Result, so failures travel inside it as "kept": false with a
// "why".
Json keep(const std::string& url, upload::PhotoNet net) {
  return rt::block(upload::ipfs_keep_url(url, std::move(net)));
}

TEST(PhotoKeep, adds_and_pins_the_photo_and_answers_three_keys) {
  PhotoServer s;
  s.photo(image(kJpeg));
  // The Size given here is 18, but the answer expected below says 10: "bytes" is the length of the
  // downloaded photo and not the daemon's figure.
  Api api(added(std::string(R"({"Name":"cat.jpg?w=800","Hash":")") + kCid + R"(","Size":"18"})" + "\n"));
  const Json got = keep(kPhotoUrl, s.net());
  // Compared as text, so the order of the keys is fixed as well, and a fourth key would fail.
  EXPECT_EQ(got.dump(), std::string(R"({"kept":true,"cid":")") + kCid + R"(","bytes":)" +
                            std::to_string(kJpeg.size()) + "}");
  const auto requests = api.api.requests();
  ASSERT_EQ(requests.size(), 1U);
  // Pinning is part of the add itself, so there is no second request that could fail in between.
  // Version 0 gives CIDs in the "Qm" form.
  EXPECT_EQ(requests[0], "POST /api/v0/add?pin=true&cid-version=0");
  const auto body = api.api.bodies().at(0);
  EXPECT_NE(body.find(kJpeg), std::string::npos);
}

TEST(PhotoKeep, names_the_file_by_the_text_after_the_last_slash) {
  // The first address ends in a slash and so gives an empty name. In the second the query belongs
  // to the name: "b.png?w=1".
  for (const auto& [url, target] : std::vector<std::pair<std::string, std::string>>{
           {"https://photos.example/a/", "/a/"}, {"https://photos.example/a/b.png?w=1", "/a/b.png?w=1"}}) {
    PhotoServer s;
    s.photo(image(kJpeg), target);
    Api api(added(std::string(R"({"Name":"x","Hash":")") + kCid + "\"}\n"));
    EXPECT_EQ(keep(url, s.net())["kept"], true) << url;
    const auto body = api.api.bodies().at(0);
    const std::string name = url.substr(url.rfind('/') + 1);
    if (name.empty()) {
      // An empty name is still sent as an empty filename and not left out.
      EXPECT_NE(body.find("filename=\"\""), std::string::npos) << body.substr(0, 300);
    } else {
      // Every byte of the name travels percent-encoded.
      std::string encoded;
      for (unsigned char c : name) {
        // Room for the percent sign, two digits and the closing zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += hex;
      }
      // Accepts the name either encoded or as it stands, so what is held fast is which text is
      // sent and not how it is written.
      EXPECT_TRUE(body.find("filename=\"" + encoded + "\"") != std::string::npos ||
                  body.find("filename=\"" + name + "\"") != std::string::npos)
          << body.substr(0, 300);
    }
  }
}

TEST(PhotoKeep, a_failed_add_says_the_storage_is_off_and_an_empty_answer_says_it_did_not_answer) {
  struct Case {
    IpfsApiDouble::Answer answer;
    std::string why;
  };
  IpfsApiDouble::Answer closed;
  // The daemon takes the connection and closes it without an answer.
  closed.mode = IpfsApiDouble::Mode::Close;
  // An error status or a broken connection means the storage is off. A 200 whose body yields no
  // usable line means it did not answer, whether the body is empty or not JSON.
  const Case cases[] = {
      {added("oops", 500), "IPFS 파일창고가 꺼져 있습니다"},
      {closed, "IPFS 파일창고가 꺼져 있습니다"},
      {added("not json\n\n"), "IPFS 파일창고가 답을 안 했습니다"},
      {added(""), "IPFS 파일창고가 답을 안 했습니다"},
  };
  for (const auto& c : cases) {
    PhotoServer s;
    s.photo(image(kJpeg));
    Api api(c.answer);
    const Json got = keep(kPhotoUrl, s.net());
    EXPECT_EQ(got.dump(), Json({{"kept", false}, {"why", c.why}}).dump());
  }
}

TEST(PhotoKeep, with_no_daemon_a_good_photo_is_not_kept) {
  PhotoServer s;
  s.photo(image(kJpeg));
  // A port closed again at once, so the add meets a refused connection after the download has
  // succeeded.
  std::uint16_t dead = 0;
  ::close(testing_support::bind_loopback(&dead, false));
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(dead));
  EXPECT_EQ(keep(kPhotoUrl, s.net()).dump(), R"({"kept":false,"why":"IPFS 파일창고가 꺼져 있습니다"})");
}

TEST(PhotoKeep, a_refused_download_leaves_nothing_with_the_daemon) {
  PhotoServer s;
  s.photo(image("<html>", "text/html"));
  // Ready to accept an add, so an empty request list proves that the type check ended the work
  // before the daemon was approached.
  Api api(added(std::string(R"({"Name":"x","Hash":")") + kCid + "\"}\n"));
  const Json got = keep(kPhotoUrl, s.net());
  EXPECT_EQ(got["kept"], false);
  EXPECT_EQ(got["why"], "JPG·PNG·GIF·WebP·AVIF 사진만 보관합니다. 사진 파일의 직접 주소를 사용해 주세요.");
  EXPECT_TRUE(api.api.requests().empty());
}

TEST(PhotoKeepCommand, answers_the_answer_object_as_its_result) {
  // A table of its own, holding just what register_photo_commands puts in, so the test also shows
  // that the command is registered under this name.
  lib::Table table;
  upload::register_photo_commands(table);
  // The http address is refused before any lookup, so neither a server nor a daemon is needed.
  const auto answer =
      testing_support::command(table, "ipfs_keep_url", Json{{"url", "http://photos.example/cat.jpg"}});
  // The refusal is still a successful command: callers have to read "kept" and cannot rely on an
  // error.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"kept":false,"why":"인증정보 없는 공개 HTTPS 사진 주소(443 포트)를 사용해 주세요."})");
}

// --- the real daemon ----------------------------------------------------------

TEST(PhotoKeepIntegration, the_daemon_keeps_the_photo_under_the_cid_of_its_bytes_whatever_its_name) {
  // Fails and does not skip when the package is missing, so the run cannot pass without having
  // tried the daemon.
  ASSERT_TRUE(ipfs_testing::installed()) << "run scripts/setup: the IPFS package is not installed";
  ipfs_testing::Daemon daemon;
  PhotoServer s;
  std::string png = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  for (int i = 0; i < 300000; ++i)
    png += static_cast<char>((i * 7919) & 0xFF);
  s.photo(image(png, "image/png"), "/a/photo.png");
  // The same bytes under an address that gives an empty name, to compare with the named one above.
  s.photo(image(png, "image/png"), "/b/");
  const Json first = keep("https://photos.example/a/photo.png", s.net());
  const Json second = keep("https://photos.example/b/", s.net());
  ASSERT_EQ(first["kept"], true) << first.dump();
  ASSERT_EQ(second["kept"], true) << second.dump();
  EXPECT_EQ(first["bytes"], png.size());
  // The expected CID is worked out from the bytes by a separate script, not by the daemon. At
  // 300,008 bytes the photo is larger than the daemon's default chunk of 262,144, so the CID is
  // that of a root over several chunks.
  const Json expected = oracle::run("unixfs_cid.mjs", Json{{"files", {cert_assets::b64_encode(png)}}});
  EXPECT_EQ(first["cid"], expected["cids"][0]);
  // The name is not part of what is hashed, so both adds end in one CID.
  EXPECT_EQ(second["cid"], first["cid"]);
  const auto pins = rt::block(ipfs::pin_list());
  ASSERT_TRUE(pins) << pins.error();
  // Being added is not enough: without the pin the daemon's garbage collection could drop the
  // photo.
  EXPECT_NE(std::find(pins->begin(), pins->end(), first["cid"].get<std::string>()), pins->end());
}

}  // namespace
}  // namespace photo_keep_test
