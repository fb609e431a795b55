#include "assistant/ai_endpoint.h"
