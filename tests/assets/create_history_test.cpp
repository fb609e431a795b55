// The creation history store: its file, its owner-only writer, the shapes it
// checks, the text cleaner, printout names, fingerprints, and the send states
// of an entry.
#include "assets/create_history.h"

#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/create.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/file_calls.h"
#include "support/testing.h"

namespace create_history_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::keys_in_order;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

lib::Answer fingerprints() {
  lib::Table table;
  create_history::register_fingerprint_commands(table);
  return testing_support::command(table, "create_fingerprints");
}

TEST(CreateFingerprints, lists_the_recorded_fingerprints_in_ascending_order) {
  TempDir app;
  EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
  testing_support::write_file(
      app / "create_history.json",
      R"({"version":1,"fingerprints":["QmZz","QmAa",7,null,"QmAa","Qm가"],"entries":[]})");
  const auto got = fingerprints();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), R"(["QmAa","QmZz","Qm가"])");
}

TEST(CreateFingerprints, a_missing_or_unreadable_history_gives_an_empty_list) {
  const char* files[] = {nullptr,
                         "{not json",
                         R"([1,2])",
                         R"({"version":1})",
                         R"({"fingerprints":{"QmA":1}})",
                         "{\"fingerprints\":[\"\xff\"]}"};
  for (const char* text : files) {
    TempDir app;
    EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
    if (text != nullptr) testing_support::write_file(app / "create_history.json", text);
    const auto got = fingerprints();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->dump(), "[]") << (text ? text : "(no file)");
    EXPECT_TRUE(create_history::fingerprint_set().empty());
  }
  // A folder where the file should be.
  TempDir app;
  EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
  std::filesystem::create_directory(app / "create_history.json");
  EXPECT_TRUE(create_history::fingerprint_set().empty());
}

// ---------------------------------------------------------------------------
// Shared helpers

const std::string kCorruptText =
    "CREATE_HISTORY_CORRUPT: 만든 기록 파일이 손상됐어요. 백업(설정 → 백업)에서 되살리거나, 「기록을 새로 "
    "시작」을 "
    "눌러 주세요 — 망가진 파일은 지우지 않고 옆에 남겨 둬요.";
const std::string kWriteFailedText =
    "이 컴퓨터에 기록을 남기지 못했어요. 앱 자료 폴더 권한과 여유 공간을 확인해 주세요.";

std::string id_of(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

using testing_support::LoggingOps;

class UsingOps {
 public:
  explicit UsingOps(file_ops::Ops& ops) { create_history::use_file_ops(&ops); }
  ~UsingOps() { create_history::use_file_ops(nullptr); }
};

class History : public ::testing::Test {
 protected:
  fs::path file() const { return app_ / "create_history.json"; }
  void store(const Json& s) const { write_file(file(), s.dump(2)); }
  Json stored() const { return Json::parse(read_file(file())); }
  Json entry(std::size_t i) const { return stored()["entries"][i]; }
  // A store with the given entries.
  static Json with(std::vector<Json> entries) {
    Json s = create_history::empty();
    for (auto& e : entries)
      s["entries"].push_back(std::move(e));
    return s;
  }

  TempDir dir_;
  fs::path app_ = dir_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
};

// ---------------------------------------------------------------------------
// The file

TEST_F(History, no_file_loads_the_fresh_store_and_the_first_change_writes_it_pretty) {
  auto loaded = create_history::load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->dump(), R"({"version":1,"fingerprints":[],"entries":[]})");
  EXPECT_FALSE(fs::exists(app_));
  ASSERT_TRUE(create_history::remember_fingerprint("QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG"));
  EXPECT_EQ(read_file(file()),
            "{\n  \"version\": 1,\n  \"fingerprints\": [\n    "
            "\"QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG\"\n  ],\n"
            "  \"entries\": []\n}");
}

