#pragma once

namespace wallet_link {}
