// placeholder; filled by the bookings work
#pragma once

namespace booking {}
