// One program per app folder. Two programs on one folder would both write its
// stores and both claim the phone port, and the phones would see only one of
// them. The first start holds a lock on a file in the folder for as long as it
// runs and listens on a Unix socket beside it; a later start finds the lock
// held, asks the running program through the socket to bring its main window
// up, and ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"

namespace instance {

inline constexpr std::string_view kLockName = ".sablewick.lock";
inline constexpr std::string_view kSocketName = ".sablewick.sock";

// What a later start prints once the running program has been asked.
inline constexpr std::string_view kHandedOver =
    "이 자료 폴더는 이미 실행 중인 Sablewick Desktop 이 쓰고 있습니다. 그 프로그램의 창을 앞으로 가져옵니다.";
// What it prints when the running program does not answer.
inline constexpr std::string_view kNoAnswer =
    "이 자료 폴더를 다른 Sablewick Desktop 이 쓰고 있는데 답하지 않습니다. 그 프로그램을 끝낸 뒤 다시 켜 주세요.";

enum class Claim { Ours, Held };

// Takes the folder's lock for the rest of the process's life (making the
// folder, 0700, when it is missing): Ours, or Held when another process has
// it. The lock is not handed to child processes. A second claim in the same
// process after Ours answers Ours again.
Result<Claim> claim(const std::filesystem::path& folder);

// Answers show requests on the folder's socket from this process on (a
// thread of its own). Each request from a process of this same user calls
// the current show hook, if any; others are closed unanswered. Call only
// after claim() answered Ours.
Result<void> listen(const std::filesystem::path& folder);

// What a show request does: present the main window. Set once the windows
// exist; until then a request is answered and does nothing (the window comes
// up with the start anyway).
void set_show_hook(std::function<void()> show);

// Asks the program that holds the folder to show its main window, waiting at
// most `limit` for it to answer (it may still be starting).
Result<void> ask_to_show(const std::filesystem::path& folder, std::chrono::milliseconds limit);

// The start's step: claims the folder and listens, and answers nothing so the
// start goes on; or, when another program holds it, asks that one to come up
// and answers the exit code (0 when it answered), having printed what
// happened. A folder another user owns is left alone: the start's own check
// refuses it.
std::optional<int> claim_or_hand_over(const std::filesystem::path& folder);

}  // namespace instance
