// The HTTP layer, what it offers to the rest of the API:
//   http.h          our own Request/Response types, streams and middleware
//                   signature (services never see httplib)
//   router.h        path patterns with variables, first match wins, plain
//                   404/405, then the middleware chain
//   middlewares.h   the token, company-account and role middlewares
//   route_table.h   every route of the API in its registration order
//   server.h        the server that serves a Router on a listening address;
//                   with server_keepalive.h, connection_stream.h and
//                   request_head.h (its own, included by the server only) it
//                   bounds slow and idle connections and frames requests
// Include the header you need; this one only gathers them.
#pragma once

#include "api/http/http.h"
#include "api/http/middlewares.h"
#include "api/http/route_table.h"
#include "api/http/router.h"
#include "api/http/server.h"
