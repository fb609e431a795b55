#include "community/groupbuy.h"
