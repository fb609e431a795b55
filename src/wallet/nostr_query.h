// Queries of the Nostr client that merge what every relay sends: events by tag
// value, and the gift-wrap inbox of one key read page by page.
//
// Both ask every target at once inside the caller's task, keep only events
// that their authors signed and that the request asked for (read_one and
// read_one_eose check each), and drop duplicates by id.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace nostrpub {

// Events of `kinds` carrying the one-letter tag `letter` (ASCII) with one of
// the first 8 non-empty `values`, from every relay, once each by id (the copy
// of the earlier relay in target order), newest first. `limit`, held to
// 1..200, bounds what each relay sends, not the merged list. Relays that
// cannot be reached add nothing; the errors are about what was asked.
rt::Task<Result<std::vector<Json>>> nostr_query_tag(std::vector<std::int64_t> kinds, std::string letter,
                                                    std::vector<std::string> values, std::int64_t limit);

struct Inbox {
  std::vector<Json> events;  // once each by id, in no particular order
  // nostr_query_inbox: some relay said it had handed over all it holds;
  // nostr_query_public_inbox: every relay that answered said so.
  bool complete = false;
};

// How long the other relays still have once one relay has handed over all it holds.
inline constexpr std::chrono::milliseconds kInboxGrace{800};

// The gift wraps (kind 1059) addressed to `recipient` (64 lower-case hex)
// since `since` (negative reads as 0), read from every relay in pages of 200
// until each has handed over what it holds, at most 50 pages a relay. Once
// one relay is complete the others have kInboxGrace more; then the reads still
// running are stopped, and what they read in whole pages is kept. Fails when the key is malformed or no relay answered.
rt::Task<Result<Inbox>> nostr_query_inbox(std::string recipient, std::int64_t since);

// The same with another grace (tests).
rt::Task<Result<Inbox>> nostr_query_inbox_within(std::string recipient, std::int64_t since,
                                                 std::chrono::milliseconds grace);

// How long the other public relays still have once one has handed over all
// it holds: long enough for a slow relay to finish, short enough that one that
// never does cannot hold the inbox (and every command waiting behind it).
inline constexpr std::chrono::milliseconds kPublicInboxGrace{10000};

// Where each relay's read of one inbox stopped before its end, so that the
// next read goes on from there instead of reading the same newest pages
// again. The 50 pages of one read then walk down the whole inbox over a few
// reads, and no pile of wraps newer than the one that matters can keep it out
// of reach. A relay whose read reached its end starts from the newest again
// next time. Kept by the caller between reads; one read at a time.
struct InboxWalk {
  std::string recipient;                      // another recipient starts afresh
  std::map<std::string, std::int64_t> until;  // relay url -> "until" of its next page
};

// The same inbox from the public relays alone (every target but the program's
// own relay, which refuses gift wraps), each relay going on where `walk` says
// its last read stopped. A page that lies within one second is followed by a
// read of that second alone of up to 800 wraps, and then the read steps past
// that second. Once one relay is complete the others have kPublicInboxGrace
// more; the pages a relay finished before it was cut off still count. Complete
// only when every relay that answered handed over all it holds in this read,
// from the newest on and skipping nothing, and none was cut off, so a caller
// that moves a read mark on by it loses no wrap a slow relay still had. Fails
// when the key is malformed or no public relay answered.
rt::Task<Result<Inbox>> nostr_query_public_inbox(std::string recipient, std::int64_t since, InboxWalk& walk);

// The same from the newest on (a walk of its own).
rt::Task<Result<Inbox>> nostr_query_public_inbox(std::string recipient, std::int64_t since);

// The same with another grace (tests).
rt::Task<Result<Inbox>> nostr_query_public_inbox_within(std::string recipient, std::int64_t since,
                                                        std::chrono::milliseconds grace);
rt::Task<Result<Inbox>> nostr_query_public_inbox_within(std::string recipient, std::int64_t since,
                                                        std::chrono::milliseconds grace, InboxWalk& walk);

}  // namespace nostrpub
