#include <httplib.h>

#include "tools/standin/standin.h"

namespace tolva::standin {

void RegisterRepository(httplib::Server&, Context&) {}

}  // namespace tolva::standin
