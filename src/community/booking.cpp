#include "community/booking.h"
