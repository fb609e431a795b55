#include "assistant/ai_redact.h"
