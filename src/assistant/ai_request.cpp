#include "assistant/ai_request.h"
