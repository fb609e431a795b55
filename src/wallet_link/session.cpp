/*
 * Defines the one process-wide session slot and writes an offer's fields out under the member
 * names of its JSON form.
 */
#include "wallet_link/session.h"

#include "common/json.h"

namespace wallet_link {

SessionSlot SESSION;

Json Offer::to_json() const {
  Json out = Json::object();
  out["v"] = v;
  out["chain"] = chain;
  out["account"] = account;
  out["desktopKey"] = desktop_key;
  out["name"] = name;
  out["xpub"] = xpub;
  out["firstAddress"] = first_address;
  out["nonce"] = nonce;
  out["expires"] = expires;
  return out;
}

}  // namespace wallet_link
