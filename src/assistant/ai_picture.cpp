#include "assistant/ai_picture.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "assistant/ai_chars.h"
#include "assistant/ai_debate.h"
#include "assistant/ai_image_data.h"
#include "assistant/ai_key_read.h"
#include "assistant/ai_models.h"
#include "assistant/ai_promo.h"
#include "assistant/ai_redact.h"
#include "assistant/ai_request.h"
#include "assistant/ai_roster.h"
#include "assistant/ai_text.h"
#include "common/atomic_file.h"
#include "common/cert_assets.h"
#include "common/file_name.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/secret.h"
#include "common/text.h"
#include "shell/save_grant.h"

namespace ai {
namespace {

// The permissions a new file of this user gets (0666 less the umask), read
// without umask(2), which would change the mask of every thread for a moment.
mode_t new_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Umask:")) continue;
    try {
      return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
    } catch (const std::exception&) {
      break;
    }
  }
  return 0644;
}

// Whether the last component of a path ends in a picture extension, in any
// letter case. A name whose only dot is its first character has none.
bool has_picture_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = text::ascii_lower(name.substr(dot + 1));
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp";
}

}  // namespace

Result<Json> roster_from_reply(std::string_view reply, std::string_view key) {
  auto parsed = json_in::parse(unfence(reply));
  if (parsed) {
    if (auto roster = sanitize_roster(*parsed)) {
      redact_value(*roster, key);
      return std::move(*roster);
    }
  }
  // The start of what came back helps the owner see why; it passed the
  // redaction whole before it was cut, so no cut can leave part of a key.
  std::u32string start = chars::decode(reply);
  if (start.size() > kRosterEchoChars) start.resize(kRosterEchoChars);
  return fail(redact_external_error(std::string(kRosterUnreadable) + "\n\n" + chars::encode(start), key));
}

rt::Task<Result<Json>> ai_read_image(std::string provider, std::string task, std::string image) {
  if (task != kRosterPhotoTask) co_return fail(std::string(kUnknownTask));
  auto photo = cert_assets::image_from_data_url(image, kRosterPhotoLimit);
  if (!photo) co_return fail(std::move(photo.error()));
  const auto system = instructions(kRosterPhotoTask);
  if (!system) co_return fail(system.error());
  std::string mime(photo->media_type);
  std::string data = cert_assets::b64_encode(photo->bytes);
  photo->bytes.clear();
  auto reply = co_await ask_photo(std::move(provider), std::string(*system), std::move(mime), std::move(data),
                                  std::string(kRosterLine));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return roster_from_reply(reply->text, reply->key);
}

rt::Task<Result<Json>> ai_image(std::string prompt, std::optional<std::string> prefer) {
  const std::u32string points = chars::trimmed(chars::decode(prompt));
  if (points.empty()) co_return fail(std::string(kImagePromptEmpty));
  if (points.size() > kImagePromptChars) co_return fail(std::string(kImagePromptLong));
  const std::string text = chars::encode(points);
  std::vector<std::string> order;
  if (prefer && *prefer == "openai") {
    order.push_back("openai");
    order.push_back("google");
  } else {
    order.push_back("google");
    order.push_back("openai");
  }
  std::string last(kImageNoKey);
  for (const std::string& provider : order) {
    // The key store and the model files wait on other programs and the disk.
    auto lookup = [&provider]() -> std::optional<std::pair<std::string, std::string>> {
      auto key = read_key(provider);
      if (!key || key->empty()) return std::nullopt;
      return std::pair<std::string, std::string>(std::move(*key), image_model_for(provider));
    };
    auto found = co_await rt::waiting(std::move(lookup));
    if (!found) continue;
    std::string key = std::move(found->first);
    const std::string model = std::move(found->second);
    auto reply = co_await picture_request(provider, model, text, key);
    secret::wipe(key);
    if (!reply) {
      last = std::move(reply.error());
      continue;
    }
    const auto picture = provider == "google" ? extract_google_image(*reply) : extract_openai_image(*reply);
    if (!picture) {
      last = provider + std::string(kImageNoPicture);
      continue;
    }
    const auto mime = image_mime_ok(picture->b64);
    if (!mime) {
      last = provider + std::string(kImageNotPicture);
      continue;
    }
    Json answer = Json::object();
    answer["provider"] = provider;
    answer["model"] = model;
    answer["mime"] = std::string(*mime);
    answer["b64"] = picture->b64;
    co_return answer;
  }
  co_return fail(std::move(last));
}

Result<Json> image_save(std::string_view window, std::string_view path, std::string_view b64) {
  const auto mime = image_mime_ok(b64);
  if (!mime) return fail(std::string(kImageSaveNotPicture));
  const auto bytes = cert_assets::b64_decode(b64);
  if (!bytes) return fail(std::string(kImageSaveUnreadable));
  if (bytes->size() > kImageSaveLimit) return fail(std::string(kImageSaveTooBig));

  // Only where the owner has just chosen in this window's save dialog; the
  // page may send it with white space around it.
  const auto granted = save_grant::take(window);
  if (!granted || (*granted != path && *granted != chars::trim(path)))
    return fail(std::string(kImageSaveNotChosen));

  std::string target = *granted;
  if (file_name::has_control(target)) return fail(std::string(file_name::kHasControl));
  const bool add_extension = !has_picture_extension(target);
  if (add_extension) {
    target += '.';
    target += image_extension(*mime);
  }
  // The dialog asked before replacing the chosen name; nobody was asked about
  // the name with the added extension, so a file there stays. Either way the
  // picture goes to a temporary first and is renamed into place whole, which
  // also replaces a link at the name instead of writing where it points.
  const auto written = add_extension ? atomic_file::write_new(target, *bytes, new_file_mode())
                                     : atomic_file::write(target, *bytes, new_file_mode());
  if (!written) {
    if (add_extension && written.error() == std::errc::file_exists)
      return fail(std::string(kImageSaveWouldReplace));
    return fail(std::string(kImageSaveFailed) + written.error().message());
  }
  Json answer = Json::object();
  answer["path"] = text::utf8_lossy(target);
  return answer;
}

void register_picture_commands(lib::Table& table) {
  table.task("ai_read_image", {"provider", "task", "image"},
             [](std::string provider, std::string task, std::string image) -> rt::Task<Result<Json>> {
               co_return co_await ai_read_image(std::move(provider), std::move(task), std::move(image));
             });
  table.task("ai_image", {"prompt", "prefer"},
             [](std::string prompt, std::optional<std::string> prefer) -> rt::Task<Result<Json>> {
               co_return co_await ai_image(std::move(prompt), std::move(prefer));
             });
  table.sync_blocking_from("image_save", {"path", "b64"},
                           [](std::string_view window, const std::string& path, const std::string& b64) {
                             return image_save(window, path, b64);
                           });
  table.task("ai_promo", {"provider", "language", "request", "target"},
             [](std::string provider, std::string language, std::string request,
                std::optional<std::string> target) -> rt::Task<Result<Json>> {
               co_return co_await ai_promo(std::move(provider), std::move(language), std::move(request),
                                           std::move(target));
             });
  table.task("ai_debate", {"question"}, [](std::string question) -> rt::Task<Result<Json>> {
    co_return co_await ai_debate(std::move(question));
  });
}

}  // namespace ai
