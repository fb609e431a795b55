#include "assistant/ai_models.h"
