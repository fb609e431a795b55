#include "assistant/ai_roster.h"
