// The quick public tunnel to the phone server, and the links that carry the
// shop's address outside.
//
// The program runs the owner's installed `cloudflared` as a child that opens a
// temporary public HTTPS address towards the local server, reads that address
// from the child's standard error, remembers it, announces it in the shop's
// presence card and checks it every five minutes. Nothing about the tunnel is
// kept on disk; the address changes at every start.
//
// Locks: the child and the address have a mutex each, always taken child
// before address; starts are queued behind one more lock taken before both,
// so two starts at the same time never leave two children.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace tunnel {

// ---------------------------------------------------------------------------
// Sentences.
inline constexpr std::string_view kAlreadyOn = "이미 켜져 있습니다.";
inline constexpr std::string_view kNotInstalled =
    "자동 설치는 중지되었습니다. 대표가 확인한 cloudflared를 OS 패키지 관리자로 설치해 주세요.";
inline constexpr std::string_view kCannotRun = "cloudflared를 실행하지 못했습니다: ";
inline constexpr std::string_view kCannotRead = "cloudflared 출력을 읽지 못했습니다";
inline constexpr std::string_view kNoAddress = "주소를 받지 못했습니다. 인터넷 연결을 확인해 주세요.";
inline constexpr std::string_view kTemporaryWarning =
    "이 주소는 임시입니다. 앱이나 터널을 다시 켜면 주소가 바뀌고, 이미 올린 링크는 열리지 않습니다.";
inline constexpr std::string_view kInstallOff =
    "자동 설치는 꺼져 있습니다. 대표가 공식 버전·체크섬을 확인한 뒤 OS 패키지 관리자로 설치해 주세요.";
// What follows kInstallOff: the package to install, then how this computer
// installs it.
inline constexpr std::string_view kPackage = "필요한 패키지는 cloudflared 입니다.";

// How this computer installs the tunnel program: kPackage and the command of
// the first package manager on the search path (brew, apt-get, dnf, pacman),
// else where Cloudflare offers it for download.
std::string install_advice();

inline constexpr std::string_view kLocalOnlyNote =
    "이 주소는 같은 wifi 안에서만 열립니다. X에 올려도 밖에서는 안 보입니다.";
inline constexpr std::string_view kRefusedAddress = "이 주소는 열 수 없습니다.";

// ---------------------------------------------------------------------------
// Settings read at each use (tests point them at doubles):
//   SABLEWICK_CLOUDFLARED_PLACES   ":"-separated places that replace the usual
//                                  places where the program is looked for
//   SABLEWICK_TUNNEL_WAIT_SECONDS  longest wait for the child's address (60)
//   SABLEWICK_SHARE_OPENER         program that opens a share link in the
//                                  browser ("/usr/bin/xdg-open")

// The places where `cloudflared` is looked for, in order.
std::vector<std::string> cloudflared_places();

// The first place that holds a regular file, or none. The search path is not consulted.
std::optional<std::string> find_cloudflared();

// {installed, running, url, how, path}. Finding the child exited drops it and
// forgets the address.
Json tunnel_status();

// Starts the tunnel towards http://127.0.0.1:`port`; answers {url, warning} or
// a Korean sentence. Blocks until the child printed its address or gave up.
Result<Json> tunnel_start(std::uint16_t port);

// Whether a tunnel child started by this program is held (no liveness check).
bool ours_running();

// Ends the child, forgets the address and announces the shop as offline.
void tunnel_stop();

// Announces `url` (none: offline) in the shop's presence card in the
// background, when "shop.json" names the shop's asset; else does nothing.
void announce_now(std::optional<std::string> url);

// The checking task, five minutes between checks (started by the first
// successful start; at most one per process).
rt::Task<void> start_heartbeat();

// ---------------------------------------------------------------------------
// Steps of the above, open for their own tests.

// The quick-tunnel service's domain suffix for temporary addresses (a build
// setting, with its leading "."): the tunnel finds its public address by it,
// and the shop map tells passing links by it.
std::string_view temporary_suffix();

// The temporary address in one line of the child's standard error: the text
// from the first "https://" up to white space or "|", when it carries the
// temporary suffix; else none.
std::optional<std::string> address_in_line(std::string_view line);

// The process id on one line of `ps -axo pid=,command=` when the line is a
// tunnel this program started earlier towards `local`: the command is exactly
// `program` with our arguments. Never 0, 1 or our own process id.
std::optional<pid_t> stale_tunnel_pid(std::string_view line, std::string_view program, std::string_view local);

// The shop asset the announcements carry: "chain_asset" of "shop.json" in the
// app folder, trimmed, when it is a non-blank string.
std::optional<std::string> announce_asset();

// The minute counter of the heartbeat: adds one five-minute cycle and answers
// whether this cycle re-announces (every ninth, 45 minutes).
bool heartbeat_advance(int& minutes);

// One check of the heartbeat after its sleep: a dead address is replaced by a
// new start; a live one is announced again when `reannounce`.
void heartbeat_check(bool reannounce);

// The presence announcement; the shop library plugs in its signed card.
using Announcer = std::function<rt::Task<Result<Json>>(std::string asset, std::string url)>;
void set_announcer(Announcer announcer);

// Whether an address answers at all (any HTTP status). Replaceable for tests;
// an empty function restores the real check.
using Probe = std::function<bool(const std::string& url)>;
void set_probe(Probe probe);

// ---------------------------------------------------------------------------
// Share links and the public address.

// Percent-encoding for URL query values: A-Z a-z 0-9 - . _ ~ kept, every
// other byte as "%" and two upper-case hexadecimal digits.
std::string urlencode(std::string_view text);

// {base, public: true} while the tunnel has an address, else the shop-network
// address {base: "http://ip:port", public: false, note}.
Json public_base(std::string_view local_ip, std::uint16_t port);

// {links: [{id, name, url}...], manual: [{name, why}...]}.
Json share_targets(std::string_view text, std::string_view link);

// Whether `url` starts with one of the allowed share, map or local prefixes.
bool share_allowed(std::string_view url);

// Opens an allowed address in the system browser; refuses everything else
// without starting anything.
Result<void> open_share(const std::string& url);

// Registers tunnel_start, tunnel_stop, tunnel_status, tunnel_install,
// public_base, share_targets and open_share.
void register_commands(lib::Table& table);

}  // namespace tunnel