TEST_F(History, a_broken_file_answers_the_corrupt_text_and_is_never_rewritten) {
  const std::string files[] = {
      R"({"version":2,"fingerprints":[],"entries":[]})",
      R"({"version":1.0,"fingerprints":[],"entries":[]})",
      R"({"version":1,"entries":[]})",
      R"({"version":1,"fingerprints":[],"entries":{}})",
      R"([{"version":1}])",
      "{\"version\":1,",
  };
  for (const auto& text : files) {
    SCOPED_TRACE(text);
    write_file(file(), text);
    const auto loaded = create_history::load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), kCorruptText);
    // Neither a mark nor a new fingerprint writes over it.
    EXPECT_EQ(create_history::remember_fingerprint("QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG").error(),
              kCorruptText);
    EXPECT_EQ(create_history::mark_sending(id_of(1), "brand", {}).error(), kCorruptText);
    EXPECT_EQ(read_file(file()), text);
  }
}

TEST_F(History, an_unreadable_file_answers_the_read_failure) {
  fs::create_directories(file());
  EXPECT_EQ(create_history::load().error(), "만든 기록을 읽지 못했어요. 앱 자료 폴더 권한을 확인해 주세요.");
}

TEST_F(History, unknown_keys_and_key_order_survive_a_change_and_floats_keep_their_fraction) {
  store(Json::parse(R"({"version":1,"zeta":{"b":1,"a":2},"fingerprints":[],"entries":[
      {"id":")" + id_of(1) +
                    R"(","status":"started","price":100.0,"extra":[1.5,2],"title":"T"}]})"));
  ASSERT_TRUE(create_history::mark_sending(id_of(1), "brand", {}));
  const std::string text = read_file(file());
  EXPECT_NE(text.find("\"price\": 100.0"), std::string::npos) << text;
  const Json s = stored();
  EXPECT_EQ(keys_in_order(s), (std::vector<std::string>{"version", "zeta", "fingerprints", "entries"}));
  EXPECT_EQ(s["zeta"].dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(keys_in_order(s["entries"][0]),
            (std::vector<std::string>{"id", "status", "price", "extra", "title", "prev_status", "unknown"}));
}

TEST(RemoveKey, the_last_key_takes_the_removed_keys_place) {
  struct Case {
    const char* object;
    const char* key;
    const char* after;
  } cases[] = {
      {R"({"a":1,"b":2,"c":3,"d":4})", "b", R"({"a":1,"d":4,"c":3})"},
      {R"({"a":1,"b":2,"c":3})", "c", R"({"a":1,"b":2})"},
      {R"({"a":1,"b":2,"c":3})", "a", R"({"c":3,"b":2})"},
      {R"({"a":1})", "a", R"({})"},
      {R"({"a":1,"b":2})", "z", R"({"a":1,"b":2})"},
  };
  for (const auto& c : cases) {
    Json o = Json::parse(c.object);
    create_history::remove_key(o, c.key);
    EXPECT_EQ(o.dump(), c.after) << c.object << " - " << c.key;
  }
  // One removal after the other.
  Json o = Json::parse(R"({"a":1,"b":2,"c":3,"d":4,"e":5})");
  create_history::remove_key(o, "a");
  create_history::remove_key(o, "b");
  EXPECT_EQ(o.dump(), R"({"e":5,"d":4,"c":3})");
}

// ---------------------------------------------------------------------------
// The writer

TEST_F(History, the_writer_closes_the_folder_and_makes_the_file_owner_only) {
  fs::create_directories(app_);
  ::chmod(app_.c_str(), 0755);
  ASSERT_TRUE(create_history::write_private(app_ / "x.json", "{}"));
  EXPECT_EQ(mode_of(app_), 0700);
  EXPECT_EQ(mode_of(app_ / "x.json"), 0600);
  // Missing folders are made, and a folder already closed is left as it is.
  ASSERT_TRUE(create_history::write_private(app_ / "printouts" / "deep" / "a.html", "<p>"));
  EXPECT_EQ(read_file(app_ / "printouts" / "deep" / "a.html"), "<p>");
  EXPECT_EQ(mode_of(app_ / "printouts" / "deep"), 0700);
}

