// Named steps of a synchronisation run at which a test may have the program
// end itself (SIGKILL), so that a kill lands on a chosen step on any machine.
// Off unless the environment variable TOLVA_SYNC_KILL_AT is set when the
// process starts: "<step>" or "<step>:<service>" or "<step>:<service>:<n>"
// (the n-th time the step is reached for that service, from 1; service "*"
// or omitted: any service).
//
// Steps: "sent-marks" (the rows of an upload are marked sent), "request"
// (a page request is about to go), "answer" (a page's answer has arrived,
// nothing of it stored), "page" (a page's transaction committed; page 0's
// holds the acknowledgment of the upload), "tree-pass" (a pass of a tree's
// page committed), "exchange" (a service's exchange has ended).
#pragma once

#include <string_view>

namespace tolva::services {

void SyncKillPoint(std::string_view step, std::string_view service);

}  // namespace tolva::services
