// The program's wiring: the command table gathered from every subsystem, the
// installed handler, the start-up steps and the final exit.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <pthread.h>

#include <boost/asio/post.hpp>

#include "app/boot.h"
#include "app/prep.h"
#include "app/setup_apply.h"
#include "app/setupflow.h"
#include "assets/artist.h"
#include "assets/asset_keep.h"
#include "assets/asset_kinds.h"
#include "assets/asset_verify.h"
#include "assets/cert_files.h"
#include "assets/certificate.h"
#include "assets/content_kind.h"
#include "assets/create.h"
#include "assets/create_history.h"
#include "assets/drop_publish.h"
#include "assets/helping.h"
#include "assets/ipfs.h"
#include "assets/ipfs_metadata.h"
#include "assets/ipfsconf.h"
#include "assets/issue.h"
#include "assets/issue2.h"
#include "assets/issue_unknown.h"
#include "assets/listing.h"
#include "assets/peer_computers.h"
#include "assets/peers.h"
#include "assets/photo_keep.h"
#include "assets/pin_mine.h"
#include "assets/shopmove.h"
#include "assets/upload.h"
#include "assistant/ai.h"
#include "assistant/ai_key_commands.h"
#include "assistant/companion_window.h"
#include "assistant/zibo_agent.h"
#include "assistant/zibo_companion_commands.h"
#include "assistant/zibo_quit.h"
#include "assistant/zibo_tts.h"
#include "assistant/zibo_voice.h"
#include "assistant/zibo_voice_pack.h"
#include "backup/backup_auto.h"
#include "backup/backup_folders.h"
#include "backup/backup_places.h"
#include "backup/backup_words.h"
#include "backup/backup_zip.h"
#include "backup/lockbox_commands.h"
#include "backup/lockkeys.h"
#include "backup/moving.h"
#include "backup/recover_apply.h"
#include "backup/recover_card.h"
#include "backup/recover_list.h"
#include "backup/recover_survey.h"
#include "backup/restore_drop.h"
#include "backup/restore_lock.h"
#include "backup/walletfile.h"
#include "backup/words_restore.h"
#include "backup/words_restore_commands.h"
#include "common/atomic_file.h"
#include "common/store_settle.h"
#include "community/booking.h"
#include "community/classes.h"
#include "community/door.h"
#include "community/door_relay.h"
#include "community/fanclub.h"
#include "community/groupbuy.h"
#include "community/identity_person.h"
#include "community/map.h"
#include "community/member_book.h"
#include "community/msg.h"
#include "community/pass.h"
#include "community/pass_visits.h"
#include "community/place.h"
#include "community/rewards.h"
#include "community/roles.h"
#include "community/talk.h"
#include "community/talk_photo.h"
#include "community/talk_post.h"
#include "community/talk_profile.h"
#include "community/talk_rooms.h"
#include "community/talk_translate.h"
#include "community/ticket.h"
#include "community/ticket_member.h"
#include "desktop/app_lock.h"
#include "desktop/app_lock_commands.h"
#include "desktop/display_mode.h"
#include "desktop/mini.h"
#include "desktop/mini_settings.h"
#include "desktop/standby.h"
#include "host/app_dir_move.h"
#include "host/app_folder.h"
#include "host/autostart.h"
#include "host/awake.h"
#include "host/health.h"
#include "host/instance.h"
#include "host/mode.h"
#include "host/paths.h"
#include "host/resources.h"
#include "host/spec.h"
#include "host/tunnel.h"
#include "lan/lan_commands.h"
#include "lan/lan_status.h"
#include "market/market.h"
#include "market/market_list.h"
#include "market/swap.h"
#include "market/swap_check.h"
#include "market/swap_take.h"
#include "mining/gpu.h"
#include "mining/miner.h"
#include "mining/miner_lines.h"
#include "mining/mining_econ.h"
#include "node/chain_info.h"
#include "node/conf.h"
#include "node/electrum.h"
#include "node/nodever.h"
#include "node/open_shop.h"
#include "node/rehearse.h"
#include "node/reindex.h"
#include "node/reindex_run.h"
#include "node/services.h"
#include "node/vezav.h"
#include "pairing/net.h"
#include "pairing/pairing.h"
#include "server/companion_phone.h"
#include "server/offer_file.h"
#include "server/offers.h"
#include "server/order_moves.h"
#include "server/phone_start.h"
#include "server/relay_store.h"
#include "server/sealed_route.h"
#include "server/server_state.h"
#include "server/server_tokens.h"
#include "server/shop_routes.h"
#include "server/table_qr.h"
#include "shell/app.h"
#include "shell/lib.h"
#include "shop/announce.h"
#include "shop/auto_fulfil.h"
#include "shop/auto_web.h"
#include "shop/autodeliver.h"
#include "shop/delivery_key.h"
#include "shop/devfee_pay.h"
#include "shop/ledger.h"
#include "shop/price.h"
#include "shop/refund.h"
#include "shop/refund_owner.h"
#include "shop/refund_staff.h"
#include "shop/remote_sales.h"
#include "shop/sales_account.h"
#include "shop/sample.h"
#include "shop/shop.h"
#include "shop/shop_chain.h"
#include "shop/shop_pay.h"
#include "shop/shop_payout.h"
#include "shop/shopkey.h"
#include "shop/stock.h"
#include "shop/storesign.h"
#include "shop/trade.h"
#include "shop/vending.h"
#include "update/report.h"
#include "update/secure_update.h"
#include "wallet/addrbook.h"
#include "wallet/nostrpub.h"
#include "wallet/receive.h"
#include "wallet/send.h"
#include "wallet/sendfee.h"
#include "wallet/server_files.h"
#include "wallet/sweep.h"
#include "wallet/wallet.h"
#include "wallet/walletx.h"
#include "wallet/whose.h"
#include "wallet_link/commands.h"

