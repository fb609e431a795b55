#include "assistant/ai_promo.h"
