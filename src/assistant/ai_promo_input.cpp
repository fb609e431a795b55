#include "assistant/ai_promo_input.h"