namespace lib {

namespace {

// How long the start's later steps wait for the main window's first paint
// before they run anyway.
constexpr std::chrono::milliseconds kFirstScreenWait{2000};

// The phone server's shared state, one per process: the commands and the
// phone server share it through copies. Built on first use, so a table built
// only to be read (as the tests do) touches no file.
server::ServerState phone_state() {
  static const server::ServerState state = server::ServerState::make_default(shop::shop_load());
  return state;
}

// The phone server's offer claims and shop and the delivered set live in
// memory and are written back whole: a restore holds their writers across its
// swap and has them read the restored files afterwards, so that no later save
// undoes it. The claims are taken before the delivered set, as the offer
// routes take them (claims, then the sent marks, then the delivered set), and
// are read again before their lock goes, so no save from memory comes between.
void hold_writers_across_restores() {
  using ClaimsLock = decltype(phone_state().claims->lock());
  auto claims = std::make_shared<std::optional<ClaimsLock>>();
  recover::add_writer({[claims] {
                         claims->emplace(phone_state().claims->lock());
                         autodeliver::hold_fills();
                       },
                       [claims] {
                         autodeliver::release_fills();
                         // As the phone server's start reads them: claims held already stay.
                         const auto doc = atomic_file::read_json(paths::app_dir() / server::kOrdersFile);
                         const bool held_claims = claims->has_value() && (*claims)->has_value();
                         if (held_claims && doc && doc->is_object() && doc->contains("orders") &&
                             (*doc)["orders"].is_array()) {
                           auto& held = ****claims;  // the pointer, the hold, the lock, the map
                           for (const Json& entry : (*doc)["orders"]) {
                             if (!entry.is_object()) continue;
                             const Json address = entry.value("address", Json());
                             const Json id = entry.value("id", Json());
                             const Json to = entry.value("deliver_to", Json());
                             if (!address.is_string() || !id.is_string() || !to.is_string()) continue;
                             held[address.get<std::string>()] = {id.get<std::string>(), to.get<std::string>()};
                           }
                         }
                         claims->reset();
                         if (auto shop = phone_state().shop->lock()) **shop = shop::shop_load();
                       }});
}

}  // namespace

const Table& commands() {
  static const Table table = [] {
    Table t;
    register_commands(t);
    paths::register_commands(t);
    ai::register_commands(t);
    zibo_agent::register_commands(t);
    zibo_companion::register_commands(t);
    zibo_voice::register_commands(t);
    zibo_voice_pack::register_commands(t);
    zibo_tts::register_commands(t);
    mode::register_commands(t);
    vezav::register_commands(t);
    chain_info::register_commands(t);
    electrum::register_commands(t);
    boot::register_commands(t);
    autostart::register_commands(t);
    health::register_commands(t);
    awake::register_commands(t);
    setup::register_commands(t);
    spec::register_commands(t);
    prep::register_commands(t);
    ipfsconf::register_commands(t);
    ipfs::register_commands(t);
    upload::register_commands(t);
    peers::register_commands(t);
    peers::register_peer_commands(t);
    peers::register_pin_commands(t);
    asset_keep::register_commands(t);
    asset_verify::register_commands(t);
    upload::register_metadata_commands(t);
    upload::register_bundle_commands(t);
    upload::register_photo_commands(t);
    ipfs::register_metadata_commands(t);
    ipfs::register_content_commands(t);
    create_history::register_commands(t);
    cert_assets::register_commands(t);
    certificate::register_commands(t);
    create::register_commands(t);
    issue2::register_kinds_commands(t);
    issue::register_commands(t);
    issue2::register_commands(t);
    issue_unknown::register_commands(t);
    listing::register_commands(t);
    drop_publish::register_commands(t);
    artist::register_commands(t);
    helping::register_commands(t);
    setupflow::register_commands(t);
    shop::register_commands(t);
    price::register_commands(t);
    shop::register_chain_commands(t);
    shop::register_pay_commands(t);
    shop::register_payout_commands(t);
    stock::register_commands(t);
    door::register_commands(t);
    door::register_relay_commands(t);
    door::register_member_opening(t, pass::check_in);
    groupbuy::register_commands(t);
    resources::register_commands(t);
    services::register_commands(t);
    services::register_open_shop(t);
    conf::register_commands(t);
    nodever::register_commands(t);
    reindex::register_commands(t, [] { return shop::shop_load(); });
    rehearse::register_commands(t);
    reindex_run::register_commands(t);
    identity::register_commands(t);
    wallet::register_commands(t);
    walletx::register_commands(t);
    sends::register_commands(t);
    sendfee::register_commands(t);
    refund::register_commands(t);
    sales_account::register_commands(t);
    refund::register_owner_commands(t);
    refund::register_staff_commands(t);
    autodeliver::register_commands(t);
    autodeliver::register_delivery_commands(t);
    devfee::register_commands(t);
    ledger::register_commands(t);
    whose::register_commands(t);
    receive::register_commands(t);
    lockbox::register_commands(t);
    backup::register_zip_commands(t);
    backup::register_folder_commands(t);
    backup::register_auto_commands(t);
    backup::register_place_commands(t);
    backup::register_words_commands(t);
    recover::register_list_commands(t);
    recover::register_survey_commands(t);
    recover::register_apply_commands(t);
    hold_writers_across_restores();
    // A backup or the sample data copies "passes.json" by name: the visits
    // still in its journal go into it first.
    store_settle::on(std::string(pass::kFileName), [] { (void)pass::fold_visits(); });
    recover::register_card_commands(t);
    restore_drop::register_commands(t);
    moving::register_commands(t);
    walletfile::register_commands(t);
    lockkeys::register_commands(t);
    words_restore::register_commands(t);
    server::register_commands(t);
    companion::phone::register_commands(t);
    server::register_token_commands(t, phone_state);
    server::register_seal_commands(t, phone_state);
    server::register_start_command(t, phone_state);
    server::register_offer_commands(t, phone_state);
    server::register_table_qr_commands(t, phone_state);
    server::register_order_move_commands(t, phone_state);
    server::register_shop_commands(t, phone_state);
    roles::register_commands(t);
    relay::register_commands(t);
    tunnel::register_commands(t);
    pairing::register_commands(t);
    lan_status::register_commands(t, [] { return phone_state().lan; });
    addrbook::register_commands(t);
    sweep::register_commands(t);
    shopkey::register_commands(t);
    trade::register_commands(t);
    vending::register_commands(t);
    sample::register_commands(t);
    shopkey::register_announce_commands(t);
    // The tunnel announces its address in the shop's signed presence card.
    tunnel::set_announcer(&shopkey::announce);
    // Each phone server start starts phone pairing's network side.
    server::set_pairing_start(&pairing::net::start);
    // The keep file takes over the daemon's existing pins once.
    asset_keep::use_pin_list([] { return ipfs::pin_list(); });
    // Adding another computer asks the node about its receive address.
    peers::use_address_check([](std::string address) { return sends::check_address(std::move(address)); });
    storesign::register_commands(t, app::confirm);
    lan_commands::register_commands(
        t, [] { return phone_state().lan; }, app::confirm);
    wallet_link::register_commands(t);
    shopmove::register_commands(t);
    remote_sales::register_commands(t);
    delivery_key::register_commands(t);
    autodeliver::register_web_commands(t);
    talk::register_commands(t);
    talk::register_post_commands(t);
    talk::register_photo_commands(t);
    talk::register_profile_commands(t);
    talk::register_translate_commands(t);
    talk::register_room_commands(t);
    nostrpub::register_commands(t);
    map::register_commands(t);
    place::register_commands(t);
    app::register_commands(t);
    zibo_lifecycle::register_commands(t);
    member_privacy::register_commands(t);
    pass::register_commands(t);
    fanclub::register_commands(t);
    ticket::register_commands(t);
    ticket::register_member_commands(t);
    msg::register_commands(t);
    rewards::register_commands(t);
    classes::register_commands(t);
    booking::register_commands(t);
    mining::register_gpu_commands(t);
    mining::register_miner_commands(t);
    mining::register_line_commands(t);
    mining::register_econ_commands(t);
    market::register_commands(t);
    market::register_list_commands(t);
    swap::register_offer_commands(t);
    swap::register_check_commands(t);
    swap::register_take_commands(t);
    app_lock::register_commands(t);
    display_mode::register_commands(t);
    display_mode::register_standby_commands(t);
    mini::register_commands(t);
    mini::register_settings_commands(t);
    secure_update::register_commands(t);
    report::register_commands(t);
    return t;
  }();
  return table;
}

bool handle(Call&& call) {
  if (auto refusal = gate_refusal(call.window, call.name)) {
    call.respond(std::unexpected(std::string(*refusal)));
    return true;
  }
  return commands().dispatch(std::move(call));
}

void deliver(Call&& call) {
  const std::string name = call.name;
  Responder respond = call.respond;
  if (!handle(std::move(call))) respond(std::unexpected(not_found_text(name)));
}

SetupSteps default_setup_steps() {
  SetupSteps s;
  // An import a crash or a quit left half done is not resumed: its staging copy goes.
  s.import_cancel = [] { (void)walletfile::wallet_import_cancel(); };
  s.harden = [] { return app_folder::harden(); };
  s.update_floor = [] {
    if (!secure_update::initialize_policy(SABLEWICK_PROGRAM_VERSION)) {
      std::fputs("최소 허용 버전 기록 실패: 업데이트 확인 및 설치 시 다시 검증합니다.\n", stderr);
      std::fflush(stderr);
    }
  };
  // Its own thread waits for the key lock and the keyring; start-up does not.
  s.migrate_keys = [] { ai::migrate_keys_on_start(); };
  // The member-data clean-up is the other daily tidy: at once, then every day.
  s.history_tidy = [] {
    create_history::start_tidy_task();
    member_privacy::run_cleanup();
  };
  // Taking the sleep lock waits for the system's answer; the window does not.
  s.keep_awake = [] { rt::post_waiting([] { awake::sync_with_mode(); }); };
  s.companion = [] { return zibo_companion::setup(); };
  s.mini = [] { mini::setup(); };
  s.app_lock = [] { app_lock::setup(); };
  // With the key sheet go the named-pipe folders a crashed words restore left
  // and the plain wallet copies of an export cut short.
  s.sweep_key_sheet = [] {
    walletfile::sweep_key_sheet();
    walletfile::sweep_export_copies();
    words_restore::sweep_pipes(paths::app_dir());
  };
  s.display_mode = [] { display_mode::setup(); };
  s.fit_main = [] { app::fit_main_window(); };
  // The start runs as a task of its own and writes its failure to standard error.
  s.start_phone_server = [] { server::start_phone_server_in_background(phone_state); };
  // Opened restore files an interrupted restore left behind (the phone
  // server's start tidies them when it runs instead).
  s.restore_cleanup = [] { boost::asio::post(rt::blocking_pool(), [] { recover::청소(); }); };
  s.phone_server_wanted = [] { return mode::autostart_now().phone_server; };
  // The map's presence loop runs whether or not the shop is on the map.
  s.start_boot = [] {
    rt::spawn(boot::run());
    map::start();
  };
  s.after_first_screen = [](std::function<void()> later) {
    app::after_main_painted(std::move(later), kFirstScreenWait);
  };
  return s;
}

Result<void> setup(const SetupSteps& steps) {
  steps.import_cancel();
  if (auto hardened = steps.harden(); !hardened) return hardened;
  steps.update_floor();
  steps.migrate_keys();
  steps.keep_awake();
  if (auto companion = steps.companion(); !companion) return companion;
  steps.mini();
  steps.app_lock();
  steps.sweep_key_sheet();
  steps.display_mode();
  steps.fit_main();
  // The first screen shows none of these. Started beside its page, the phone
  // server's start and the boot took the processor from it and held its first
  // paint back by a tenth of a second and more on a two-core machine.
  steps.after_first_screen([steps] {
    steps.history_tidy();
    if (steps.phone_server_wanted()) {
      steps.start_phone_server();
    } else {
      steps.restore_cleanup();
    }
    steps.start_boot();
  });
  return {};
}

void final_exit() {
  // A miner left running would go on mining unseen after the program is gone.
  mining::miner_stop();
  // The node was started as a daemon of its own and keeps running; only the
  // children of this program are stopped.
  services::stop_on_exit();
  // The presence goes before the tunnel does, while the relays can still be told.
  map::stop_on_exit();
  (void)tunnel::tunnel_stop();
}

int run(int /*argc*/, char** /*argv*/) {
  app::choose_drawing();
  // Every later app_dir() sees the folder settled here, before anything reads a store.
  const auto& resolved = paths::resolved_default();
  // One program per app folder; a later start brings this one's window up instead.
  if (const auto handed_over = instance::claim_or_hand_over(paths::app_dir())) return *handed_over;

  // The stop signals are blocked before the runtime's threads exist so they
  // inherit the mask: either this thread waits for them, or, with windows,
  // the GTK loop takes them as a quit.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // The lock is read from this folder on first use, so a locked program is
  // still locked after a restart; its changes reach every window. The keyring's
  // witness is asked on a thread of its own, made only now that the stop
  // signals are blocked.
  app_lock::use_folder(paths::app_dir());
  app_lock::use_keyring_witness(paths::app_dir());
  app_lock::use_emitter([](std::string_view event, const Json& payload) {
    for (const char* label : {"main", "mini", "standby", "zibo-companion"})
      app::emit(label, std::string(event), payload);
  });
  (void)commands();
  rt::io();
  (void)phone_state();

  app::set_command_handler(handle);
  // The voice pack's progress and outcome go to every window.
  zibo_voice_pack::set_sender([](const std::string& event, const Json& payload) {
    for (const char* label : {"main", "mini", "standby", "zibo-companion"})
      app::emit(label, event, payload);
  });
  if (app::init(paths::app_file("webview"))) {
    instance::set_show_hook([] { app::on_main([] { (void)zibo_companion::open_main(); }); });
    app::on_main([] {
      if (auto ok = setup(default_setup_steps()); !ok) {
        std::fprintf(stderr, "시작 준비에 실패했습니다: %s\n", ok.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
      }
    });
    app::quit_on_stop_signals(
        [] { return zibo_lifecycle::quit_unasked(zibo_lifecycle::kStopSignalWait); });
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    app::run();
    final_exit();
    rt::shutdown();
    return 0;
  }

  // Without a display there are no windows: the folders, keep-awake and the
  // boot sequence still run, and a stop signal is the final exit.
  SetupSteps headless = default_setup_steps();
  headless.companion = [] { return Result<void>{}; };
  headless.mini = [] {};
  headless.display_mode = [] {};
  headless.fit_main = [] {};
  headless.after_first_screen = [](std::function<void()> later) { later(); };
  if (auto ok = setup(headless); !ok) {
    std::fprintf(stderr, "시작 준비에 실패했습니다: %s\n", ok.error().c_str());
    std::fflush(stderr);
    final_exit();
    rt::shutdown();
    return 1;
  }
  std::fprintf(stderr, "Sablewick Desktop 실행 중 (자료 폴더: %s). 끝내려면 Ctrl+C 를 누르세요.\n",
               resolved.folder.c_str());
  int sig = 0;
  sigwait(&stop, &sig);
  // The same quit the windows' stop signal runs: no new moving call, the ones
  // under way waited for, an open wallet locked. A second signal ends at once.
  std::fprintf(stderr, "종료 신호를 받았습니다. 진행 중인 전송을 기다린 뒤 지갑을 잠그고 끝냅니다.\n");
  std::fflush(stderr);
  std::thread([stop] {
    int again = 0;
    sigwait(&stop, &again);
    std::fprintf(stderr, "종료 신호를 또 받아 바로 끝냅니다.\n");
    std::fflush(stderr);
    std::_Exit(128 + again);
  }).detach();
  try {
    const std::string done = rt::block(zibo_lifecycle::quit_unasked(zibo_lifecycle::kStopSignalWait));
    std::fprintf(stderr, "%s\n", done.c_str());
  } catch (const rt::JobAborted&) {
    std::fprintf(stderr, "지갑을 잠그지 못한 채 끝냅니다.\n");
  }
  std::fflush(stderr);
  final_exit();
  rt::shutdown();
  return 0;
}

}  // namespace lib