TEST_F(History, the_writer_flushes_the_file_then_renames_then_flushes_the_folder) {
  fs::create_directories(app_ / "printouts");
  struct Case {
    std::string target;
    std::string temp_pattern;
  } cases[] = {
      {"create_history.json", "create_history\\.pending-[0-9a-f]{16}"},
      {"printouts/certificate-" + id_of(7) + "-all.html",
       "certificate-" + id_of(7) + "-all\\.pending-[0-9a-f]{16}"},
      {"noext", "noext\\.pending-[0-9a-f]{16}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    LoggingOps ops;
    {
      UsingOps using_ops(ops);
      ASSERT_TRUE(create_history::write_private(app_ / c.target, "bytes"));
    }
    const auto log = ops.log();
    ASSERT_EQ(log.size(), 6u) << testing::PrintToString(log);
    std::smatch m;
    const std::string temp_name = log[0].substr(std::string("create ").size());
    EXPECT_TRUE(std::regex_match(temp_name, std::regex(c.temp_pattern))) << temp_name;
    const fs::path target(c.target);
    EXPECT_EQ(log,
              (std::vector<std::string>{"create " + temp_name, "write", "sync_file", "close",
                                        "rename " + temp_name + " " + target.filename().string(),
                                        "sync_dir " + (app_ / target).parent_path().filename().string()}));
    EXPECT_EQ(read_file(app_ / c.target), "bytes");
  }
}

TEST_F(History, a_failed_write_or_folder_flush_is_the_write_failure_and_leaves_no_temporary) {
  store(with({}));
  const std::string before = read_file(file());
  for (const std::string failing : {"create", "write", "sync_file", "rename", "sync_dir"}) {
    SCOPED_TRACE(failing);
    LoggingOps ops(
        [&](long, const std::string& op, const fs::path&, std::string_view, int) -> std::optional<long> {
          if (op == failing) return -ENOSPC;
          return std::nullopt;
        });
    UsingOps using_ops(ops);
    const auto saved = create_history::remember_fingerprint("QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), kWriteFailedText);
    if (failing != "sync_dir") {
      EXPECT_EQ(read_file(file()), before);
    }
    for (const auto& item : fs::directory_iterator(app_))
      EXPECT_EQ(item.path().filename().string().find(".pending-"), std::string::npos) << item.path();
  }
}

TEST_F(History, a_folder_that_cannot_be_made_is_the_write_failure) {
  write_file(dir_ / "plain", "x");
  const auto saved = create_history::write_private(dir_ / "plain" / "sub" / "f.json", "{}");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), kWriteFailedText);
}

// Runs a sending mark in a child process killed (SIGKILL) at file call `at`,
// after writing half of that call's bytes when `tear`. Answers whether the
// mark got to its end first.
bool mark_killed_at(const std::string& id, long at, bool tear) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    LoggingOps killing([at, tear](long number, const std::string& op, const fs::path&, std::string_view bytes,
                                  int fd) -> std::optional<long> {
      if (number != at) return std::nullopt;
      if (tear && op == "write" && bytes.size() > 1)
        (void)file_ops::system().write(fd, bytes.substr(0, bytes.size() / 2));
      ::raise(SIGKILL);
      return std::nullopt;
    });
    create_history::use_file_ops(&killing);
    const auto marked = create_history::mark_sending(id, "uniques", {"BRAND#A-1"});
    ::_exit(marked ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "call " << at << ": " << status;
  return false;
}

TEST_F(History, a_mark_killed_at_any_call_leaves_the_old_history_or_the_new_one_whole) {
  // A full-sized history, so the write takes more than one call's worth.
  std::vector<Json> entries;
  for (int i = 0; i < 300; ++i)
    entries.push_back({{"id", id_of(i + 1)}, {"status", "started"}, {"title", std::string(200, 'x')}});
  const Json old_state = with(entries);
  for (const bool tear : {false, true}) {
    long at = 1;
    for (; at < 40; ++at) {
      SCOPED_TRACE("call " + std::to_string(at) + (tear ? " torn" : ""));
      fs::remove_all(app_);
      store(old_state);
      const bool finished = mark_killed_at(id_of(300), at, tear);
      const auto loaded = create_history::load();
      ASSERT_TRUE(loaded) << loaded.error();
      const std::string status = (*loaded)["entries"][299]["status"];
      EXPECT_TRUE(status == "started" || status == "sending") << status;
      if (finished) {
        EXPECT_EQ(status, "sending");
        break;
      }
    }
    EXPECT_GT(at, 4) << "the mark makes several calls";
    EXPECT_LT(at, 40);
  }
}

TEST_F(History, a_leftover_temporary_beside_the_history_does_not_disturb_loading) {
  store(with({{{"id", id_of(1)}, {"status", "done"}}}));
  write_file(app_ / "create_history.pending-0123456789abcdef", "{\"version\":");
  const auto loaded = create_history::load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)["entries"].size(), 1u);
}

