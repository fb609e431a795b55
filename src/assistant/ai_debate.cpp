#include "assistant/ai_debate.h"
