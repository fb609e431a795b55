#include "assistant/ai_key_read.h"
