// The joined call is a template; this file gives it a place in a library.
#include "server/joined_call.h"
