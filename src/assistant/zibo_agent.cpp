#include "assistant/zibo_agent.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <glib.h>

#include "assistant/ai_budget.h"
#include "assistant/ai_endpoint.h"
#include "assistant/zibo_agent_step.h"
#include "assistant/zibo_audit.h"
#include "assistant/zibo_consent.h"
#include "assistant/zibo_greeting.h"
#include "assistant/zibo_public.h"
#include "assistant/zibo_today.h"
#include "assistant/zibo_tool_data.h"
#include "assistant/zibo_tools.h"
#include "common/json_in.h"
#include "common/text.h"
#include "node/chain_info.h"
#include "shell/lib.h"

namespace zibo_agent {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kStage2Sentence = "그 정보를 읽는 도구가 아직 없어요. 숫자를 지어내지 않을게요.";

std::atomic<std::size_t> g_loops{0};

struct LoopCount {
  LoopCount() { ++g_loops; }
  ~LoopCount() { --g_loops; }
  LoopCount(const LoopCount&) = delete;
  LoopCount& operator=(const LoopCount&) = delete;
};

bool stopped(const StopFlag& stop) {
  return stop && stop->load();
}

// Compact, members in their order, non-ASCII as it is.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- JSON built outside the coroutines (GCC 12 and braced lists in them) ----

Json text_answer(std::string reply) {
  Json answer = Json::object();
  answer["reply"] = std::move(reply);
  answer["prepared"] = Json::array();
  return answer;
}

Json prepared_answer(const std::string& name, const Json& args, std::string_view message) {
  Json entry = Json::object();
  entry["name"] = name;
  entry["args"] = args;
  // The page keeps a prepared send only with the proof that the owner typed
  // its address and amount.
  if (name == "prepare_send") entry["typed"] = send_evidence(args.value("address", Json()), args.value("amount", Json()), message);
  Json answer = Json::object();
  answer["reply"] = std::string(kPrepared);
  answer["prepared"] = Json::array();
  answer["prepared"].push_back(std::move(entry));
  return answer;
}

Json tool_entry(const std::string& name, Json data) {
  Json entry = Json::object();
  entry["tool"] = name;
  entry["data"] = std::move(data);
  return entry;
}

bool status_ok(const Json& result) {
  if (!result.is_object()) return false;
  const auto it = result.find("status");
  return it != result.end() && it->is_string() && it->get_ref<const std::string&>() == "ok";
}

// ---- The model's reply ----

struct ToolCall {
  std::string name;
  Json args;
};

struct Reading {
  std::optional<std::string> text;  // a text answer, as the model wrote it
  ToolCall call;                    // otherwise the tool call
};

Result<Reading> read_reply(const std::string& reply) {
  const std::string_view trimmed = text::trim_white_space(reply);
  if (reply.size() > kMaxReplyBytes || trimmed.find('\n') != std::string_view::npos)
    return fail(std::string(kReplyShape));
  auto value = json_in::parse(trimmed);
  if (!value) return fail(std::string(kReplyFormat));
  if (!value->is_object()) return fail(std::string(kBadCall));
  const Json& object = *value;
  if (object.size() == 1) {
    const auto it = object.find("reply");
    if (it != object.end() && it->is_string() && !text::trim_white_space(it->get_ref<const std::string&>()).empty()) {
      Reading r;
      r.text = it->get<std::string>();
      return r;
    }
  }
  if (object.size() == 2) {
    const auto tool = object.find("tool");
    const auto args = object.find("args");
    if (tool != object.end() && args != object.end() && tool->is_string()) {
      Reading r;
      r.call.name = tool->get<std::string>();
      r.call.args = *args;
      return r;
    }
  }
  return fail(std::string(kBadCall));
}

// ---- Consent during the turn ----

// The consent read now, compared with the turn's snapshot.
Result<void> consent_holds(const Consent& snapshot) {
  auto now = load_consent();
  if (!now) return fail(now.error());
  if (narrowed(snapshot, *now)) return fail(std::string(kConsentChanged));
  return {};
}

Json offered_tools(const Consent& snapshot, std::string_view message) {
  Json offered = Json::array();
  for (const ToolInfo& tool : kTools) {
    if (permitted(snapshot, tool.name) && relevant(tool.name, message)) offered.push_back(schema(tool.name));
  }
  return offered;
}

std::string stage2_note(std::string_view message) {
  if (!chain_info::is_stage2_question(message)) return {};
  return "\nAPP_NOTE_STAGE2: " + compact(Json(std::string(kStage2Sentence)));
}

// Audits a refused or failed call and ends the turn with `text`, or with the
// recorder's own text when the row cannot be written.
std::unexpected<std::string> refused(const AuditFn& audit, const std::string& name, std::string text) {
  if (auto row = audit(name, false); !row) return fail(row.error());
  return fail(std::move(text));
}

// ---- Secrets in the owner's words ----

bool key_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool base58_char(char c) {
  static constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  return kAlphabet.find(c) != std::string_view::npos;
}

// An AI provider's key: a published prefix and at least 12 key characters.
bool has_provider_key(std::string_view text) {
  static constexpr std::string_view kPrefixes[] = {"sk-ant-", "AIza", "xai-", "gsk_", "sk-"};
  for (const auto prefix : kPrefixes) {
    for (std::size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
      std::size_t run = 0;
      for (std::size_t i = at + prefix.size(); i < text.size() && key_char(static_cast<unsigned char>(text[i])); ++i)
        ++run;
      if (run >= 12) return true;
    }
  }
  return false;
}

// A secret's label followed by ":" or "=" and a value ("token: …", "시드=…").
bool has_labelled_secret(const std::string& low) {
  // Longer labels first where one holds another, though any match is enough.
  static constexpr std::string_view kLabels[] = {
      "access token", "token",       "api key",     "api_key",        "apikey",         "api-key",
      "private key",  "private_key", "privkey",     "secret key",     "seed phrase",    "seed words",
      "seed",         "mnemonic",    "recovery phrase", "recovery words", "recovery word", "토큰",
      "api 키",       "api키",       "개인키",      "개인 키",        "비밀키",         "비밀 키",
      "시드 문구",    "시드",        "복구 단어",   "복구단어",       "복구 문구",      "니모닉",
      "トークン",     "apiキー",     "秘密鍵",      "シードフレーズ", "シード",         "復元フレーズ",
      "リカバリーフレーズ", "令牌",  "api密钥",     "密钥",           "私钥",           "助记词",
      "恢复词",       "种子",        "秘钥",        "access_token"};
  for (const auto label : kLabels) {
    for (std::size_t at = low.find(label); at != std::string::npos; at = low.find(label, at + 1)) {
      std::size_t i = at + label.size();
      while (i < low.size() && (low[i] == ' ' || low[i] == '\t')) ++i;
      std::size_t sign = 0;
      if (i < low.size() && (low[i] == ':' || low[i] == '=')) {
        sign = 1;
      } else if (low.compare(i, 3, "\xEF\xBC\x9A") == 0 || low.compare(i, 3, "\xEF\xBC\x9D") == 0) {
        sign = 3;  // the full-width colon and equals sign
      }
      if (sign == 0) continue;
      i += sign;
      while (i < low.size() && (low[i] == ' ' || low[i] == '\t')) ++i;
      if (i < low.size() && !text::is_space(low[i])) return true;
    }
  }
  return false;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text::is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !text::is_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// A private key in wallet import format: 51 Base58 characters from "5", or 52 from "K" or "L".
bool wif_shaped(std::string_view word) {
  const bool uncompressed = word.size() == 51 && word.front() == '5';
  const bool compressed = word.size() == 52 && (word.front() == 'K' || word.front() == 'L');
  return (uncompressed || compressed) && std::all_of(word.begin(), word.end(), base58_char);
}

bool letters_only(std::string_view word) {
  if (!g_utf8_validate(word.data(), static_cast<gssize>(word.size()), nullptr)) return false;
  for (const char* p = word.data(); p < word.data() + word.size(); p = g_utf8_next_char(p)) {
    if (!g_unichar_isalpha(g_utf8_get_char(p))) return false;
  }
  return true;
}

// ---- One turn under its time limit ----

// What a turn owns; shared with a loop that a time limit abandoned, which
// still runs until its current wait ends.
struct Turn {
  Turn(std::string provider, ai_budget::Permit permit, std::shared_ptr<Source> from, Consent consent,
       std::string question, std::int64_t offset, Progress sender)
      : stop(std::make_shared<std::atomic<bool>>(false)),
        model(std::move(provider), std::move(permit), stop),
        source(std::move(from)),
        snapshot(consent),
        message(std::move(question)),
        tz(offset),
        progress(std::move(sender)) {}

  StopFlag stop;
  Provider model;
  std::shared_ptr<Source> source;
  Consent snapshot;
  std::string message;
  std::int64_t tz;
  Progress progress;

  std::mutex mutex;
  std::optional<Result<Json>> answer;  // under mutex
  rt::detail::Wakeup wakeup;

  void settle(Result<Json> given) {
    {
      std::lock_guard lock(mutex);
      if (answer) return;
      answer = std::move(given);
    }
    wakeup.wake();
  }
};

struct Timer {
  explicit Timer(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
};

Result<void> record(std::string_view name, bool success) {
  return audit(name, success);
}

rt::Task<void> run_turn(std::shared_ptr<Turn> turn, std::shared_ptr<Timer> timer,
                        std::chrono::steady_clock::time_point until) {
  Result<Json> answer = fail(std::string(kTurnTimeout));
  try {
    const Progress progress = [turn](const std::string& tool) {
      if (!turn->stop->load() && turn->progress) turn->progress(tool);
    };
    answer = co_await run_loop(turn->model, *turn->source, turn->message, turn->tz, turn->snapshot, progress,
                               record, turn->stop);
  } catch (const std::exception& e) {
    answer = fail(lib::unexpected_failure_text(e.what()));
  }
  // A request cut at the limit ends with its own failure at about the moment
  // the timer fires; whichever comes first, a turn that ran to the limit
  // answers the limit.
  if (std::chrono::steady_clock::now() >= until) answer = fail(std::string(kTurnTimeout));
  turn->model.release();
  turn->settle(std::move(answer));
  asio::post(timer->strand, [timer] { timer->timer.cancel(); });
}

rt::Task<void> run_timer(std::shared_ptr<Turn> turn, std::shared_ptr<Timer> timer) {
  boost::system::error_code ec;
  co_await timer->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  // The loop stops at its next check and the provider's transfer at its next
  // progress tick; the permit's slot is free at once.
  turn->stop->store(true);
  turn->model.release();
  turn->settle(fail(std::string(kTurnTimeout)));
}

}  // namespace

std::string user_text(std::string_view message, const Json& offered, std::string_view stage2_note,
                      const Json& tool_data) {
  std::string out = "ORIGINAL_USER_REQUEST_JSON:\n";
  out += compact(Json(std::string(message)));
  out += "\nREGISTRY_JSON:\n";
  out += compact(offered);
  out += stage2_note;
  out += "\nBEGIN_TOOL_DATA_JSON\n";
  out += compact(tool_data);
  out += "\nEND_TOOL_DATA_JSON";
  return out;
}

bool looks_secret(std::string_view text) {
  if (has_provider_key(text)) return true;
  if (has_labelled_secret(lower(text))) return true;
  const auto words = words_of(text);
  if (std::any_of(words.begin(), words.end(), wif_shaped)) return true;
  return words.size() >= 12 && words.size() <= 24 && std::all_of(words.begin(), words.end(), letters_only);
}

rt::Task<Result<Json>> run_loop(Model& model, Source& source, std::string message, std::int64_t tz,
                                const Consent& snapshot, Progress progress, AuditFn audit, StopFlag stop) {
  const LoopCount counting;
  const std::string timeout(kTurnTimeout);
  Json tool_data = Json::array();
  for (std::size_t step = 0;;) {
    if (stopped(stop)) co_return fail(timeout);
    if (step == kMaxSteps) co_return fail(std::string(kStepLimit));
    ++step;
    if (auto holds = consent_holds(snapshot); !holds) co_return fail(holds.error());

    const Json offered = offered_tools(snapshot, message);
    const std::string text = user_text(message, offered, stage2_note(message), tool_data);
    if (text.size() > kMaxUserTextBytes) co_return fail(std::string(kInputLimit));

    auto reply = co_await model.ask(text);
    if (stopped(stop)) co_return fail(timeout);
    if (!reply) co_return fail(std::move(reply.error()));
    if (auto holds = consent_holds(snapshot); !holds) co_return fail(holds.error());

    auto reading = read_reply(*reply);
    if (!reading) co_return fail(std::move(reading.error()));
    if (reading->text) co_return text_answer(std::move(*reading->text));

    const std::string name = std::move(reading->call.name);
    const Json args = std::move(reading->call.args);
    if (auto valid = validate(name, args); !valid) co_return refused(audit, name, valid.error());
    if (progress) progress(name);

    if (is_prepare_tool(name)) {
      if (!permitted(snapshot, name) || !write_allowed(name, args, message))
        co_return refused(audit, name, std::string(kNotAsked));
      if (auto row = audit(name, true); !row) co_return fail(row.error());
      co_return prepared_answer(name, args, message);
    }

    auto result = co_await read_tool(source, name, args, message, &snapshot, tz);
    if (stopped(stop)) co_return fail(timeout);
    if (!result) co_return refused(audit, name, result.error());
    if (auto row = audit(name, status_ok(*result)); !row) co_return fail(row.error());
    tool_data.push_back(tool_entry(name, std::move(*result)));
  }
}

rt::Task<Result<Json>> chat_on(std::shared_ptr<ai_budget::Budget> budget, std::shared_ptr<Source> source,
                               std::chrono::milliseconds limit, std::string provider, std::string message,
                               std::int64_t tz, Progress progress) {
  if (tz < -kMaxTz || tz > kMaxTz) co_return fail(std::string(kBadCall));
  if (text::trim_white_space(message).empty() || message.size() > kMaxQuestionBytes)
    co_return fail(std::string(kBadQuestion));
  // The page refuses these too; here they stop for every caller.
  if (looks_secret(message)) co_return fail(std::string(kSecretRefusal));
  auto consent = load_consent();
  if (!consent) co_return fail(std::move(consent.error()));
  auto permit = budget->begin(ai_budget::Kind::Owner);
  if (!permit) co_return fail(std::move(permit.error()));

  auto turn = std::make_shared<Turn>(std::move(provider), std::move(*permit), std::move(source), *consent,
                                     std::move(message), tz, std::move(progress));
  auto timer = std::make_shared<Timer>(co_await asio::this_coro::executor);
  const auto until = std::chrono::steady_clock::now() + limit;
  timer->timer.expires_at(until);
  asio::co_spawn(timer->strand, run_timer(turn, timer), asio::detached);
  rt::spawn(run_turn(turn, timer, until));
  co_await turn->wakeup.wait();
  std::lock_guard lock(turn->mutex);
  co_return std::move(*turn->answer);
}

std::size_t loops_running() {
  return g_loops.load();
}

void register_commands(lib::Table& table) {
  table.task("zibo_agent_chat", {"provider", "message", "tz", "progress"},
             [](std::string provider, std::string message, std::int64_t tz,
                lib::Channel progress) -> rt::Task<Result<Json>> {
               Progress send = [progress](const std::string& tool) { (void)progress.send(tool); };
               std::shared_ptr<ai_budget::Budget> budget = ai_budget::shared();
               std::shared_ptr<Source> source = std::make_shared<Local>();
               const auto limit = ai_endpoint::limit(kTurnLimit);
               co_return co_await chat_on(std::move(budget), std::move(source), limit, std::move(provider),
                                          std::move(message), tz, std::move(send));
             });
  register_zibo_tools_commands(table);
  register_zibo_tool_data_commands(table);
  register_zibo_consent_commands(table);
  register_zibo_audit_commands(table);
  register_zibo_today_commands(table);
  register_zibo_greeting_commands(table);
  register_zibo_public_commands(table);
}

}  // namespace zibo_agent
