#include "assistant/ai_custom.h"
