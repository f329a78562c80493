#pragma once
// The HTTP machinery in one include.
#include "platform/http/context.h"
#include "platform/http/cors.h"
#include "platform/http/file.h"
#include "platform/http/handler.h"
#include "platform/http/path.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
