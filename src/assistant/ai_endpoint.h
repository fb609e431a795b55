// The AI web client and the rules for an OpenAI-compatible endpoint.
#pragma once

namespace ai_endpoint {}  // namespace ai_endpoint