// ---------------------------------------------------------------------------
// Shapes and the cleaner

TEST(Shapes, ids_fingerprints_and_dates) {
  EXPECT_TRUE(create_history::valid_id(create_history::new_id()));
  EXPECT_TRUE(std::regex_match(create_history::new_id(), std::regex("[0-9a-f]{32}")));
  EXPECT_NE(create_history::new_id(), create_history::new_id());
  EXPECT_TRUE(create_history::valid_id("0123456789ABCDEFabcdef0123456789"));
  EXPECT_FALSE(create_history::valid_id("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(create_history::valid_id("0123456789abcdef0123456789abcdeg"));

  const std::string cid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
  EXPECT_TRUE(create_history::is_cid_v0(cid));
  EXPECT_FALSE(create_history::is_cid_v0(cid.substr(0, 45)));
  EXPECT_FALSE(create_history::is_cid_v0(cid + "a"));
  EXPECT_FALSE(create_history::is_cid_v0("Qn" + cid.substr(2)));
  for (const char bad : {'0', 'O', 'I', 'l', '+'}) {
    std::string t = cid;
    t[10] = bad;
    EXPECT_FALSE(create_history::is_cid_v0(t)) << t;
  }

  for (const char* good : {"2000-01-01", "2200-12-31", "2025-02-31"})
    EXPECT_TRUE(create_history::valid_ymd(good)) << good;
  for (const char* bad : {"1999-12-31", "2201-01-01", "2025-13-01", "2025-1-01", "2025/01/01", "2025-00-10",
                          "2025-01-00", "2025-01-32", "+025-01-01", ""})
    EXPECT_FALSE(create_history::valid_ymd(bad)) << bad;
}

TEST(CleanLine, trims_refuses_control_characters_and_counts_characters) {
  std::string hangul80;
  for (int i = 0; i < 80; ++i)
    hangul80 += "가";
  struct Case {
    std::optional<Json> value;
    std::optional<std::string> cleaned;  // absent when the answer is nothing
    std::string error;                   // non-empty when refused
  } cases[] = {
      {std::nullopt, std::nullopt, ""},
      {Json(nullptr), std::nullopt, ""},
      {Json("  "), std::nullopt, ""},
      {Json("\xe3\x80\x80 x \xc2\xa0"), "x", ""},  // ideographic and no-break spaces trimmed
      {Json(" 제목 "), "제목", ""},
      {Json(hangul80), hangul80, ""},
      {Json(" " + hangul80 + " "), hangul80, ""},
      {Json(hangul80 + "가"), std::nullopt, "제목은(는) 80자까지 적을 수 있어요."},
      {Json("a\tb"), std::nullopt, "제목에는 줄바꿈이나 제어 문자를 넣을 수 없어요."},
      {Json("a\n"), std::nullopt, "제목에는 줄바꿈이나 제어 문자를 넣을 수 없어요."},
      {Json("a\xc2\x85"), std::nullopt, "제목에는 줄바꿈이나 제어 문자를 넣을 수 없어요."},
      {Json("a\x7f"), std::nullopt, "제목에는 줄바꿈이나 제어 문자를 넣을 수 없어요."},
      {Json(5), std::nullopt, "제목을(를) 확인해 주세요."},
      {Json::array(), std::nullopt, "제목을(를) 확인해 주세요."},
  };
  for (const auto& c : cases) {
    const Json* value = c.value ? &*c.value : nullptr;
    const auto got = create_history::clean_line(value, 80, "제목");
    const std::string shown = c.value ? c.value->dump() : "(absent)";
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << shown;
      EXPECT_EQ(got.error(), c.error) << shown;
    } else {
      ASSERT_TRUE(got) << shown << ": " << got.error();
      EXPECT_EQ(*got, c.cleaned) << shown;
    }
  }
}

// ---------------------------------------------------------------------------
// Printouts

TEST(PrintoutName, recognises_sheets_lists_and_temporaries_only) {
  const std::string id = "0123456789abcdefABCDEF0123456789";
  const std::string head = "certificate-" + id;
  struct Case {
    std::string name;
    bool known;
    bool temporary;
    bool shared;
  } cases[] = {
      {head + ".html", true, false, false},
      {head + "-7.html", true, false, false},
      {head + "-999.html", true, false, false},
      {head + "-all.html", true, false, true},
      {head + "-list.csv", true, false, true},
      {head + "-list.xlsx", true, false, true},
      {head + ".pending-0123456789abcdef", true, true, false},
      {head + "-3.pending-0123456789ABCDEF", true, true, false},
      {head + "-all.pending-0123456789abcdef", true, true, true},
      {head + "-list.pending-0123456789abcdef", true, true, true},
      {head + "-0.html", false, false, false},
      {head + "-01.html", false, false, false},
      {head + "-1000.html", false, false, false},
      {head + ".pending-0123456789abcde", false, false, false},
      {head + "-x.pending-0123456789abcdef", false, false, false},
      {head, false, false, false},
      {head + ".htm", false, false, false},
      {"certificate-" + id.substr(1) + ".html", false, false, false},
      {"Certificate-" + id + ".html", false, false, false},
  };
  for (const auto& c : cases) {
    const auto got = create_history::printout_name(c.name);
    ASSERT_EQ(got.has_value(), c.known) << c.name;
    if (got) {
      EXPECT_EQ(got->id, id) << c.name;
      EXPECT_EQ(got->temporary, c.temporary) << c.name;
      EXPECT_EQ(create_history::shared_tail(c.name.substr(44)), c.shared) << c.name;
    }
  }
}

TEST_F(History, removing_one_entrys_printouts_takes_every_shared_one_along) {
  const fs::path prints = app_ / "printouts";
  const std::string a = "certificate-" + id_of(0xa);
  const std::string b = "certificate-" + id_of(0xb);
  for (const auto& name : {a + ".html", a + "-1.html", a + ".pending-0123456789abcdef", b + "-all.html",
                           b + "-list.csv", b + "-2.html", b + ".html", std::string("notes.txt")})
    write_file(prints / name, "x");
  fs::create_directories(prints / (a + "-2.html"));  // a folder of that name stays
  create_history::remove_prints(id_of(0xa));
  std::set<std::string> left;
  for (const auto& item : fs::directory_iterator(prints))
    left.insert(item.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{b + "-2.html", b + ".html", "notes.txt", a + "-2.html"}));
}

