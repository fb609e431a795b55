#include "community/ticket.h"
