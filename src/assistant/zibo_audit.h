// The record of every tool read the assistant made, kept in "zibo-audit.json".
#pragma once

#include "common/core.h"

namespace zibo_agent {

}  // namespace zibo_agent
