#include "assistant/ai_keys.h"
