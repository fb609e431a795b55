#include "assistant/ai_device_key.h"
