// The wallet watcher: polls the wallet and the node while watching is wanted.
#pragma once

namespace mini_watch {

}  // namespace mini_watch
