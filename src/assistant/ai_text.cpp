#include "assistant/ai_text.h"