TEST_F(History, printouts_behind_a_link_are_left_alone) {
  const fs::path real = dir_ / "elsewhere";
  write_file(real / ("certificate-" + id_of(1) + ".html"), "x");
  fs::create_directories(app_);
  fs::create_directory_symlink(real, app_ / "printouts");
  create_history::remove_prints(id_of(1));
  EXPECT_TRUE(fs::exists(real / ("certificate-" + id_of(1) + ".html")));
}

// ---------------------------------------------------------------------------
// Fingerprints

TEST_F(History, a_listed_fingerprint_is_kept_once_and_the_newest_twenty_thousand_stay) {
  const std::string cid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
  EXPECT_EQ(create_history::remember_fingerprint(cid.substr(1)).error(),
            "파일 지문 모양이 올바르지 않습니다.");
  EXPECT_FALSE(fs::exists(file()));
  ASSERT_TRUE(create_history::remember_fingerprint(cid));
  LoggingOps ops;
  {
    UsingOps using_ops(ops);
    ASSERT_TRUE(create_history::remember_fingerprint(cid));
  }
  EXPECT_EQ(stored()["fingerprints"].size(), 1u);
  EXPECT_NE(std::find_if(ops.log().begin(), ops.log().end(),
                         [](const std::string& l) { return l.starts_with("rename"); }),
            ops.log().end())
      << "still rewritten";

  Json s = create_history::empty();
  std::vector<std::string> made;
  for (int i = 0; i < 20'000; ++i) {
    std::string f = "Qm" + std::string(44, 'a');
    const std::string digits = std::to_string(i);
    for (std::size_t k = 0; k < digits.size(); ++k)
      f[45 - k] = "123456789A"[digits[digits.size() - 1 - k] - '0'];
    s["fingerprints"].push_back(f);
    made.push_back(f);
  }
  store(s);
  ASSERT_TRUE(create_history::remember_fingerprint(cid));
  const Json list = stored()["fingerprints"];
  ASSERT_EQ(list.size(), 20'000u);
  EXPECT_EQ(list.front(), made[1]);
  EXPECT_EQ(list.back(), cid);
}

TEST(Salvage, finds_each_fingerprint_once_in_order_also_overlapping_ones) {
  const std::string a = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
  const std::string b = "QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o";
  // "Qm" + the first 44 characters of b: a candidate whose own tail holds b's start.
  const std::string overlapping = "Qm" + b.substr(0, 44);
  const std::string bytes =
      "{\"f\":[\"" + a + "\",\"" + a + "\"], \xff junk " + overlapping + b.substr(44) + " Qm short " + b;
  EXPECT_EQ(create_history::salvage_fingerprints(bytes), (std::vector<std::string>{a, overlapping, b}));
  EXPECT_TRUE(create_history::salvage_fingerprints("Qm").empty());
}

// ---------------------------------------------------------------------------
// Send states

const std::string kAlreadySentText = "이 기록은 이미 보냈거나 보냈는지 모르는 상태예요. 다시 보내지 않아요.";

TEST_F(History, the_sending_mark_records_the_send_unless_the_entry_is_sent_or_open) {
  struct Case {
    std::optional<std::string> status;
    std::string prev;  // empty: refused
  } cases[] = {
      {"started", "started"},
      {std::nullopt, "started"},
      {"brand-sent", "brand-sent"},
      {"odd", "odd"},
      {"done", ""},
      {"sent-unknown", ""},
      {"sending", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.value_or("(none)"));
    Json e = {{"id", id_of(1)}, {"title", "T"}};
    if (c.status) e["status"] = *c.status;
    store(with({e}));
    const std::string before = read_file(file());
    const auto marked = create_history::mark_sending(id_of(1), "uniques", {"B#X-1", "B#X-2"});
    if (c.prev.empty()) {
      ASSERT_FALSE(marked);
      EXPECT_EQ(marked.error(), kAlreadySentText);
      EXPECT_EQ(read_file(file()), before);
      continue;
    }
    ASSERT_TRUE(marked) << marked.error();
    const Json got = entry(0);
    EXPECT_EQ(got["status"], "sending");
    EXPECT_EQ(got["prev_status"], c.prev);
    EXPECT_EQ(keys_in_order(got["unknown"]), (std::vector<std::string>{"step", "names", "at"}));
    EXPECT_EQ(got["unknown"]["step"], "uniques");
    EXPECT_EQ(got["unknown"]["names"].dump(), R"(["B#X-1","B#X-2"])");
    EXPECT_NEAR(got["unknown"]["at"].get<double>(), double(create_history::now()), 5);
  }
}

TEST_F(History, a_refused_send_goes_back_to_where_it_was) {
  struct Case {
    std::optional<std::string> prev;
    std::string back;
  } cases[] = {{"started", "started"},
               {"brand-sent", "brand-sent"},
               {"done", "started"},
               {"sending", "started"},
               {std::nullopt, "started"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prev.value_or("(none)"));
    Json e = {{"id", id_of(1)},
              {"status", "sent-unknown"},
              {"unknown", {{"step", "brand"}}},
              {"interrupted", true},
              {"title", "T"},
              {"count", 2}};
    if (c.prev) e["prev_status"] = *c.prev;
    store(with({e}));
    ASSERT_TRUE(create_history::mark_not_sent(id_of(1)));
    const Json got = entry(0);
    EXPECT_EQ(got["status"], c.back);
    EXPECT_EQ(keys_in_order(got), (std::vector<std::string>{"id", "status", "count", "title"}));
  }
}

TEST_F(History, the_outcome_marks_set_their_fields_in_place_and_keep_the_unknown_record) {
  const Json start = {{"id", id_of(1)},
                      {"status", "sending"},
                      {"prev_status", "started"},
                      {"unknown", {{"step", "brand"}}},
                      {"interrupted", true},
                      {"names", Json::array()},
                      {"title", "T"}};
  store(with({start}));
  ASSERT_TRUE(create_history::mark_brand_sent(id_of(1), "tx1"));
  Json got = entry(0);
  // "brand_txid" is added last, then takes the place of "prev_status"; "title"
  // then takes the place of "interrupted".
  EXPECT_EQ(keys_in_order(got),
            (std::vector<std::string>{"id", "status", "brand_txid", "unknown", "title", "names"}));
  EXPECT_EQ(got["status"], "brand-sent");
  EXPECT_EQ(got["brand_txid"], "tx1");

  ASSERT_TRUE(create_history::mark_sending(id_of(1), "uniques", {"B#A"}));
  ASSERT_TRUE(create_history::mark_unknown(id_of(1), "uniques", {"B#A"}));
  got = entry(0);
  EXPECT_EQ(got["status"], "sent-unknown");
  EXPECT_EQ(got["prev_status"], "brand-sent");
  ASSERT_TRUE(create_history::mark_done(id_of(1), {"B#A"}, "tx2"));
  got = entry(0);
  EXPECT_EQ(got["status"], "done");
  EXPECT_EQ(got["names"].dump(), R"(["B#A"])");
  EXPECT_EQ(got["txid"], "tx2");
  EXPECT_TRUE(got["done_at"].is_number_integer());
  EXPECT_FALSE(got.contains("prev_status"));
  EXPECT_EQ(got["unknown"]["names"].dump(), R"(["B#A"])");
}

TEST_F(History, marks_refuse_bad_ids_and_change_only_the_first_entry_of_an_id) {
  EXPECT_EQ(create_history::mark_done("xyz", {}, "t").error(), "기록 번호가 올바르지 않아요.");
  store(with({{{"id", id_of(0xab)}, {"status", "started"}}, {{"id", id_of(0xab)}, {"status", "started"}}}));
  // Stored ids are lower case; the upper-case form passes the check but finds nothing.
  std::string upper = id_of(0xab);
  for (auto& ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(create_history::mark_sending(upper, "brand", {}).error(), "그 기록을 찾지 못했어요.");
  EXPECT_EQ(create_history::mark_not_sent(id_of(1)).error(), "그 기록을 찾지 못했어요.");
  ASSERT_TRUE(create_history::mark_sending(id_of(0xab), "brand", {}));
  EXPECT_EQ(entry(0)["status"], "sending");
  EXPECT_EQ(entry(1)["status"], "started");
}

TEST_F(History, interrupted_sends_are_settled_only_while_no_create_step_runs) {
  Json s = with({{{"id", id_of(1)}, {"status", "sending"}, {"prev_status", "started"}},
                 {{"id", id_of(2)}, {"status", "sent-unknown"}},
                 {{"id", id_of(3)}, {"status", "done"}}});
  create::ISSUING = true;
  Json running = s;
  EXPECT_FALSE(create_history::settle_interrupted(running));
  EXPECT_EQ(running, s);
  create::ISSUING = false;
  ASSERT_TRUE(create_history::settle_interrupted(s));
  EXPECT_EQ(
      s["entries"][0].dump(),
      R"({"id":")" + id_of(1) + R"(","status":"sent-unknown","prev_status":"started","interrupted":true})");
  EXPECT_FALSE(s["entries"][1].contains("interrupted"));
  EXPECT_FALSE(create_history::settle_interrupted(s));
}

TEST_F(History, an_open_outcome_anywhere_refuses_every_step) {
  EXPECT_EQ(create_history::unknown_pending_error(), std::nullopt);
  store(with({{{"id", id_of(1)}, {"status", "done"}, {"title", "A"}},
              {{"id", id_of(2)}, {"status", "sent-unknown"}, {"title", "가을 증서"}}}));
  EXPECT_EQ(
      create_history::unknown_pending_error(),
      "SENT_UNKNOWN_PENDING: 보냈는지 아직 모르는 만들기가 있어요(가을 증서). 기록될 때까지 기다린 뒤 「다시 "
      "확인」을 눌러 주세요 — 새로 만들면 같은 것을 두 번 태울 수 있어요.");
  store(with({{{"id", id_of(2)}, {"status", "sending"}}}));
  EXPECT_EQ(
      create_history::unknown_pending_error(),
      "SENT_UNKNOWN_PENDING: 보냈는지 아직 모르는 만들기가 있어요(). 기록될 때까지 기다린 뒤 「다시 확인」을 "
      "눌러 주세요 — 새로 만들면 같은 것을 두 번 태울 수 있어요.");
  write_file(file(), "{");
  EXPECT_EQ(create_history::unknown_pending_error(), kCorruptText);
}

}  // namespace
}  // namespace create_history_test
