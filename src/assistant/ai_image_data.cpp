#include "assistant/ai_image_data.h"
