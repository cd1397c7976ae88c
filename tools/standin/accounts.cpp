#include <httplib.h>

#include "tools/standin/standin.h"

namespace tolva::standin {

void RegisterAccounts(httplib::Server&, Context&) {}

}  // namespace tolva::standin
